/*
 * Answers text lookups with fixed fallbacks and builds strings from composite formats.
 * AppendFormat takes a template from TextManager, expands it through Format and adds the result to
 * a buffer that ToString reads back. The buffer and the language-change event live in slots of the
 * current engine context, so they are not shared between contexts.
 */
#include "core/util/text_manager.h"

#include <charconv>

#include "engine/objects/context.h"

bool TextManager::IsText(int id) { return false; }

std::string TextManager::GetText(int id) { return ERROR_TEXT; }

std::string TextManager::GetText(int id, std::string_view default_value) { return std::string(default_value); }

namespace {

struct LanguageState {
  engine::Event<> onChangeLanguage;
};

struct SharedBuilder {
  std::string buffer;
};

}  // namespace

engine::Event<>& LanguageManager::OnChangeLanguage() {
  return engine::Context::Current().Slot<LanguageState>().onChangeLanguage;
}

std::string LanguageManager::GetText(LanguageFile file, int id) { return ""; }
std::string LanguageManager::GetText(LanguageFile file, std::uint32_t id) { return ""; }
std::string LanguageManager::GetText(LanguageFile file, int id, std::string_view defaultValue) {
  return std::string(defaultValue);
}
std::string LanguageManager::GetText(LanguageFile file, std::uint32_t id, std::string_view defaultValue) {
  return std::string(defaultValue);
}

std::string StringBuilderManager::Format(std::string_view format, const std::vector<std::string>& param) {
  std::string out;
  out.reserve(format.size());
  std::size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    // An item's own closing brace is consumed with the item below, so one met here is either half
    // of "}}" or stray.
    if (c == '}') {
      if (i + 1 < format.size() && format[i + 1] == '}') {
        out.push_back('}');
        i += 2;
        continue;
      }
      throw FormatError("input string was not in a correct format: unmatched '}'");
    }
    if (c != '{') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '{') {
      out.push_back('{');
      i += 2;
      continue;
    }
    const std::size_t close = format.find('}', i + 1);
    if (close == std::string_view::npos) throw FormatError("input string was not in a correct format: unmatched '{'");
    const std::string_view item = format.substr(i + 1, close - i - 1);
    // For "{12,5:x}" the item is "12,5:x" and the index text "12"; with no comma or colon the
    // whole item is the index.
    const std::size_t indexEnd = item.find_first_of(",:");
    const std::string_view indexText = item.substr(0, indexEnd);
    std::size_t index = 0;
    const auto [end, error] = std::from_chars(indexText.data(), indexText.data() + indexText.size(), index);
    // The end test rejects trailing characters, as in "{1 }"; an empty "{}" and a negative index
    // fail too.
    if (indexText.empty() || error != std::errc() || end != indexText.data() + indexText.size()) {
      throw FormatError("input string was not in a correct format: bad item '{" + std::string(item) + "}'");
    }
    if (index >= param.size()) {
      throw FormatError("index " + std::to_string(index) + " is beyond the " + std::to_string(param.size()) +
                        " arguments");
    }
    out += param[index];
    i = close + 1;
  }
  return out;
}

void StringBuilderManager::AppendFormat(int textID, const std::vector<std::string>& param) {
  std::string& buffer = engine::Context::Current().Slot<SharedBuilder>().buffer;
  // Formatting comes before the size check, so a FormatError leaves the buffer untouched and can
  // be thrown even when it is full.
  const std::string text = Format(TextManager::GetText(textID), param);
  // A text that does not fit is dropped whole, never cut; a later, shorter one may still be added.
  if (buffer.size() + text.size() > MAX_LENGTH) return;
  buffer += text;
}

std::string StringBuilderManager::ToString(bool autoClean) {
  std::string& buffer = engine::Context::Current().Slot<SharedBuilder>().buffer;
  std::string text = buffer;
  if (autoClean) buffer.clear();
  return text;
}
