#include "content/path_segment.h"

#include "engine/error.h"

namespace {

bool IsPlainChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-';
}

bool IsHexChar(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool PathSegment::IsPlainName(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (unsigned char c : name) {
    if (!IsPlainChar(c)) return false;
  }
  return true;
}

std::string PathSegment::FromName(std::string_view name) {
  if (name.empty()) throw engine::Error(engine::ErrorKind::Argument, "an empty name cannot be a path segment");
  if (IsPlainName(name)) return std::string(name);

  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size() * 3);
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    // '%' is not a plain character, so an encoded name never equals a plain one.
    if (IsPlainChar(c) && !(i == 0 && c == '.')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0x0F]);
    }
  }
  return out;
}

bool PathSegment::IsHash(std::string_view hash) {
  if (hash.size() != 64) return false;
  for (unsigned char c : hash) {
    if (!IsHexChar(c)) return false;
  }
  return true;
}

std::string PathSegment::CheckHash(std::string_view hash) {
  if (!IsHash(hash))
    throw engine::Error(engine::ErrorKind::Argument, "a content hash must be 64 hexadecimal characters");
  return std::string(hash);
}
