#pragma once
// RGBA colour with float channels in 0..1.

#include <string_view>

namespace engine {

struct Color {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  float a = 1.0f;

  constexpr Color() = default;
  constexpr Color(float red, float green, float blue, float alpha = 1.0f) : r(red), g(green), b(blue), a(alpha) {}
  static constexpr Color White() { return {1.0f, 1.0f, 1.0f, 1.0f}; }
  static constexpr Color Black() { return {0.0f, 0.0f, 0.0f, 1.0f}; }
  static constexpr Color Clear() { return {0.0f, 0.0f, 0.0f, 0.0f}; }
  // From 8-bit channels.
  static constexpr Color FromBytes(int red, int green, int blue, int alpha = 255) {
    return {red / 255.0f, green / 255.0f, blue / 255.0f, alpha / 255.0f};
  }
  friend bool operator==(const Color&, const Color&) = default;
};

// HTML colour text: "#RGB", "#RGBA", "#RRGGBB", "#RRGGBBAA" or one of the
// names red, cyan, blue, darkblue, lightblue, purple, yellow, lime, fuchsia,
// white, silver, grey, gray, black, orange, brown, maroon, green, olive, navy,
// teal, aqua, magenta (any letter case). False, with `out` untouched, otherwise.
bool TryParseHtmlColor(std::string_view text, Color& out);

}  // namespace engine
