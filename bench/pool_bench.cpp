// Hand-out and return of pooled copies in a pool of 1,000.

#include <benchmark/benchmark.h>

#include <vector>

#include "core/scenes/pool_manager.h"
#include "engine/scenes/template.h"
#include "testing/frame_pump.h"

namespace {

constexpr int COPIES = 1000;
constexpr const char* KEY = "Monster/Goblin";

struct PoolFixture {
  PoolFixture() : goblin(engine::Template::Parse("Goblin", R"({"name": "Goblin", "children": [{"name": "Body"}]})")) {
    PoolManager::CreatePool("monster_1", KEY, goblin, COPIES, -1);
    pool = PoolManager::Exist(KEY);
  }
  testkit::TestEngine engine;
  engine::Template goblin;
  PoolObject* pool = nullptr;
};

// The first copy is free: the walk ends at once.
void BM_SpawnRelease_FirstFree(benchmark::State& state) {
  PoolFixture f;
  for (auto _ : state) {
    engine::GameObject* copy = PoolManager::Spawn(KEY);
    PoolManager::Despawn(copy, 0.0f);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpawnRelease_FirstFree);

// 999 copies in use: every hand-out walks the whole list to the last one.
void BM_SpawnRelease_LastFree(benchmark::State& state) {
  PoolFixture f;
  for (int i = 0; i < COPIES - 1; ++i) PoolManager::Spawn(KEY);
  for (auto _ : state) {
    engine::GameObject* copy = PoolManager::Spawn(KEY);
    PoolManager::Despawn(copy, 0.0f);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpawnRelease_LastFree);

// All 1,000 handed out, then all given back.
void BM_SpawnAllReleaseAll(benchmark::State& state) {
  PoolFixture f;
  std::vector<engine::GameObject*> out;
  out.reserve(COPIES);
  for (auto _ : state) {
    for (int i = 0; i < COPIES; ++i) out.push_back(PoolManager::Spawn(KEY));
    for (engine::GameObject* copy : out) PoolManager::Despawn(copy, 0.0f);
    out.clear();
  }
  state.SetItemsProcessed(state.iterations() * COPIES * 2);
  if (f.pool->PoolList().size() != static_cast<std::size_t>(COPIES)) state.SkipWithError("the pool grew");
}
BENCHMARK(BM_SpawnAllReleaseAll)->Unit(benchmark::kMicrosecond);

// The idle sweep over 1,000 free copies that are not idle long enough.
void BM_SweepNothingIdle(benchmark::State& state) {
  PoolFixture f;
  for (auto _ : state) benchmark::DoNotOptimize(f.pool->CleanUnusedPool());
  state.SetItemsProcessed(state.iterations() * COPIES);
}
BENCHMARK(BM_SweepNothingIdle)->Unit(benchmark::kMicrosecond);

// The per-frame sweep call between two sweeps.
void BM_SweepCallBetweenSweeps(benchmark::State& state) {
  PoolFixture f;
  for (auto _ : state) PoolManager::CleanUnusedPool();
}
BENCHMARK(BM_SweepCallBetweenSweeps);

}  // namespace
