// Data tables and content store hashing: a 10 MB table read into rows (and
// into the item tables through the bundle), beside a raw pass over the same
// bytes and a hand-written flat split of it; SHA-256 of a 256 MiB file beside
// a plain read of it.
//
// BM_TableSplitAndReadColumns prints two ratios: "x_flat_split", its time over
// the flat split's (timed in the same run, right after it), and
// "x_text_memory", the bytes the parsed table holds over the text's size.
// Bytes are counted by replacing the global allocator.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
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
// Bytes held through operator new, as the allocator hands them out.
std::atomic<std::int64_t> g_heldBytes{0};
}  // namespace

void* operator new(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (!block) throw std::bad_alloc();
  g_heldBytes.fetch_add(static_cast<std::int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
  return block;
}
void operator delete(void* block) noexcept {
  if (!block) return;
  g_heldBytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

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
    benchmark::DoNotOptimize(&reader);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TableSplitIntoRows)->Unit(benchmark::kMillisecond);

// The anchor: the same text split into one flat list of fields, the
// numeric columns read with std::from_chars, the texts as views.
std::uint64_t FlatSplitAndRead(std::string_view text) {
  std::vector<std::string_view> fields;
  std::vector<std::size_t> rowStarts;
  std::size_t lines = 1;
  std::size_t tabs = 0;
  for (const char c : text) {
    lines += c == '\n';
    tabs += c == '\t';
  }
  fields.reserve(tabs + lines);
  rowStarts.reserve(lines + 1);
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line.front() == '#' || line.starts_with("//")) continue;
    rowStarts.push_back(fields.size());
    std::size_t field = 0;
    for (std::size_t tab; (tab = line.find('\t', field)) != std::string_view::npos; field = tab + 1)
      fields.push_back(line.substr(field, tab - field));
    fields.push_back(line.substr(field));
  }
  rowStarts.push_back(fields.size());

  const auto number = [](std::string_view field) {
    unsigned value = 0;
    std::from_chars(field.data(), field.data() + field.size(), value);
    return value;
  };
  std::uint64_t sum = 0;
  for (std::size_t row = 0; row + 1 < rowStarts.size(); ++row) {
    const std::string_view* f = &fields[rowStarts[row]];
    if (rowStarts[row + 1] - rowStarts[row] < 5) continue;
    sum += (number(f[1]) + (number(f[0]) & 0x7F) * 512) & 0xFFFF;
    sum += f[2].size();
    sum += f[3].size();
    sum += number(f[4]);
  }
  return sum;
}

// The project's reader over the same columns, as a table's loader reads them.
std::uint64_t ReaderSplitAndRead(std::string_view text) {
  FileReader reader = FileReader::FromText(text);
  std::uint64_t sum = 0;
  for (auto&& row : reader.Lines) {
    sum += row.ReadItem(false);
    sum += row.GetString().size();
    sum += row.GetString().size();
    sum += row.GetUInt8();
  }
  return sum;
}

void BM_TableFlatSplitAnchor(benchmark::State& state) {
  const std::string& text = TableText();
  for (auto _ : state) benchmark::DoNotOptimize(FlatSplitAndRead(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TableFlatSplitAnchor)->Unit(benchmark::kMillisecond);

void BM_TableSplitAndReadColumns(benchmark::State& state) {
  const std::string& text = TableText();
  if (ReaderSplitAndRead(text) != FlatSplitAndRead(text)) state.SkipWithError("the reader and the anchor disagree");

  // Bytes held by the parsed table, over the text's size.
  const std::int64_t before = g_heldBytes.load();
  std::int64_t held = 0;
  {
    FileReader reader = FileReader::FromText(text);
    held = g_heldBytes.load() - before;
    benchmark::DoNotOptimize(&reader);
  }

  using Clock = std::chrono::steady_clock;
  Clock::duration readerTime{};
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(ReaderSplitAndRead(text));
    readerTime += Clock::now() - start;
  }
  // The anchor right after, in a loop of its own as long, so that each runs
  // in its steady state and both under the same machine load.
  Clock::duration anchorTime{};
  std::int64_t anchorRuns = 0;
  while (anchorRuns < 3 || anchorTime < readerTime) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(FlatSplitAndRead(text));
    anchorTime += Clock::now() - start;
    ++anchorRuns;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  const double readerMean = static_cast<double>(readerTime.count()) / static_cast<double>(state.iterations());
  const double anchorMean = static_cast<double>(anchorTime.count()) / static_cast<double>(anchorRuns);
  state.counters["x_flat_split"] = readerMean / std::max(anchorMean, 1.0);
  state.counters["x_text_memory"] = static_cast<double>(held) / static_cast<double>(text.size());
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
