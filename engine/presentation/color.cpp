/*
 * Parses a colour from hex digits after '#' or from a name looked up in a fixed table. Both forms
 * end in Color::FromBytes, and the output is written only after the whole text has been accepted.
 */
#include "engine/presentation/color.h"

#include <array>
#include <cstdint>
#include <string>

#include "engine/io/hex.h"

namespace engine {

namespace {
struct NamedColor {
  const char* name;
  // Red is in bits 16 to 23, green in 8 to 15, blue in 0 to 7.
  std::uint32_t rgb;
};
// The common HTML names, with their CSS values.
constexpr std::array<NamedColor, 23> NAMED{{
    {"red", 0xFF0000},     {"cyan", 0x00FFFF},   {"blue", 0x0000FF},   {"darkblue", 0x00008B},
    {"lightblue", 0xADD8E6}, {"purple", 0x800080}, {"yellow", 0xFFFF00}, {"lime", 0x00FF00},
    {"fuchsia", 0xFF00FF}, {"white", 0xFFFFFF},  {"silver", 0xC0C0C0}, {"grey", 0x808080},
    {"gray", 0x808080},    {"black", 0x000000},  {"orange", 0xFFA500}, {"brown", 0xA52A2A},
    {"maroon", 0x800000},  {"green", 0x008000},  {"olive", 0x808000},  {"navy", 0x000080},
    {"teal", 0x008080},    {"aqua", 0x00FFFF},   {"magenta", 0xFF00FF},
}};
}  // namespace

bool TryParseHtmlColor(std::string_view text, Color& out) {
  if (text.empty()) return false;
  if (text[0] == '#') {
    std::string_view hex = text.substr(1);
    const std::size_t n = hex.size();
    if (n != 3 && n != 4 && n != 6 && n != 8) return false;
    int digits[8] = {};
    for (std::size_t i = 0; i < n; ++i) {
      digits[i] = HexDigitValue(hex[i]);
      if (digits[i] < 0) return false;
    }
    // Alpha stays 255, opaque, when the text gives only three channels.
    int channels[4] = {255, 255, 255, 255};
    if (n <= 4) {
      // Times 17 repeats the digit, so the short form reaches the full range: "#F80" gives 255,
      // 136, 0, the same as "#FF8800".
      for (std::size_t i = 0; i < n; ++i) channels[i] = digits[i] * 17;
    } else {
      // Two digits make one byte: "80" gives 8 * 16 + 0 = 128.
      for (std::size_t i = 0; i < n / 2; ++i) channels[i] = digits[2 * i] * 16 + digits[2 * i + 1];
    }
    out = Color::FromBytes(channels[0], channels[1], channels[2], channels[3]);
    return true;
  }
  // The longest name has nine letters, so longer text cannot match and is not copied.
  if (text.size() > 16) return false;
  std::string lower;
  // ASCII only: the names are, and a locale must not change what parses.
  for (char c : text) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  for (const NamedColor& named : NAMED) {
    if (lower == named.name) {
      out = Color::FromBytes((named.rgb >> 16) & 0xFF, (named.rgb >> 8) & 0xFF, named.rgb & 0xFF);
      return true;
    }
  }
  return false;
}

}  // namespace engine
