/*
 * Maps an arbitrary name to one file-name segment. SafePathSegment returns a name that passes
 * IsPlainPathSegment as it is and percent-encodes the rest; both rely on IsPlainChar, so they
 * agree on which bytes may stay.
 */
#include "engine/io/path_segment.h"

#include "engine/base/error.h"

namespace engine {

namespace {

// Explicit ASCII ranges keep the answer independent of the locale.
bool IsPlainChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-';
}

}  // namespace

bool IsPlainPathSegment(std::string_view name) {
  if (name.empty() || name.size() > MAX_PATH_SEGMENT || name.front() == '.') return false;
  for (unsigned char c : name) {
    if (!IsPlainChar(c)) return false;
  }
  return true;
}

std::string SafePathSegment(std::string_view name) {
  if (name.empty()) throw Error(ErrorKind::Argument, "an empty name cannot be a path segment");
  if (IsPlainPathSegment(name)) return std::string(name);
  static constexpr char HEX_UPPER[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size() * 3);
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    // '%' is not a plain character, so an encoded name never equals a plain one.
    if (IsPlainChar(c) && !(i == 0 && c == '.')) {
      out.push_back(static_cast<char>(c));
    } else {
      // A slash (0x2F) becomes "%2F", and ".a" becomes "%2Ea".
      out.push_back('%');
      out.push_back(HEX_UPPER[c >> 4]);
      out.push_back(HEX_UPPER[c & 0x0F]);
    }
  }
  // The limit applies to the encoded length: 66 slashes make 198 characters and pass, 67 make 201
  // and throw.
  if (out.size() > MAX_PATH_SEGMENT)
    throw Error(ErrorKind::Argument, "a name of " + std::to_string(name.size()) + " bytes is too long for a path segment");
  return out;
}

}  // namespace engine
