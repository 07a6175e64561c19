#pragma once
// Hashes the engine hands to the game: the animation state-name hash and the
// 128-bit digest of a text (bundle cache version keys).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

// Hash of an animation state name: CRC-32 (IEEE, as zlib computes it) of the
// UTF-8 bytes, as a signed value. Animators address their states by it, and
// the servers send it in animation records, so it must never change.
std::int32_t StateNameHash(std::string_view name);

// A 128-bit digest: the first 16 bytes of the SHA-256 of the UTF-8 text.
struct Hash128 {
  std::array<std::uint8_t, 16> Bytes{};

  static Hash128 Compute(std::string_view text);
  // 32 lower-case hexadecimal digits, first byte first.
  std::string ToString() const;

  friend bool operator==(const Hash128&, const Hash128&) = default;
};

}  // namespace engine
