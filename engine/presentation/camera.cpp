#include "engine/presentation/camera.h"

#include "engine/objects/game_object.h"

namespace engine {

Camera* Camera::Main() {
  for (GameObject* go : GameObject::FindGameObjectsWithTag(MAIN_CAMERA_TAG)) {
    for (Camera* camera : go->GetComponents<Camera>()) {
      if (camera->IsActiveAndEnabled()) return camera;
    }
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
