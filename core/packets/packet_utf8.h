#pragma once
// UTF-8 clean-up for packet text. Text leaves and enters the client as UTF-8;
// malformed input becomes U+FFFD so that nothing downstream sees broken text.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

class PacketUtf8 {
 public:
  // Length of the leading part of `bytes` that is well-formed UTF-8.
  static std::size_t ValidPrefix(std::span<const std::uint8_t> bytes);

  // `bytes` as UTF-8 text; every maximal ill-formed subsequence (overlongs,
  // surrogates, code points past U+10FFFF, stray or cut continuation bytes)
  // becomes one U+FFFD.
  static std::string Sanitize(std::span<const std::uint8_t> bytes);

  // Appends the sanitised form of `bytes` to `out`.
  static void AppendSanitized(std::span<const std::uint8_t> bytes, std::string& out);
};
