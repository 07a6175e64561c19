#pragma once
// UnitAnimationState: the part of a WorldUnit that keeps its animation
// records (current, previous, idle, walk) and plays them on the unit's
// animator: idle when nothing else plays, a non-looping record followed by
// its chained record or idle once it has finished, a looping one back to
// idle once the unit stands. Skinned items that carry their own animator
// follow the body's record. Main thread only.

#include <map>
#include <memory>

#include "core/records/animation_data.h"
#include "engine/objects/ref.h"
#include "engine/presentation/animator.h"

class WorldUnit;

class UnitAnimationState {
 public:
  explicit UnitAnimationState(WorldUnit& unit) : _unit(unit) {}
  UnitAnimationState(const UnitAnimationState&) = delete;
  UnitAnimationState& operator=(const UnitAnimationState&) = delete;

  void PlayIdle();
  void PlayAnimation(std::shared_ptr<const AnimationData> record);
  void PlayLastAnimation(std::shared_ptr<const AnimationData> record);
  void PlayEquipmentAnimation(int slot, const AnimationData* record);
  bool IsPlayingAnimation(const AnimationData* record) const;
  bool IsCurrentAnimationFinished() const;
  // The per-frame step of a unit on the player skeleton.
  void Update();

  void SetIdle(std::shared_ptr<const AnimationData> record) { _idleAnimation = std::move(record); }
  void SetWalk(std::shared_ptr<const AnimationData> record) { _walkAnimation = std::move(record); }
  const std::shared_ptr<const AnimationData>& Idle() const noexcept { return _idleAnimation; }
  const std::shared_ptr<const AnimationData>& Walk() const noexcept { return _walkAnimation; }
  const std::shared_ptr<const AnimationData>& Current() const noexcept { return _currentAnimation; }
  const std::shared_ptr<const AnimationData>& Previous() const noexcept { return _previousAnimation; }
  bool IsIdle() const noexcept { return _isIdle; }

  // The item model of `slot` plays along with the body from now on, from
  // the body's place in the current record.
  void AddFollower(int slot, engine::Animator* animator);
  void RemoveFollower(int slot) { _followers.erase(slot); }
  void ClearFollowers() { _followers.clear(); }

 private:
  WorldUnit& _unit;
  std::shared_ptr<const AnimationData> _currentAnimation;
  std::shared_ptr<const AnimationData> _previousAnimation;
  std::shared_ptr<const AnimationData> _idleAnimation;
  std::shared_ptr<const AnimationData> _walkAnimation;
  double _currentAnimationTime = 0.0;
  bool _isIdle = false;
  std::map<int, engine::Ref<engine::Animator>> _followers;
};
