#include "units/attack_manager.h"

#include "engine/context.h"

namespace {

struct AttackState {
  bool displayDamageEnemies = true;
};

AttackState& State() { return engine::Context::Current().Slot<AttackState>(); }

}  // namespace

bool AttackManager::DisplayDamageEnemies() { return State().displayDamageEnemies; }
void AttackManager::SetDisplayDamageEnemies(bool value) { State().displayDamageEnemies = value; }
