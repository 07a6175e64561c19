// The character preview's model work: a class change that replaces the five
// class parts, and a packet 9 equipment list that swaps every shown slot,
// both served from warm pools (as after the bundles' first load).

#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "content/asset_loader.h"
#include "core/packets/in_packet.h"
#include "core/scenes/pool_manager.h"
#include "engine/presentation/animator.h"
#include "engine/objects/context.h"
#include "engine/objects/data_asset.h"
#include "engine/scenes/template.h"
#include "testing/frame_pump.h"
#include "testing/loopback/packet_io.h"
#include "units/world_player.h"

namespace {

// Times model changes on a single WorldPlayer whose parts and items come from pools filled
// beforehand. The fixture registers a pool for each asset name the benchmarks will ask for, then
// builds the player and loads its first model. Both benchmarks flip between two variants, so that
// each pass asks for something other than the last. Names tie the pieces together: the skeleton's
// refs match its children, its controller matches the one the fixture creates, and pool keys match
// the names in the packets.
constexpr const char* SKELETON = R"({
  "name": "player",
  "components": [
    {"type": "Animator", "fields": {"_controller": "BenchController"}},
    {"type": "BoneReference"},
    {"type": "BoneStorage", "fields": {"BoneHandRight": {"ref": "R"}, "BoneHandLeft": {"ref": "L"},
                                       "BoneWings": {"ref": "W"}, "WeaponRest": {"ref": "Rest"}}}
  ],
  "children": [{"name": "R"}, {"name": "L"}, {"name": "W"}, {"name": "Rest"}]
})";

// The pool key is path plus asset, such as "Characters/V1/Helm_2_0_0", while the template carries
// the asset name alone. The name goes into the JSON unescaped, so it must hold no quotes or
// backslashes.
void Pool(const std::string& path, const std::string& asset, const char* component) {
  const std::string json = R"({"name": ")" + asset + R"(", "components": [{"type": ")" + component + R"("}]})";
  PoolManager::CreatePool("bench", path + asset, PoolTemplate(engine::Template::Parse(asset, json)), 2, -1);
}

struct PreviewFixture {
  PreviewFixture() {
    // Created before the player template is pooled, under the name its Animator refers to.
    auto* controller = engine.context.Assets().Create<engine::AnimatorController>("BenchController");
    controller->AddState("Idle01", 1.0f, true);
    engine::GameObject::Create("loader")->AddComponent<AssetLoader>();
    PoolManager::CreatePool("player", "Player/player", PoolTemplate(engine::Template::Parse("player", SKELETON)), 1,
                            -1);
    // Ten pools: five parts at levels 0 and 1, the two levels BM_ClassChange alternates between.
    for (const char* part : {"Helm", "Armor", "Pants", "Gloves", "Boots"}) {
      for (const char* level : {"0", "1"}) Pool("Characters/V1/", std::string(part) + "_2_" + level + "_0", "BoneRemap");
    }
    for (int slot = 0; slot <= 8; ++slot) {
      for (const char* variant : {"a", "b"}) Pool("Items/V1/", "Item" + std::to_string(slot) + variant, "Equipment");
    }
    auto* object = engine::GameObject::Create("Player");
    engine::GameObject::Create("Body")->GetTransform()->SetParent(object->GetTransform(), false);
    player = object->AddComponent<WorldPlayer>();
    player->Init();
    player->IsPreview = true;
    player->IsVisible = true;
    player->IsLive = true;
    // Starts at level 0, so the first pass of BM_ClassChange, which sets level 1, is already a
    // change.
    player->SetClass(CharacterClassData(2, 0, 0, 1, 0));
    player->LoadModel();
  }

  // Packet 9, content 0: one record per slot 0 to 8.
  loopback::Bytes EquipmentList(const char* variant) const {
    loopback::PacketBuilder out;
    out.AddUInt8(9);
    for (int slot = 0; slot <= 8; ++slot) {
      // Ids differ by slot and variant: slot 3 gets 106 for "a" and 107 for "b".
      out.AddUInt8(static_cast<std::uint8_t>(slot)).AddUInt16(static_cast<std::uint16_t>(100 + slot * 2 + (*variant == 'b')));
      out.AddUInt8(1).AddUInt8(0).AddUInt32(1u << 12);  // flag 12: model name
      out.AddString("Item" + std::to_string(slot) + variant);
    }
    return out.Take();
  }

  // Declared first so that the engine exists before the constructor body creates objects in it.
  testkit::TestEngine engine;
  WorldPlayer* player = nullptr;
};

void BM_ClassChange(benchmark::State& state) {
  PreviewFixture f;
  std::uint8_t level = 0;
  for (auto _ : state) {
    level ^= 1;
    f.player->SetClass(CharacterClassData(2, 0, 0, 1, level));
    f.player->LoadModel();
  }
  state.SetItemsProcessed(state.iterations() * 5);
}
BENCHMARK(BM_ClassChange);

// The packets are built before timing, but reading the records is timed along with equipping them.
// The first pass sends list "b" to a player with no equipment from the fixture; from the second
// on, each list replaces the other.
void BM_EquipmentListSwap(benchmark::State& state) {
  PreviewFixture f;
  const loopback::Bytes lists[2] = {f.EquipmentList("a"), f.EquipmentList("b")};
  int which = 0;
  for (auto _ : state) {
    which ^= 1;
    InPacket packet(9, std::span<const std::uint8_t>(lists[which].data(), lists[which].size()));
    const std::uint8_t count = packet.GetUInt8();
    // Each EquipmentData reads its record from the shared packet and leaves it at the next one, so
    // the records must be built in order and exactly `count` times.
    for (std::uint8_t i = 0; i < count; ++i) f.player->CreateEquipment(std::make_shared<const EquipmentData>(packet), false);
  }
  state.SetItemsProcessed(state.iterations() * 9);
}
BENCHMARK(BM_EquipmentListSwap);

}  // namespace
