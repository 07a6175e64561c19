#pragma once
// Hashes the engine hands to the game: the animation state-name hash, the one
// SHA-256 of the client (files, texts, bundle checks) and the 128-bit digest of
// a text (bundle cache version keys).

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace engine {

// Hash of an animation state name: CRC-32 (IEEE, as zlib computes it) of the
// UTF-8 bytes, as a signed value. Animators address their states by it, and
// the servers send it in animation records, so it must never change.
std::int32_t StateNameHash(std::string_view name);

// Streaming SHA-256: feed the bytes in any pieces, then finish once. Fails
// with std::runtime_error when the digest library does.
class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::span<const std::uint8_t> bytes);
  void Update(std::string_view text);
  // The digest of everything fed; the object takes no more bytes after it.
  Digest Finish();

  static Digest Of(std::string_view text);

 private:
  struct State;
  std::unique_ptr<State> _state;
};

// A 128-bit digest: the first 16 bytes of the SHA-256 of the UTF-8 text.
struct Hash128 {
  std::array<std::uint8_t, 16> Bytes{};

  static Hash128 Compute(std::string_view text);
  // 32 lower-case hexadecimal digits, first byte first.
  std::string ToString() const;

  friend bool operator==(const Hash128&, const Hash128&) = default;
};

}  // namespace engine
