#include "engine/presentation/camera.h"

#include <algorithm>
#include <vector>

#include "engine/objects/context.h"
#include "engine/objects/game_object.h"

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
  cameras.erase(std::remove_if(cameras.begin(), cameras.end(),
                               [this](const Ref<Camera>& camera) { return !camera || camera.Get() == this; }),
                cameras.end());
}

Camera* Camera::Main() {
  for (const Ref<Camera>& ref : CamerasOn().cameras) {
    Camera* camera = ref.Get();
    if (camera && camera->IsActiveAndEnabled() && camera->GetGameObject()->CompareTag(MAIN_CAMERA_TAG)) return camera;
  }
  return nullptr;
}

std::shared_ptr<Texture2D> Camera::RenderToTexture(int width, int height, int depthBits, TextureFormat format) {
  auto texture = std::make_shared<Texture2D>(width, height, format);
  texture->Fill(_backgroundColor);
  ++_renderCount;
  _lastRender = RenderRecord{width, height, depthBits, _cullingMask};
  return texture;
}

}  // namespace engine
