#pragma once
// Item constants and the colours of item texts.

#include <cstdint>
#include <optional>
#include <string>

#include <glm/vec4.hpp>

class ItemDefine {
 public:
  static constexpr std::int32_t DEFAULT_MAX_LEVEL = 15;
  // The highest item level; replaced by the item-definitions packet.
  inline static std::int32_t MAX_LEVEL = DEFAULT_MAX_LEVEL;

  static void Reset() { MAX_LEVEL = DEFAULT_MAX_LEVEL; }
};

// The kinds of item text colour.
class ItemColorType {
 public:
  static constexpr std::uint8_t COMMON = 0;
  static constexpr std::uint8_t OPTION = 1;
  static constexpr std::uint8_t LOW_LEVEL = 2;
  static constexpr std::uint8_t LEVEL = 3;
  static constexpr std::uint8_t EXCELLENT = 4;
  static constexpr std::uint8_t ARCHANGEL = 6;
  static constexpr std::uint8_t LEGENDARY = 7;
  static constexpr std::uint8_t DISABLED = 10;
  static constexpr std::uint8_t PVP = 11;
  static constexpr std::uint8_t SOCKET = 12;
  static constexpr std::uint8_t TOOLTIP = 13;
  static constexpr std::uint8_t ANCIENT = 20;

  // Red, green, blue, alpha 255; white for a kind without a colour.
  static glm::u8vec4 GetColor(std::uint8_t option);
  // The same colour as six upper-case hexadecimal digits, no leading mark.
  static std::string GetColorString(std::uint8_t option);
};

class ItemGroupType {
 public:
  // The text id of a group's name: 1271 for type 4, id 12; nothing for every
  // other group, whose name is the empty text.
  static std::optional<std::int32_t> GetNameTextId(std::int32_t type, std::int32_t id);
  // The group's name: the text of its text id, else the empty text.
  static std::string GetName(std::int32_t type, std::int32_t id);
};
