/*
 * Keeps shader lookup results by name in a map held by the current engine context. Get searches
 * only on a miss; Load searches on every call and overwrites the entry.
 */
#include "content/shader_cache.h"

#include <map>

#include "engine/objects/context.h"

namespace {

struct ShaderCacheState {
  // std::less<> lets a string_view be looked up without building a string.
  std::map<std::string, engine::Shader::Ptr, std::less<>> _cache;
};

std::map<std::string, engine::Shader::Ptr, std::less<>>& Cache() {
  return engine::Context::Current().Slot<ShaderCacheState>()._cache;
}

}  // namespace

engine::Shader::Ptr ShaderCache::Get(std::string_view name) {
  auto& cache = Cache();
  if (auto it = cache.find(name); it != cache.end()) return it->second;
  return Load(name);
}

engine::Shader::Ptr ShaderCache::Load(std::string_view name) {
  engine::Shader::Ptr shader = engine::Shader::Find(name);
  Cache().insert_or_assign(std::string(name), shader);
  return shader;
}

bool ShaderCache::Contains(std::string_view name) { return Cache().contains(name); }
