// The tile path finder beside the literal search (nine arrays cleared per
// search, a linear scan for lowered costs) on the fixture map, and the
// terrain height query. Each path case checks that both give the same
// answer and reports how many times faster the client's finder is
// ("x_literal": the literal search's time per search over this one's).

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "testing/fixture_map.h"
#include "testing/frame_pump.h"
#include "tests/world/support/literal_path_finder.h"
#include "world/map_editor.h"
#include "world/path_finder.h"
#include "world/world_manager.h"

namespace {

using testkit::FixtureMap;

struct MapFixture {
  MapFixture() {
    editor = FixtureMap::Build().CreateScene();
    engine.pump.Frame();
  }
  testkit::TestEngine engine;
  MapEditor* editor = nullptr;
};

struct Query {
  float sx, sz, tx, tz;
};

// 0 two tiles on open ground; 1 a long open diagonal; 2 around the long
// wall through its one gap; 3 an enclosed target: the search explores the
// whole map before it gives up.
const Query QUERIES[] = {
    {10.5f, 10.5f, 12.5f, 10.5f},
    {150.5f, 20.5f, 230.5f, 100.5f},
    {100.5f, 100.5f, 150.5f, 100.5f},
    {80.5f, 80.5f, FixtureMap::POCKET.x + 0.5f, FixtureMap::POCKET.y + 0.5f},
};

double SecondsPerSearch(const std::function<void()>& search, double atLeast) {
  using Clock = std::chrono::steady_clock;
  int runs = 0;
  const auto begin = Clock::now();
  double elapsed = 0;
  do {
    search();
    ++runs;
    elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
  } while (elapsed < atLeast);
  return elapsed / runs;
}

void BM_PathFinder(benchmark::State& state) {
  MapFixture f;
  const Query q = QUERIES[state.range(0)];
  testkit::LiteralPathFinder literal;
  const auto expected = literal.FindPath(q.sx, q.sz, q.tx, q.tz);
  const auto actual = PathFinder::FindPath(q.sx, q.sz, q.tx, q.tz, true);
  if (expected != actual) {
    state.SkipWithError("the finder and the literal search disagree");
    return;
  }
  const double literalSeconds =
      SecondsPerSearch([&] { benchmark::DoNotOptimize(literal.FindPath(q.sx, q.sz, q.tx, q.tz)); }, 0.2);
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(PathFinder::FindPath(q.sx, q.sz, q.tx, q.tz, true));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() / state.iterations();
  state.counters["x_literal"] = literalSeconds / seconds;
  state.counters["literal_us"] = literalSeconds * 1e6;
  state.counters["points"] = actual ? static_cast<double>(actual->size()) : -1.0;
}
BENCHMARK(BM_PathFinder)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// The enclosed target with a tile of the grid changed before every search,
// so the finder works out again which tiles reach it each time.
void BM_PathFinderUnreachableAfterAChange(benchmark::State& state) {
  MapFixture f;
  const Query q = QUERIES[3];
  bool blocked = false;
  for (auto _ : state) {
    blocked = !blocked;
    WorldManager::UpdateAttribute(200.5f, 200.5f, TileType::NotWalk2, blocked);
    benchmark::DoNotOptimize(PathFinder::FindPath(q.sx, q.sz, q.tx, q.tz, true));
  }
}
BENCHMARK(BM_PathFinderUnreachableAfterAChange)->Unit(benchmark::kMicrosecond);

// The two-tile search with a tile of the grid changed before every search:
// what the finder keeps of the grid between searches is worked out again.
void BM_PathFinderShortAfterAChange(benchmark::State& state) {
  MapFixture f;
  const Query q = QUERIES[0];
  bool blocked = false;
  for (auto _ : state) {
    blocked = !blocked;
    WorldManager::UpdateAttribute(200.5f, 200.5f, TileType::NotWalk2, blocked);
    benchmark::DoNotOptimize(PathFinder::FindPath(q.sx, q.sz, q.tx, q.tz, true));
  }
}
BENCHMARK(BM_PathFinderShortAfterAChange)->Unit(benchmark::kMicrosecond);

// The literal search alone, for its own timing.
void BM_LiteralPathFinder(benchmark::State& state) {
  MapFixture f;
  const Query q = QUERIES[state.range(0)];
  testkit::LiteralPathFinder literal;
  for (auto _ : state) benchmark::DoNotOptimize(literal.FindPath(q.sx, q.sz, q.tx, q.tz));
}
BENCHMARK(BM_LiteralPathFinder)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// Heights at spread points: the bridge collider first, then the chunk's heightfield.
void BM_GetHeight(benchmark::State& state) {
  MapFixture f;
  std::mt19937 random(5);
  std::uniform_real_distribution<float> coordinate(0.0f, 256.0f);
  std::vector<glm::vec3> points(1024);
  for (glm::vec3& p : points) p = glm::vec3(coordinate(random), 0.0f, coordinate(random));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(WorldManager::GetHeight(points[i]));
    i = (i + 1) & (points.size() - 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetHeight);

}  // namespace
