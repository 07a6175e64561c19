/*
 * Writes levelled, timestamped log lines to a size-limited file, to stderr, or to both. Install
 * builds a sink from the settings and publishes it process-wide; Write fetches the current sink,
 * filters by level, formats one line and hands it over. One mutex guards the published pointer and
 * another, inside the sink, guards the file and its size, so threads may log while a sink is being
 * replaced. Without an installed sink, writes do nothing.
 */
#include "core/report/local_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/config/config_reader.h"
#include "engine/objects/context.h"

namespace {

// Indexed by the numeric value of LogLevel, so the order must match the enum.
constexpr std::array<std::string_view, 5> LEVEL_NAMES = {"debug", "info", "warning", "error", "off"};

class LogSink {
 public:
  LogSink(const LogSettings& settings, const std::filesystem::path& dataFolder) : _settings(settings) {
    if (_settings.toFile) {
      std::error_code ec;
      const auto folder = dataFolder / LogSettings::FOLDER;
      // The error is not examined: if the folder cannot be made, Open fails and the descriptor
      // stays -1, which turns file output off.
      std::filesystem::create_directories(folder, ec);
      _path = folder / LogSettings::FILE_NAME;
      Open();
    }
  }
  ~LogSink() {
    if (_fd >= 0) ::close(_fd);
  }
  LogSink(const LogSink&) = delete;
  LogSink& operator=(const LogSink&) = delete;

  const LogSettings& Settings() const { return _settings; }
  const std::filesystem::path& Path() const { return _path; }

  void Write(const std::string& line) {
    std::lock_guard lock(_mutex);
    if (_settings.toStderr) std::fwrite(line.data(), 1, line.size(), stderr);
    if (_fd < 0) return;
    // Rotates before the line would pass the limit: with a limit of 4096 and 4000 bytes used, 96
    // more still fit and 97 rotate.
    if (_size + static_cast<std::int64_t>(line.size()) > _settings.maxFileBytes) Rotate();
    // Rotate may have failed to reopen the file.
    if (_fd < 0) return;
    // A short or failed write loses this line; the log never stops the client.
    const ssize_t written = ::write(_fd, line.data(), line.size());
    if (written > 0) _size += written;
  }

 private:
  void Open() {
    // O_NOFOLLOW makes the open fail if the log path itself is a symbolic link; mode 0600 limits a
    // newly created file to its owner.
    _fd = ::open(_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (_fd < 0) return;
    // An existing file is continued, so its present length counts towards the limit.
    const off_t end = ::lseek(_fd, 0, SEEK_END);
    _size = end > 0 ? end : 0;
  }
  void Rotate() {
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
    std::error_code ec;
    auto older = _path;
    older += ".1";
    // Keeps one older file; a previous one is replaced.
    std::filesystem::rename(_path, older, ec);
    // If renaming fails, the full file is deleted so that logging can start again.
    if (ec) std::filesystem::remove(_path, ec);
    Open();
  }

  LogSettings _settings;
  std::filesystem::path _path;
  std::mutex _mutex;
  int _fd = -1;
  std::int64_t _size = 0;
};

// Writers on other threads reach the sink without the context, so the
// installed one is process-wide; the context slot ends it with the run.
std::mutex g_sinkMutex;
std::shared_ptr<LogSink> g_sink;

// Returns its own shared reference, so the sink outlives a replacement made while the caller is
// still using it.
std::shared_ptr<LogSink> CurrentSink() {
  std::lock_guard lock(g_sinkMutex);
  return g_sink;
}

void SetSink(std::shared_ptr<LogSink> sink) {
  std::lock_guard lock(g_sinkMutex);
  g_sink = std::move(sink);
}

struct LogSlot {
  std::weak_ptr<LogSink> installed;
  ~LogSlot() {
    std::lock_guard lock(g_sinkMutex);
    // Clears the global only if it still holds this context's sink; one installed later by someone
    // else stays.
    if (!installed.expired() && installed.lock() == g_sink) g_sink.reset();
  }
};

std::string Timestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
  return text;
}

}  // namespace

std::string_view LogLevelName(LogLevel level) { return LEVEL_NAMES[static_cast<std::size_t>(level)]; }

std::optional<LogLevel> LogLevelFromName(std::string_view name) {
  for (std::size_t i = 0; i < LEVEL_NAMES.size(); ++i) {
    if (LEVEL_NAMES[i] == name) return static_cast<LogLevel>(i);
  }
  return std::nullopt;
}

LogSettings LogSettings::FromJson(const nlohmann::json& section, const std::string& path) {
  LogSettings settings;
  ConfigReader reader(section, path);
  const std::string level = reader.String("level", std::string(LogLevelName(settings.level)));
  const auto parsed = LogLevelFromName(level);
  // The next line dereferences `parsed`, so this relies on Fail not returning.
  if (!parsed) reader.Fail("level", "must be one of debug, info, warning, error, off");
  settings.level = *parsed;
  settings.toFile = reader.Bool("file", settings.toFile);
  settings.toStderr = reader.Bool("stderr", settings.toStderr);
  settings.maxFileBytes = reader.Integer("max_file_bytes", 4096, 1LL << 40, settings.maxFileBytes);
  reader.Finish();
  return settings;
}

void LocalLog::Install(const LogSettings& settings, const std::filesystem::path& dataFolder) {
  auto sink = std::make_shared<LogSink>(settings, dataFolder);
  // Recorded in the context's slot so the sink goes away with the context; without a context it
  // stays until Uninstall or another Install.
  if (engine::Context* context = engine::Context::TryCurrent()) context->Slot<LogSlot>().installed = sink;
  SetSink(std::move(sink));
}

void LocalLog::Uninstall() { SetSink(nullptr); }

bool LocalLog::Enabled(LogLevel level) {
  // Off is a threshold, not a level for entries.
  if (level >= LogLevel::Off) return false;
  auto sink = CurrentSink();
  return sink && level >= sink->Settings().level;
}

void LocalLog::Write(LogLevel level, std::string_view text) {
  if (level >= LogLevel::Off) return;
  auto sink = CurrentSink();
  // Filtering comes before the timestamp and line are built, so suppressed entries cost little.
  if (!sink || level < sink->Settings().level) return;
  std::string line = Timestamp();
  line += ' ';
  line += LogLevelName(level);
  line += ' ';
  // One entry, one line: breaks inside the text would forge entries.
  for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  sink->Write(line);
}

std::filesystem::path LocalLog::FilePath() {
  auto sink = CurrentSink();
  return sink ? sink->Path() : std::filesystem::path{};
}
