/*
 * Walks the own character toward one followed thing and acts when it is near enough. A Begin call
 * stores the transform, the reach and one of three indices; Update then runs FollowTarget, which
 * picks the action by the index that is set. Attacks go through AttackManager::ProcessAttack,
 * which may itself start or end a follow, so the shared state can change in the middle of a frame.
 */
#include "units/auto_attack_proc.h"

#include <glm/glm.hpp>

#include "engine/objects/component_type.h"
#include "engine/objects/context.h"
#include "engine/objects/transform.h"
#include "units/attack_manager.h"
#include "core/events/input_gate.h"
#include "units/loot_manager.h"
#include "units/viewport_manager.h"
#include "units/world_player.h"
#include "world/world_manager.h"

namespace {

struct FollowState {
  bool isFollowingTarget = false;
  engine::Ref<engine::Transform> target;
  std::uint32_t followingTargetId = AutoAttackProc::NO_INDEX;
  std::uint32_t followingItemIndex = AutoAttackProc::NO_INDEX;
  std::uint32_t followingNPCIndex = AutoAttackProc::NO_INDEX;
  // The place the last path was asked for, not the target's current place; zero stands for no path
  // yet.
  glm::vec3 followingTargetPosition{0.0f};
  float distance = 0.0f;
};

FollowState& State() { return engine::Context::Current().Slot<FollowState>(); }

// Resets, then stores what is followed.
FollowState& Begin(engine::Transform* target, float distance) {
  // Clearing first leaves at most one index set, which FollowTarget relies on to choose the
  // action.
  AutoAttackProc::ResetData();
  FollowState& state = State();
  state.target = engine::Ref<engine::Transform>(target);
  state.distance = distance;
  state.isFollowingTarget = true;
  return state;
}

}  // namespace

// Assigns into the existing slot, so references to the state held by a running FollowTarget stay
// valid and see the cleared values.
void AutoAttackProc::ResetData() { State() = FollowState{}; }

void AutoAttackProc::BeingFollowTarget(std::uint32_t index, engine::Transform* target, float distance, bool skill) {
  if (!target) return;
  Begin(target, distance).followingTargetId = index;
  // The flag lives in AttackManager and is not touched by ResetData, so each new attack follow has
  // to set it.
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

void AutoAttackProc::Update() {
  // Using the joystick pauses the follow without ending it; it resumes afterwards if nothing has
  // reset it.
  if (!InputGate::IsUsingJoystick()) FollowTarget();
}

void AutoAttackProc::FollowTarget() {
  FollowState& state = State();
  if (!state.isFollowingTarget) return;
  WorldPlayer* me = ViewportManager::GetPlayerMine();
  engine::Transform* target = state.target.Get();
  // A vanished target or a dead or missing own unit ends the follow for good.
  if (!me || !target || !me->IsLive) {
    ResetData();
    return;
  }
  const glm::vec3 own = me->GetTransform()->Position();
  const glm::vec3 position = target->Position();
  const bool npc = state.followingNPCIndex != NO_INDEX;
  // Units and items use the same measure as the reach check in ProcessAttack, so an arrival here
  // does not fail that check there.
  const float distance = npc ? static_cast<float>(WorldData::DistanceToInt(own, position))
                             : WorldData::DistanceFloor(own, position);

  if (distance <= state.distance) {
    // A request that goes out ends the follow; one refused keeps it for the next frame.
    if (state.followingTargetId != NO_INDEX) {
      AttackManager::ProcessAttack(state.followingTargetId, AttackManager::IsAttackSkill(), position);
    }
    // Pickup and talk wait until the character stands still. The attack above does not, because
    // ProcessAttack stops the unit itself.
    if (me->IsMove) return;
    // The state may have been reset by the attack step.
    FollowState& now = State();
    if (now.followingItemIndex != NO_INDEX) {
      LootManager::Loot(now.followingItemIndex, false);
      ResetData();
    } else if (now.followingNPCIndex != NO_INDEX) {
      ViewportManager::NpcTalk(now.followingNPCIndex);
      ResetData();
    }
    return;
  }

  const glm::vec3 moved = position - state.followingTargetPosition;
  // The limit applies to the squared length, so a shift of about 0.00001 or more counts as a move;
  // a target at rest causes no new path.
  if (glm::dot(moved, moved) >= 1e-10f && me->IsPathFindingEnabled()) {
    state.followingTargetPosition = position;
    if (!me->FindPath(position, glm::vec3(-1.0f), WorldPlayer::SOURCE_FOLLOW)) {
      // After a failed search the stored place goes back to zero, so a target anywhere else counts
      // as moved next frame and the path is tried again.
      State().followingTargetPosition = glm::vec3(0.0f);
    }
  }
}
