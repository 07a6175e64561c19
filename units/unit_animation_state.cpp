/*
 * Chooses and starts the animations of one unit. Update picks the next record, PlayAnimation
 * applies its offset, weapon and mount effects, and PlayLastAnimation stores it as current and
 * starts it on the body, equipment, mount and followers. Until an animator with a controller is
 * there, _currentAnimation stays null and Update asks for idle again.
 */
#include "units/unit_animation_state.h"

#include <utility>

#include "core/util/engine_extensions.h"
#include "engine/presentation/animator.h"
#include "engine/time/time.h"
#include "units/world_unit.h"

void UnitAnimationState::PlayIdle() {
  WorldUnit& unit = _unit;
  unit._bodyPosition = unit._initialBodyPosition;
  if (!unit.IsLive || unit._stun) return;
  PlayAnimation(_idleAnimation);
  // Set after the call, because PlayAnimation clears the flag.
  _isIdle = true;
  unit.UpdateWeaponsOut(false);
  unit.DisplayMount();
}

void UnitAnimationState::PlayAnimation(std::shared_ptr<const AnimationData> record) {
  WorldUnit& unit = _unit;
  if (!record) return;
  // Stun blocks living units only, so a dead unit can still play a record.
  if (unit.IsLive && unit._stun) return;
  _isIdle = false;
  unit._bodyPosition = record->Offset;
  unit.UpdatePositionByMount();
  PlayLastAnimation(record);
  unit.UpdateWeaponsOut(false);
  unit.DisplayMount();
  // (A record's sound is not played: the audio manager has no clip playback.)
  if (record->HideMainWeapon()) unit.DisplayAttachment(AttachmentType::Equipment, EquipmentType::WEAPON_01, false);
}

void UnitAnimationState::PlayLastAnimation(std::shared_ptr<const AnimationData> record) {
  engine::Animator* animator = _unit.GetAnimator();
  if (!record || !animator || !animator->HasController()) return;
  if (_previousAnimation && _previousAnimation->HideMainWeapon()) {
    _unit.DisplayAttachment(AttachmentType::Equipment, EquipmentType::WEAPON_01, true);
  }
  _previousAnimation = _currentAnimation;
  _currentAnimation = record;
  // The first record played counts as its own predecessor, so Previous is not null from then on.
  if (!_previousAnimation) _previousAnimation = record;
  _currentAnimationTime = engine::Time::GameTime();
  if (record->EquipmentAnimationData) {
    for (const auto& [key, sub] : *record->EquipmentAnimationData) {
      if (key == AnimationData::MOUNT_SLOT) {
        _unit.PlayMount(sub.get());
      } else {
        PlayEquipmentAnimation(key, sub.get());
      }
    }
  }
  EngineExtensions::PlayAnimationData(animator, record.get());
  for (const auto& [slot, follower] : _followers) {
    if (engine::Animator* other = follower.Get()) EngineExtensions::PlayAnimationData(other, record.get());
  }
}

void UnitAnimationState::PlayEquipmentAnimation(int slot, const AnimationData* record) {
  if (!record) return;
  if (::Equipment* equipment = _unit.GetEquipment(slot)) equipment->PlayAnimation(record);
}

bool UnitAnimationState::IsPlayingAnimation(const AnimationData* record) const {
  const engine::Animator* animator = _unit.GetAnimator();
  if (!record || !animator) return false;
  return EngineExtensions::IsCurrentAnimation(animator, record->AnimationHash);
}

bool UnitAnimationState::IsCurrentAnimationFinished() const {
  if (!_currentAnimation) return false;
  const engine::Animator* animator = _unit.GetAnimator();
  if (EngineExtensions::IsAnimationFinished(animator, _currentAnimation->AnimationHash)) return true;
  // A state the model's animator lacks never plays, so it must not hold the
  // unit (it could never walk or act again).
  if (animator && !animator->HasState(0, _currentAnimation->AnimationHash)) return true;
  // A timed record also ends by the clock: with Time 1.5, started at game time 10, it is finished
  // from 11.5 on.
  return _currentAnimation->IsTime() &&
         engine::Time::GameTime() - _currentAnimationTime >= static_cast<double>(_currentAnimation->Time);
}

void UnitAnimationState::Update() {
  if (!_unit._stun) {
    if (!_currentAnimation) {
      PlayIdle();
    } else if (_currentAnimation->IsLoop()) {
      // While the unit moves, a looping record runs on; standing brings idle once, as _isIdle then
      // stops a restart on every frame.
      if (!_isIdle && !_unit.IsMove) PlayIdle();
    } else if (IsCurrentAnimationFinished()) {
      if (_currentAnimation->ChainedAnimationData) {
        // The parameter is taken by value, which keeps the chained record alive while
        // _currentAnimation is replaced.
        PlayAnimation(_currentAnimation->ChainedAnimationData);
      } else {
        PlayIdle();
      }
    }
  }
  // Runs during a stun as well; only the choice of animation is suspended.
  _unit.UpdatePositionByMount();
}

void UnitAnimationState::AddFollower(int slot, engine::Animator* animator) {
  if (!animator) return;
  _followers[slot] = engine::Ref<engine::Animator>(animator);
  if (engine::Animator* body = _unit.GetAnimator(); body && _currentAnimation) {
    // A body that is 0.4 of the way through its state on layer 0 makes the new follower start at
    // 0.4 too.
    const float time = body->GetCurrentAnimatorStateInfo(0).normalizedTime;
    EngineExtensions::PlayAnimationData(animator, _currentAnimation.get(), time);
  }
}
