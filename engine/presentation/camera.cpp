/*
 * Keeps a list of enabled cameras in the current context for finding the main one, and converts
 * between world space and screen pixels. World points go through the view matrix, the projection
 * and the divide by w; ScreenPointToRay goes back without inverting a matrix, straight from the
 * field of view or orthographic size. The screen size is asked of the application on each call, so
 * results follow a change of it.
 */
#include "engine/presentation/camera.h"

#include <algorithm>
#include <cmath>
#include <glm/gtc/matrix_transform.hpp>
#include <vector>

#include "engine/base/math.h"
#include "engine/objects/context.h"
#include "engine/objects/game_object.h"
#include "engine/objects/transform.h"
#include "engine/platform/application.h"

namespace engine {

namespace {

// The enabled cameras in the order they were enabled: the main camera is
// asked for every frame by everything that faces it, so it is not searched
// among all objects.
struct EnabledCameras {
  std::vector<Ref<Camera>> cameras;
};

EnabledCameras& CamerasOn() { return Context::Current().Slot<EnabledCameras>(); }

}  // namespace

void Camera::OnEnable() { CamerasOn().cameras.emplace_back(this); }

void Camera::OnDisable() {
  auto& cameras = CamerasOn().cameras;
  // Also drops references that no longer resolve, so the list does not gather dead entries.
  cameras.erase(std::remove_if(cameras.begin(), cameras.end(),
                               [this](const Ref<Camera>& camera) { return !camera || camera.Get() == this; }),
                cameras.end());
}

Camera* Camera::Main() {
  for (const Ref<Camera>& ref : CamerasOn().cameras) {
    Camera* camera = ref.Get();
    // The tag is compared on each call, so retagging an object takes effect without enabling its
    // camera again.
    if (camera && camera->IsActiveAndEnabled() && camera->GetGameObject()->CompareTag(MAIN_CAMERA_TAG)) return camera;
  }
  return nullptr;
}

int Camera::PixelWidth() const { return Context::Current().App().ScreenWidth(); }
int Camera::PixelHeight() const { return Context::Current().App().ScreenHeight(); }
float Camera::Aspect() const { return static_cast<float>(PixelWidth()) / static_cast<float>(PixelHeight()); }

glm::mat4 Camera::ProjectionMatrix() const {
  if (_orthographic) {
    const float halfHeight = _orthographicSize;
    // The height is fixed and the width follows the screen: size 5 at aspect 1.5 shows 15 by 10
    // units.
    const float halfWidth = halfHeight * Aspect();
    return glm::ortho(-halfWidth, halfWidth, -halfHeight, halfHeight, _near, _far);
  }
  return glm::perspective(glm::radians(_fieldOfView), Aspect(), _near, _far);
}

glm::mat4 Camera::WorldToCameraMatrix() const {
  const Transform* transform = GetTransform();
  // The conjugate of a unit quaternion is its inverse. Moving the camera to the origin comes
  // first, then undoing its rotation; the object's scale plays no part.
  const glm::mat4 rotation = glm::mat4_cast(glm::conjugate(transform->Rotation()));
  const glm::mat4 toLocal = rotation * glm::translate(glm::mat4(1.0f), -transform->Position());
  // View space looks along -z; the camera's forward is +z.
  return glm::scale(glm::mat4(1.0f), glm::vec3(1.0f, 1.0f, -1.0f)) * toLocal;
}

Ray Camera::ScreenPointToRay(glm::vec2 point) const {
  const Transform* transform = GetTransform();
  const glm::quat rotation = transform->Rotation();
  // Maps 0..width to -1..1: x = 480 on a screen 1920 wide gives -0.5.
  const float ndcX = 2.0f * point.x / static_cast<float>(PixelWidth()) - 1.0f;
  const float ndcY = 2.0f * point.y / static_cast<float>(PixelHeight()) - 1.0f;
  Ray ray;
  if (_orthographic) {
    const glm::vec3 offset{ndcX * _orthographicSize * Aspect(), ndcY * _orthographicSize, _near};
    ray.origin = transform->Position() + rotation * offset;
    ray.direction = glm::normalize(rotation * VECTOR_FORWARD);
    return ray;
  }
  const float tanHalf = std::tan(glm::radians(_fieldOfView) * 0.5f);
  const glm::vec3 local{ndcX * tanHalf * Aspect(), ndcY * tanHalf, 1.0f};
  // local has z = 1, so scaling it by _near puts the origin on the near plane itself; the
  // normalised direction would put it on a sphere around the camera.
  ray.origin = transform->Position() + rotation * (local * _near);
  ray.direction = glm::normalize(rotation * local);
  return ray;
}

std::optional<glm::vec3> Camera::WorldToScreenPoint(glm::vec3 world) const {
  const glm::vec4 view = WorldToCameraMatrix() * glm::vec4(world, 1.0f);
  const float depth = -view.z;
  // Written as a negated test so that a NaN depth is turned away too.
  if (!(depth > 0.0f)) return std::nullopt;
  const glm::vec4 clip = ProjectionMatrix() * view;
  if (!(std::abs(clip.w) > 0.0f)) return std::nullopt;
  const glm::vec3 ndc = glm::vec3(clip) / clip.w;
  const glm::vec3 screen{(ndc.x + 1.0f) * 0.5f * static_cast<float>(PixelWidth()),
                         (ndc.y + 1.0f) * 0.5f * static_cast<float>(PixelHeight()), depth};
  if (!std::isfinite(screen.x) || !std::isfinite(screen.y)) return std::nullopt;
  return screen;
}

std::shared_ptr<Texture2D> Camera::RenderToTexture(int width, int height, int depthBits, TextureFormat format) {
  // Made first, so a size that is refused leaves the count and the last record as they were.
  auto texture = std::make_shared<Texture2D>(width, height, format);
  texture->Fill(_backgroundColor);
  ++_renderCount;
  _lastRender = RenderRecord{width, height, depthBits, _cullingMask};
  return texture;
}

}  // namespace engine
