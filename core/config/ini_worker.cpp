/*
 * Keeps the ini settings as an ordered dictionary in the current context and moves them to and
 * from disk as a whole. FirstRead merges the file into the dictionary through PopulateIni, the
 * same path that written values take. IniReadValue answers from memory and never opens the file.
 * Call FirstRead or Init before the first write, because WriteIni replaces the file with just what
 * the dictionary holds.
 */
#include "core/config/ini_worker.h"

#include <filesystem>

#include "core/config/app_helper.h"
#include "core/report/logger.h"
#include "engine/platform/application.h"
#include "engine/objects/context.h"
#include "engine/io/files.h"

namespace {

struct IniState {
  // Kept apart from the path so that an empty path given to SetPath is not replaced by the
  // default.
  bool pathSet = false;
  std::string path;
  IniWorker::Dictionary dictionary;
};

IniState& State() { return engine::Context::Current().Slot<IniState>(); }

std::string DataFolder() { return AppHelper::App().PersistentDataFolder().string(); }

// The result is a view into the argument, so the text behind it must stay alive while it is used.
std::string_view Trim(std::string_view text) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Line breaks inside a written name or value would start new lines of the file.
std::string OneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A "\r\n" pair counts as one break and gives one space: "a\r\nb" becomes "a b".
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out.push_back(' ');
      ++i;
    } else if (c == '\r' || c == '\n') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Exact, case-sensitive match. The pointer refers into the dictionary's vector and may dangle once
// another section is added.
IniWorker::Section* FindSection(IniWorker::Dictionary& dictionary, std::string_view name) {
  for (auto& [sectionName, section] : dictionary) {
    if (sectionName == name) return &section;
  }
  return nullptr;
}

}  // namespace

std::string_view IniWorker::SectionName(Sections section) {
  switch (section) {
    case Sections::Game:
      return "Game";
  }
  // Reached only for a value outside the enum, which gets an empty name.
  return {};
}

std::string_view IniWorker::KeyName(Keys key) {
  switch (key) {
    case Keys::WindowMode:
      return "WindowMode";
    case Keys::ResolutionWidth:
      return "ResolutionWidth";
    case Keys::ResolutionHeight:
      return "ResolutionHeight";
    case Keys::Fps:
      return "Fps";
  }
  return {};
}

const std::string& IniWorker::Path() {
  IniState& state = State();
  // The default is worked out once and then cached; a later change of the data folder does not
  // move the file.
  if (!state.pathSet) {
    state.path = (std::filesystem::path(DataFolder()) / FILE_NAME).string();
    state.pathSet = true;
  }
  return state.path;
}

void IniWorker::SetPath(std::string path) {
  IniState& state = State();
  state.path = std::move(path);
  state.pathSet = true;
}

const IniWorker::Dictionary& IniWorker::IniDictionary() { return State().dictionary; }

std::string IniWorker::GetDataPath() {
  const std::string folder = DataFolder();
  const std::size_t slash = folder.rfind('/');
  // "/data/app/files" gives "/data/app"; a folder without "/" is returned whole.
  return slash == std::string::npos ? folder : folder.substr(0, slash);
}

void IniWorker::Init() {
  // The path has to be set first, since FirstRead opens whatever Path() returns.
  SetPath(GetDataPath() + "/" + std::string(FILE_NAME));
  FirstRead();
}

bool IniWorker::FirstRead() {
  const std::string& path = Path();
  std::string text;
  try {
    // A missing file counts as success: nothing is loaded and the dictionary stays as it was.
    if (!engine::Files::Exists(path)) return true;
    text = engine::Files::ReadText(path, MAX_FILE_BYTES);
  } catch (const std::exception& e) {
    Logger::LogException(e, false);
    return false;
  }
  std::string section;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // A line ends at "\n", "\r\n" or a lone "\r".
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    const std::string_view raw(text.data() + pos, end - pos);
    pos = end;
    // Steps over the whole line break. For "a=1\r\nb=2" the line ends at 3 and the next starts at
    // 5; stepping by one would leave an empty line at 4 and end the reading early.
    if (pos < text.size()) pos += (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;
    // Tested before trimming, so a line holding only spaces does not stop here. It trims to
    // nothing, has no "=" and makes the method return false.
    if (raw.empty()) break;

    const std::string_view line = Trim(raw);
    if (line.starts_with('[') && line.ends_with(']') && line.size() >= 2) {
      // The name between the brackets is kept as it stands, inner spaces included. "[]" gives an
      // empty name, so the keys below it are skipped.
      section = std::string(line.substr(1, line.size() - 2));
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      Logger::LogException("the ini file " + path + " has a line that is neither a section nor a key", false);
      return false;
    }
    const std::string_view key = Trim(line.substr(0, equals));
    std::string_view value = line.substr(equals + 1);
    // The value ends at a second "=": "Name = a = b" stores "a".
    if (const std::size_t second = value.find('='); second != std::string_view::npos) value = value.substr(0, second);
    value = Trim(value);
    // Keys ahead of any section and entries with an empty key or value are dropped without a
    // report.
    if (!section.empty() && !key.empty() && !value.empty()) PopulateIni(section, std::string(key), std::string(value));
  }
  return true;
}

void IniWorker::PopulateIni(const std::string& section, const std::string& key, const std::string& value) {
  Dictionary& dictionary = State().dictionary;
  Section* target = FindSection(dictionary, section);
  if (!target) {
    dictionary.emplace_back(section, Section{});
    // Taken after the insertion, because growing the vector may move the sections.
    target = &dictionary.back().second;
  }
  for (auto& [k, v] : *target) {
    if (k == key) {
      // Replacing in place keeps the key's position, so for a repeated key the last value wins at
      // the first one's place.
      v = value;
      return;
    }
  }
  target->emplace_back(key, value);
}

void IniWorker::IniWriteValue(const std::string& section, const std::string& key, const std::string& value) {
  // Memory is updated first, so the new value can be read back even when writing the file fails.
  PopulateIni(section, key, value);
  WriteIni();
}

void IniWorker::IniWriteValue(Sections section, Keys key, const std::string& value) {
  IniWriteValue(std::string(SectionName(section)), std::string(KeyName(key)), value);
}

std::string IniWorker::IniReadValue(std::string_view section, std::string_view key, std::string_view def) {
  Section* target = FindSection(State().dictionary, section);
  if (target) {
    for (const auto& [k, v] : *target) {
      if (k == key) return v;
    }
  }
  return std::string(def);
}

std::string IniWorker::IniReadValue(Sections section, Keys key, std::string_view def) {
  return IniReadValue(SectionName(section), KeyName(key), def);
}

void IniWorker::WriteIni() {
  std::string text;
  for (const auto& [sectionName, section] : State().dictionary) {
    text += "[" + OneLine(sectionName) + "]\n";
    for (const auto& [key, value] : section) text += OneLine(key) + " = " + OneLine(value) + "\n";
  }
  try {
    engine::Files::WriteTextAtomic(Path(), text);
  } catch (const std::exception& e) {
    Logger::LogException(e, false);
  }
}
