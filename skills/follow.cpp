#include "skills/follow.h"

#include "core/scenes/pool_manager.h"
#include "engine/objects/game_object.h"

void Follow::Describe(engine::TypeBuilder<Follow>& type) {
  type.Field("ToFollow", &Follow::ToFollow).Field("AutoSet", &Follow::AutoSet).Field("Rotate", &Follow::Rotate);
}

void Follow::SetFollowing(engine::Transform* target) {
  _following = true;
  ToFollow = engine::Ref<engine::Transform>(target);
  if (_routine.IsRunning()) StopRoutine(_routine);
  _routine = {};
  // A routine needs a live component; an inactive one starts following when
  // it is enabled (with AutoSet) or set again by the loader.
  if (!IsActiveAndEnabled()) return;
  _routine = StartRoutine([this]() { return UpdatePosition(); });
}

bool Follow::Step() {
  engine::Transform* target = ToFollow.Get();
  if (!_following || !target || !target->GetGameObject()->ActiveInHierarchy()) {
    PoolManager::Despawn(GetGameObject(), 0.0f);
    return false;
  }
  engine::Transform* self = GetTransform();
  if (Rotate) {
    self->SetPositionAndRotation(target->Position(), target->Rotation());
  } else {
    self->SetPosition(target->Position());
  }
  return true;
}

engine::Routine Follow::UpdatePosition() {
  while (Step()) co_await engine::NextFrame();
}

void Follow::OnEnable() {
  if (AutoSet) SetFollowing(ToFollow.Get());
}

void Follow::OnDisable() {
  // The engine stops the routines of a disabled component itself.
  _routine = {};
  if (!AutoSet) {
    ToFollow.Reset();
    _following = false;
  }
}
