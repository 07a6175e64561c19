#pragma once
// Text lookup by id. The client holds no text tables of its own (all visible
// text lives in the HTML pages), so every lookup gives its fixed fallback.
// StringBuilderManager is one shared text buffer for building strings.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/event.h"

class TextManager {
 public:
  static constexpr const char* ERROR_TEXT = "Error Text";

  static bool IsText(int id);
  static std::string GetText(int id);
  static std::string GetText(int id, std::string_view default_value);
};

class LanguageManager {
 public:
  // The text file a lookup names.
  enum class LanguageFile {
    AchievementsConditions = 0,
    ItemKind1 = 1,
    ItemKind2 = 2,
    ItemKind3 = 3,
    ItemName = 4,
    JobQuestText = 5,
    NpcDialog = 6,
    Monster = 7,
    SkillFormulaToolTip = 8,
    SkillTreeToolTip = 9,
    SkillUpgradeToolTip = 10,
    Text = 11,
    VisualEffectName = 12,
    Tutorial = 13,
    TutorialTip = 14,
    Subtitles = 15,
    Tournament = 16,
    Tips = 17,
    ClassRecommendationsDesc = 18,
    Objectives = 19,
  };

  // Raised when the interface language changes; the legacy widgets listen.
  // Nothing in the client raises it.
  static engine::Event<>& OnChangeLanguage();

  static std::string GetText(LanguageFile file, int id);
  static std::string GetText(LanguageFile file, std::uint32_t id);
  static std::string GetText(LanguageFile file, int id, std::string_view defaultValue);
  static std::string GetText(LanguageFile file, std::uint32_t id, std::string_view defaultValue);
};

// A composite format ("{0} of {1}", "{{" and "}}" for braces) that does not
// match its arguments.
class FormatError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class StringBuilderManager {
 public:
  // The buffer is cut off at this size: appends beyond it are dropped.
  static constexpr std::size_t MAX_LENGTH = 1 << 20;

  // Appends TextManager::GetText(textID) formatted with `param`
  // ({index[,alignment][:format]} items; alignment and format are ignored).
  // Throws FormatError for a malformed format or an index without argument.
  static void AppendFormat(int textID, const std::vector<std::string>& param);
  // The buffer's text; with autoClean the buffer is emptied after reading.
  static std::string ToString(bool autoClean);

  static std::string Format(std::string_view format, const std::vector<std::string>& param);
};
