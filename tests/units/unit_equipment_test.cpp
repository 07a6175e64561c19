// Unit equipment through its packets and the content loader: gear changes,
// hostile slot bytes, item materials and effects, level and set glows, the
// full-ancient effect, mounts, the player's visual effects on items and
// mounts, guardians and ravens, and item models built for other owners, under
// synchronous, late and lost arrivals.

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "content/asset_bundle_id.h"
#include "content/asset_loader.h"
#include "content/asset_manager.h"
#include "content/database_manager.h"
#include "core/packets/in_packet.h"
#include "core/records/game_defines.h"
#include "core/scenes/pool_manager.h"
#include "core/scenes/scene_loader.h"
#include "engine/assets/bundle_cache.h"
#include "engine/base/random.h"
#include "engine/objects/game_object.h"
#include "engine/objects/transform.h"
#include "network/packet_code.h"
#include "network/packet_receiver.h"
#include "testing/fixture_map.h"
#include "testing/frame_pump.h"
#include "testing/unit_content.h"
#include "tests/core/support/report_capture.h"
#include "tests/units/support/unit_fixture.h"
#include "units/equipment_manager.h"
#include "units/guardian_item.h"
#include "units/item_manager.h"
#include "units/mesh_renderer_updater.h"
#include "units/mount_item.h"
#include "units/unit_effects.h"
#include "units/viewport_manager.h"
#include "units/visual_effect_manager.h"
#include "units/world_player.h"

namespace {

using testkit::ArrivalKind;
using testkit::ArrivalPlan;
using unittest::Item;
using unittest::MakeRecord;
using unittest::RecordFields;
using F = EquipmentChainedFlag;

// CreatePlayer files the player under this index and Route writes the same number in front of each
// body, so the router finds the player. The two uses have to stay equal, or the packets would
// address a unit that is not there.
constexpr std::uint32_t INDEX = 5;
// The same value picks the class parts bundle and is handed to SetClass before LoadModel, so the
// base parts the tests look for in Base slots 3 and 5 belong to the class whose bundle was added.
const CharacterClassData CLASS(2, 0, 0, 1, 0);

// The limit is on the distance between the points, not on each axis, so small float errors from
// bone and transform arithmetic pass while a wrong offset such as 0.05 does not.
bool Near(glm::vec3 a, glm::vec3 b) { return glm::length(a - b) < 1e-4f; }
std::string ItemKey(const std::string& model) { return "Items/V1/" + model; }
constexpr const char* HORSE_KEY = "Mounts/V1/Horse";

// A sword whose renderer has a level material, a plain one and a second
// level material, and a node "Tip" with two children for node effects.
std::string GlowSwordJson() {
  // The order of the materials is part of the tests: indices 0 and 2 use the level shader and
  // index 1 does not, which lets a test show that the plain one in the middle is skipped without
  // shifting the index of the one behind it.
  return R"({"name": "Sword",
    "components": [{"type": "Equipment", "fields": {"_renderers": [{"ref": "Mesh"}]}}],
    "children": [
      {"name": "Mesh", "components": [{"type": "MeshRenderer", "fields": {"_sharedMaterials": [
        {"bundle_asset": "SwordLevel"}, {"bundle_asset": "SwordPlain"}, {"bundle_asset": "SwordEdge"}]}}]},
      {"name": "Tip", "children": [{"name": "TipA"}, {"name": "TipB"}]}]})";
}

// One renderer with one material on the PK shader, so RendererData().at(0)->Data().at(0) is the
// material whose _BaseColor follows the player's PK level.
std::string WingsJson() {
  return R"({"name": "Wings",
    "components": [{"type": "Equipment", "fields": {"_renderers": [{"ref": "Mesh"}]}}],
    "children": [{"name": "Mesh", "components": [{"type": "MeshRenderer", "fields": {"_sharedMaterials": [
        {"bundle_asset": "WingsPK"}]}}]}]})";
}

// The seat height the mount test expects comes from here: the Seat node stands 1 above the root
// and SitPosition adds 0.5, so a seated rider's body is at height 1.5. The _type of 2 is what
// GetMountType later reports as Horse.
std::string HorseJson() {
  return R"({"name": "Horse",
    "components": [{"type": "MountItem", "fields": {"_type": 2, "SitBone": {"ref": "Seat"},
                                                     "SitPosition": [0, 0.5, 0]}}],
    "children": [{"name": "Seat", "transform": {"position": [0, 1, 0]}}]})";
}

// Only the names matter here, not their order: each becomes an empty template in the effect_item
// bundle and is pooled under "EffectItem/" plus its name. The level glow names are asked for by
// the gear code, while Spark is asked for only through the ItemEffect rows a test loads itself.
const char* GLOWS[] = {"ItemLevel_Weapon",    "ItemLevel_Helm",     "ItemLevel_ArmorLeft", "ItemLevel_ArmorRight",
                       "ItemLevel_PantLeft",  "ItemLevel_PantRight", "ItemLevel_GloveLeft", "ItemLevel_GloveRight",
                       "ItemLevel_BootLeft",  "ItemLevel_BootRight", "Spark"};

// One run: unit templates, a live asset loader and the content set served
// by the test loader, a player filed in view under INDEX.
struct EquipWorld {
  // Members are built in this order and destroyed in reverse, so the engine exists before the
  // constructor body installs a loader and creates objects, and it outlives the loader and the
  // report capture.
  testkit::TestEngine engine;
  std::shared_ptr<testkit::UnitContentLoader> loader;
  coretest::ReportCapture reports;
  // Set once by the constructor and never updated. A test that removes the unit from the viewport
  // must not use this pointer afterwards.
  WorldPlayer* player = nullptr;

  // `gameplay`: the run is in the gameplay scene (where item 6661 shows).
  // `illusionOnMeshes`: the illusion effect carries the mesh facility.
  explicit EquipWorld(bool gameplay = false, bool illusionOnMeshes = true) {
    // The loader goes in first because everything after it needs it: EnterGameplay looks up its
    // object by name, the bundles are added to it, and the player's LoadModel takes its skeleton
    // and parts from those bundles.
    loader = testkit::UnitContentLoader::InstallWithUnitTemplates();
    // The scene is switched before the player is created, so loading the new scene cannot take the
    // player away.
    if (gameplay) EnterGameplay();
    loader->Add(testkit::PlayerSkeletonBundle());
    loader->Add(testkit::ClassPartsBundle(CLASS));
    loader->Add(testkit::ItemModelBundles(1, {"Helm", "Armor", "Pants", "Gloves", "Boots", "Bow", "Book"}));
    loader->Add(testkit::BundleBuilder(AssetBundleID::GetItemModelBundle(1, "Sword"))
                    .Material("SwordLevel", "Item/ShaderLevel")
                    .Material("SwordPlain", "Item/Plain")
                    .Material("SwordEdge", "Item/ShaderLevel")
                    .Template("Sword", GlowSwordJson()));
    loader->Add(testkit::BundleBuilder(AssetBundleID::GetItemModelBundle(1, "Wings"))
                    .Material("WingsPK", "Item/WingsPK")
                    .Template("Wings", WingsJson()));
    // The horse is packed with the same bundle naming as the items, but its pool key is HORSE_KEY
    // under "Mounts/", so mount requests and item requests can be counted apart.
    loader->Add(testkit::BundleBuilder(AssetBundleID::GetItemModelBundle(1, "Horse")).Template("Horse", HorseJson()));
    testkit::BundleBuilder glows("effect_item");
    for (const char* name : GLOWS) glows.Template(name, std::string(R"({"name": ")") + name + "\"}");
    loader->Add(glows);
    // The illusion template comes with or without a MeshRendererUpdater. The variant without it
    // lets a test check that such an effect is not kept on the item.
    loader->Add(testkit::EffectBundle({"SetLevel10", "SetLevel11", "SetLevel12", "FullAncient"})
                    .Template("IllusionWeapon", illusionOnMeshes ? R"({"name": "IllusionWeapon",
                              "components": [{"type": "MeshRendererUpdater"}]})"
                                                                 : R"({"name": "IllusionWeapon"})"));
    player = ViewportManager::CreatePlayer(INDEX);
    player->Init();
    player->IsPreview = true;  // items and mounts shown whatever the display settings
    player->IsVisible = true;
    player->IsLive = true;
    player->SetClass(CLASS);
    player->LoadModel();
    // Cleared last, so a test that expects no reports judges only what its own packets caused and
    // not the setup.
    reports.Clear();
  }

  void EnterGameplay() {
    // Each scene id gets an empty builder, so loading the gameplay scene changes the scene id
    // without bringing in objects that could disturb the pool counts.
    for (int id = 0; id < SceneID::COUNT; ++id) engine.context.Scenes().AddScene(id, "scene" + std::to_string(id), [] {});
    // The loader's object has to survive the scene change or later content requests would have
    // nobody to serve them. It is found by name without a null check, so InstallWithUnitTemplates
    // must have run before.
    engine::GameObject::Find("loader")->DontDestroyOnLoad();
    engine::GameObject* carrier = engine::GameObject::Create("scene loader");
    carrier->DontDestroyOnLoad();
    carrier->AddComponent<SceneLoader>();
    SceneLoader::LoadScene(SceneID::Gameplay);
    // One frame lets the requested scene load take effect before the player and the bundles are
    // set up.
    engine.pump.Frame();
  }
  // A per-unit packet through the router: the unit index, then the body.
  void Route(std::uint16_t code, const loopback::PacketBuilder& body) {
    loopback::PacketBuilder out;
    // The index goes in front of the finished body, which is then copied byte by byte. The Send
    // helpers therefore describe only what follows the index, and the packet takes the same way
    // through PacketReceiver as one from the network.
    out.AddUInt32(INDEX);
    for (std::uint8_t b : body.Body()) out.AddUInt8(b);
    InPacket packet = unittest::Packet(code, out.Body());
    PacketReceiver::ReceivePacket(packet);
  }
  // Packet 14: the full-ancient flag, then the records.
  void SendItems(bool fullAncient, const std::vector<RecordFields>& records) {
    loopback::PacketBuilder body;
    body.AddBool(fullAncient);
    // No record count is written, so the reader has to take records until the body ends. Their
    // order is kept, which lets a test put records that must be dropped before one that must be
    // taken.
    for (const RecordFields& record : records) unittest::AddRecord(body, record);
    Route(PacketCode::EQUIPMENT_ITEMS, body);
  }
  // The flag travels with the update and defaults to false, so an update sent without it also says
  // that the full-ancient effect is off.
  void SendUpdate(const RecordFields& record, bool fullAncient = false) {
    loopback::PacketBuilder body;
    body.AddBool(fullAncient);
    unittest::AddRecord(body, record);
    Route(PacketCode::EQUIPMENT_ITEM_UPDATE, body);
  }
  void SendRemove(std::uint8_t slot, bool fullAncient = false) {
    loopback::PacketBuilder body;
    // The slot byte is written as given, without a range check, so tests can send values beyond
    // the sixteen slots.
    body.AddBool(fullAncient).AddUInt8(slot);
    Route(PacketCode::EQUIPMENT_ITEM_REMOVE, body);
  }
  void SendMount(const RecordFields* record) {
    loopback::PacketBuilder body;
    // A null record sends a single false byte, which means dismount. Otherwise true is followed by
    // the record.
    body.AddBool(record != nullptr);
    if (record) unittest::AddRecord(body, *record);
    Route(PacketCode::MOUNT_VIEWPORT, body);
  }
  // Counts the pool members that still exist and are not waiting for reuse. With three members
  // listed, one of them destroyed and one free, the result is 2 - 1 = 1. A key without a pool
  // gives 0 as well, so 0 means nothing is out but not that nothing was ever requested; tests that
  // need the latter ask the loader for its request count.
  static std::size_t InUse(const std::string& key) {
    const PoolObject* pool = PoolManager::Exist(key);
    if (!pool) return 0;
    std::size_t live = 0;
    for (const auto& member : pool->PoolList()) live += member ? 1 : 0;
    // The subtraction is unsigned, so it relies on free members being among the live ones counted
    // above.
    return live - pool->FreeCount();
  }
  // Null covers two states alike: the slot has no attachment, or it has one whose model is not
  // there. Tests that need to tell them apart also look at the item id of the slot.
  engine::GameObject* Model(int slot) const {
    const AttachmentData* part = player->GetAttachment(AttachmentType::Equipment, slot);
    return part ? part->Model.Get() : nullptr;
  }
};

// Takes the record by value, so the caller's copy stays without a level and can be used again. The
// level and its flag are set together, which keeps the record consistent.
RecordFields Leveled(RecordFields fields, std::uint8_t level) {
  fields.level = level;
  fields.flags.push_back(F::LEVEL);
  return fields;
}

// A missing object and an object at the scene root both give an empty string, so comparing with a
// bone name also fails cleanly when the model never arrived.
std::string ParentName(engine::GameObject* object) {
  engine::Transform* parent = object ? object->GetTransform()->Parent() : nullptr;
  return parent ? parent->Name() : "";
}

// ---- gear changes through the packets ----

TEST(UnitEquipmentPackets, AWholeListReplacesTheGearAndHostileSlotsAreDropped) {
  EquipWorld world;
  WorldPlayer& player = *world.player;
  ASSERT_NE(player.GetAttachment(AttachmentType::Base, 3), nullptr) << "the class armour shows before";
  world.SendItems(false, {Item(0, 10, "Sword", ItemKind2::SWORD), Item(3, 20, "Armor", ItemKind2::ARMOR)});
  ASSERT_NE(world.Model(0), nullptr);
  ASSERT_NE(world.Model(3), nullptr);
  EXPECT_EQ(player.GetAttachment(AttachmentType::Base, 3), nullptr) << "the armour hides the class part";

  // The next list has a bow only, plus records of slots units never show.
  world.SendItems(false, {Item(12, 40, "Horse"), Item(200, 41, "Sword"), Item(0, 30, "Bow", ItemKind2::BOW)});
  // The bow stands last in the list, behind the slot 12 and slot 200 records, so finding it in
  // slot 0 also shows that reading went on past the dropped records at the right byte.
  EXPECT_EQ(player.GetEquipmentItemId(0), 30);
  EXPECT_EQ(player.GetEquipmentData(3), nullptr);
  EXPECT_EQ(world.Model(3), nullptr);
  EXPECT_NE(player.GetAttachment(AttachmentType::Base, 3), nullptr) << "the class armour is back";
  // Both replaced models must be back in their pools. The sword count also covers the record for
  // slot 200, which names the same model and would show up here if it had been built.
  EXPECT_EQ(world.InUse(ItemKey("Armor")), 0u);
  EXPECT_EQ(world.InUse(ItemKey("Sword")), 0u);
  EXPECT_EQ(world.InUse(HORSE_KEY), 0u) << "a slot-12 record in the list is no mount";
  EXPECT_EQ(world.loader->Requests(HORSE_KEY), 0);
}

TEST(UnitEquipmentPackets, ArmourReplacedByAWholeListLeavesItsClassPartOnlyWhileTheNewOneIsMissing) {
  struct Case {
    const char* name;
    ArrivalPlan plan;
    bool partWhileWaiting;  // right after the packet
    bool partAtEnd;         // once the new armour had its chance
  };
  // The class part may show only while slot 3 has no model. A synchronous armour leaves no gap, so
  // the part never returns; a late one brings the part back for the wait and takes it away on
  // arrival; one that never comes leaves the part in place.
  for (const Case& c : {Case{"synchronous", {ArrivalKind::Synchronous}, false, false},
                        Case{"late", {ArrivalKind::Deferred, 2}, true, false},
                        Case{"never", {ArrivalKind::Never}, true, true}}) {
    SCOPED_TRACE(c.name);
    EquipWorld world;
    WorldPlayer& player = *world.player;
    world.SendItems(false, {Item(3, 20, "Armor", ItemKind2::ARMOR)});
    ASSERT_NE(world.Model(3), nullptr);
    ASSERT_EQ(player.GetAttachment(AttachmentType::Base, 3), nullptr);
    // The second armour borrows the Pants model only to have a key of its own. The plan can then
    // delay it without touching the first armour, which has to be on the player already.
    world.loader->SetPlan(ItemKey("Pants"), c.plan);
    world.SendItems(false, {Item(3, 21, "Pants", ItemKind2::ARMOR)});
    // The old armour goes back as soon as the list is read, not when its replacement arrives, and
    // this holds for all three plans.
    EXPECT_EQ(world.InUse(ItemKey("Armor")), 0u);
    EXPECT_EQ(player.GetAttachment(AttachmentType::Base, 3) != nullptr, c.partWhileWaiting);
    // Three frames are more than the two a deferred arrival waits, so afterwards only the model
    // that never comes can still be missing.
    world.engine.pump.Frames(3);
    EXPECT_EQ(world.Model(3) != nullptr, !c.partAtEnd);
    EXPECT_EQ(player.GetAttachment(AttachmentType::Base, 3) != nullptr, c.partAtEnd);
  }

  // Gloves that come late under armour that hides them: their class part stays away.
  EquipWorld world;
  WorldPlayer& player = *world.player;
  world.SendItems(false, {Item(3, 20, "Armor", ItemKind2::ARMOR), Item(5, 50, "Gloves", ItemKind2::GLOVES)});
  RecordFields hiding = Item(3, 22, "Helm", ItemKind2::ARMOR);
  // The record needs both the flag and the list of hidden parts. Here the list names slot 5, so
  // the armour in slot 3 governs the class part under the gloves.
  hiding.flags.push_back(F::HIDE_BODY_PARTS);
  hiding.hide = {5};
  world.loader->SetPlan(ItemKey("Boots"), {ArrivalKind::Deferred, 2});
  world.SendItems(false, {hiding, Item(5, 51, "Boots", ItemKind2::GLOVES)});
  // The new gloves are still loading and slot 5 has no model, which would normally bring the class
  // part back. The armour's hide list takes precedence over that.
  EXPECT_EQ(player.GetAttachment(AttachmentType::Base, 5), nullptr);
  world.engine.pump.Frames(3);
  EXPECT_NE(world.Model(5), nullptr);
  EXPECT_EQ(player.GetAttachment(AttachmentType::Base, 5), nullptr);
}

TEST(UnitEquipmentPackets, SlotBytesOfRemovalAnimationAndMountPacketsAreCheckedBeforeUse) {
  EquipWorld world;
  WorldPlayer& player = *world.player;
  world.SendItems(false, {Item(0, 10, "Sword", ItemKind2::SWORD)});
  // The values lie on both sides of the limit: 9 and 15 are within slots 0 to 15, 16 is the first
  // one outside, and 255 is the largest a byte can hold. The cast to int in the trace prints them
  // as numbers, since a uint8_t would be streamed as a character.
  for (std::uint8_t slot : {std::uint8_t(9), std::uint8_t(15), std::uint8_t(16), std::uint8_t(255)}) {
    SCOPED_TRACE(int(slot));
    world.SendRemove(slot);
    loopback::PacketBuilder animation;
    animation.AddUInt8(slot);
    // The state name is a valid one, so the slot is the only thing wrong with the animation
    // packet.
    unittest::AddAnimation(animation, testkit::UNIT_STATES[2].name);
    world.Route(PacketCode::EQUIPMENT_ANIMATION_DATA, animation);
    // The id changes with the slot, giving 59, 65, 66 and 305. A mount record with the id already
    // worn is ignored, so equal ids would hide whether a later record was taken or dropped.
    RecordFields mount = Item(slot, static_cast<std::uint16_t>(50 + slot), "Horse");
    world.SendMount(&mount);
  }
  EXPECT_EQ(player.GetEquipmentItemId(0), 10);
  EXPECT_NE(world.Model(0), nullptr);
  // 9 and 15 are slots of the sixteen, so their mount records are taken.
  ASSERT_NE(player.GetMountEquipmentData(), nullptr);
  // The record for slot 15 replaced the one for slot 9, and the packets for 16 and 255 that
  // followed left it alone.
  EXPECT_EQ(player.GetMountEquipmentData()->SlotId, 15);
  // Bad slots are dropped quietly: a packet with such a byte must not raise a report.
  EXPECT_TRUE(world.reports.Empty());
}

TEST(UnitEquipmentPackets, AnUpdateOfTheSameItemRebuildsInPlaceAndARemovalBringsTheClassPartBack) {
  EquipWorld world;
  WorldPlayer& player = *world.player;
  world.SendUpdate(Item(3, 20, "Armor", ItemKind2::ARMOR));
  engine::GameObject* armour = world.Model(3);
  ASSERT_NE(armour, nullptr);
  // The count is taken after the first build, so the comparison below sees only requests made by
  // the second update.
  const int requests = world.loader->Requests(ItemKey("Armor"));

  world.SendUpdate(Leveled(Item(3, 20, "Armor", ItemKind2::ARMOR), 15));
  EXPECT_EQ(world.Model(3), armour) << "the same model";
  EXPECT_EQ(world.loader->Requests(ItemKey("Armor")), requests);
  // The model is kept but the record behind it is replaced, so the equipment must report the new
  // level even though nothing was loaded again.
  EXPECT_EQ(player.GetEquipment(3)->Data()->Level, 15);
  EXPECT_NE(player.GetEquipmentLevelEffect(3, 1), nullptr) << "the new level glows at once";
  EXPECT_NE(player.GetEquipmentLevelEffect(3, 2), nullptr);

  world.SendRemove(3);
  EXPECT_EQ(world.Model(3), nullptr);
  EXPECT_EQ(player.GetEquipmentLevelEffect(3, 1), nullptr);
  EXPECT_EQ(world.InUse("EffectItem/ItemLevel_ArmorLeft"), 0u);
  EXPECT_NE(player.GetAttachment(AttachmentType::Base, 3), nullptr);
}

TEST(UnitEquipmentPackets, TheFullAncientFlagOfEachPacketSetsTheEffect) {
  EquipWorld world;
  WorldPlayer& player = *world.player;
  // An empty list with the flag set is enough, which shows that the effect follows the flag alone
  // and is not worked out from the items worn.
  world.SendItems(true, {});
  ASSERT_NE(player.FullAncientEffect(), nullptr);
  EXPECT_EQ(player.FullAncientEffect()->GetTransform()->Parent(), player.GetTransform());
  world.SendUpdate(Item(0, 10, "Sword"), true);
  EXPECT_EQ(world.loader->Requests("Effect/FullAncient"), 1) << "one effect while on";
  world.SendRemove(0, false);
  EXPECT_EQ(player.FullAncientEffect(), nullptr);
  EXPECT_EQ(world.InUse("Effect/FullAncient"), 0u);

  // Switched off while loading: the late effect goes back.
  world.loader->PlanNext("Effect/FullAncient", {ArrivalKind::Never});
  // Slot 0 is already empty, so these two removals change nothing but the flag. The first one
  // starts a load that is held back, the second one cancels the wish, and only then is the effect
  // delivered.
  world.SendRemove(0, true);
  world.SendRemove(0, false);
  world.loader->DeliverHeld("Effect/FullAncient");
  EXPECT_EQ(player.FullAncientEffect(), nullptr);
  EXPECT_EQ(world.InUse("Effect/FullAncient"), 0u);
}

TEST(UnitEquipmentPackets, UnsafeModelNamesLoadNothing) {
  EquipWorld world;
  // The names try a parent directory, a sub-path, a leading dot and a character outside the plain
  // ones. Each goes out once as an item and once as a mount, because the two build their content
  // keys separately.
  for (const char* name : {"../Sword", "Items/Sword", ".Sword", "Sw%rd"}) {
    SCOPED_TRACE(name);
    world.SendUpdate(Item(0, 10, name));
    RecordFields mount = Item(12, 50, name);
    world.SendMount(&mount);
  }
  for (const std::string& key : world.loader->RequestLog()) {
    EXPECT_EQ(key.find("Sword"), std::string::npos) << key;
  }
  EXPECT_EQ(world.Model(0), nullptr);
}

// ---- item models: materials and effects ----

TEST(UnitEquipmentMaterials, LevelSwitchesAndTintsGoOnCopiesOfTheLevelMaterialsOnly) {
  EquipWorld world;
  // Excellent and ancient are both set on purpose, so the switches checked below show which one
  // wins when a record carries the two.
  RecordFields sword = Leveled(Item(0, 10, "Sword", ItemKind2::SWORD), 7);
  sword.flags.push_back(F::EXCELLENT);
  sword.flags.push_back(F::ANCIENT);
  sword.flags.push_back(F::SHADER_COLOR);
  // Every level material black, then index 2 with a zero colour: white.
  sword.tints = {{0, 0, 0, 255}, {0, 0, 0, 2}};
  world.SendUpdate(sword);
  Equipment* equipment = world.player->GetEquipment(0);
  ASSERT_NE(equipment, nullptr);
  engine::Renderer* renderer = equipment->GetTransform()->Find("Mesh")->GetGameObject()->GetComponent<engine::Renderer>();
  ASSERT_NE(renderer, nullptr);
  // This is a reference to the renderer's own list, so it shows the materials in use at the moment
  // of reading. The renderer data next to it remembers both the template's material and the copy
  // made from it.
  const auto& materials = renderer->SharedMaterials();
  ASSERT_EQ(materials.size(), 3u);
  const auto& data = equipment->RendererData().at(0)->Data();

  EXPECT_EQ(materials[0]->Name(), "SwordLevel (Instance)");
  EXPECT_EQ(materials[1], data[1]->SharedMaterial()) << "a plain material is not copied";
  EXPECT_FLOAT_EQ(materials[0]->GetFloat("_Level"), 7.0f);
  EXPECT_FLOAT_EQ(materials[0]->GetFloat("_MaxLevelSetUpgrade"), 15.0f);
  EXPECT_FLOAT_EQ(materials[0]->GetFloat("_isAncient"), 1.0f) << "ancient wins over excellent";
  EXPECT_FLOAT_EQ(materials[0]->GetFloat("_isExcelent"), 0.0f);
  EXPECT_FLOAT_EQ(materials[0]->GetFloat("_isNormal"), 0.0f);
  EXPECT_EQ(materials[0]->GetColor("_Color"), engine::Color(0, 0, 0, 1));
  // A tint's last number is the index in the renderer's full material list, with 255 standing for
  // all level materials. SwordEdge is the second level material but has index 2, since the plain
  // one counts too. The later entry replaces the black that the first one gave it, and its zero
  // colour is read as white.
  EXPECT_EQ(materials[2]->GetColor("_Color"), engine::Color::White());
  EXPECT_FALSE(data[0]->SharedMaterial()->HasProperty("_Level")) << "the template's material is untouched";

  // Given back, the model returns with the template's materials.
  world.SendRemove(0);
  // The renderer is still valid after the removal because the model went to its pool and was not
  // destroyed. Without this reset the next user of the pooled sword would start with level 7 and
  // black tints.
  EXPECT_EQ(renderer->SharedMaterials()[0], data[0]->SharedMaterial());
  EXPECT_EQ(data[0]->InstancedMaterial(), nullptr);
}

TEST(UnitEquipmentMaterials, AdditiveRecordsSwitchEveryMaterialAndPKWingsTurnRed) {
  EquipWorld world;
  RecordFields sword = Item(0, 10, "Sword", ItemKind2::SWORD);
  sword.flags.push_back(F::ADDITIVE);
  world.SendUpdate(sword);
  Equipment* equipment = world.player->GetEquipment(0);
  ASSERT_NE(equipment, nullptr);
  // Unlike the level switches, additive reaches the plain material at index 1 too, so here each of
  // the three has to own a copy.
  for (const auto& material : equipment->RendererData().at(0)->Data()) {
    ASSERT_NE(material->InstancedMaterial(), nullptr);
    EXPECT_EQ(material->InstancedMaterial()->Shader(), Equipment::ADDITIVE_SHADER);
    // The record is neither excellent nor ancient, so the normal switch is the one that is on.
    EXPECT_FLOAT_EQ(material->InstancedMaterial()->GetFloat("_isNormal"), 1.0f);
  }

  world.SendUpdate(Item(7, 900, "Wings", ItemKind2::WINGS_LVL2));
  Equipment* wings = world.player->GetEquipment(7);
  ASSERT_NE(wings, nullptr);
  const auto& pk = wings->RendererData().at(0)->Data().at(0);
  struct Case {
    std::uint8_t level;
    engine::Color color;
  };
  // The two levels sit on either side of the limit: 4 still leaves the wings white and 5 is the
  // first to turn them red.
  for (const Case& c : {Case{4, engine::Color::White()}, Case{5, engine::Color(1, 0, 0, 1)}}) {
    // The level changes after the wings were built, so the colour has to reach the existing copy
    // without a new gear packet.
    world.player->SetPKLevel(c.level);
    ASSERT_NE(pk->InstancedMaterial(), nullptr);
    EXPECT_EQ(pk->InstancedMaterial()->GetColor("_BaseColor"), c.color) << int(c.level);
  }
}

TEST(UnitEquipmentMaterials, NodeEffectsFollowTheSwitchAndLeaveWithAPooledModel) {
  EquipWorld world;
  testkit::BundleBuilder database("database");
  // The first row yields three sparks, on Tip, TipA and TipB. The second names a node the sword
  // does not have and must add none, without spoiling the first row's result. The table is loaded
  // before the sword is sent, because the model takes its node effects when it is built.
  database.Text("ItemEffect", "0\t10\tSpark\tTip\t1\n0\t10\tSpark\tMissing\t0\n");
  AssetManager::AddAssetBundle("database", database.Open());
  DatabaseManager::Load();

  world.SendUpdate(Item(0, 10, "Sword", ItemKind2::SWORD));
  Equipment* equipment = world.player->GetEquipment(0);
  ASSERT_NE(equipment, nullptr);
  // Tip and both its children; the missing node is skipped.
  ASSERT_EQ(equipment->Effects().size(), 3u);
  EXPECT_EQ(world.InUse("EffectItem/Spark"), 3u);

  // The switch is static and reaches items already on a unit: off gives the sparks back to their
  // pool, on builds them again, with no gear packet in between.
  EquipmentManager::UpdateVisualEffect(false);
  EXPECT_TRUE(equipment->Effects().empty());
  EXPECT_EQ(world.InUse("EffectItem/Spark"), 0u);
  EquipmentManager::UpdateVisualEffect(true);
  EXPECT_EQ(equipment->Effects().size(), 3u);

  // A pooled model that is disabled keeps none of them.
  equipment->GetGameObject()->SetActive(false);
  EXPECT_TRUE(equipment->Effects().empty());
  EXPECT_EQ(world.InUse("EffectItem/Spark"), 0u);
  // Enabling the model again brings the effects back from its record, so a model that is merely
  // hidden for a while loses nothing.
  equipment->GetGameObject()->SetActive(true);
  EXPECT_EQ(equipment->Effects().size(), 3u);
  world.SendRemove(0);
  EXPECT_EQ(world.InUse("EffectItem/Spark"), 0u);
  EXPECT_EQ(world.InUse(ItemKey("Sword")), 0u);
}

TEST(UnitEquipmentMaterials, AVisualEffectIsReplacedAndGoesWithTheModel) {
  EquipWorld world;
  world.SendUpdate(Item(0, 10, "Sword", ItemKind2::SWORD));
  Equipment* equipment = world.player->GetEquipment(0);
  ASSERT_NE(equipment, nullptr);
  // The player's own refresh keeps only effects its list and setting allow.
  VisualEffectManager::UpdateVisualEffectStatus(2);
  loopback::PacketBuilder list;
  // Both pairs, type 1 with id 7 and type 1 with id 8, have to be in the list. Otherwise a refresh
  // by the player would take off the effects that are set by hand below, and the test would see
  // the refresh instead of the replacement.
  list.AddUInt8(1).AddUInt16(7).AddUInt8(1).AddUInt16(8);
  InPacket packet = unittest::Packet(0, list.Body());
  world.player->HandleVisualEffect(packet);
  // These references turn null once their object is destroyed, which is how the test learns what
  // became of an effect after it handed it to the equipment.
  engine::Ref<engine::GameObject> first(engine::GameObject::Create("first"));
  engine::Ref<engine::GameObject> second(engine::GameObject::Create("second"));
  equipment->SetVisualEffect(1, 7, first.Get());
  EXPECT_TRUE(equipment->HasVisualEffect(1, 7));
  // Type and id must both match: the same id under another type counts as a different effect.
  EXPECT_FALSE(equipment->HasVisualEffect(2, 7));
  equipment->SetVisualEffect(1, 8, second.Get());
  // A frame passes before the check, so a destruction that was only queued by the call has been
  // carried out.
  world.engine.pump.Frame();
  EXPECT_EQ(first.Get(), nullptr) << "the replaced effect is given back";
  EXPECT_TRUE(equipment->HasVisualEffect(1, 8));
  world.SendRemove(0);
  world.engine.pump.Frame();
  EXPECT_EQ(second.Get(), nullptr);
  EXPECT_FALSE(equipment->HasVisualEffect(1, 8));
}

TEST(UnitEquipmentMaterials, TheIllusionEffectFollowsItsFlagAndALateOneForAGoneRecordGoesBack) {
  EquipWorld world;
  RecordFields sword = Item(0, 10, "Sword", ItemKind2::SWORD);
  sword.flags.push_back(F::ILLUSION);
  world.SendUpdate(sword);
  Equipment* equipment = world.player->GetEquipment(0);
  ASSERT_NE(equipment, nullptr);
  ASSERT_NE(equipment->IllusionEffect(), nullptr);
  EXPECT_EQ(equipment->IllusionEffect()->GetTransform()->Parent(), equipment->GetTransform());
  const MeshRendererUpdater* mesh = equipment->IllusionEffect()->GetComponent<MeshRendererUpdater>();
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->Target(), equipment->GetGameObject()) << "it emits from the item's meshes";

  world.loader->PlanNext("Effect/IllusionWeapon", {ArrivalKind::Never});
  // This update asks for no illusion, so the plan for the next request is still unused afterwards
  // and applies to the sword sent below.
  world.SendUpdate(Item(0, 10, "Sword", ItemKind2::SWORD));  // same item, no illusion: rebuilt in place
  EXPECT_EQ(equipment->IllusionEffect(), nullptr);
  EXPECT_EQ(world.InUse("Effect/IllusionWeapon"), 0u);
  // The flagged record starts a load that is held, the plain one withdraws the wish, and the
  // effect is delivered last. The equipment object is the same throughout, so the late effect has
  // to be checked against the current record and not just against a living item.
  world.SendUpdate(sword);
  world.SendUpdate(Item(0, 10, "Sword", ItemKind2::SWORD));
  world.loader->DeliverHeld("Effect/IllusionWeapon");
  EXPECT_EQ(equipment->IllusionEffect(), nullptr);
  EXPECT_EQ(world.InUse("Effect/IllusionWeapon"), 0u);

  // Content whose effect lacks the mesh facility shows none.
  EquipWorld plain(false, false);
  plain.SendUpdate(sword);
  ASSERT_NE(plain.player->GetEquipment(0), nullptr);
  EXPECT_EQ(plain.player->GetEquipment(0)->IllusionEffect(), nullptr);
  // The effect was loaded before it turned out to have no updater, so it must be back in its pool
  // and not left hanging in the scene.
  EXPECT_EQ(plain.InUse("Effect/IllusionWeapon"), 0u);
}

// ---- level and set glows ----

TEST(UnitEquipmentGlows, LevelGlowsPerSlotFromLevelFifteen) {
  struct Case {
    RecordFields item;
    std::uint8_t level;
    std::vector<int> points;
  };
  // Weapon and helm glow at one point, the parts worn in pairs at two. Armour appears at 15 and at
  // 14, one level below the limit, and the pants at 20 show that higher levels keep glowing.
  const Case cases[] = {
      {Item(0, 10, "Sword", ItemKind2::SWORD), 15, {9}},
      {Item(2, 11, "Helm", ItemKind2::HELM), 15, {0}},
      {Item(3, 12, "Armor", ItemKind2::ARMOR), 15, {1, 2}},
      {Item(4, 13, "Pants", ItemKind2::PANTS), 20, {3, 4}},
      {Item(5, 14, "Gloves", ItemKind2::GLOVES), 15, {5, 6}},
      {Item(6, 15, "Boots", ItemKind2::BOOTS), 15, {7, 8}},
      {Item(3, 12, "Armor", ItemKind2::ARMOR), 14, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item.modelName + " " + std::to_string(c.level));
    EquipWorld world;
    world.SendUpdate(Leveled(c.item, c.level));
    const BoneStorage* storage = world.player->GetBoneStorage();
    ASSERT_NE(storage, nullptr);
    int shown = 0;
    // The loop looks at all points from 0 to 10 and not just the expected ones. Together, the
    // count and the check per expected point below prove that exactly those points glow.
    for (int point = 0; point <= 10; ++point) {
      engine::GameObject* glow = world.player->GetEquipmentLevelEffect(c.item.slot, point);
      if (!glow) continue;
      ++shown;
      EXPECT_EQ(glow->GetTransform()->Parent(), storage->GetLevelBone(point));
    }
    EXPECT_EQ(shown, static_cast<int>(c.points.size()));
    for (int point : c.points) EXPECT_NE(world.player->GetEquipmentLevelEffect(c.item.slot, point), nullptr) << point;
  }
}

TEST(UnitEquipmentGlows, GlowsGoWithTheItemModelTheRigAndTheSwitch) {
  EquipWorld world;
  WorldPlayer& player = *world.player;
  world.SendUpdate(Leveled(Item(0, 10, "Sword", ItemKind2::SWORD), 15));
  ASSERT_NE(player.GetEquipmentLevelEffect(0, 9), nullptr);

  // Level glows obey the same static switch as the node effects, and turning it back on rebuilds
  // them from the records still worn.
  EquipmentManager::UpdateVisualEffect(false);
  EXPECT_EQ(player.GetEquipmentLevelEffect(0, 9), nullptr);
  EXPECT_EQ(world.InUse("EffectItem/ItemLevel_Weapon"), 0u);
  EquipmentManager::UpdateVisualEffect(true);
  ASSERT_NE(player.GetEquipmentLevelEffect(0, 9), nullptr);

  // Hidden: the rig goes back, and its glow with it, before anyone reuses it.
  player.SetVisibleStatus(false);
  EXPECT_EQ(player.GetEquipmentLevelEffect(0, 9), nullptr);
  EXPECT_EQ(world.InUse("EffectItem/ItemLevel_Weapon"), 0u);
  player.SetVisibleStatus(true);
  ASSERT_NE(player.GetEquipmentLevelEffect(0, 9), nullptr) << "shown again, the record glows again";

  // A glow that arrives after its item went is given back.
  world.loader->SetPlan("EffectItem/ItemLevel_Helm", {ArrivalKind::Never});
  // Only the glow is held back while the helm model itself arrives at once. The glow is therefore
  // really requested before the removal makes it unwanted.
  world.SendUpdate(Leveled(Item(2, 11, "Helm", ItemKind2::HELM), 15));
  world.SendRemove(2);
  world.loader->DeliverHeld("EffectItem/ItemLevel_Helm");
  EXPECT_EQ(player.GetEquipmentLevelEffect(2, 0), nullptr);
  EXPECT_EQ(world.InUse("EffectItem/ItemLevel_Helm"), 0u);
}

TEST(UnitEquipmentGlows, SetGlowsFollowTheLowestLevelOfAFullSet) {
  struct Case {
    std::uint8_t classId;
    std::vector<std::uint8_t> levels;  // slots 2, 3, ...
    std::vector<int> sets;
  };
  // A set glow needs a full set whose lowest level reaches its number. Five pieces at 12 show 10,
  // 11 and 12; with 10, 11, 12, 12, 12 the lowest is 10, so only the first shows; one piece at 9
  // stops them all, whatever the rest have. Class 3 is complete with four pieces.
  const Case cases[] = {
      {2, {12, 12, 12, 12, 12}, {10, 11, 12}},
      {2, {10, 11, 12, 12, 12}, {10}},
      {2, {9, 15, 15, 15, 15}, {}},
      {2, {10, 11, 12, 12}, {}},       // four pieces are no set
      {3, {10, 11, 12, 12}, {10}},     // but are for class 3
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.classId));
    EquipWorld world;
    // The class is changed before the gear is sent, so the number of pieces a set needs is already
    // right when the list is judged.
    world.player->SetClass(CharacterClassData(c.classId, 0, 0, 1, 0));
    std::vector<RecordFields> records;
    const char* models[] = {"Helm", "Armor", "Pants", "Gloves", "Boots"};
    for (std::size_t i = 0; i < c.levels.size(); ++i) {
      records.push_back(Leveled(Item(static_cast<std::uint8_t>(2 + i), static_cast<std::uint16_t>(20 + i), models[i]),
                                c.levels[i]));
    }
    world.SendItems(false, records);
    for (int set : {10, 11, 12}) {
      // Each of the three glows is compared with the wanted list, so one that shows without being
      // earned fails the test just like one that is missing.
      const bool wanted = std::find(c.sets.begin(), c.sets.end(), set) != c.sets.end();
      engine::GameObject* glow = world.player->GetEquipmentSetLevelEffect(set);
      EXPECT_EQ(glow != nullptr, wanted) << set;
      if (glow) {
        EXPECT_EQ(glow->GetTransform()->Parent(), world.player->BodyContainer.Get());
      }
    }
  }
}

TEST(UnitEquipmentGlows, ALateSetGlowIsCheckedAgainstTheSetWhenItArrives) {
  EquipWorld world;
  world.loader->SetPlan("Effect/SetLevel10", {ArrivalKind::Deferred, 2});
  std::vector<RecordFields> records;
  const char* models[] = {"Helm", "Armor", "Pants", "Gloves", "Boots"};
  for (int i = 0; i < 5; ++i) {
    // All five pieces are at level 10, so exactly the first set glow is earned and requested, and
    // taking off a single piece is enough to lose it.
    records.push_back(Leveled(Item(static_cast<std::uint8_t>(2 + i), static_cast<std::uint16_t>(20 + i), models[i]), 10));
  }
  world.SendItems(false, records);
  EXPECT_EQ(world.player->GetEquipmentSetLevelEffect(10), nullptr);
  world.SendRemove(4);  // the set is broken while the glow loads
  // Three frames outlast the delay of two, so the glow has arrived by now and was turned away, not
  // merely still loading.
  world.engine.pump.Frames(3);
  EXPECT_EQ(world.player->GetEquipmentSetLevelEffect(10), nullptr);
  EXPECT_EQ(world.InUse("Effect/SetLevel10"), 0u);
}

// ---- item arrival orders ----

TEST(UnitEquipmentArrivals, AnItemThatArrivesLateOrAfterItsSlotChangedIsTakenOrGivenBack) {
  struct Case {
    const char* name;
    ArrivalPlan plan;
  };
  for (const Case& c : {Case{"late", {ArrivalKind::Deferred, 3}}, Case{"synchronous", {ArrivalKind::Synchronous}},
                        Case{"never", {ArrivalKind::Never}}}) {
    SCOPED_TRACE(c.name);
    EquipWorld world;
    world.loader->SetPlan(ItemKey("Sword"), c.plan);
    // Level 15 makes the sword earn a glow as well, so the same run shows that the glow waits for
    // the model.
    world.SendUpdate(Leveled(Item(0, 10, "Sword", ItemKind2::SWORD), 15));
    world.engine.pump.Frames(3);
    // A model that never came has no parent to check, so this case takes its own path: it changes
    // the slot first, delivers the sword afterwards and then skips the checks meant for models
    // that arrived.
    if (c.plan.kind == ArrivalKind::Never) {
      EXPECT_EQ(world.Model(0), nullptr);
      EXPECT_EQ(world.player->GetEquipmentLevelEffect(0, 9), nullptr) << "no model, no glow";
      // The slot changes before the sword arrives: the sword is not wanted.
      world.SendUpdate(Item(0, 30, "Bow", ItemKind2::BOW));
      world.loader->DeliverHeld(ItemKey("Sword"));
      EXPECT_EQ(world.player->GetEquipmentItemId(0), 30);
      EXPECT_EQ(world.InUse(ItemKey("Sword")), 0u);
      continue;
    }
    ASSERT_NE(world.Model(0), nullptr);
    EXPECT_EQ(ParentName(world.Model(0)), testkit::RIGHT_HAND_BONE);
    EXPECT_NE(world.player->GetEquipmentLevelEffect(0, 9), nullptr);
  }
}

// ---- weapons drawn and sheathed ----

TEST(UnitEquipmentPlacement, ABowHangsOnTheRestSheathedAndGoesToTheHandDrawnUnlessHeld) {
  EquipWorld world;
  WorldPlayer& player = *world.player;
  world.SendUpdate(Item(0, 30, "Bow", ItemKind2::BOW));
  Equipment* bow = player.GetEquipment(0);
  ASSERT_NE(bow, nullptr);
  // The second argument is the slot. The weapon state is set outright before each check, so the
  // result does not depend on what the player was doing before.
  player.SetWeaponsOut(false, 0, true);
  EXPECT_EQ(ParentName(bow->GetGameObject()), testkit::WEAPON_REST_BONE);
  EXPECT_TRUE(Near(bow->GetTransform()->LocalPosition(), {-0.05f, -0.2f, 0.1f}));
  player.SetWeaponsOut(true, 0, true);
  EXPECT_EQ(ParentName(bow->GetGameObject()), testkit::RIGHT_HAND_BONE);

  // A new id makes this a different item and not a rebuild of the first bow, which is why the
  // equipment pointer is fetched again below.
  RecordFields held = Item(0, 31, "Bow", ItemKind2::BOW);
  held.flags.push_back(F::HELD);
  held.held = true;
  world.SendUpdate(held);
  Equipment* heldBow = player.GetEquipment(0);
  ASSERT_NE(heldBow, nullptr);
  player.SetWeaponsOut(false, 0, true);
  EXPECT_EQ(ParentName(heldBow->GetGameObject()), testkit::RIGHT_HAND_BONE) << "held stays in the hand sheathed";
}

TEST(UnitEquipmentPlacement, ABookFloatsSlowlyInASafeZoneDrawnOrNot) {
  EquipWorld world;
  WorldPlayer& player = *world.player;
  // The safe zone comes from the map, so the map scene has to stand and have had a frame before
  // the player is moved into it.
  testkit::FixtureMap::Build().CreateScene();
  world.engine.pump.Frame();
  world.SendUpdate(Item(1, 60, "Book", ItemKind2::MAGIC_BOOK));
  Equipment* book = player.GetEquipment(1);
  ASSERT_NE(book, nullptr);
  const float inside = testkit::FixtureMap::SAFE_MIN + 2.5f;
  for (bool out : {false, true}) {
    for (bool safe : {true, false}) {
      SCOPED_TRACE(testing::Message() << (out ? "drawn" : "sheathed") << (safe ? " in a safe zone" : " outside"));
      // The player moves 20 units along one axis to leave the zone. SetWeaponsOut follows the move
      // because the follow speed is chosen when the book is placed, so the new position has to be
      // known by then.
      player.UpdatePosition(safe ? inside : inside + 20.0f, inside, 0.0f, 1);
      player.SetWeaponsOut(out, 1, true);
      // Only the zone decides the speed, 2 inside and 10 outside; the outcome is the same for a
      // drawn and a sheathed book.
      EXPECT_FLOAT_EQ(book->FollowSpeed(), safe ? 2.0f : 10.0f);
    }
  }
}

// ---- mounts ----

TEST(UnitEquipmentMounts, AMountLoadsShowsSeatsTheRiderAndGoes) {
  EquipWorld world;
  WorldPlayer& player = *world.player;
  RecordFields horse = Item(12, 50, "Horse");
  world.SendMount(&horse);
  MountItem* mount = player.Mount();
  ASSERT_NE(mount, nullptr);
  EXPECT_TRUE(player.IsMount());
  EXPECT_EQ(player.GetMountType(), MountType::Horse);
  EXPECT_EQ(player.GetMountEquipment()->Id, 50);
  EXPECT_EQ(mount->GetTransform()->Parent(), player.GetTransform());
  player.UpdatePositionByMount();
  EXPECT_TRUE(Near(player.BodyContainer->LocalPosition(), {0.0f, 1.5f, 0.0f})) << "on the seat, shifted";
  // A mount whose seat bone is missing leaves the rider where it is.
  engine::Ref<engine::Transform> seat = mount->SitBone;
  // With the bone gone and the mount still there, the body must stay at the odd height of 0.25 set
  // next, which neither seating (1.5) nor dismounting (0) would produce. The bone is put back for
  // the checks that follow.
  mount->SitBone.Reset();
  player.BodyContainer->SetLocalPosition({0.0f, 0.25f, 0.0f});
  player.UpdatePositionByMount();
  EXPECT_TRUE(Near(player.BodyContainer->LocalPosition(), {0.0f, 0.25f, 0.0f}));
  mount->SitBone = seat;
  EXPECT_EQ(player.GetMovementSound(), MovementSound::pHorseStep1);
  EXPECT_FALSE(player.IsSwiming());

  // The same item again keeps the record and the model.
  RecordFields again = Item(12, 50, "Horse");
  again.flags.push_back(F::LEVEL);
  again.level = 3;
  world.SendMount(&again);
  EXPECT_EQ(player.Mount(), mount);
  // The repeated record carried level 3, so a level of 0 shows that the first record was kept and
  // the new one was not merged into it.
  EXPECT_EQ(player.GetMountEquipmentData()->Level, 0);
  EXPECT_EQ(world.loader->Requests(HORSE_KEY), 1);

  world.SendMount(nullptr);
  EXPECT_EQ(player.Mount(), nullptr);
  EXPECT_FALSE(player.IsMount());
  EXPECT_EQ(world.InUse(HORSE_KEY), 0u);
  // Without a mount the same call puts the body back to the origin, in contrast to a mount without
  // a seat bone, which leaves it where it is.
  player.UpdatePositionByMount();
  EXPECT_TRUE(Near(player.BodyContainer->LocalPosition(), glm::vec3(0.0f)));
}

TEST(UnitEquipmentMounts, MountsArriveLateOrNeverAndModelsWithoutAMountItemGoBack) {
  struct Case {
    const char* name;
    ArrivalPlan plan;
    bool dismountFirst;
    bool mounted;
  };
  for (const Case& c : {Case{"late", {ArrivalKind::Deferred, 2}, false, true},
                        Case{"late after dismount", {ArrivalKind::Deferred, 2}, true, false},
                        Case{"never", {ArrivalKind::Never}, false, false}}) {
    SCOPED_TRACE(c.name);
    EquipWorld world;
    world.loader->SetPlan(HORSE_KEY, c.plan);
    RecordFields horse = Item(12, 50, "Horse");
    world.SendMount(&horse);
    EXPECT_EQ(world.player->Mount(), nullptr);
    // The dismount comes while the horse is still loading. When the model arrives it finds no
    // record waiting for it and has to go back to its pool.
    if (c.dismountFirst) world.SendMount(nullptr);
    world.engine.pump.Frames(3);
    EXPECT_EQ(world.player->IsMount(), c.mounted);
    EXPECT_EQ(world.InUse(HORSE_KEY), c.mounted ? 1u : 0u);
  }
  EquipWorld world;
  RecordFields cart = Item(12, 51, "Cart");
  // The cart has an ordinary item model without a MountItem, so it loads but cannot serve as a
  // mount.
  world.loader->Add(testkit::BundleBuilder(AssetBundleID::GetItemModelBundle(1, "Cart"))
                        .Template("Cart", testkit::ItemModelJson("Cart")));
  world.SendMount(&cart);
  EXPECT_EQ(world.player->Mount(), nullptr);
  EXPECT_EQ(world.InUse("Mounts/V1/Cart"), 0u);
}

TEST(UnitEquipmentMounts, DisplayFollowsItsArgumentAndAPreviewAlwaysShowsItsMount) {
  EquipWorld world;
  // The constructor marks the player as a preview, and a preview ignores DisplayMount(false), so
  // the mark has to go before the argument can have an effect.
  world.player->IsPreview = false;
  RecordFields horse = Item(12, 50, "Horse");
  world.SendMount(&horse);
  ASSERT_NE(world.player->Mount(), nullptr);
  world.player->DisplayMount(false);
  EXPECT_FALSE(world.player->IsMount());
  world.player->DisplayMount(true);
  EXPECT_TRUE(world.player->IsMount());
  world.player->IsPreview = true;
  world.player->DisplayMount(false);
  EXPECT_TRUE(world.player->IsMount()) << "a preview always shows its mount";
}

TEST(UnitEquipmentMounts, AMountFollowsTheUnitBeingHiddenAndShown) {
  EquipWorld world;
  WorldPlayer& player = *world.player;
  player.SetVisibleStatus(false);
  RecordFields horse = Item(12, 50, "Horse");
  world.SendMount(&horse);
  EXPECT_EQ(player.Mount(), nullptr) << "nothing loads for a hidden unit";
  player.SetVisibleStatus(true);
  // No second mount packet is sent: the record was stored while the unit was hidden, and showing
  // the unit is what starts the load.
  ASSERT_NE(player.Mount(), nullptr) << "shown again, the kept record brings the mount";
  EXPECT_TRUE(player.IsMount());
  player.SetVisibleStatus(false);
  EXPECT_EQ(player.Mount(), nullptr);
  EXPECT_EQ(world.InUse(HORSE_KEY), 0u) << "the hidden unit's mount went back to its pool";
  ASSERT_NE(player.GetMountEquipmentData(), nullptr) << "the record stays";
  player.SetVisibleStatus(true);
  EXPECT_TRUE(player.IsMount());
}

// ---- flying ----

TEST(UnitEquipmentQueries, WingsFlyAndSilenceTheSteps) {
  EquipWorld world;
  // Checked before the wings go on, so the later results are known to come from the wings and not
  // from the player's starting state.
  EXPECT_FALSE(world.player->IsUsingWing());
  world.SendUpdate(Item(7, 900, "Wings", ItemKind2::WINGS_LVL2));
  EXPECT_TRUE(world.player->IsUsingWing());
  EXPECT_TRUE(world.player->IsFlying());
  EXPECT_FALSE(world.player->IsSwiming());
  EXPECT_EQ(world.player->GetMovementSound(), MovementSound::None);
  RecordFields book = Leveled(Item(1, 60, "Book", ItemKind2::BOOK), 9);
  world.SendUpdate(book);
  EXPECT_EQ(world.player->GetBookLevel(), 9);
}

// ---- player visual effects on items and mounts ----

constexpr const char* WINGS_EFFECT = "EffectVisual/Effect_1_3";
// The numbers in the names are the effect's type and then its id, so the list entry {2, 5} asks
// for this key.
constexpr const char* WEAPON_EFFECT = "EffectVisual/Effect_2_5";
constexpr const char* MOUNT_EFFECT = "EffectVisual/Effect_3_9";

// Effects of types 1 to 3 that take the mesh of what they sit on.
void AddVisualEffects(EquipWorld& world) {
  testkit::BundleBuilder visual("visual_effect");
  for (const char* name : {"Effect_1_3", "Effect_2_5", "Effect_3_9"}) {
    visual.Template(name, std::string(R"({"name": ")") + name + R"(", "components": [{"type": "MeshRendererUpdater"}]})");
  }
  world.loader->Add(visual);
  // The setting decides whose effects are shown: 0 nobody's, 1 only the own unit's, 2 everybody's.
  // The test player does not count as the own unit, so without 2 none of these effects would
  // appear.
  VisualEffectManager::UpdateVisualEffectStatus(2);
}

void SendVisualEffects(WorldPlayer& player, const std::vector<std::pair<std::uint8_t, std::uint16_t>>& entries) {
  loopback::PacketBuilder out;
  // The body is a plain run of type and id pairs without a count. It goes straight to the player's
  // handler and not through the router, so there is no unit index and the packet code is of no
  // account. A call replaces the whole list, and an empty one clears it.
  for (const auto& [type, id] : entries) out.AddUInt8(type).AddUInt16(id);
  InPacket packet = unittest::Packet(0, out.Body());
  player.HandleVisualEffect(packet);
}

// The effect sits under its holder and its updater follows the holder's mesh.
void ExpectEffectOn(engine::GameObject* effect, engine::GameObject* holder) {
  // A fatal check in a helper ends only the helper. The calling test goes on, so callers must not
  // rely on these pointers being good afterwards.
  ASSERT_NE(effect, nullptr);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(effect->GetTransform()->Parent(), holder->GetTransform());
  const MeshRendererUpdater* updater = effect->GetComponent<MeshRendererUpdater>();
  ASSERT_NE(updater, nullptr);
  EXPECT_EQ(updater->Target(), holder);
}

TEST(UnitEquipmentVisualEffects, EachTypeGoesOnItsPartAndFollowsTheListTheSettingAndTheGear) {
  EquipWorld world;
  AddVisualEffects(world);
  WorldPlayer& player = *world.player;
  world.SendItems(false, {Item(0, 10, "Sword", ItemKind2::SWORD), Item(1, 20, "Book", ItemKind2::BOOK),
                          Item(7, 70, "Wings", ItemKind2::WINGS_LVL1)});
  // The mount arrives after the list: its arrival adds its effect.
  world.loader->SetPlan(HORSE_KEY, {ArrivalKind::Deferred, 2});
  RecordFields horse = Item(12, 50, "Horse");
  world.SendMount(&horse);
  // The list arrives while the horse is still loading, so the mount entry has nowhere to go yet
  // and must be remembered. Type 4 belongs to no part and must not even be requested.
  SendVisualEffects(player, {{1, 3}, {2, 5}, {3, 9}, {4, 1}});
  EXPECT_EQ(world.InUse(MOUNT_EFFECT), 0u);
  world.engine.pump.Frames(2);

  ExpectEffectOn(player.GetEquipment(7)->VisualEffect(), world.Model(7));
  ExpectEffectOn(player.GetEquipment(0)->VisualEffect(), world.Model(0));
  ExpectEffectOn(player.GetEquipment(1)->VisualEffect(), world.Model(1));
  ASSERT_NE(player.Mount(), nullptr);
  ExpectEffectOn(player.Mount()->VisualEffect(), player.Mount()->GetGameObject());
  EXPECT_NE(player.GetEquipment(0)->VisualEffect()->GetComponent<MeshRendererUpdater>()->TargetRenderer(), nullptr)
      << "the sword's mesh";
  EXPECT_EQ(world.InUse(WEAPON_EFFECT), 2u) << "one per hand";
  EXPECT_EQ(world.loader->Requests("EffectVisual/Effect_4_1"), 0) << "no place carries type 4";

  // A list without the wings and the mount entries takes theirs; the weapons keep theirs.
  engine::GameObject* onSword = player.GetEquipment(0)->VisualEffect();
  SendVisualEffects(player, {{2, 5}});
  EXPECT_EQ(world.InUse(WINGS_EFFECT), 0u);
  EXPECT_EQ(world.InUse(MOUNT_EFFECT), 0u);
  // The same object is still there, so an entry that stays in the list keeps its effect and does
  // not have it taken off and built anew.
  EXPECT_EQ(player.GetEquipment(0)->VisualEffect(), onSword);

  // Another weapon in slot 0 gets the effect when it has loaded; the sword's went with it.
  world.SendUpdate(Item(0, 30, "Bow", ItemKind2::BOW));
  ASSERT_EQ(player.GetEquipmentItemId(0), 30);
  ExpectEffectOn(player.GetEquipment(0)->VisualEffect(), world.Model(0));
  // Two again, one for the bow and one for the book: the sword's effect was given back and the
  // book's was left alone.
  EXPECT_EQ(world.InUse(WEAPON_EFFECT), 2u);

  // Own unit only: a preview is not the own unit, so everything goes; everybody brings it back.
  VisualEffectManager::UpdateVisualEffectStatus(1);
  EXPECT_EQ(world.InUse(WEAPON_EFFECT), 0u);
  VisualEffectManager::UpdateVisualEffectStatus(2);
  EXPECT_EQ(world.InUse(WEAPON_EFFECT), 2u);

  // The mount's effect goes while the mount is hidden and comes back when it shows.
  SendVisualEffects(player, {{2, 5}, {3, 9}});
  ASSERT_TRUE(player.Mount()->HasVisualEffect(3, 9));
  // A preview shows its mount whatever the argument, so the mark is taken off to let the next call
  // really hide it.
  player.IsPreview = false;
  player.DisplayMount(false);
  EXPECT_EQ(world.InUse(MOUNT_EFFECT), 0u);
  player.DisplayMount(true);
  EXPECT_TRUE(player.Mount()->HasVisualEffect(3, 9));
}

TEST(UnitEquipmentVisualEffects, AnItemShownAgainGetsItsEffectWhenTheWeaponsAreDrawn) {
  EquipWorld world;
  AddVisualEffects(world);
  WorldPlayer& player = *world.player;
  world.SendUpdate(Item(0, 10, "Sword", ItemKind2::SWORD));
  player.DisplayAttachment(AttachmentType::Equipment, 0, false);
  SendVisualEffects(player, {{2, 5}});
  EXPECT_EQ(world.InUse(WEAPON_EFFECT), 0u) << "a hidden item carries nothing";
  player.DisplayAttachment(AttachmentType::Equipment, 0, true);
  // Showing the item again is not enough on its own. The effect is looked at when the weapons are
  // placed, and the sheathed placement leaves it off while the drawn one puts it on.
  player.SetWeaponsOut(false, 0, true);
  EXPECT_EQ(world.InUse(WEAPON_EFFECT), 0u);
  player.SetWeaponsOut(true, 0, true);
  EXPECT_TRUE(player.GetEquipment(0)->HasVisualEffect(2, 5));
}

TEST(UnitEquipmentVisualEffects, TheLeftHandItem6661CarriesNoWeaponEffect) {
  // The left-hand item is shown only in the gameplay scene. In any other scene the slot would have
  // no equipment, and the missing effect would prove nothing.
  EquipWorld world(true);
  AddVisualEffects(world);
  WorldPlayer& player = *world.player;
  world.SendItems(false, {Item(0, 10, "Sword", ItemKind2::SWORD), Item(1, 20, "Book", ItemKind2::BOOK)});
  SendVisualEffects(player, {{2, 5}});
  // Both hands carry the effect first, so the later count of 1 shows that the swap took the left
  // one away.
  ASSERT_EQ(world.InUse(WEAPON_EFFECT), 2u);
  world.SendUpdate(Item(1, WorldUnit::SPECIAL_ITEM, "Book", ItemKind2::BOOK));
  ASSERT_NE(player.GetEquipment(1), nullptr) << "6661 shows in the gameplay scene";
  EXPECT_EQ(player.GetEquipment(1)->VisualEffect(), nullptr);
  EXPECT_TRUE(player.GetEquipment(0)->HasVisualEffect(2, 5));
  EXPECT_EQ(world.InUse(WEAPON_EFFECT), 1u);
  // Sending the list once more runs the placement again with the special item already worn, and it
  // must still be passed over.
  SendVisualEffects(player, {{2, 5}});
  EXPECT_EQ(world.InUse(WEAPON_EFFECT), 1u);
}

TEST(UnitEquipmentVisualEffects, AnEffectArrivingLateGoesOnlyOntoAnActiveItemTheListStillHas) {
  struct Case {
    const char* name;
    std::function<void(EquipWorld&)> meanwhile;
    bool kept;
  };
  // In each case the wings effect is already requested when the change happens. It may stay only
  // if slot 7 then holds an active item and the list and the setting still allow type 1. Other
  // wings therefore keep it, and exactly one, although the request was made for the wings before
  // them.
  const Case cases[] = {
      {"nothing changes", [](EquipWorld&) {}, true},
      {"the list drops it", [](EquipWorld& w) { SendVisualEffects(*w.player, {}); }, false},
      {"the wings are hidden", [](EquipWorld& w) { w.player->DisplayAttachment(AttachmentType::Equipment, 7, false); },
       false},
      {"the wings are taken off", [](EquipWorld& w) { w.SendRemove(7); }, false},
      {"other wings are put on", [](EquipWorld& w) { w.SendUpdate(Item(7, 71, "Wings")); }, true},
      {"the effects are switched off", [](EquipWorld&) { VisualEffectManager::UpdateVisualEffectStatus(0); }, false},
      {"the player leaves", [](EquipWorld&) { ViewportManager::RemoveUnit(INDEX); }, false},
  };
  // The two plans cover both ways of arriving: the frames deliver the deferred effect, and
  // DeliverHeld brings the one that would otherwise never come.
  for (const ArrivalPlan& plan : {ArrivalPlan{ArrivalKind::Deferred, 2}, ArrivalPlan{ArrivalKind::Never}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (plan.kind == ArrivalKind::Never ? ", held" : ", late"));
      EquipWorld world;
      AddVisualEffects(world);
      world.SendUpdate(Item(7, 70, "Wings"));
      world.loader->SetPlan(WINGS_EFFECT, plan);
      SendVisualEffects(*world.player, {{1, 3}});
      EXPECT_EQ(world.InUse(WINGS_EFFECT), 0u);
      c.meanwhile(world);
      world.engine.pump.Frames(2);
      world.loader->DeliverHeld(WINGS_EFFECT);
      EXPECT_EQ(world.InUse(WINGS_EFFECT), c.kept ? 1u : 0u);
      // The player is touched only where the effect is kept, since in the case where the player
      // leaves the pointer no longer leads to a unit.
      if (c.kept) EXPECT_TRUE(world.player->GetEquipment(7)->HasVisualEffect(1, 3));
    }
  }
}

// ---- companions in the gear ----

TEST(UnitEquipmentCompanions, AGuardianSitsOnTheShoulderOrFollowsItsOwner) {
  EquipWorld world;
  WorldPlayer& player = *world.player;
  for (const auto& [name, type] : {std::pair{"Parrot", GuardianType::Shoulder}, std::pair{"Owl", GuardianType::FollowFly},
                                   std::pair{"Dog", GuardianType::FollowGround}}) {
    // The template takes the guardian type as a number in its _type field. Three bundles that
    // differ in nothing else then cover the shoulder, the flying and the walking kind.
    world.loader->Add(testkit::BundleBuilder(AssetBundleID::GetItemModelBundle(1, name))
                          .Template(name, std::string(R"({"name": ")") + name +
                                              R"(", "components": [{"type": "Equipment"}, {"type": "GuardianItem",)" +
                                              R"( "fields": {"_type": )" + std::to_string(type) + "}}]}"));
  }
  player.GetTransform()->SetPosition({10.0f, 1.0f, 10.0f});

  world.SendUpdate(Item(8, 80, "Parrot"));
  GuardianItem* parrot = world.Model(8)->GetComponent<GuardianItem>();
  ASSERT_NE(parrot, nullptr);
  EXPECT_EQ(parrot->Unit(), &player);
  EXPECT_EQ(parrot->GetTransform()->Parent(), player.GetBone(EquipmentType::PET));
  EXPECT_EQ(ParentName(parrot->GetGameObject()), testkit::SHOULDER_BONE);
  world.engine.pump.Frames(3);
  EXPECT_EQ(parrot->GetTransform()->Parent(), player.GetBone(EquipmentType::PET)) << "it never leaves the bone";

  struct Follower {
    const char* model;
    std::uint16_t id;
    float height;  // above the owner
  };
  for (const Follower& f : {Follower{"Owl", 81, GuardianItem::FLY_DISTANCE}, Follower{"Dog", 82, 0.0f}}) {
    SCOPED_TRACE(f.model);
    // The previous round left the owner beside the last follower, so it is put back here and both
    // rounds start from the same spawn point.
    player.GetTransform()->SetPosition({10.0f, 1.0f, 10.0f});
    world.SendUpdate(Item(8, f.id, f.model));
    EXPECT_EQ(world.InUse(ItemKey("Parrot")), 0u);
    GuardianItem* guardian = world.Model(8)->GetComponent<GuardianItem>();
    ASSERT_NE(guardian, nullptr);
    EXPECT_EQ(guardian->GetTransform()->Parent(), ViewportManager::Zevo());
    // The follower starts 2 units back on both ground axes of the owner, and its height is set
    // apart from that. For an owner at (10, 1, 10) that has not turned, the spot is (8, 1, 8) for
    // the dog and FLY_DISTANCE higher for the owl.
    glm::vec3 spawn = player.GetTransform()->TransformPoint({-2.0f, 0.0f, -2.0f});
    spawn.y = 1.0f + f.height;
    EXPECT_TRUE(Near(guardian->GetTransform()->Position(), spawn));

    // Five units away on the ground it moves the gap per second towards the
    // owner (a flyer's way down is part of the way), keeping its height.
    player.GetTransform()->SetPosition({spawn.x + 5.0f, 1.0f, spawn.z});
    const float dt = 0.1f;
    world.engine.pump.Frame(dt);
    const glm::vec3 at = guardian->GetTransform()->Position();
    // The speed equals the ground gap of 5, so a frame of 0.1 covers 0.5 units along the line to
    // the owner. The dog gets all of it on x. For the owl the line also runs down by f.height, so
    // x gets only 5 / sqrt(25 + height squared) of the 0.5, while the height itself stays.
    EXPECT_NEAR(at.x, spawn.x + 5.0f * dt * 5.0f / glm::length(glm::vec2(5.0f, f.height)), 1e-3);
    EXPECT_NEAR(at.z, spawn.z, 1e-3);
    EXPECT_NEAR(at.y, 1.0f + f.height, 1e-3);
  }
}

TEST(UnitEquipmentCompanions, ARavenRecordBindsTheRavenThatRespawnsFollowsAndWanders) {
  EquipWorld world;
  WorldPlayer& player = *world.player;
  world.loader->Add(testkit::BundleBuilder(AssetBundleID::GetItemModelBundle(1, "Raven"))
                        .Template("Raven", R"({"name": "Raven", "components": [{"type": "Equipment"}, {"type": "DarkRaven"}]})"));
  player.GetTransform()->SetPosition({10.0f, 0.0f, 10.0f});
  RecordFields plain = Item(1, 90, "Raven");
  world.SendUpdate(plain);
  // The model has the raven component but the record lacks the flag, so it is shown as an ordinary
  // item that follows nobody.
  EXPECT_EQ(world.Model(1)->GetComponent<DarkRaven>()->Unit(), nullptr) << "bound only by the raven flag";

  RecordFields record = Item(1, 91, "Raven");
  record.flags.push_back(F::DARK_RAVEN);
  world.SendUpdate(record);
  DarkRaven* raven = world.Model(1)->GetComponent<DarkRaven>();
  ASSERT_NE(raven, nullptr);
  EXPECT_EQ(raven->Unit(), &player);
  // The spawn point is the owner's (10, 0, 10) moved back 2 on both ground axes and raised by 3.
  EXPECT_TRUE(Near(raven->GetTransform()->Position(), {8.0f, 3.0f, 8.0f}));

  // Left 10 or more units behind, it reappears beside the owner and follows from there.
  player.GetTransform()->SetPosition({40.0f, 0.0f, 40.0f});
  world.engine.pump.Frame(0.1);
  const glm::vec3 after = raven->GetTransform()->Position();
  // The raven reappears at 38 on both axes, 2 behind the owner at 40, and the same frame already
  // moves it on. It must therefore be past 38 but not beyond the owner, and equally far on x and z
  // because the owner lies on the diagonal.
  EXPECT_GT(after.x, 38.0f);
  EXPECT_LE(after.x, 40.0f);
  EXPECT_NEAR(after.y, 3.0f, 1e-4);
  EXPECT_NEAR(after.x - 38.0f, after.z - 38.0f, 1e-4);

  // Close to the owner it picks whole-number points from -3 to 2 around it.
  engine::Random::Seed(7);
  for (int i = 0; i < 20; ++i) {
    // The raven is put right above the owner before each draw, since it picks a new point only
    // when it is close. Without this it would go on flying to the last one.
    raven->GetTransform()->SetPosition({40.0f, 3.0f, 40.0f});
    world.engine.pump.Frame(0.01);
    ASSERT_TRUE(raven->IsMoving());
    const glm::vec3 offset = raven->MovementPosition() - glm::vec3(40.0f, 0.0f, 40.0f);
    EXPECT_EQ(offset.x, std::round(offset.x));
    EXPECT_EQ(offset.z, std::round(offset.z));
    // Taking the smaller and the larger of the two offsets checks both axes at once. The upper end
    // is 2 and not 3, as the range leaves out its upper limit.
    EXPECT_GE(std::min(offset.x, offset.z), -3.0f);
    EXPECT_LE(std::max(offset.x, offset.z), 2.0f);
    EXPECT_EQ(offset.y, 0.0f);
  }
}

// ---- item models for other users ----

TEST(UnitEquipmentItems, BuildItemLoadsTheRecordsModelForAnOwnerWithTheValues) {
  EquipWorld world;
  // The callback writes into this through a reference, so each Arrival has to live longer than any
  // request that might still answer. A null item means that the callback did not run.
  struct Arrival {
    engine::GameObject* item = nullptr;
    int value = 0;
  };
  auto build = [&](engine::Transform& owner, std::shared_ptr<const EquipmentData> record, Arrival& arrival) {
    return ItemManager::BuildItem<engine::Transform>(
        owner, record,
        [&arrival](engine::Transform&, engine::GameObject* item, AsyncData& data) {
          arrival.item = item;
          // The extra values come back in the order they were passed, as std::any. The cast must
          // name the exact type stored, here int, because any_cast throws on a different one.
          arrival.value = std::any_cast<int>(data.Params->at(0));
        },
        {std::any(42)});
  };
  engine::GameObject* skill = engine::GameObject::Create("skill");
  Arrival now;
  build(*skill->GetTransform(), MakeRecord(Item(0, 10, "Sword", ItemKind2::SWORD)), now);
  ASSERT_NE(now.item, nullptr);
  EXPECT_EQ(now.item->GetComponent<Equipment>() != nullptr, true);
  EXPECT_EQ(now.value, 42);
  EXPECT_EQ(world.InUse(ItemKey("Sword")), 1u);

  // An owner gone before the late model arrives gets nothing; the model goes back.
  world.loader->SetPlan(ItemKey("Bow"), {ArrivalKind::Deferred, 2});
  engine::GameObject* gone = engine::GameObject::Create("gone");
  Arrival late;
  build(*gone->GetTransform(), MakeRecord(Item(0, 30, "Bow", ItemKind2::BOW)), late);
  // Destroyed at once and not at the end of the frame, so the owner is certainly gone before the
  // model arrives two frames later.
  engine::DestroyImmediate(gone);
  world.engine.pump.Frames(3);
  EXPECT_EQ(late.item, nullptr);
  EXPECT_EQ(world.InUse(ItemKey("Bow")), 0u);

  // No record, or a model name that is not a safe name, asks for nothing.
  const std::size_t asked = world.loader->RequestLog().size();
  Arrival none;
  // Without a record there is nothing to load, so the call returns null and the callback stays
  // silent. The unsafe name ends the same way, and the unchanged request log shows that both were
  // refused before the loader was asked.
  EXPECT_EQ(build(*skill->GetTransform(), nullptr, none), nullptr);
  EXPECT_EQ(build(*skill->GetTransform(), MakeRecord(Item(0, 11, "../Sword")), none), nullptr);
  EXPECT_EQ(world.loader->RequestLog().size(), asked);
  EXPECT_EQ(none.item, nullptr);
}

}  // namespace
