// The own character's target choice and attack step on the fixture map.
//
// BM_GetNearestTarget: one frame's ViewportManager::GetNearestTarget over
// 500 units in view (players and monsters, on both sides of the map's
// wall, so that every candidate costs a wall test).
// BM_HeldAttackPass: one pass of the held attack button's routine over 200
// units: the target is cleared, the automatic choice runs, and the attack
// step on the nearest one (out of reach, so it starts a follow).
// Each has its anchor in the same program: the same work written plainly
// over an array of positions (the floored tile distance and the map's own
// wall test). The counter "x_plain" is the project's time over the anchor's.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "content/asset_loader.h"
#include "core/packets/in_packet.h"
#include "core/packets/out_packet.h"
#include "engine/io/hash.h"
#include "testing/fixture_map.h"
#include "testing/frame_pump.h"
#include "testing/loopback/packet_io.h"
#include "testing/unit_content.h"
#include "units/attack_manager.h"
#include "units/auto_attack_proc.h"
#include "units/user_manager.h"
#include "units/viewport_manager.h"
#include "units/world_creature.h"
#include "units/world_player.h"
#include "world/map_editor.h"
#include "world/world_manager.h"

namespace {

constexpr std::uint32_t OWN_INDEX = 1000;
const CharacterClassData CLASS(2, 0, 0, 1, 0);
const glm::vec3 OWN_PLACE{120.5f, 0.0f, 100.5f};

// Units spread over a square around the own unit, across the wall at x 128.
glm::vec2 Place(int i) {
  return {104.5f + static_cast<float>(i % 25) * 1.5f, 84.5f + static_cast<float>(i / 25) * 1.5f};
}

struct Plain {
  glm::vec3 position;
  bool live;
  bool attackable;
};

struct Field {
  explicit Field(int units) {
    testkit::InstallUnitController();
    engine::GameObject::Create("loader")->AddComponent<AssetLoader>();
    loader = testkit::UnitContentLoader::Install();
    loader->Add(testkit::PlayerSkeletonBundle());
    loader->Add(testkit::ClassPartsBundle(CLASS));
    testkit::FixtureMap::Build().CreateScene();
    engine.pump.Frame();
    sink = OutPacket::SetGameServerSink([](OutPacket&&) {});

    UserManager* user = UserManager::Instance();
    user->Init();
    user->SetIndex(OWN_INDEX);
    loopback::PacketBuilder choice;
    choice.AddUInt16(0).AddFloat(OWN_PLACE.x).AddFloat(OWN_PLACE.z).AddFloat(0.0f).AddInt64(1);
    InPacket packet(5, std::span<const std::uint8_t>(choice.Body().data(), choice.Body().size()));
    user->ReadCharacterSelect(packet);
    WorldManager::Init();
    WorldManager::Hooks().createMe();
    me = ViewportManager::GetPlayerMine();
    me->IsVisible = true;
    me->SetClass(CLASS);
    me->LoadModel();
    auto idle = std::make_shared<AnimationData>();
    idle->AnimationHash = engine::StateNameHash("Idle01");
    idle->Flags.Add(AnimationData::FLAG_LOOP);
    me->SetIdleAnimation(idle);
    me->PlayIdle();

    for (int i = 0; i < units; ++i) {
      const auto index = static_cast<std::uint32_t>(i + 1);
      const glm::vec2 at = Place(i);
      WorldUnit* unit = i % 2 == 0 ? static_cast<WorldUnit*>(ViewportManager::CreatePlayer(index))
                                   : static_cast<WorldUnit*>(ViewportManager::CreateCreature(index));
      unit->UpdatePosition(at.x, at.y, 0.0f, 1);
      // Keep the own cell and its neighbours free: the nearest is out of reach.
      const glm::vec3 p = unit->GetTransform()->Position();
      if (std::abs(p.x - OWN_PLACE.x) < 2.0f && std::abs(p.z - OWN_PLACE.z) < 2.0f) unit->UpdatePosition(at.x + 4.0f, at.y, 0.0f, 1);
      plain.push_back({unit->GetTransform()->Position(), true, i % 2 == 1});
    }
    engine.pump.Frame();
  }

  // The anchor: the nearest live, attackable entry with no wall between.
  int PlainNearest() const {
    const MapEditor* map = WorldManager::MapScene();
    const glm::vec3 own = me->GetTransform()->Position();
    int best = -1;
    float bestDistance = 999.0f;
    for (std::size_t i = 0; i < plain.size(); ++i) {
      const Plain& entry = plain[i];
      if (!entry.live || !entry.attackable) continue;
      if (!map || map->IsWall(own, entry.position, true)) continue;
      const float dx = std::floor(own.x) - std::floor(entry.position.x);
      const float dz = std::floor(own.z) - std::floor(entry.position.z);
      const float distance = std::sqrt(dx * dx + dz * dz);
      if (distance < bestDistance) {
        bestDistance = distance;
        best = static_cast<int>(i);
      }
    }
    return best;
  }

  testkit::TestEngine engine;
  std::shared_ptr<testkit::UnitContentLoader> loader;
  OutPacket::SinkRegistration sink;
  WorldPlayer* me = nullptr;
  std::vector<Plain> plain;
};

double SecondsPer(const std::function<void()>& work) {
  using Clock = std::chrono::steady_clock;
  int rounds = 0;
  const auto begin = Clock::now();
  double elapsed = 0;
  do {
    work();
    ++rounds;
    elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
  } while (elapsed < 0.2);
  return elapsed / rounds;
}

void BM_GetNearestTarget(benchmark::State& state) {
  Field field(500);
  if (!ViewportManager::GetNearestTarget(0)) state.SkipWithError("no target found");
  const double anchor = SecondsPer([&field] { benchmark::DoNotOptimize(field.PlainNearest()); });
  const double own = SecondsPer([] { benchmark::DoNotOptimize(ViewportManager::GetNearestTarget(0)); });
  for (auto _ : state) benchmark::DoNotOptimize(ViewportManager::GetNearestTarget(0));
  state.counters["anchor_ns"] = anchor * 1e9;
  state.counters["x_plain"] = own / anchor;
  state.SetLabel("500 units");
}

void BM_GetNearestTargetAnchor(benchmark::State& state) {
  Field field(500);
  for (auto _ : state) benchmark::DoNotOptimize(field.PlainNearest());
  state.SetLabel("500 entries, plain");
}

// One pass of the held button's routine, as the world scene takes it.
void HeldAttackPass() {
  if (ViewportManager::Target() != ViewportManager::NO_TARGET) {
    WorldUnit* unit = ViewportManager::FindUnit(ViewportManager::Target());
    if (!unit || (unit->Type != WorldObjectType::Player && unit->Type != WorldObjectType::Creature)) {
      ViewportManager::SetTarget(ViewportManager::NO_TARGET);
    }
  }
  if (ViewportManager::Target() == ViewportManager::NO_TARGET) AttackManager::UpdateAutoTarget(0);
  (void)AttackManager::ProcessAttack(ViewportManager::Target(), false, glm::vec3(-1.0f));
}

void PlainPass(const Field& field) {
  const int nearest = field.PlainNearest();
  // The attack step's own wall test and reach on the chosen one.
  if (nearest < 0) return;
  const glm::vec3 own = field.me->GetTransform()->Position();
  const glm::vec3 at = field.plain[static_cast<std::size_t>(nearest)].position;
  benchmark::DoNotOptimize(WorldManager::MapScene()->IsWall(own, at, true));
  benchmark::DoNotOptimize(std::floor(own.x) - std::floor(at.x));
}

void BM_HeldAttackPass(benchmark::State& state) {
  Field field(200);
  const double anchor = SecondsPer([&field] { PlainPass(field); });
  const double own = SecondsPer([] {
    ViewportManager::SetTarget(ViewportManager::NO_TARGET);
    HeldAttackPass();
  });
  state.counters["anchor_ns"] = anchor * 1e9;
  state.counters["x_plain"] = own / anchor;
  for (auto _ : state) {
    ViewportManager::SetTarget(ViewportManager::NO_TARGET);
    HeldAttackPass();
  }
  if (!AutoAttackProc::IsFollowingTarget()) state.SkipWithError("the pass started no follow");
  state.SetLabel("200 units");
}

void BM_HeldAttackPassAnchor(benchmark::State& state) {
  Field field(200);
  for (auto _ : state) PlainPass(field);
  state.SetLabel("200 entries, plain");
}

}  // namespace

BENCHMARK(BM_GetNearestTarget);
BENCHMARK(BM_GetNearestTargetAnchor);
BENCHMARK(BM_HeldAttackPass);
BENCHMARK(BM_HeldAttackPassAnchor);
