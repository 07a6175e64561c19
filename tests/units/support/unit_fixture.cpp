/*
 * Builds the packet bytes and the pooled content that the unit tests run on. The Add functions
 * append wire data to a caller's builder, and the Make functions wrap them and decode the result
 * at once, so a test gets a record that went through the real reader. UnitContent sets up the
 * animator controller, the built-in templates and the pools in its constructor; MakePlayer and the
 * two counting methods rely on that setup.
 */
#include "tests/units/support/unit_fixture.h"

#include <map>

#include "content/asset_loader.h"
#include "content/asset_manager.h"
#include "core/scenes/pool_manager.h"
#include "testing/unit_content.h"
#include "engine/objects/context.h"
#include "engine/objects/data_asset.h"
#include "engine/assets/bundle_cache.h"
#include "engine/io/hash.h"
#include "engine/scenes/template.h"
#include "testing/bundle_builder.h"

namespace unittest {

void AddFlags(loopback::PacketBuilder& out, const std::vector<std::uint32_t>& ids) {
  std::map<std::uint8_t, std::uint32_t> groups;
  // Each id is split into a group, id / 32, and a bit, id % 32. The ids 0, 8 and 33 give group 0
  // with mask 0x101 and group 1 with mask 2. Repeated ids merge into one bit, the map yields the
  // groups in ascending order, and an empty list writes just a zero count.
  for (std::uint32_t id : ids) groups[static_cast<std::uint8_t>(id / 32)] |= 1u << (id % 32);
  out.AddUInt8(static_cast<std::uint8_t>(groups.size()));
  for (const auto& [group, mask] : groups) out.AddUInt8(group).AddUInt32(mask);
}

void AddRecord(loopback::PacketBuilder& out, const RecordFields& fields) {
  // The presence of a flag decides whether a field is written, not its value: a level set without
  // LEVEL is silently left out. The order of the checks below is the wire order and must match the
  // reader, whatever order the flags are listed in. Flags without a check here, such as
  // MODEL_SLOT, travel as a bit only.
  auto has = [&fields](std::uint32_t id) {
    for (std::uint32_t f : fields.flags)
      if (f == id) return true;
    return false;
  };
  using F = EquipmentChainedFlag;
  out.AddUInt8(fields.slot).AddUInt16(fields.id);
  AddFlags(out, fields.flags);
  if (has(F::LEVEL)) out.AddUInt8(fields.level);
  if (has(F::KIND_1)) out.AddUInt8(fields.kind1);
  if (has(F::KIND_2)) out.AddUInt8(fields.kind2);
  if (has(F::KIND_3)) out.AddUInt8(fields.kind3);
  if (has(F::SHADER_COLOR)) {
    // The count goes out as one byte, so keep the list to 255 entries; the same holds for the
    // hidden slots below.
    out.AddUInt8(static_cast<std::uint8_t>(fields.tints.size()));
    for (const auto& t : fields.tints) out.AddUInt8(t.R).AddUInt8(t.G).AddUInt8(t.B).AddUInt8(t.MeshIndex);
  }
  if (has(F::POSITION)) out.AddFloat(fields.position.x).AddFloat(fields.position.y).AddFloat(fields.position.z);
  if (has(F::ROTATION)) out.AddFloat(fields.rotation.x).AddFloat(fields.rotation.y).AddFloat(fields.rotation.z);
  if (has(F::MODEL_NAME)) out.AddString(fields.modelName);
  if (has(F::VERSION)) out.AddUInt8(fields.version);
  if (has(F::HELD)) out.AddBool(fields.held);
  if (has(F::HIDE_BODY_PARTS)) {
    out.AddUInt8(static_cast<std::uint8_t>(fields.hide.size()));
    for (std::uint8_t s : fields.hide) out.AddUInt8(s);
  }
  if (has(F::RACE_ID)) out.AddUInt8(fields.raceId);
  if (has(F::EQUIP_ANIMATION_DATA)) AddAnimation(out, ATTACK_STATE, {});
}

void AddAnimation(loopback::PacketBuilder& out, const std::string& state, std::vector<std::uint32_t> flags,
                  float time) {
  out.AddInt32(engine::StateNameHash(state));
  AddFlags(out, flags);
  out.AddFloat(1.0f);
  // This walks the list and not the merged mask, so FLAG_TIME must be listed at most once: a
  // second mention would write the time twice under a single bit.
  for (std::uint32_t f : flags) {
    if (f == AnimationData::FLAG_TIME) out.AddFloat(time);
  }
}

InPacket Packet(std::uint16_t code, const loopback::Bytes& body) {
  // The span is only a view of the body and owns nothing, so callers keep the bytes alive while
  // they read from the packet.
  return InPacket(code, std::span<const std::uint8_t>(body.data(), body.size()));
}

std::shared_ptr<const EquipmentData> MakeRecord(const RecordFields& fields) {
  loopback::PacketBuilder out;
  AddRecord(out, fields);
  InPacket packet = Packet(0, out.Body());
  return std::make_shared<const EquipmentData>(packet);
}

std::shared_ptr<const AnimationData> MakeAnimation(const std::string& state, std::vector<std::uint32_t> flags,
                                                   float time) {
  loopback::PacketBuilder out;
  AddAnimation(out, state, std::move(flags), time);
  InPacket packet = Packet(0, out.Body());
  return std::make_shared<const AnimationData>(packet);
}

RecordFields Item(std::uint8_t slot, std::uint16_t id, const std::string& model, std::uint8_t kind2) {
  RecordFields fields;
  fields.slot = slot;
  fields.id = id;
  fields.modelName = model;
  fields.kind2 = kind2;
  // Only these two fields are sent, and KIND_2 is sent even when it is 0. A test that sets another
  // field, such as the level, must also push its flag.
  fields.flags = {EquipmentChainedFlag::MODEL_NAME, EquipmentChainedFlag::KIND_2};
  return fields;
}

namespace {

// Overload for template JSON, told apart from the record builder above by its single string
// argument. The name is pasted in unescaped.
std::string Item(const std::string& name) {
  return R"({"name": ")" + name + R"(", "components": [{"type": "Equipment"}]})";
}

std::string Part(const std::string& name) {
  return R"({"name": ")" + name + R"(", "components": [{"type": "BoneRemap"}]})";
}

constexpr const char* PLAYER_TEMPLATE = R"({
  "name": "Player",
  "components": [{"type": "WorldPlayer", "fields": {"BodyContainer": {"ref": "Body"}, "InitialSoul": {"ref": "Soul"}}}],
  "children": [{"name": "Body"}, {"name": "Soul"}]
})";

constexpr const char* MONSTER_TEMPLATE = R"({
  "name": "Monster",
  "components": [{"type": "WorldCreature", "fields": {"BodyContainer": {"ref": "Body"}, "InitialSoul": {"ref": "Soul"}}}],
  "children": [{"name": "Body"}, {"name": "Soul"}]
})";

// The controller is referred to by name, so it must match the one created in the UnitContent
// constructor. The first and third arm entries deliberately share one bone with the left hand.
constexpr const char* SKELETON_TEMPLATE = R"({
  "name": "player",
  "components": [
    {"type": "Animator", "fields": {"_controller": "UnitController"}},
    {"type": "BoneReference", "fields": {"_bones": [{"ref": "knife_gdf"}, {"ref": "hand_bofdgne01"}]}},
    {"type": "BoneStorage", "fields": {
      "BoneHandRight": {"ref": "knife_gdf"}, "BoneHandLeft": {"ref": "hand_bofdgne01"},
      "BoneWings": {"ref": "Bip01 Spine1"}, "WeaponRest": {"ref": "WeaponRest"},
      "ArmL": [{"ref": "hand_bofdgne01"}, {"ref": "Bip01 L UpperArm"}, {"ref": "hand_bofdgne01"}],
      "Root": {"ref": ""}}}
  ],
  "children": [{"name": "knife_gdf"}, {"name": "hand_bofdgne01"}, {"name": "Bip01 Spine1"},
               {"name": "WeaponRest"}, {"name": "Bip01 L UpperArm"}]
})";

}  // namespace

void UnitContent::AddPool(const std::string& bundle, const std::string& path, const std::string& asset,
                          const std::string& json) {
  // Path and asset are joined without a separator, so the path must end in a slash. The result,
  // such as Items/V1/Sword, is also the key that FreeCount and InUse expect.
  PoolManager::CreatePool(bundle, path + asset, PoolTemplate(engine::Template::Parse(asset, json)), 0, -1);
}

UnitContent::UnitContent() {
  controller = engine.context.Assets().Create<engine::AnimatorController>("UnitController");
  controller->AddState(IDLE_STATE, 1.0f, true).AddState(ATTACK_STATE, 0.5f, false).AddState(WALK_STATE, 1.0f, true);
  engine::Bundles().SetBuiltinBundle(testkit::BundleBuilder("resources")
                                           .Template("Player", PLAYER_TEMPLATE)
                                           .Template("Monster", MONSTER_TEMPLATE)
                                           .Open());
  engine::GameObject::Create("loader")->AddComponent<AssetLoader>();

  AddPool("player", "Player/", "player", SKELETON_TEMPLATE);
  // Five parts in two levels make ten pools, from Helm_2_0_0 to Boots_2_1_0, all under the one
  // bundle tag c120.
  for (const char* part : {"Helm", "Armor", "Pants", "Gloves", "Boots"}) {
    for (const char* level : {"0", "1"}) {
      const std::string asset = std::string(part) + "_2_" + level + "_0";
      AddPool("c120", "Characters/V1/", asset, Part(asset));
    }
  }
  for (const char* skin : {"Monster25", "Monster26"}) AddPool("m_1_2", "Monster/V1/", skin, Part(skin));
  for (const char* model : {"Sword", "Shield", "Bow", "Armor", "Wings", "Book", "Fist"}) {
    AddPool("items", "Items/V1/", model, Item(model));
  }
}

UnitContent::~UnitContent() = default;

WorldPlayer* UnitContent::MakePlayer(bool preview) {
  WorldPlayer* player = AssetManager::LoadPrefabWithComponent<WorldPlayer>("Player");
  player->Init();
  // These are set after Init, so the values given here are the ones the test starts with.
  player->IsPreview = preview;
  player->IsVisible = true;
  player->IsLive = true;
  return player;
}

std::size_t UnitContent::FreeCount(const std::string& key) const { return testkit::PooledFree(key); }

std::size_t UnitContent::InUse(const std::string& key) const { return testkit::PooledInUse(key); }

}  // namespace unittest
