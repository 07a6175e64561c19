#pragma once
// AutoAttackProc: the automatic follow of the own character toward a unit
// to attack, a ground item to pick up or a non-player character to talk
// to. One follow at a time; its state is static (per run), so the follow
// outlives the scene object that carries the component.
//
// Each frame, unless the joystick is held, the own character walks toward
// what it follows (a new path whenever the target has moved, at most every
// 0.25 s) and acts on arrival: the attack step for a unit, the pickup for
// an item, the talk for a non-player character.

#include <cstdint>

#include <glm/vec3.hpp>

#include "engine/objects/component.h"
#include "engine/objects/ref.h"

class AutoAttackProc : public engine::Component {
 public:
  static constexpr std::uint32_t NO_INDEX = 0xFFFFFFFFu;
  // Distance at which a ground item is picked up.
  static constexpr float ITEM_DISTANCE = 1.0f;

  // Ends any follow: no target, every index none, position zero, distance 0.
  static void ResetData();
  // Each does nothing without a transform; otherwise resets, then follows.
  static void BeingFollowTarget(std::uint32_t index, engine::Transform* target, float distance, bool skill);
  static void BeingFollowItem(std::uint32_t index, engine::Transform* target);
  static void BeingFollowNPC(std::uint32_t index, engine::Transform* target, float distance);

  static bool IsFollowingTarget();
  static engine::Transform* Target();
  static std::uint32_t FollowingTargetId();
  static std::uint32_t FollowingItemIndex();
  static std::uint32_t FollowingNPCIndex();
  static glm::vec3 FollowingTargetPosition();
  static float Distance();

  // One frame of the follow.
  static void FollowTarget();

 protected:
  // The state is reset when the component is created.
  void Awake() override { ResetData(); }
  void Update() override;
};
