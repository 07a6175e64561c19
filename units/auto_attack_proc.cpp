#include "units/auto_attack_proc.h"

#include "engine/objects/component_type.h"
#include "engine/objects/context.h"
#include "engine/objects/transform.h"
#include "units/attack_manager.h"

namespace {

struct FollowState {
  bool isFollowingTarget = false;
  engine::Ref<engine::Transform> target;
  std::uint32_t followingTargetId = AutoAttackProc::NO_INDEX;
  std::uint32_t followingItemIndex = AutoAttackProc::NO_INDEX;
  std::uint32_t followingNPCIndex = AutoAttackProc::NO_INDEX;
  glm::vec3 followingTargetPosition{0.0f};
  float distance = 0.0f;
};

FollowState& State() { return engine::Context::Current().Slot<FollowState>(); }

// Resets, then stores what is followed.
FollowState& Begin(engine::Transform* target, float distance) {
  AutoAttackProc::ResetData();
  FollowState& state = State();
  state.target = engine::Ref<engine::Transform>(target);
  state.distance = distance;
  state.isFollowingTarget = true;
  return state;
}

}  // namespace

void AutoAttackProc::ResetData() { State() = FollowState{}; }

void AutoAttackProc::BeingFollowTarget(std::uint32_t index, engine::Transform* target, float distance, bool skill) {
  if (!target) return;
  Begin(target, distance).followingTargetId = index;
  AttackManager::SetIsAttackSkill(skill);
}

void AutoAttackProc::BeingFollowItem(std::uint32_t index, engine::Transform* target) {
  if (!target) return;
  Begin(target, ITEM_DISTANCE).followingItemIndex = index;
}

void AutoAttackProc::BeingFollowNPC(std::uint32_t index, engine::Transform* target, float distance) {
  if (!target) return;
  Begin(target, distance).followingNPCIndex = index;
}

bool AutoAttackProc::IsFollowingTarget() { return State().isFollowingTarget; }
engine::Transform* AutoAttackProc::Target() { return State().target.Get(); }
std::uint32_t AutoAttackProc::FollowingTargetId() { return State().followingTargetId; }
std::uint32_t AutoAttackProc::FollowingItemIndex() { return State().followingItemIndex; }
std::uint32_t AutoAttackProc::FollowingNPCIndex() { return State().followingNPCIndex; }
glm::vec3 AutoAttackProc::FollowingTargetPosition() { return State().followingTargetPosition; }
float AutoAttackProc::Distance() { return State().distance; }
