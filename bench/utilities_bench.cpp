// Utilities on the hot paths: page payload JSON both ways, cached waits, the
// error report, zip extraction.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/report/logger.h"
#include "core/util/my_util.h"
#include "network/network_manager_css.h"
#include "testing/frame_pump.h"

namespace {

namespace fs = std::filesystem;

struct Skill {
  int Id = 0;
  NullableString Name;
  float Cooldown = 0;
};
// The fields are listed by hand, so a member added to the struct has to be added here as well to
// take part in the JSON.
MYUTIL_JSON_RECORD(Skill, Id, Name, Cooldown)

struct HudState {
  bool Status = false;
  std::string Title;
  std::vector<Skill> Skills;
  std::vector<int> Slots;
};
MYUTIL_JSON_RECORD(HudState, Status, Title, Skills, Slots)

HudState SampleState() {
  HudState s;
  s.Status = true;
  s.Title = "Lorencia";
  // Ids run from 100 to 107 and cooldowns from 0 to 10.5 in steps of 1.5, so the text holds both
  // whole and fractional numbers.
  for (int i = 0; i < 8; ++i) s.Skills.push_back({100 + i, "Skill " + std::to_string(i), 1.5f * static_cast<float>(i)});
  for (int i = 0; i < 12; ++i) s.Slots.push_back(i * 3);
  return s;
}

void BM_FromJsonRecord(benchmark::State& state) {
  testkit::TestEngine engine;
  const std::string text = MyUtil::ToJson(SampleState());
  for (auto _ : state) {
    // The record is made and destroyed within each pass, so freeing its strings and vectors is
    // part of the measured time.
    auto record = MyUtil::FromJson<std::optional<HudState>>(text);
    benchmark::DoNotOptimize(record);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_FromJsonRecord);

void BM_ToJsonRecord(benchmark::State& state) {
  testkit::TestEngine engine;
  const HudState s = SampleState();
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = MyUtil::ToJson(s);
    // The state never changes, so the length from the last pass stands for all of them in the byte
    // count below.
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_ToJsonRecord);

void BM_WaitForSecondsCached(benchmark::State& state) {
  testkit::TestEngine engine;
  const float durations[] = {0.1f, 0.25f, 0.5f, 1.0f, 2.0f, 5.0f, 10.0f, 30.0f};
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index because the table has eight entries: i = 8 gives 0 again and i = 9
    // gives 1. From the ninth call on, each duration has been asked for before.
    benchmark::DoNotOptimize(&MyUtil::WaitForSeconds(durations[i++ & 7]));
  }
}
BENCHMARK(BM_WaitForSecondsCached);

void BM_LogExceptionQueued(benchmark::State& state) {
  testkit::TestEngine engine;
  const std::runtime_error error("the asset bundle 'm_3_12' could not be read");
  for (auto _ : state) {
    Logger::LogException(error, true, "m_3_12");
    // Emptying the queue inside the loop keeps reports from piling up between passes. Its cost is
    // counted with that of the report.
    NetworkManagerCSS::CleanQueue();
  }
}
BENCHMARK(BM_LogExceptionQueued);

// Writes an archive of generated files into the folder, reads it back as bytes and deletes it, so
// the caller needs only the returned vector.
std::vector<std::uint8_t> MakeArchive(const fs::path& folder, int files, std::size_t bytesEach) {
  const fs::path path = folder / "bench.zip";
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  std::vector<std::string> contents;
  // libzip keeps pointers into these strings until zip_close. Reserving room for all of them
  // prevents a reallocation, which could move the characters of a short string.
  contents.reserve(static_cast<std::size_t>(files));
  for (int f = 0; f < files; ++f) {
    std::string data(bytesEach, '\0');
    // Each file starts from its own seed, so no two files get the same sequence. The seed must not
    // be zero, since the shifts and xors below would then yield zero for ever.
    std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(f);
    for (std::size_t i = 0; i < bytesEach; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      // Four bits pick a letter from 'a' to 'p', so a remainder of 5 gives 'f'.
      data[i] = static_cast<char>('a' + (x % 16));  // compressible, not trivially
    }
    contents.push_back(std::move(data));
    // The final 0 leaves ownership of the buffer with the string; libzip neither copies nor frees
    // it.
    zip_source_t* src = zip_source_buffer(za, contents.back().data(), contents.back().size(), 0);
    // Eight files share a folder: file 9 becomes ui/page1/file9.js.
    zip_file_add(za, ("ui/page" + std::to_string(f / 8) + "/file" + std::to_string(f) + ".js").c_str(), src, 0);
  }
  // libzip reads the sources and writes the archive here, so this has to come before the file is
  // read and before the strings go away.
  zip_close(za);
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(path);
  return bytes;
}

void BM_ExtractZipFromBytes(benchmark::State& state) {
  testkit::TestEngine engine;
  // mkdtemp replaces the six X characters in place, so it needs a writable string, and the path is
  // taken from it only afterwards.
  std::string pattern = (fs::temp_directory_path() / "zip-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("no scratch folder");
  const fs::path folder(pattern);
  const int files = 64;
  const std::size_t each = 64 * 1024;
  const auto archive = MakeArchive(folder, files, each);
  for (auto _ : state) {
    if (!MyUtil::ExtractZipFromBytes(archive, "", folder / "out", nullptr)) state.SkipWithError("extraction failed");
  }
  // Throughput counts the unpacked size, 64 files of 65,536 bytes or 4,194,304 bytes a pass, not
  // the size of the archive.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * files * static_cast<std::int64_t>(each));
  state.counters["archive_bytes"] = static_cast<double>(archive.size());
  fs::remove_all(folder);
}
BENCHMARK(BM_ExtractZipFromBytes)->Unit(benchmark::kMillisecond);

}  // namespace
