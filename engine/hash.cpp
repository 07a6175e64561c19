/*
 * Computes two hashes of a text's raw bytes: a CRC-32 through zlib, and a 128-bit value cut from a
 * SHA-256 digest through OpenSSL. The digest throws when an OpenSSL step fails.
 */
#include "engine/hash.h"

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
  while (left > 0) {
    // At most 1 GiB per call: 2.5 GiB goes in as 1, 1 and 0.5, and the running crc makes the
    // result equal to a single pass. An empty name gives 0.
    const uInt piece = left > 0x40000000u ? 0x40000000u : static_cast<uInt>(left);
    crc = crc32(crc, data, piece);
    data += piece;
    left -= piece;
  }
  // Values from 0x80000000 up come out negative.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(crc));
}

Hash128 Hash128::Compute(std::string_view text) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), text.data(), text.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1 || length < 16) {
    throw std::runtime_error("SHA-256 digest failed");
  }
  Hash128 result;
  for (std::size_t i = 0; i < result.Bytes.size(); ++i) result.Bytes[i] = digest[i];
  return result;
}

std::string Hash128::ToString() const {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text(Bytes.size() * 2, '0');
  for (std::size_t i = 0; i < Bytes.size(); ++i) {
    // High half first, so byte 0xa7 gives "a7".
    text[2 * i] = DIGITS[Bytes[i] >> 4];
    text[2 * i + 1] = DIGITS[Bytes[i] & 0x0f];
  }
  return text;
}

}  // namespace engine
