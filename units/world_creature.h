#pragma once
// WorldCreature: the unit class of monsters and non-player characters,
// made from the built-in template "Monster" by the viewport registry.
//
// It carries the creature id and the summoned flag that the target rules
// read. Missing: the creature record of packet 26, the creature's own
// packets, talking and the removal of the dead. Main thread only.

#include <cstdint>

#include "units/world_unit.h"

class WorldCreature : public WorldUnit {
 public:
  static void Describe(engine::TypeBuilder<WorldCreature>& type) { WorldUnit::Describe(type); }

  // WorldUnit::Init, then: a creature of kind Creature with id 0, not
  // summoned. The record sets the real kind (Creature or NPC).
  void Init() override;

  std::uint16_t CreatureId = 0;
  // Another unit's summon; never chosen as the automatic target.
  bool IsSummoned = false;
};
