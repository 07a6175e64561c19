#pragma once
// UICameraLook: turns its object to the camera's forward direction once a
// frame, after the per-frame updates, so the object (a name plate, a label
// over loot) faces the screen plane. The camera is the engine's main camera
// (engine::Camera::Main); without one the object keeps its rotation.

#include "engine/objects/component.h"
#include "engine/objects/component_type.h"

class UICameraLook : public engine::Component {
 public:
  static void Describe(engine::TypeBuilder<UICameraLook>&) {}

 protected:
  void LateUpdate() override;
};
