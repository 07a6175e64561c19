#pragma once
// LocalLog: the client's own log on the device, apart from the reports sent
// to the connect server. Lines go to a file in the data folder, to standard
// error, or both, from the given level up; nothing is written before a
// sink is installed (tests and tools stay quiet unless they ask).
//
// The file is "logs/client.log" under the data folder. It is bounded: once
// it would pass its budget it becomes "client.log.1" (replacing the older
// one) and a new file starts. Any thread may write; lines are whole.
//
// What goes in is what our own code says: callers keep text read from
// outside (page payloads, packet bodies, server messages) out of it, as for
// the reports.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

enum class LogLevel { Debug = 0, Info = 1, Warning = 2, Error = 3, Off = 4 };

std::string_view LogLevelName(LogLevel level);
std::optional<LogLevel> LogLevelFromName(std::string_view name);

struct LogSettings {
  static constexpr const char* SECTION = "log";
  static constexpr const char* FOLDER = "logs";
  static constexpr const char* FILE_NAME = "client.log";

  LogLevel level = LogLevel::Info;
  bool toFile = true;
  bool toStderr = false;
  std::int64_t maxFileBytes = 8LL * 1024 * 1024;

  // Reads the "log" section: {"level": "debug|info|warning|error|off",
  // "file": bool, "stderr": bool, "max_file_bytes": n}; absent members keep
  // their defaults. Throws ConfigFieldError naming the field.
  static LogSettings FromJson(const nlohmann::json& section, const std::string& path);
};

class LocalLog {
 public:
  // Starts logging with these settings into `dataFolder`; replaces the sink
  // that was there. The sink stays until Uninstall or the end of the
  // current context.
  static void Install(const LogSettings& settings, const std::filesystem::path& dataFolder);
  static void Uninstall();

  static bool Enabled(LogLevel level);
  // One line: time, level, text.
  static void Write(LogLevel level, std::string_view text);

  // The log file of the installed sink (empty when it writes no file).
  static std::filesystem::path FilePath();
};
