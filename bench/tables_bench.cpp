// Data tables and content store hashing: a 10 MB table read into rows (and
// into the item tables through the bundle), beside a raw pass over the same
// bytes; SHA-256 of a 256 MiB file beside a plain read of it.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "content/asset_manager.h"
#include "content/database_manager.h"
#include "content/hash_utility.h"
#include "content/table_reader.h"
#include "engine/io/files.h"
#include "testing/bundle_builder.h"
#include "testing/frame_pump.h"
#include "tests/engine/support/scratch_folder.h"

namespace {

constexpr std::size_t TABLE_BYTES = 10u << 20;
constexpr std::size_t HASH_FILE_BYTES = 256u << 20;

// An "ItemEffect"-shaped table: item type, item index, effect, node, to-child.
const std::string& TableText() {
  static const std::string text = [] {
    std::string t;
    t.reserve(TABLE_BYTES + 128);
    for (std::uint32_t i = 0; t.size() < TABLE_BYTES; ++i) {
      t += std::to_string(i % 128) + "\t" + std::to_string(i % 512) + "\tEffect_" + std::to_string(i % 977) +
           "\tBone_" + std::to_string(i % 31) + "\t" + std::to_string(i % 2) + "\r\n";
      if (i % 64 == 0) t += "# comment line\n";
    }
    return t;
  }();
  return text;
}

void BM_TableRawScan(benchmark::State& state) {
  const std::string& text = TableText();
  for (auto _ : state) {
    std::size_t separators = 0;
    for (char c : text) separators += (c == '\n') | (c == '\t');
    benchmark::DoNotOptimize(separators);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TableRawScan)->Unit(benchmark::kMillisecond);

void BM_TableRawCopy(benchmark::State& state) {
  const std::string& text = TableText();
  for (auto _ : state) {
    std::string copy = text;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TableRawCopy)->Unit(benchmark::kMillisecond);

void BM_TableSplitIntoRows(benchmark::State& state) {
  const std::string& text = TableText();
  for (auto _ : state) {
    FileReader reader = FileReader::FromText(text);
    benchmark::DoNotOptimize(reader.Lines.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TableSplitIntoRows)->Unit(benchmark::kMillisecond);

void BM_TableSplitAndReadColumns(benchmark::State& state) {
  const std::string& text = TableText();
  for (auto _ : state) {
    FileReader reader = FileReader::FromText(text);
    std::uint64_t sum = 0;
    for (LineReader& row : reader.Lines) {
      sum += row.ReadItem(false);
      sum += row.GetString().size();
      sum += row.GetString().size();
      sum += row.GetUInt8();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TableSplitAndReadColumns)->Unit(benchmark::kMillisecond);

// The whole path: the text asset out of the bundle, rows, the item table.
void BM_DatabaseLoadFromBundle(benchmark::State& state) {
  testkit::TestEngine engine;
  AssetManager::AddAssetBundle("database", testkit::BundleBuilder("database").Text("ItemEffect", TableText()).Open());
  for (auto _ : state) {
    DatabaseManager::Load();
    benchmark::DoNotOptimize(DatabaseManager::ItemEffectCount());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TableText().size()));
}
BENCHMARK(BM_DatabaseLoadFromBundle)->Unit(benchmark::kMillisecond);

struct HashFile {
  testsupport::ScratchFolder folder;
  std::string path = (folder.Path() / "big.bundle").string();
  HashFile() {
    std::vector<std::uint8_t> bytes(HASH_FILE_BYTES);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    engine::Files::WriteBytesAtomic(path, bytes);
  }
};
HashFile& BigFile() {
  static HashFile file;
  return file;
}

void BM_PlainRead256MiB(benchmark::State& state) {
  const std::string& path = BigFile().path;
  std::vector<char> block(HashUtility::READ_BLOCK_SIZE);
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t total = 0;
    for (ssize_t got; (got = ::read(fd, block.data(), block.size())) > 0;) total += static_cast<std::size_t>(got);
    ::close(fd);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * HASH_FILE_BYTES));
}
BENCHMARK(BM_PlainRead256MiB)->Unit(benchmark::kMillisecond);

void BM_Sha256File256MiB(benchmark::State& state) {
  const std::string& path = BigFile().path;
  for (auto _ : state) benchmark::DoNotOptimize(HashUtility::Sha256OfFile(path));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * HASH_FILE_BYTES));
}
BENCHMARK(BM_Sha256File256MiB)->Unit(benchmark::kMillisecond);

}  // namespace
