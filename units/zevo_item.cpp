/*
 * Moves a pet after its owner from a routine that starts on enable and runs FollowStep at each end
 * of frame. A step ends the routine, waits, or moves and turns the pet, depending on the owner,
 * the data and the current animation. PlayAnimation is the one writer of _currentAnimation, whose
 * hash tells FollowStep idle, move and attack apart. SetPlayer must come before the first step
 * after enabling, since a step without an owner ends the routine, and disabling clears the owner.
 */
#include "units/zevo_item.h"

#include <cmath>

#include "content/owner_load.h"
#include "core/packets/in_packet.h"
#include "core/util/engine_extensions.h"
#include "engine/objects/transform.h"
#include "engine/time/time.h"
#include "units/world_player.h"
#include "world/world_manager.h"

// Members initialise in declaration order, which is the order the packet is read in, so reordering
// the fields would misread it.
ZevoData::ZevoData(InPacket& packet)
    : Equipment(std::make_shared<const EquipmentData>(packet)),
      IdleAnimationData(std::make_shared<const AnimationData>(packet.GetAnimationData())),
      MoveAnimationData(std::make_shared<const AnimationData>(packet.GetAnimationData())) {}

void ZevoItem::SetPlayer(WorldPlayer* player) {
  _player = engine::Ref<WorldPlayer>(player);
  _isPlayer = player != nullptr;
}

WorldPlayer* ZevoItem::Player() const { return _player.Get(); }

// A refused call leaves _currentAnimation alone, so while none is set FollowStep retries idle each
// frame.
void ZevoItem::PlayAnimation(std::shared_ptr<const AnimationData> record) {
  engine::Animator* animator = Animator.Get();
  if (!record || !animator || !animator->HasController()) return;
  _currentAnimation = std::move(record);
  EngineExtensions::PlayAnimationData(animator, _currentAnimation.get());
}

bool ZevoItem::IsAnimationFinished() const {
  const engine::Animator* animator = Animator.Get();
  if (!animator || !animator->HasController() || !_currentAnimation) return false;
  const engine::AnimatorStateInfo info = animator->GetCurrentAnimatorStateInfo(0);
  // The hash test keeps a state left over from before the switch from counting as this record's
  // end.
  return info.shortNameHash == _currentAnimation->AnimationHash && info.normalizedTime >= 1.0f && !info.loop;
}

void ZevoItem::Attack(ObjectBase& target, std::shared_ptr<const AnimationData> record) {
  const glm::vec3 at = target.GetTransform()->Position();
  engine::Transform* self = GetTransform();
  const glm::vec3 from = self->Position();
  // Yaw 0 faces +z, so an offset of (1, 0) gives 90 degrees. Without a ground offset the old
  // rotation stays.
  if (std::fabs(at.x - from.x) + std::fabs(at.z - from.z) > 0.0f) {
    const float yaw = glm::degrees(std::atan2(at.x - from.x, at.z - from.z));
    self->SetEulerAngles({0.0f, yaw, 0.0f});
  }
  PlayAnimation(std::move(record));
}

void ZevoItem::OnEnable() {
  if (_data) PlayAnimation(_data->IdleAnimationData);
  StartRoutine([this]() { return FollowC(); });
}

void ZevoItem::OnDisable() {
  StopAllRoutines();
  _player = {};
  _isPlayer = false;
}

engine::Routine ZevoItem::FollowC() {
  while (true) {
    co_await engine::EndOfFrame();
    if (!FollowStep()) co_return;
  }
}

bool ZevoItem::FollowStep() {
  WorldPlayer* owner = _player.Get();
  if (!owner) {
    // An owner that went away takes its pet with it.
    if (_isPlayer) {
      // The flag tells a lost owner from one never set; clearing it first hands the pet back once.
      _isPlayer = false;
      GiveBackToPool(GetGameObject());
    }
    return false;
  }
  if (!_data) return true;
  if (!_currentAnimation) PlayAnimation(_data->IdleAnimationData);
  const std::int32_t current = _currentAnimation ? _currentAnimation->AnimationHash : 0;
  const auto is = [current](const std::shared_ptr<const AnimationData>& record) {
    return record && record->AnimationHash == current;
  };
  // Only an attack that is still playing holds the pet where it is.
  if (_currentAnimation && !is(_data->IdleAnimationData) && !is(_data->MoveAnimationData) && !IsAnimationFinished()) {
    return true;
  }

  engine::Transform* self = GetTransform();
  const glm::vec3 target = owner->GetTransform()->Position();
  const glm::vec3 position = self->Position();
  const float distance = WorldData::Distance2(position, target);
  std::shared_ptr<const AnimationData> wanted = _data->IdleAnimationData;
  if (distance >= MAX_DISTANCE) {
    const glm::vec3 rest = target - position;
    const float length = glm::length(rest);
    // A gap of 4 and a frame of 0.02 s give a step of 0.08. A step as long as the 3D line lands on
    // the owner instead of overshooting.
    const float step = distance * static_cast<float>(engine::Time::DeltaTime());
    self->SetPosition(step >= length ? target : position + rest * (step / length));
    wanted = _data->MoveAnimationData;
  }
  // Equal hashes are skipped so the animation does not restart every frame; after a finished
  // attack they differ and idle or move takes over.
  if (wanted && wanted->AnimationHash != current) PlayAnimation(wanted);
  const glm::vec3 now = self->Position();
  if (std::fabs(target.x - now.x) + std::fabs(target.z - now.z) > 0.0f) {
    self->SetEulerAngles({0.0f, glm::degrees(std::atan2(target.x - now.x, target.z - now.z)), 0.0f});
  }
  return true;
}
