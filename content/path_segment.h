#pragma once
// The one place where a name that came from outside (bundle id, asset path,
// manifest hash) becomes part of a file path.

#include <string>
#include <string_view>

class PathSegment {
 public:
  // Names made of A-Z a-z 0-9 _ . - that do not start with "." are kept as
  // they are, so files written by earlier clients keep their names. Any other
  // name is percent-encoded byte by byte ("%2F", upper-case digits): every
  // byte outside that set, '%' itself and a leading "." (so neither "." nor
  // ".." nor a hidden name can come out). Two different names never give the
  // same segment. An empty name throws engine::Error of kind Argument.
  static std::string FromName(std::string_view name);

  // True when FromName keeps the name unchanged.
  static bool IsPlainName(std::string_view name);

  // A content hash: exactly 64 hexadecimal characters, or engine::Error of
  // kind Argument. Returns the hash as given (its case is kept).
  static std::string CheckHash(std::string_view hash);

  // The same check without the exception.
  static bool IsHash(std::string_view hash);
};
