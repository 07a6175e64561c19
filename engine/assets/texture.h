#pragma once
// Textures and sprites, headless: a texture keeps its pixels in memory as a
// real backend would upload them, so tests can read back what was drawn.
//
// Pixels are stored row by row from the bottom row up (row 0 is the bottom),
// 8 bits per channel. RGBA32 keeps four channels, RGB24 three (alpha reads 1).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <glm/vec2.hpp>

#include "engine/presentation/color.h"

namespace engine {

enum class TextureFormat { RGBA32, RGB24 };
enum class TextureWrapMode { Repeat, Clamp, Mirror };
enum class FilterMode { Point, Bilinear, Trilinear };

class Texture2D {
 public:
  // Larger textures are refused: a malformed size must not allocate without bound.
  static constexpr int MAX_SIZE = 16384;

  // Throws an argument error for a size outside 1..MAX_SIZE. New pixels are
  // transparent black (RGB24: opaque black).
  Texture2D(int width, int height, TextureFormat format = TextureFormat::RGBA32);

  const std::string& Name() const noexcept { return _name; }
  void SetName(std::string name) { _name = std::move(name); }
  int Width() const noexcept { return _width; }
  int Height() const noexcept { return _height; }
  TextureFormat Format() const noexcept { return _format; }
  static int BytesPerPixel(TextureFormat format) noexcept { return format == TextureFormat::RGBA32 ? 4 : 3; }

  TextureWrapMode WrapMode() const noexcept { return _wrapMode; }
  void SetWrapMode(TextureWrapMode mode) noexcept { _wrapMode = mode; }
  FilterMode Filter() const noexcept { return _filterMode; }
  void SetFilterMode(FilterMode mode) noexcept { _filterMode = mode; }

  // Outside the texture: clamped to the edge on read, ignored on write.
  Color GetPixel(int x, int y) const;
  void SetPixel(int x, int y, Color color);
  // All pixels, bottom row first.
  std::vector<Color> GetPixels() const;
  // Exactly Width * Height colours (argument error otherwise).
  void SetPixels(std::span<const Color> colors);
  // A block of w * h colours at (x, y); the block must lie inside the texture.
  void SetPixels(int x, int y, int w, int h, std::span<const Color> colors);
  void Fill(Color color);
  // The raw bytes, bottom row first.
  std::span<const std::uint8_t> RawData() const noexcept { return _data; }
  std::span<std::uint8_t> RawData() noexcept { return _data; }
  // Uploads to the backend; headless there is nothing to upload, so this
  // only counts the calls.
  void Apply() noexcept { ++_applyCount; }
  int ApplyCount() const noexcept { return _applyCount; }

  // PNG of the pixels (8-bit RGBA or RGB, top row first as PNG stores it).
  std::vector<std::uint8_t> EncodeToPNG() const;

 private:
  std::size_t Offset(int x, int y) const {
    return (static_cast<std::size_t>(y) * static_cast<std::size_t>(_width) + static_cast<std::size_t>(x)) *
           static_cast<std::size_t>(BytesPerPixel(_format));
  }

  std::string _name;
  int _width;
  int _height;
  TextureFormat _format;
  TextureWrapMode _wrapMode = TextureWrapMode::Repeat;
  FilterMode _filterMode = FilterMode::Bilinear;
  std::vector<std::uint8_t> _data;
  int _applyCount = 0;
};

// A region of a texture shown by sprite displays and interface images.
struct Rect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

class Sprite {
 public:
  // The whole texture when `rect` is empty; pivot in 0..1 of the rect.
  Sprite(std::string name, std::shared_ptr<Texture2D> texture, Rect rect = {}, glm::vec2 pivot = {0.5f, 0.5f});

  const std::string& Name() const noexcept { return _name; }
  const std::shared_ptr<Texture2D>& Texture() const noexcept { return _texture; }
  const Rect& TextureRect() const noexcept { return _rect; }
  glm::vec2 Pivot() const noexcept { return _pivot; }

 private:
  std::string _name;
  std::shared_ptr<Texture2D> _texture;
  Rect _rect;
  glm::vec2 _pivot;
};

}  // namespace engine
