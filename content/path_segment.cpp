/*
 * Accepts a content hash only as exactly 64 hexadecimal characters: IsHash tests the length first,
 * then each character, and CheckHash throws where IsHash says no.
 */
#include "content/path_segment.h"

#include "engine/base/error.h"
#include "engine/io/hex.h"

namespace {

bool IsHexChar(char c) { return engine::HexDigitValue(c) >= 0; }

}  // namespace

bool PathSegment::IsHash(std::string_view hash) {
  if (hash.size() != 64) return false;
  for (char c : hash) {
    if (!IsHexChar(c)) return false;
  }
  return true;
}

std::string PathSegment::CheckHash(std::string_view hash) {
  if (!IsHash(hash))
    throw engine::Error(engine::ErrorKind::Argument, "a content hash must be 64 hexadecimal characters");
  return std::string(hash);
}
