/*
 * Stores pixels as tightly packed bytes and converts to and from float colours at the edge of the
 * class. Block writes and fills go through SetPixel and bulk reads through GetPixel, so the
 * channel layout is decided in those two and in the PNG encoder. The constructor fixes size and
 * format, and the byte buffer keeps its length from then on.
 */
#include "engine/assets/texture.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/base/error.h"

namespace engine {

namespace {

std::uint8_t ToByte(float channel) {
  // The negated test is deliberate: comparisons with NaN are false, so NaN ends here and never
  // reaches lround. In-range values round to nearest, so 0.5 becomes 127.5 and then 128.
  if (!(channel > 0.0f)) return 0;  // also NaN
  if (channel >= 1.0f) return 255;
  return static_cast<std::uint8_t>(std::lround(channel * 255.0f));
}

}  // namespace

Texture2D::Texture2D(int width, int height, TextureFormat format) : _width(width), _height(height), _format(format) {
  if (width < 1 || height < 1 || width > MAX_SIZE || height > MAX_SIZE) {
    throw Error(ErrorKind::Argument, "texture size " + std::to_string(width) + "x" + std::to_string(height) +
                                         " is outside 1.." + std::to_string(MAX_SIZE));
  }
  // Reached only after the size check, which bounds the allocation: 16384 x 16384 pixels at 4
  // bytes is 1 GiB.
  _data.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                   static_cast<std::size_t>(BytesPerPixel(format)),
               0);
}

Color Texture2D::GetPixel(int x, int y) const {
  x = std::clamp(x, 0, _width - 1);
  y = std::clamp(y, 0, _height - 1);
  const std::uint8_t* p = _data.data() + Offset(x, y);
  // An RGB24 pixel has no fourth byte; p[3] would be the next pixel's red, or past the end of the
  // buffer for the last pixel.
  const int alpha = _format == TextureFormat::RGBA32 ? p[3] : 255;
  return Color::FromBytes(p[0], p[1], p[2], alpha);
}

void Texture2D::SetPixel(int x, int y, Color color) {
  if (x < 0 || y < 0 || x >= _width || y >= _height) return;
  std::uint8_t* p = _data.data() + Offset(x, y);
  p[0] = ToByte(color.r);
  p[1] = ToByte(color.g);
  p[2] = ToByte(color.b);
  if (_format == TextureFormat::RGBA32) p[3] = ToByte(color.a);
}

std::vector<Color> Texture2D::GetPixels() const {
  std::vector<Color> out;
  out.reserve(static_cast<std::size_t>(_width) * static_cast<std::size_t>(_height));
  for (int y = 0; y < _height; ++y) {
    for (int x = 0; x < _width; ++x) out.push_back(GetPixel(x, y));
  }
  return out;
}

void Texture2D::SetPixels(std::span<const Color> colors) { SetPixels(0, 0, _width, _height, colors); }

void Texture2D::SetPixels(int x, int y, int w, int h, std::span<const Color> colors) {
  // Written as a subtraction because x + w could overflow int. With width 8 and w 3, the largest x
  // accepted is 5; a w above the width makes the right side negative and is refused for every x.
  if (x < 0 || y < 0 || w < 0 || h < 0 || x > _width - w || y > _height - h) {
    throw Error(ErrorKind::Argument, "pixel block outside the texture");
  }
  // Both checks come before the first write, so a refused block leaves the texture unchanged. A
  // block with a zero side passes with no colours.
  if (colors.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) {
    throw Error(ErrorKind::Argument, "pixel block needs " + std::to_string(w * h) + " colours, got " +
                                         std::to_string(colors.size()));
  }
  std::size_t i = 0;
  for (int row = 0; row < h; ++row) {
    for (int col = 0; col < w; ++col) SetPixel(x + col, y + row, colors[i++]);
  }
}

void Texture2D::Fill(Color color) {
  for (int y = 0; y < _height; ++y) {
    for (int x = 0; x < _width; ++x) SetPixel(x, y, color);
  }
}

std::vector<std::uint8_t> Texture2D::EncodeToPNG() const {
  png_image image;
  // libpng requires its control structure to start zeroed, with the version set, before use.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(_width);
  image.height = static_cast<png_uint_32>(_height);
  image.format = _format == TextureFormat::RGBA32 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  // Negative stride: our rows run bottom-up, PNG's top-down.
  const png_int_32 stride = -static_cast<png_int_32>(_width * BytesPerPixel(_format));
  png_alloc_size_t size = 0;
  // With no output buffer this call only reports the size needed; the second call does the
  // writing.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, _data.data(), stride, nullptr)) {
    std::string reason = image.message;
    png_image_free(&image);
    throw Error(ErrorKind::InvalidOperation, "PNG encoding failed: " + reason);
  }
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, _data.data(), stride, nullptr)) {
    std::string reason = image.message;
    png_image_free(&image);
    throw Error(ErrorKind::InvalidOperation, "PNG encoding failed: " + reason);
  }
  // The second call sets size to the bytes it wrote, so the vector is cut to that.
  out.resize(size);
  return out;
}

Sprite::Sprite(std::string name, std::shared_ptr<Texture2D> texture, Rect rect, glm::vec2 pivot)
    : _name(std::move(name)), _texture(std::move(texture)), _rect(rect), _pivot(pivot) {
  // Reads the members, as the texture parameter has been moved from. Both sides must be zero or
  // less for the replacement, which also discards x and y; a rect of 10 by 0 is kept.
  if (_texture && _rect.width <= 0 && _rect.height <= 0) {
    _rect = Rect{0, 0, static_cast<float>(_texture->Width()), static_cast<float>(_texture->Height())};
  }
}

}  // namespace engine
