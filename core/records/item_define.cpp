/*
 * Maps the kinds of item text colour to fixed RGBA values and to hexadecimal text, and finds an
 * item group's name through its text id. GetColorString builds on GetColor, and GetName on
 * GetNameTextId, so a change to either table reaches both forms.
 */
#include "core/records/item_define.h"

#include "core/util/text_manager.h"

glm::u8vec4 ItemColorType::GetColor(std::uint8_t option) {
  switch (option) {
    case COMMON: return {255, 255, 255, 255};
    case OPTION: return {128, 178, 255, 255};
    case LOW_LEVEL: return {255, 51, 26, 255};
    case LEVEL: return {255, 204, 26, 255};
    case EXCELLENT: return {26, 255, 128, 255};
    case ARCHANGEL: return {255, 26, 255, 255};
    case LEGENDARY: return {255, 128, 0, 255};
    case DISABLED: return {102, 102, 102, 255};
    case PVP: return {204, 128, 204, 255};
    case SOCKET: return {178, 102, 255, 255};
    case TOOLTIP: return {230, 102, 102, 255};
    case ANCIENT: return {102, 255, 204, 255};
    // A kind with no case, such as 5, looks the same as COMMON.
    default: return {255, 255, 255, 255};
  }
}

std::string ItemColorType::GetColorString(std::uint8_t option) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  const glm::u8vec4 c = GetColor(option);
  // Alpha is left out of the text.
  const std::uint8_t channels[3] = {c.r, c.g, c.b};
  std::string text(6, '0');
  for (int i = 0; i < 3; ++i) {
    // High digit first: OPTION's 128, 178, 255 become "80B2FF".
    text[2 * i] = DIGITS[channels[i] >> 4];
    text[2 * i + 1] = DIGITS[channels[i] & 0x0f];
  }
  return text;
}

std::optional<std::int32_t> ItemGroupType::GetNameTextId(std::int32_t type, std::int32_t id) {
  if (type == 4 && id == 12) return 1271;
  return std::nullopt;
}

std::string ItemGroupType::GetName(std::int32_t type, std::int32_t id) {
  const std::optional<std::int32_t> textId = GetNameTextId(type, id);
  // The text manager is asked only when the group has a text id.
  return textId ? TextManager::GetText(*textId) : std::string();
}
