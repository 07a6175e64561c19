// Installing a 50 MB UI branch: unpacking its patch archive into the branch
// folder (from memory, and as the patcher does it: from the downloaded file
// into a staged copy of the branch folder that is then swapped in) and
// copying the folder into the view runtime's resource folder, beside a plain
// recursive copy of the same files.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/util/my_util.h"
#include "shell/update_manager.h"
#include "testing/frame_pump.h"
#include "testing/loopback/fake_patch_server.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t FILE_COUNT = 400;
constexpr std::size_t FILE_SIZE = 128 * 1024;  // 400 x 128 KiB = 50 MiB

// One instance serves every benchmark here and owns the scratch folder, the archive in memory and
// the same archive on disk. `bytes` counts the unpacked content, 400 x 131072 = 52428800, and the
// throughput figures are built on it rather than on the smaller archive.
struct Branch {
  fs::path root;
  std::string archive;
  fs::path archiveFile;
  std::uint64_t bytes = 0;

  Branch() {
    // mkdtemp overwrites the six X characters in place, so this has to be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/ui_patch_bench_XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("no scratch folder");
    root = pattern;
    // Page-like content: text that compresses about as well as HTML and scripts.
    std::mt19937 random(7);
    // The fill loop picks an entry with random() % 10, so the table must keep ten entries; a
    // shorter one would be read past its end.
    const std::string words[] = {"<div class=\"panel\">", "function ", "return ", "{\"id\":", "</span>", "var ",
                                 "0123456789", "background-color: #", "\n", "  "};
    std::vector<loopback::PatchArchiveEntry> entries;
    for (std::size_t i = 0; i < FILE_COUNT; ++i) {
      std::string content;
      content.reserve(FILE_SIZE);
      while (content.size() < FILE_SIZE) content += words[random() % 10] + std::to_string(random() % 100000);
      // The loop stops once the text reaches or passes FILE_SIZE, so the overshoot of the last
      // piece is cut off. That keeps each file at exactly 128 KiB and `bytes` correct.
      content.resize(FILE_SIZE);
      // 8 and 5 share no factor, so the files spread over 40 folders with ten files each. File 13
      // becomes scene5/part3/file13.js; the running number keeps the names unique.
      const std::string name = "scene" + std::to_string(i % 8) + "/part" + std::to_string(i % 5) + "/file" +
                               std::to_string(i) + ".js";
      entries.push_back({name, std::move(content), false});
      bytes += FILE_SIZE;
    }
    archive = loopback::PatchArchive::Build(entries);
    archiveFile = root / "patch_v_1.zip";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before InstallPatch opens it.
    std::ofstream(archiveFile, std::ios::binary) << archive;
  }
  ~Branch() {
    // The error_code overload reports a failed removal through `ec`, so no filesystem error is
    // thrown out of the destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// Built on the first call and kept until the program exits, so the archive is generated once. The
// benchmarks call it ahead of their loops, which keeps that cost out of the timings.
Branch& TheBranch() {
  static Branch branch;
  return branch;
}

void BM_UnpackAndCopyBranch(benchmark::State& state) {
  testkit::TestEngine engine;  // the extraction reports through the context
  Branch& branch = TheBranch();
  const fs::path modules = branch.root / "branch" / "main";
  const fs::path resources = branch.root / "ui_resources";
  const auto* data = reinterpret_cast<const std::uint8_t*>(branch.archive.data());
  for (auto _ : state) {
    // Both target folders are removed with the clock stopped. Otherwise the deletion would be
    // timed, and later iterations would write over existing files instead of installing afresh.
    state.PauseTiming();
    fs::remove_all(modules);
    fs::remove_all(resources);
    state.ResumeTiming();
    if (!MyUtil::ExtractZipFromBytes({data, branch.archive.size()}, "", modules, [](float) {}))
      state.SkipWithError("unpack failed");
    if (!UpdateManager::StartCopyContent(modules, resources, [](float) {})) state.SkipWithError("copy failed");
  }
  // The content counts once per iteration although it is written twice, by the unpack and by the
  // copy. Ten iterations report 524288000 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * branch.bytes));
  state.counters["archive_MB"] = static_cast<double>(branch.archive.size()) / 1e6;
}
// Wall time is used because CPU time of the calling thread would leave out waiting on the disk.
BENCHMARK(BM_UnpackAndCopyBranch)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InstallPatchAndCopyBranch(benchmark::State& state) {
  testkit::TestEngine engine;
  Branch& branch = TheBranch();
  const fs::path modules = branch.root / "branch" / "main";
  const fs::path resources = branch.root / "ui_resources";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(modules);
    fs::remove_all(resources);
    state.ResumeTiming();
    // Each iteration installs from the same file, so the loop depends on the archive still being
    // there after an install.
    if (!UpdateManager::InstallPatch(branch.archiveFile, modules, UINT64_MAX, [](float) {}).Ok())
      state.SkipWithError("install failed");
    if (!UpdateManager::StartCopyContent(modules, resources, [](float) {})) state.SkipWithError("copy failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * branch.bytes));
}
BENCHMARK(BM_InstallPatchAndCopyBranch)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same patch again over a branch that holds its files: the staged copy
// links every file of the branch before the unpack replaces them.
void BM_InstallPatchOverAFullBranch(benchmark::State& state) {
  testkit::TestEngine engine;
  Branch& branch = TheBranch();
  const fs::path modules = branch.root / "branch" / "main";
  fs::remove_all(modules);
  // This untimed install fills the branch, so that the first timed iteration already finds a full
  // folder.
  if (!UpdateManager::InstallPatch(branch.archiveFile, modules, UINT64_MAX, [](float) {}).Ok()) {
    state.SkipWithError("install failed");
    // SkipWithError only marks the run as failed and does not leave the function, hence the
    // explicit return.
    return;
  }
  // Nothing is removed between iterations: each install has to meet the files left by the one
  // before.
  for (auto _ : state) {
    if (!UpdateManager::InstallPatch(branch.archiveFile, modules, UINT64_MAX, [](float) {}).Ok())
      state.SkipWithError("install failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * branch.bytes));
}
BENCHMARK(BM_InstallPatchOverAFullBranch)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyBranchFolder(benchmark::State& state) {
  testkit::TestEngine engine;
  Branch& branch = TheBranch();
  const fs::path modules = branch.root / "branch" / "main";
  const fs::path resources = branch.root / "ui_resources";
  const auto* data = reinterpret_cast<const std::uint8_t*>(branch.archive.data());
  // The source folder is rebuilt once, since an earlier benchmark may have left its own files
  // there. Inside the loop only the destination is removed, so the unpack stays out of the result.
  fs::remove_all(modules);
  if (!MyUtil::ExtractZipFromBytes({data, branch.archive.size()}, "", modules, [](float) {})) {
    state.SkipWithError("unpack failed");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(resources);
    state.ResumeTiming();
    if (!UpdateManager::StartCopyContent(modules, resources, [](float) {})) state.SkipWithError("copy failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * branch.bytes));
}
BENCHMARK(BM_CopyBranchFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: the standard library's recursive copy of the same files.
void BM_PlainCopy(benchmark::State& state) {
  testkit::TestEngine engine;
  Branch& branch = TheBranch();
  const fs::path modules = branch.root / "branch" / "main";
  const fs::path resources = branch.root / "ui_resources";
  const auto* data = reinterpret_cast<const std::uint8_t*>(branch.archive.data());
  fs::remove_all(modules);
  if (!MyUtil::ExtractZipFromBytes({data, branch.archive.size()}, "", modules, [](float) {})) {
    state.SkipWithError("unpack failed");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(resources);
    state.ResumeTiming();
    // This overload throws on failure instead of returning false, so no result is checked. The
    // destination was just removed, which leaves overwrite_existing nothing to replace.
    fs::copy(modules, resources, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * branch.bytes));
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
