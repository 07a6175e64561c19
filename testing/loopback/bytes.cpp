/*
 * Turns byte buffers into hexadecimal and Base64 text and back, keeping no state between calls.
 * The two decoders report bad input differently: hexadecimal text throws, while Base64 text gives
 * none, so callers of the latter must test the result. An empty Base64 text is valid and decodes
 * to an empty buffer, which is not the same as none.
 */
#include "testing/loopback/bytes.h"

#include <array>
#include <stdexcept>

#include "engine/io/hex.h"

namespace loopback {

namespace {

constexpr char BASE64_ALPHABET[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 outside the alphabet, "=" included, so padding anywhere but at the end makes
// Base64Decode fail.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string ToHex(std::span<const std::uint8_t> bytes) {
  return engine::HexLower(bytes);
}

Bytes FromHex(std::string_view text) {
  Bytes bytes;
  // The first digit of a byte waits here for its partner; -1 means none is waiting, as 0 is a
  // valid digit. For "0a" it holds 0, then 0 << 4 | 10 pushes 10.
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (high >= 0) throw std::invalid_argument("hex text splits a byte");
      continue;
    }
    int value = engine::HexDigitValue(c);
    if (value < 0) throw std::invalid_argument("not a hex digit in hex text");
    if (high < 0) {
      high = value;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high << 4 | value));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return bytes;
}

std::string Base64Encode(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    text.push_back(BASE64_ALPHABET[v >> 18 & 63]);
    text.push_back(BASE64_ALPHABET[v >> 12 & 63]);
    text.push_back(BASE64_ALPHABET[v >> 6 & 63]);
    text.push_back(BASE64_ALPHABET[v & 63]);
  }
  // One or two bytes are left over and are padded to a full group of four characters. The single
  // byte 77 gives the indices 19 and 16, hence "TQ==".
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t v = bytes[i] << 16;
    text.push_back(BASE64_ALPHABET[v >> 18 & 63]);
    text.push_back(BASE64_ALPHABET[v >> 12 & 63]);
    text.append("==");
  } else if (rest == 2) {
    std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8;
    text.push_back(BASE64_ALPHABET[v >> 18 & 63]);
    text.push_back(BASE64_ALPHABET[v >> 12 & 63]);
    text.push_back(BASE64_ALPHABET[v >> 6 & 63]);
    text.push_back('=');
  }
  return text;
}

std::string Base64Encode(std::string_view text) { return Base64Encode(AsBytes(text)); }

std::optional<Bytes> Base64Decode(std::string_view text) {
  std::size_t end = text.size();
  std::size_t padding = 0;
  while (end > 0 && text[end - 1] == '=' && padding < 2) {
    --end;
    ++padding;
  }
  // Padded text must consist of whole groups: "TQ==" and the unpadded "TQ" pass, "TQ=" does not.
  if (padding > 0 && text.size() % 4 != 0) return std::nullopt;
  // A lone last character carries 6 bits, too few for a byte.
  if (end % 4 == 1) return std::nullopt;
  Bytes bytes;
  bytes.reserve(end / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < end; ++i) {
    int value = Base64Value(text[i]);
    if (value < 0) return std::nullopt;
    // At most 12 bits are pending here, so the mask drops only bits already written. "TQ" gives
    // 19, then 19 << 6 | 16 = 1232; shifting out the 4 spare bits leaves 77.
    acc = (acc << 6 | static_cast<std::uint32_t>(value)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>(acc >> bits & 0xFF));
    }
  }
  return bytes;
}

}  // namespace loopback
