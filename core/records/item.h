#pragma once
// Item codes: the 16-bit code of an item type and item index that item
// tables and packets use.

#include <cstdint>

class Item {
 public:
  static constexpr std::uint32_t TYPE_STRIDE = 512;

  // index + type * 512, kept to its low 16 bits, so only the low 7 bits of
  // the type count (type 130 and type 2 give the same codes).
  static constexpr std::uint16_t Get(std::uint8_t type, std::uint16_t index) {
    return static_cast<std::uint16_t>(index + static_cast<std::uint32_t>(type) * TYPE_STRIDE);
  }
};
