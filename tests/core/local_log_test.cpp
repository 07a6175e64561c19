/*
 * Checks a local log that writes one line per entry to a file or to standard error, filtered by
 * level. Nothing is enabled until Install is called with settings and a folder; after that, calls
 * through Logger and direct calls to LocalLog::Write end up in the same sink. The sink lasts no
 * longer than the engine context it was installed in. The tests without a fixture need no sink:
 * they check how the settings are read from JSON and how placeholders are filled in.
 */
#include "core/report/local_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config/config_reader.h"
#include "core/report/logger.h"
#include "engine/platform/application.h"
#include "testing/frame_pump.h"

namespace {

namespace fs = std::filesystem;

// Splits at line breaks, so a break that slipped into an entry would show up as an extra line and
// upset the count.
std::vector<std::string> Lines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class LocalLogTest : public ::testing::Test {
 protected:
  fs::path Folder() { return engine.context.App().PersistentDataFolder(); }
  fs::path File() { return Folder() / "logs" / "client.log"; }

  // Holds the context in which a test installs its sink, so it has to outlive the test body.
  testkit::TestEngine engine;
};

TEST_F(LocalLogTest, LinesFromTheLevelUpReachTheFileOneEntryALine) {
  EXPECT_FALSE(LocalLog::Enabled(LogLevel::Error));  // nothing before a sink
  LogSettings settings;
  settings.level = LogLevel::Info;
  LocalLog::Install(settings, Folder());
  EXPECT_EQ(LocalLog::FilePath(), File());

  // Below the Info level, so it leaves no line: the four calls here give three entries.
  Logger::LogDebug(42);
  Logger::Write("boot: fonts registered");
  Logger::WriteFormat("link {0} up after {1} s ({{kept}})", "connect", 2.5);
  // A report that is not sent still leaves its trace here.
  Logger::LogException(std::runtime_error("table broken\nforged line"), false, "DatabaseManager.Load");

  const auto lines = Lines(File());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find(" info boot: fonts registered"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" info link connect up after 2.5 s ({kept})"), std::string::npos) << lines[1];
  // The line break in the message became a space, so the message cannot pass for a second entry.
  // The data follows after a bar.
  EXPECT_NE(lines[2].find(" error std::runtime_error: table broken forged line | DatabaseManager.Load"),
            std::string::npos)
      << lines[2];
  // Expects a 24-character time stamp shaped like YYYY-MM-DDTHH:MM:SS.mmmZ, with a dash at index 4
  // and the Z at index 23. The size test comes first so that the indexing stays in range.
  EXPECT_EQ(lines[0].size() > 24 && lines[0][4] == '-' && lines[0][23] == 'Z', true) << lines[0];
}

TEST_F(LocalLogTest, TheFileStaysWithinItsBudget) {
  LogSettings settings;
  settings.maxFileBytes = 4096;
  LocalLog::Install(settings, Folder());
  const std::string text(100, 'x');
  // 200 entries of more than 100 bytes make over 20,000 bytes, several times the limit, so the
  // file has to roll over repeatedly.
  for (int i = 0; i < 200; ++i) LocalLog::Write(LogLevel::Warning, text);
  EXPECT_LE(fs::file_size(File()), 4096u);
  // file_size throws if the file is missing, so this also proves that a rollover took place. Older
  // text than this one backup is gone.
  EXPECT_LE(fs::file_size(fs::path(File()).concat(".1")), 4096u);
  EXPECT_FALSE(fs::exists(fs::path(File()).concat(".2")));
}

TEST_F(LocalLogTest, StandardErrorOnlyAndOff) {
  LogSettings settings;
  settings.toFile = false;
  settings.toStderr = true;
  LocalLog::Install(settings, Folder());
  testing::internal::CaptureStderr();
  LocalLog::Write(LogLevel::Warning, "to stderr");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("warning to stderr"), std::string::npos);
  EXPECT_FALSE(fs::exists(File()));

  settings.level = LogLevel::Off;
  // A second Install replaces the settings of the first, and Off silences even errors.
  LocalLog::Install(settings, Folder());
  EXPECT_FALSE(LocalLog::Enabled(LogLevel::Error));
}

TEST_F(LocalLogTest, TheSinkEndsWithItsContext) {
  {
    // The inner context is current until the block ends. Its sink goes with it, and the fixture's
    // context never had one.
    testkit::TestEngine inner;
    LocalLog::Install(LogSettings{}, inner.context.App().PersistentDataFolder());
    EXPECT_TRUE(LocalLog::Enabled(LogLevel::Error));
  }
  EXPECT_FALSE(LocalLog::Enabled(LogLevel::Error));
}

TEST(LogSettingsTest, SectionMembersAndTheirErrors) {
  const LogSettings read = LogSettings::FromJson(
      nlohmann::json{{"level", "debug"}, {"file", false}, {"stderr", true}, {"max_file_bytes", 65536}}, "log");
  EXPECT_EQ(read.level, LogLevel::Debug);
  EXPECT_FALSE(read.toFile);
  EXPECT_TRUE(read.toStderr);
  EXPECT_EQ(read.maxFileBytes, 65536);
  // An unknown level name, a size that is too small and a misspelt member name are all refused, so
  // a typing error in the settings does not pass unnoticed.
  for (const nlohmann::json& bad : {nlohmann::json{{"level", "loud"}}, nlohmann::json{{"max_file_bytes", 1}},
                                    nlohmann::json{{"levels", "info"}}}) {
    EXPECT_THROW(LogSettings::FromJson(bad, "log"), ConfigFieldError) << bad.dump();
  }
}

TEST(LoggerSubstituteTest, FieldsBracesAndMalformedText) {
  const std::vector<std::string> args = {"a", "b"};
  EXPECT_EQ(Logger::Substitute("{0}-{1}-{0}", args), "a-b-a");
  // Doubled braces become single ones and are not filled in afterwards. An index past the last
  // argument, a name that is not a number and an unclosed brace stay as written.
  EXPECT_EQ(Logger::Substitute("{{0}} {2} {x} {", args), "{0} {2} {x} {");
  EXPECT_EQ(Logger::Substitute("%s %n {1}", args), "%s %n b");
}

}  // namespace
