#pragma once
// The kind of a server-driven world object, one byte on the wire.

#include <cstdint>

enum class WorldObjectType : std::uint8_t {
  None = 0,
  Player = 1,
  Creature = 2,
  NPC = 3,
  Item = 4,
  Object = 5,
  Misc = 6,
};
