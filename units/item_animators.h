#pragma once
// Small animator helpers of item and effect models.
//
// AnimatorSpeed sets its animator's speed once, when the component is made.
// AnimatorCallback plays its animator's "Anim" state when resumed (the
// particle callbacks call it when they are enabled); without an animator
// set in the template it takes the one on its object or below it.

#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/objects/ref.h"
#include "engine/presentation/animator.h"

class AnimatorSpeed : public engine::Component {
 public:
  static constexpr float DEFAULT_SPEED = 0.25f;
  static void Describe(engine::TypeBuilder<AnimatorSpeed>& type);

  engine::Ref<engine::Animator> Animator;
  float Speed = DEFAULT_SPEED;

 protected:
  void Awake() override;
};

class AnimatorCallback : public engine::Component {
 public:
  static constexpr const char* STATE = "Anim";
  static void Describe(engine::TypeBuilder<AnimatorCallback>& type);

  void OnResume();

  engine::Ref<engine::Animator> Animator;

 protected:
  void Awake() override;
};
