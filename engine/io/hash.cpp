/*
 * Computes a zlib CRC-32 and OpenSSL SHA-256 digests. Sha256 keeps its digest context behind a
 * private State: bytes go in through Update, and Finish closes the object for good. Sha256::Of
 * runs that sequence for one text, and Hash128 keeps the front of its result.
 */
#include "engine/io/hash.h"

#include "engine/io/hex.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <memory>
#include <stdexcept>

namespace engine {

std::int32_t StateNameHash(std::string_view name) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes a 32-bit length; feed long names in pieces.
  const auto* data = reinterpret_cast<const Bytef*>(name.data());
  std::size_t left = name.size();
  // Each call continues from the previous crc, so the pieces give the same value as one pass; an
  // empty name skips the loop and yields 0.
  while (left > 0) {
    const uInt piece = left > 0x40000000u ? 0x40000000u : static_cast<uInt>(left);
    crc = crc32(crc, data, piece);
    data += piece;
    left -= piece;
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(crc));
}

struct Sha256::State {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> Context{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  bool Finished = false;
};

Sha256::Sha256() : _state(std::make_unique<State>()) {
  if (!_state->Context || EVP_DigestInit_ex(_state->Context.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 could not be initialised");
}

// Defined here because unique_ptr can delete State only where its definition is visible.
Sha256::~Sha256() = default;

void Sha256::Update(std::span<const std::uint8_t> bytes) {
  if (_state->Finished) throw std::logic_error("SHA-256 fed after it finished");
  // An empty span may hold a null pointer and adds nothing to the digest, so it is skipped.
  if (!bytes.empty() && EVP_DigestUpdate(_state->Context.get(), bytes.data(), bytes.size()) != 1)
    throw std::runtime_error("SHA-256 update failed");
}

void Sha256::Update(std::string_view text) {
  Update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Sha256::Digest Sha256::Finish() {
  if (_state->Finished) throw std::logic_error("SHA-256 finished twice");
  // Set before the final call, so a failed finish also bars further use.
  _state->Finished = true;
  Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(_state->Context.get(), digest.data(), &length) != 1 || length != digest.size())
    throw std::runtime_error("SHA-256 could not be finished");
  return digest;
}

Sha256::Digest Sha256::Of(std::string_view text) {
  Sha256 hash;
  hash.Update(text);
  return hash.Finish();
}

Hash128 Hash128::Compute(std::string_view text) {
  const Sha256::Digest digest = Sha256::Of(text);
  Hash128 result;
  for (std::size_t i = 0; i < result.Bytes.size(); ++i) result.Bytes[i] = digest[i];
  return result;
}

std::string Hash128::ToString() const { return HexLower(Bytes); }

}  // namespace engine
