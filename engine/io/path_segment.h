#pragma once
// The one rule that turns a name from outside (bundle id, branch, lock key)
// into a single file-name segment, so no such name can leave its folder,
// hide a file or clash with another name's file.

#include <cstddef>
#include <string>
#include <string_view>

namespace engine {

// Longest segment made: file systems refuse names over 255 bytes, and the
// callers add suffixes (".lock", temporary-file tags) to the segment.
inline constexpr std::size_t MAX_PATH_SEGMENT = 200;

// A name made of A-Z a-z 0-9 _ . - that does not start with "." stays as it
// is, so files written by earlier clients keep their names; any other name
// is percent-encoded byte by byte (upper-case hex, '%' included, a leading
// "." too), so two names never share a segment. An empty name, or one whose
// segment would be longer than MAX_PATH_SEGMENT: engine::Error of kind Argument.
std::string SafePathSegment(std::string_view name);

// True when SafePathSegment keeps the name unchanged.
bool IsPlainPathSegment(std::string_view name);

}  // namespace engine
