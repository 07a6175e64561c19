// Assembling 200 players from warm pools: the skeleton, the five class
// parts and three item models each (right hand, left hand, wings), as when
// a crowded view is shown again after its content has been loaded once.
//
// The anchor does the plain version of the same work in this program: it
// instantiates the same templates anew and parents them by hand, with no
// pools, no load records and no acceptance tests. BM_UnitAssembly reports
// its time per player against the anchor's as "x_anchor" (run the anchor
// first, as registered).

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "content/asset_loader.h"
#include "content/asset_manager.h"
#include "core/packets/in_packet.h"
#include "core/scenes/pool_manager.h"
#include "engine/assets/bundle_cache.h"
#include "engine/objects/game_object.h"
#include "testing/frame_pump.h"
#include "testing/loopback/packet_io.h"
#include "testing/unit_content.h"
#include "units/world_player.h"

namespace {

constexpr int PLAYERS = 200;
const CharacterClassData CLASS(2, 0, 0, 1, 0);
const char* const ITEMS[] = {"Sword", "Shield", "Wings"};
constexpr std::uint8_t ITEM_SLOTS[] = {0, 1, 7};

double g_anchorSecondsPerPlayer = 0;

std::shared_ptr<const EquipmentData> Record(std::uint8_t slot, const char* model) {
  loopback::PacketBuilder out;
  out.AddUInt8(slot).AddUInt16(static_cast<std::uint16_t>(10 + slot));
  out.AddUInt8(1).AddUInt8(0).AddUInt32(1u << EquipmentChainedFlag::MODEL_NAME);
  out.AddString(model);
  const loopback::Bytes body = out.Take();
  InPacket packet(0, std::span<const std::uint8_t>(body.data(), body.size()));
  return std::make_shared<const EquipmentData>(packet);
}

struct AssemblyFixture {
  AssemblyFixture() {
    loader = testkit::UnitContentLoader::InstallWithUnitTemplates();
    loader->Add(testkit::PlayerSkeletonBundle());
    loader->Add(testkit::ClassPartsBundle(CLASS));
    loader->Add(testkit::ItemModelBundles(1, {ITEMS[0], ITEMS[1], ITEMS[2]}));
    for (int i = 0; i < PLAYERS; ++i) {
      WorldPlayer* player = AssetManager::LoadPrefabWithComponent<WorldPlayer>("Player");
      player->Init();
      player->IsPreview = true;
      player->IsLive = true;
      player->SetClass(CLASS);
      for (int item = 0; item < 3; ++item) player->CreateEquipment(Record(ITEM_SLOTS[item], ITEMS[item]), false);
      players.push_back(player);
    }
    // The first showing loads every template and fills the pools; hiding gives all back.
    Show(true);
    Show(false);
  }
  void Show(bool shown) {
    for (WorldPlayer* player : players) player->SetVisibleStatus(shown);
  }

  testkit::TestEngine engine;
  std::shared_ptr<testkit::UnitContentLoader> loader;
  std::vector<WorldPlayer*> players;
};

using Clock = std::chrono::steady_clock;

void BM_UnitAssemblyAnchor(benchmark::State& state) {
  AssemblyFixture f;
  // The same templates the pools copy.
  auto templateOf = [](const std::string& key) { return PoolManager::Exist(key)->Template(); };
  const PoolTemplate skeleton = templateOf("Player/player");
  std::vector<PoolTemplate> parts;
  for (int slot = 2; slot <= 6; ++slot) parts.push_back(templateOf(CLASS.Path() + CLASS.GetAsset(slot)));
  std::vector<PoolTemplate> items;
  for (const char* item : ITEMS) items.push_back(templateOf(std::string("Items/V1/") + item));
  const char* const bones[] = {testkit::RIGHT_HAND_BONE, testkit::LEFT_HAND_BONE, testkit::WINGS_BONE};

  std::vector<engine::GameObject*> made;
  made.reserve(PLAYERS * 9);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (WorldPlayer* player : f.players) {
      engine::Transform* body = player->BodyContainer.Get();
      engine::GameObject* rig = skeleton.Instantiate();
      rig->GetTransform()->SetParent(body, false);
      made.push_back(rig);
      auto* reference = rig->GetComponent<BoneReference>();
      for (const PoolTemplate& part : parts) {
        engine::GameObject* model = part.Instantiate();
        model->GetTransform()->SetParent(body, false);
        model->GetComponent<BoneRemap>()->RemapBones(reference);
        made.push_back(model);
      }
      for (int item = 0; item < 3; ++item) {
        engine::GameObject* model = items[static_cast<std::size_t>(item)].Instantiate();
        model->GetTransform()->SetParent(reference->GetBone(bones[item]), false);
        made.push_back(model);
      }
    }
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    seconds += elapsed.count();
    state.SetIterationTime(elapsed.count());
    for (engine::GameObject* object : made) engine::Destroy(object);
    made.clear();
    f.engine.pump.Frame();
  }
  g_anchorSecondsPerPlayer = seconds / (static_cast<double>(state.iterations()) * PLAYERS);
  state.SetItemsProcessed(state.iterations() * PLAYERS);
}
BENCHMARK(BM_UnitAssemblyAnchor)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_UnitAssembly(benchmark::State& state) {
  AssemblyFixture f;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    f.Show(true);
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    seconds += elapsed.count();
    state.SetIterationTime(elapsed.count());
    f.Show(false);
  }
  const double perPlayer = seconds / (static_cast<double>(state.iterations()) * PLAYERS);
  if (g_anchorSecondsPerPlayer > 0) state.counters["x_anchor"] = perPlayer / g_anchorSecondsPerPlayer;
  state.counters["requests"] = static_cast<double>(f.loader->RequestLog().size());
  state.SetItemsProcessed(state.iterations() * PLAYERS);
}
BENCHMARK(BM_UnitAssembly)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
