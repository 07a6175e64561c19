// A whole map change onto the fixture map, from its bundle file to the map
// scene answering queries, beside reading the same bundle file's bytes.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "content/asset_manager.h"
#include "engine/assets/bundle.h"
#include "testing/fixture_map.h"
#include "testing/frame_pump.h"
#include "world/map_editor.h"
#include "world/world_manager.h"

namespace {

namespace fs = std::filesystem;

// World id behind the hooks in BM_WholeMapLoad; it lives at namespace scope, so those lambdas
// reach it without captures.
std::uint16_t g_world = 5;

// The static initializer builds and writes the bundle on the first call only, so both benchmarks
// read the same file. The process id in the name keeps parallel runs from overwriting each other's
// file.
const fs::path& BundleFile() {
  static const fs::path path = [] {
    fs::path file = fs::temp_directory_path() / ("map_load_bench_" + std::to_string(::getpid()) + ".bundle");
    testkit::FixtureMap::Build().WriteBundle(file, 6);
    return file;
  }();
  return path;
}

void BM_ReadBundleBytes(benchmark::State& state) {
  const fs::path& file = BundleFile();
  for (auto _ : state) {
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses around the first iterator matter: without them this line would declare
    // a function instead of a vector.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    benchmark::DoNotOptimize(bytes.data());
  }
  state.counters["bytes"] = static_cast<double>(fs::file_size(file));
}
BENCHMARK(BM_ReadBundleBytes)->Unit(benchmark::kMillisecond);

void BM_WholeMapLoad(benchmark::State& state) {
  // Fetched before the loop, so writing the file is never timed.
  const fs::path& file = BundleFile();
  testkit::TestEngine engine;
  WorldManager::PlayerHooks hooks;
  hooks.world = [] { return g_world; };
  hooks.setWorld = [](std::uint16_t w) { g_world = w; };
  // The hooks outlive this function, so the previous set is kept and put back after the loop. A
  // failed load therefore leaves by break, not return.
  const WorldManager::PlayerHooks saved = WorldManager::Hooks();
  WorldManager::SetPlayerHooks(hooks);
  WorldManager::Instance();
  engine.pump.Frame();
  engine::Subscription download = WorldManager::OnBeginDownload().Add([&file] {
    AssetManager::AddAssetBundle("world6", engine::AssetBundle::LoadFromFile(file));
  });
  for (auto _ : state) {
    // Undoes whatever the last round wrote through setWorld, so each load starts from the same id.
    g_world = 5;
    WorldManager::SetWorld(WorldManager::NO_WORLD);
    WorldManager::StartLoading();
    while (WorldManager::IsLoading()) engine.pump.Frame();
    if (!WorldManager::MapScene() || !WorldManager::MapScene()->AttributesLoaded()) {
      state.SkipWithError("the map did not load");
      break;
    }
    // Unloading is untimed, and makes the next round's handler add the bundle from its file again.
    state.PauseTiming();
    WorldManager::ClearWorld(false);
    AssetManager::UnloadAssetBundle("world6", true);
    engine.pump.Frames(3);
    state.ResumeTiming();
  }
  WorldManager::SetPlayerHooks(saved);
}
BENCHMARK(BM_WholeMapLoad)->Unit(benchmark::kMillisecond);

}  // namespace
