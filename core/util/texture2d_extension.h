#pragma once
// Texture conveniences.

#include <span>
#include <utility>

#include "engine/presentation/color.h"
#include "engine/assets/texture.h"

class Texture2D_Extension {
 public:
  // True when any colour's alpha is below 1.
  static bool HasAlpha(std::span<const engine::Color> colors);
  static bool HasAlpha(const engine::Texture2D& texture);
  // Returns the texture unchanged: textures are not resized on the device.
  static engine::Texture2D& Resize(engine::Texture2D& texture, int size, engine::TextureFormat format);
  // The size that fits `size` by an integer divisor: when `size` is below the
  // width or the height, both must be multiples of it (else the engine log
  // gets "Invalid texture size" and the input comes back) and both are
  // divided by max(width, height) / size. Otherwise the input. A size of 0
  // or less is invalid too.
  static std::pair<int, int> GetNewSize(int width, int height, int size);
};
