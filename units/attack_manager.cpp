#include "units/attack_manager.h"

#include "engine/objects/context.h"

namespace {

struct AttackState {
  bool displayDamageEnemies = true;
  bool isAttackSkill = false;
  bool isPVP = false;
  bool isAttackButton = false;
};

AttackState& State() { return engine::Context::Current().Slot<AttackState>(); }

}  // namespace

bool AttackManager::DisplayDamageEnemies() { return State().displayDamageEnemies; }
void AttackManager::SetDisplayDamageEnemies(bool value) { State().displayDamageEnemies = value; }

bool AttackManager::IsAttackSkill() { return State().isAttackSkill; }
void AttackManager::SetIsAttackSkill(bool value) { State().isAttackSkill = value; }
bool AttackManager::IsPVP() { return State().isPVP; }
void AttackManager::SetIsPVP(bool value) { State().isPVP = value; }
bool AttackManager::IsAttackButton() { return State().isAttackButton; }
void AttackManager::SetAttackButton(bool value) { State().isAttackButton = value; }

void AttackManager::RestoreAttackSettings() { State().isAttackSkill = false; }

// ---- attack (being built) ----
bool AttackManager::ProcessAttack(std::uint32_t, bool, glm::vec3) { return false; }
bool AttackManager::UpdateAutoTarget(std::uint16_t) { return false; }
