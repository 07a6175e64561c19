/*
 * Checks colours and textures for transparency and works out reduced texture sizes.
 */
#include "core/util/texture2d_extension.h"

#include <algorithm>

#include "core/config/platform_access.h"
#include "engine/platform/application.h"

bool Texture2D_Extension::HasAlpha(std::span<const engine::Color> colors) {
  return std::any_of(colors.begin(), colors.end(), [](const engine::Color& c) { return c.a < 1.0f; });
}

bool Texture2D_Extension::HasAlpha(const engine::Texture2D& texture) {
  if (texture.Format() != engine::TextureFormat::RGBA32) return false;
  const auto data = texture.RawData();
  // RGBA32 stores four bytes per pixel with alpha last, hence the start at 3 and the step of 4.
  for (std::size_t i = 3; i < data.size(); i += 4) {
    if (data[i] < 255) return true;
  }
  return false;
}

engine::Texture2D& Texture2D_Extension::Resize(engine::Texture2D& texture, int size, engine::TextureFormat format) {
  return texture;
}

std::pair<int, int> Texture2D_Extension::GetNewSize(int width, int height, int size) {
  if (size <= 0 || size < width || size < height) {
    // Testing for a non-positive size first keeps the modulo from dividing by zero.
    if (size <= 0 || width % size != 0 || height % size != 0) {
      if (engine::Application* app = PlatformAccess::GetApplication()) app->DebugLog("Invalid texture size");
      return {width, height};
    }
    // For 1024 by 512 and size 256 the divisor is 4, giving 256 by 128.
    const int divisor = std::max(width, height) / size;
    return {width / divisor, height / divisor};
  }
  return {width, height};
}
