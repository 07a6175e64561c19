#pragma once
// IniWorker: a small reader and writer of an ini file of sections holding
// "key = value" lines. Nothing in the client calls it; it stands ready for a
// desktop build's window and frame-rate options.
//
// The file is read up to its first empty line; section and key order is kept
// as first seen, and writing rewrites the whole file in that order (atomically,
// so a failed write leaves the old file). Failures are reported without
// sending. Static call shapes over per-context state; main thread only.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class IniWorker {
 public:
  enum class Sections { Game = 0 };
  enum class Keys { WindowMode = 0, ResolutionWidth = 1, ResolutionHeight = 2, Fps = 3 };

  static constexpr std::string_view FILE_NAME = "Settings.ini";
  // Larger files are not read.
  static constexpr std::size_t MAX_FILE_BYTES = 1u << 20;

  // Keys and values of one section, in the order first seen.
  using Section = std::vector<std::pair<std::string, std::string>>;
  using Dictionary = std::vector<std::pair<std::string, Section>>;

  static std::string_view SectionName(Sections section);
  static std::string_view KeyName(Keys key);

  // The ini file. At first use "Settings.ini" in the application's
  // persistent data folder.
  static const std::string& Path();
  static void SetPath(std::string path);
  static const Dictionary& IniDictionary();

  // The path becomes GetDataPath() + "/Settings.ini"; then FirstRead().
  static void Init();
  // Reads the file when it exists, up to its end or its first empty line.
  // False (reported) when a line is neither a section nor a "key = value"
  // line, or the file cannot be read; what was read before stays.
  static bool FirstRead();
  // Sets the value of the key, adding the section and the key when missing.
  static void PopulateIni(const std::string& section, const std::string& key, const std::string& value);
  // PopulateIni, then WriteIni().
  static void IniWriteValue(const std::string& section, const std::string& key, const std::string& value);
  static void IniWriteValue(Sections section, Keys key, const std::string& value);
  static std::string IniReadValue(std::string_view section, std::string_view key, std::string_view def);
  static std::string IniReadValue(Sections section, Keys key, std::string_view def);
  // Rewrites the whole file: "[section]" lines, each followed by its
  // "key = value" lines; line breaks inside names and values become spaces.
  static void WriteIni();
  // The application's data folder up to, not including, its last "/".
  static std::string GetDataPath();
};
