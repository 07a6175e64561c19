#pragma once
// Map numbers the rules of other folders compare WorldManager::World with.

#include <cstdint>

struct WorldLocation {
  static constexpr std::uint16_t DirizOzezed = 11;
  static constexpr std::uint16_t ZivedEvuzur = 18;
  static constexpr std::uint16_t VedereRuvud = 30;
};
