#pragma once
// Animation state hashes of a few special objects, made with the engine's
// state-name hash.

#include <cstdint>
#include <map>
#include <mutex>

#include "engine/io/hash.h"

// The reaper companion.
class ReaperAnimation {
 public:
  inline static const std::int32_t Attack01 = engine::StateNameHash("Attack01");
  inline static const std::int32_t Attack02 = engine::StateNameHash("Attack02");
  inline static const std::int32_t Attack03 = engine::StateNameHash("Attack03");
  inline static const std::int32_t Attack04 = engine::StateNameHash("Attack04");
  inline static const std::int32_t Idle01 = engine::StateNameHash("Idle01");
  inline static const std::int32_t Walk = engine::StateNameHash("Walk");
  inline static const std::int32_t Appear = engine::StateNameHash("Appear");
  inline static const std::int32_t AppearEnd = engine::StateNameHash("AppearEnd");
  inline static const std::int32_t Disappear = engine::StateNameHash("Disappear");
};

// Gates.
class AIGateAnimation {
 public:
  inline static const std::int32_t Close = engine::StateNameHash("Close");
  inline static const std::int32_t Open = engine::StateNameHash("Open");
};

class NpcAnimation {
 public:
  // The hash of the state "Idle0" followed by `id` in decimal (1 gives
  // Idle01, 12 gives Idle012); computed once per id.
  static std::int32_t GetIdle(std::int32_t id);
  // How many ids have been computed (for tests of the cache).
  static std::size_t CachedCount();
  static constexpr std::size_t MAX_CACHED = 256;

 private:
  inline static std::mutex _lock;
  inline static std::map<std::int32_t, std::int32_t> _stateHashes;
};
