/*
 * Keeps one camera reference per engine context and derives the transform, forward vector and
 * screen rays from it. The queries go through Camera(), so a missing or destroyed camera becomes
 * null, a zero vector or no ray. Callers have to handle those results.
 */
#include "world/camera_manager.h"

#include <cmath>

#include "core/util/my_util.h"
#include "engine/objects/context.h"
#include "engine/objects/game_object.h"
#include "engine/objects/ref.h"
#include "engine/objects/transform.h"
#include "engine/presentation/camera.h"

namespace {

struct CameraState {
  engine::Ref<engine::Camera> camera;
};

CameraState& State() { return engine::Context::Current().Slot<CameraState>(); }

}  // namespace

engine::Camera* CameraManager::Camera() { return State().camera.Get(); }

void CameraManager::SetCamera(engine::Camera* camera) { State().camera = engine::Ref<engine::Camera>(camera); }

void CameraManager::RemoveCamera(engine::Camera* camera) {
  CameraState& state = State();
  // A camera that leaves after its successor has registered must not clear the successor.
  if (state.camera.Get() == camera) state.camera = engine::Ref<engine::Camera>();
}

engine::Transform* CameraManager::CameraTransform() {
  engine::Camera* camera = Camera();
  return camera ? camera->GetTransform() : nullptr;
}

glm::vec3 CameraManager::CameraForward() {
  engine::Transform* transform = CameraTransform();
  return transform ? transform->Forward() : glm::vec3(0.0f);
}

std::optional<engine::Ray> CameraManager::ScreenToWorld() {
  const glm::vec2 mouse = MyUtil::GetMousePosition();
  return ScreenToWorld(mouse.x, mouse.y);
}

std::optional<engine::Ray> CameraManager::ScreenToWorld(float x, float y) {
  engine::Camera* camera = Camera();
  // NaN makes every range comparison below false, so without this check it would pass as on
  // screen.
  if (!camera || !std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  const float width = static_cast<float>(camera->PixelWidth());
  const float height = static_cast<float>(camera->PixelHeight());
  // At width 1920, x = 1920 still gives a ray and 1920.5 gives none.
  if (x < 0.0f || x > width || y < 0.0f || y > height) return std::nullopt;
  return camera->ScreenPointToRay({x, y});
}
