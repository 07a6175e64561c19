#pragma once
// ShaderCache: shaders by name, each name looked up once. A name that is
// not found is kept as missing and never searched again, so a material that
// names an absent shader costs one lookup for the whole run. The cache
// lives in the current engine context, as the shader registry does.
// Main thread only.

#include <string>
#include <string_view>

#include "engine/assets/shader.h"

class ShaderCache {
 public:
  // The stored entry (null for a name kept as missing); on first use of the
  // name it is looked up and stored.
  static engine::Shader::Ptr Get(std::string_view name);
  // Looks the name up now and stores the result, missing or not.
  static engine::Shader::Ptr Load(std::string_view name);
  // Whether the name has an entry, found or missing.
  static bool Contains(std::string_view name);
};
