/*
 * Turns bytes into hexadecimal text and single digits back into numbers, keeping no state.
 */
#include "engine/io/hex.h"

namespace engine {

std::string HexLower(std::span<const std::uint8_t> bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High four bits first: 0xA5 gives 'a', then '5'.
    text.push_back(DIGITS[b >> 4]);
    text.push_back(DIGITS[b & 0x0F]);
  }
  return text;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace engine
