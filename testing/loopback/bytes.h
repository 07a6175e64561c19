#pragma once
// Byte buffers and their hexadecimal and Base64 forms, as the loopback
// servers and their tests write them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace loopback {

using Bytes = std::vector<std::uint8_t>;

// Lower-case hexadecimal, two digits a byte, no separators.
std::string ToHex(std::span<const std::uint8_t> bytes);

// Reads hexadecimal digits; spaces, tabs and line breaks between bytes are
// skipped. Throws std::invalid_argument on any other character or an odd
// digit count.
Bytes FromHex(std::string_view text);

// Standard Base64 with "=" padding.
std::string Base64Encode(std::span<const std::uint8_t> bytes);
std::string Base64Encode(std::string_view text);

// Standard Base64; padding may be left out. None when the text holds a
// character outside the alphabet or has an impossible length.
std::optional<Bytes> Base64Decode(std::string_view text);

inline std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string AsText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace loopback
