#include "units/world_creature.h"

void WorldCreature::Init() {
  WorldUnit::Init();
  Type = WorldObjectType::Creature;
  CreatureId = 0;
  IsSummoned = false;
}
