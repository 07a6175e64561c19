#pragma once
// CameraManager: the one place that knows the world's camera. The world
// scene's main camera registers itself; input, plates and the siege ask it
// for the camera, its transform and rays through screen points.
//
// Static call shapes over per-context state; main thread only.

#include <glm/glm.hpp>
#include <optional>

#include "engine/physics/collider.h"

namespace engine {
class Camera;
class Transform;
}  // namespace engine

class CameraManager {
 public:
  // The registered camera, or null (also once its object is gone).
  static engine::Camera* Camera();
  static void SetCamera(engine::Camera* camera);
  // Clears the registration only when it is this camera.
  static void RemoveCamera(engine::Camera* camera);

  static engine::Transform* CameraTransform();
  // The zero vector without a camera.
  static glm::vec3 CameraForward();

  // The ray through the mouse pointer.
  static std::optional<engine::Ray> ScreenToWorld();
  // The ray through a screen point (pixels from the bottom left); none off
  // the screen (the edges count as on it), for non-finite points and
  // without a camera.
  static std::optional<engine::Ray> ScreenToWorld(float x, float y);
};
