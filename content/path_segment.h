#pragma once
// Names and hashes from outside as parts of the content store's file paths.
// Names go through the engine's one segment rule; hashes are checked here.

#include <string>
#include <string_view>

#include "engine/io/path_segment.h"

class PathSegment {
 public:
  // engine::SafePathSegment: the one rule, shared with the bundle cache.
  static std::string FromName(std::string_view name) { return engine::SafePathSegment(name); }

  // True when FromName keeps the name unchanged.
  static bool IsPlainName(std::string_view name) { return engine::IsPlainPathSegment(name); }

  // A content hash: exactly 64 hexadecimal characters, or engine::Error of
  // kind Argument. Returns the hash as given (its case is kept).
  static std::string CheckHash(std::string_view hash);

  // The same check without the exception.
  static bool IsHash(std::string_view hash);
};
