#include "units/ui_camera_look.h"

#include <glm/glm.hpp>

#include "engine/base/math.h"
#include "engine/objects/transform.h"
#include "engine/presentation/camera.h"

void UICameraLook::LateUpdate() {
  const engine::Camera* camera = engine::Camera::Main();
  if (!camera) return;
  const engine::Transform* view = camera->GetTransform();
  const glm::vec3 forward = view->Forward();
  if (glm::dot(forward, forward) < 1e-12f) return;
  // The camera's own up keeps the plate upright when the camera looks straight down.
  GetTransform()->SetRotation(engine::LookRotation(forward, view->Up()));
}
