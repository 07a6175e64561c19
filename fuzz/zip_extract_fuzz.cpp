// Extracts arbitrary bytes as a zip archive into a scratch folder: whatever
// the archive holds, nothing may appear beside the target folder, and no
// link may appear inside it.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "core/util/my_util.h"

namespace {

namespace fs = std::filesystem;

const fs::path& Scratch() {
  static const fs::path path = [] {
    std::string pattern = (fs::temp_directory_path() / "zip-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) __builtin_trap();
    return fs::path(pattern);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path out = Scratch() / "out";
  MyUtil::ExtractZipFromBytes(std::span<const std::uint8_t>(data, size), "", out, [](float p) {
    if (!(p >= 0.0f && p <= 1.0f)) __builtin_trap();
  });
  for (const auto& entry : fs::directory_iterator(Scratch())) {
    if (entry.path() != out) __builtin_trap();
  }
  std::error_code ec;
  if (fs::exists(out, ec)) {
    for (auto it = fs::recursive_directory_iterator(out); it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_symlink()) __builtin_trap();
    }
  }
  fs::remove_all(out, ec);
  return 0;
}
