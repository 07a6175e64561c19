// Bundles: opening a 50 MB bundle, and loading 1,000 small assets from one.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "engine/assets/bundle.h"
#include "engine/io/files.h"
#include "testing/bundle_builder.h"
#include "testing/frame_pump.h"

namespace {

namespace fs = std::filesystem;

// 50 MB of incompressible payload in 50 entries, plus 1,000 small text
// assets and 1,000 small textures.
const fs::path& BigBundle() {
  // The static initialiser runs once per process, so all benchmarks share one file. Each of them
  // makes its first call before its loop or with the timer paused, which keeps the building out of
  // the figures.
  static const fs::path path = [] {
    // mkdtemp overwrites the X's in place, so this must be a writable string, and it holds the
    // real directory name afterwards.
    std::string pattern = (fs::temp_directory_path() / "bundle-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    fs::path file = fs::path(pattern) / "big.bundle";
    testkit::BundleBuilder builder("big");
    // A fixed seed gives the same payload bytes in every run, so that runs can be compared.
    std::mt19937 random(7);
    std::string block(1 << 20, '\0');
    for (int i = 0; i < 50; ++i) {
      for (auto& c : block) c = static_cast<char>(random());
      builder.Raw("Payload/" + std::to_string(i) + ".bin", block);
    }
    // The load benchmarks below rebuild these names, Text0 to Text999 and Icon0 to Icon999, so the
    // count and prefixes must change together.
    for (int i = 0; i < 1000; ++i) {
      builder.Text("Text" + std::to_string(i), "row\t" + std::to_string(i) + "\tvalue\n");
      builder.Texture("Icon" + std::to_string(i), 8, 8, engine::Color(0.5f, 0.25f, 1.0f, 1.0f));
    }
    builder.WriteTo(file);
    return file;
  }();
  return path;
}

void BM_OpenBundle50MB(benchmark::State& state) {
  const fs::path& path = BigBundle();
  for (auto _ : state) {
    // The handle dies inside the loop, so letting it go is timed along with the open.
    auto bundle = engine::AssetBundle::LoadFromFile(path);
    benchmark::DoNotOptimize(bundle);
  }
  // Counts the file's whole size for each open, however much of it the open reads.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(engine::Files::Size(path)));
}
BENCHMARK(BM_OpenBundle50MB)->Unit(benchmark::kMillisecond);

void BM_Load1000SmallTextAssets(benchmark::State& state) {
  auto bundle = engine::AssetBundle::LoadFromFile(BigBundle());
  for (auto _ : state) {
    state.PauseTiming();
    bundle = engine::AssetBundle::LoadFromFile(BigBundle());  // nothing cached
    state.ResumeTiming();
    for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(bundle->LoadAsset<engine::TextAsset>("Text" + std::to_string(i)));
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Load1000SmallTextAssets)->Unit(benchmark::kMillisecond);

void BM_Load1000SmallTextures(benchmark::State& state) {
  std::shared_ptr<engine::AssetBundle> bundle;
  for (auto _ : state) {
    state.PauseTiming();
    // The assignment also drops the previous round's handle, while the timer is paused.
    bundle = engine::AssetBundle::LoadFromFile(BigBundle());
    state.ResumeTiming();
    for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(bundle->LoadAsset<engine::Texture2D>("Icon" + std::to_string(i)));
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Load1000SmallTextures)->Unit(benchmark::kMillisecond);

// The same 1,000 textures through the asynchronous path: worker decode,
// resumption on the main thread, frames pumped until all are in.
void BM_Load1000SmallTexturesAsync(benchmark::State& state) {
  // Declared before the bundle and the tasks, so it is destroyed after them.
  testkit::TestEngine engine;
  std::shared_ptr<engine::AssetBundle> bundle;
  for (auto _ : state) {
    state.PauseTiming();
    bundle = engine::AssetBundle::LoadFromFile(BigBundle());
    state.ResumeTiming();
    std::vector<engine::Task<std::shared_ptr<engine::Texture2D>>> tasks;
    tasks.reserve(1000);
    for (int i = 0; i < 1000; ++i) tasks.push_back(bundle->LoadAssetAsync<engine::Texture2D>("Icon" + std::to_string(i)));
    // All 1,000 loads are requested before the first frame is pumped here. The check stops at the
    // first unfinished task, so it holds only once every one is done.
    engine.pump.RunUntil([&] {
      for (const auto& t : tasks) {
        if (!t.IsDone()) return false;
      }
      return true;
    }, 1000000, 0);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Load1000SmallTexturesAsync)->Unit(benchmark::kMillisecond);

}  // namespace
