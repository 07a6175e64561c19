#include "core/records/animation_states.h"

#include <string>

std::int32_t NpcAnimation::GetIdle(std::int32_t id) {
  std::lock_guard guard(_lock);
  const auto it = _stateHashes.find(id);
  if (it != _stateHashes.end()) return it->second;
  const std::int32_t hash = engine::StateNameHash("Idle0" + std::to_string(id));
  // Ids come from packets; keep the cache small whatever a server sends.
  if (_stateHashes.size() < MAX_CACHED) _stateHashes.emplace(id, hash);
  return hash;
}

std::size_t NpcAnimation::CachedCount() {
  std::lock_guard guard(_lock);
  return _stateHashes.size();
}
