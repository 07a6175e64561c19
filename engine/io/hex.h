#pragma once
// Hexadecimal text of bytes: one writer and one digit reader, so every key,
// digest and tag in the client is spelled the same way.

#include <cstdint>
#include <span>
#include <string>

namespace engine {

// Two lower-case hexadecimal digits per byte, in order; empty for no bytes.
std::string HexLower(std::span<const std::uint8_t> bytes);

// The value of one hexadecimal digit of either case, or -1 for any other char.
int HexDigitValue(char c);

}  // namespace engine
