#include "engine/presentation/camera.h"

namespace engine {

std::shared_ptr<Texture2D> Camera::RenderToTexture(int width, int height, int depthBits, TextureFormat format) {
  auto texture = std::make_shared<Texture2D>(width, height, format);
  texture->Fill(_backgroundColor);
  ++_renderCount;
  _lastRender = RenderRecord{width, height, depthBits, _cullingMask};
  return texture;
}

}  // namespace engine
