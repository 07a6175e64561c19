/*
 * Applies animator settings at two moments: a speed once in Awake, and a state on each OnResume
 * call.
 */
#include "units/item_animators.h"

#include "engine/objects/game_object.h"

void AnimatorSpeed::Describe(engine::TypeBuilder<AnimatorSpeed>& type) {
  type.Field("Animator", &AnimatorSpeed::Animator).Field("Speed", &AnimatorSpeed::Speed);
}

void AnimatorSpeed::Awake() {
  if (engine::Animator* animator = Animator.Get()) animator->SetSpeed(Speed);
}

void AnimatorCallback::Describe(engine::TypeBuilder<AnimatorCallback>& type) {
  type.Field("Animator", &AnimatorCallback::Animator);
}

void AnimatorCallback::Awake() {
  // An animator set in the template wins; otherwise the object itself is searched before its
  // children. If none is found the reference stays null and OnResume does nothing.
  if (Animator.Get()) return;
  engine::Animator* found = GetGameObject()->GetComponent<engine::Animator>();
  if (!found) found = GetGameObject()->GetComponentInChildren<engine::Animator>(true);
  Animator = engine::Ref<engine::Animator>(found);
}

void AnimatorCallback::OnResume() {
  if (engine::Animator* animator = Animator.Get()) animator->Play(STATE);
}
