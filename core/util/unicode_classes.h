#pragma once
// Unicode character classes the client needs without a full Unicode library.

#include <string>
#include <string_view>

class UnicodeClasses {
 public:
  // True for letters (general categories Lu, Ll, Lt, Lm, Lo) and decimal
  // digits (Nd), as of Unicode 14.
  static bool IsLetterOrDigit(char32_t codePoint);

  // Decodes the next code point of UTF-8 text at `pos` and moves `pos` past
  // it. A malformed sequence gives U+FFFD and moves by one byte.
  static char32_t NextCodePoint(std::string_view text, std::size_t& pos);
};
