#pragma once
// The world camera's rig: the camera that registers itself with
// CameraManager and takes the map's background colour (MainCamera), the rig
// that follows the own unit (CameraFollow), and objects that turn to the
// camera (LookAtCamera). Main thread only.

#include <glm/glm.hpp>

#include "engine/base/event.h"
#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/objects/ref.h"

namespace engine {
class Camera;
struct Color;
}  // namespace engine

// Registers its camera (the `_camera` field, else its object's) with
// CameraManager for as long as it lives, and gives it the background colour
// the world manager announces.
class MainCamera : public engine::Component {
 public:
  explicit MainCamera(engine::Camera* camera = nullptr);
  engine::Camera* Camera() const { return _camera.Get(); }

  static void Describe(engine::TypeBuilder<MainCamera>& type);

 protected:
  void Awake() override;
  void OnDestroy() override;

 private:
  engine::Ref<engine::Camera> _camera;
  engine::Subscription _background;
};

// Places its object (the rig, the camera's parent) at the own unit's
// position plus OFFSET, turned by ANGLES, exactly, every frame after the
// frame's updates, so a unit that jumped in this frame is seen there in
// this frame. Without an own unit the rig stays where it is.
class CameraFollow : public engine::Component {
 public:
  static constexpr glm::vec3 OFFSET{10.0f, 14.0f, -10.0f};
  static constexpr glm::vec3 ANGLES{45.0f, -45.0f, 0.0f};

  static void Describe(engine::TypeBuilder<CameraFollow>&) {}

 protected:
  void LateUpdate() override;
};

// Turns its object's forward axis to the registered camera's position
// every frame after the frame's updates.
class LookAtCamera : public engine::Component {
 public:
  static void Describe(engine::TypeBuilder<LookAtCamera>&) {}

 protected:
  void LateUpdate() override;
};
