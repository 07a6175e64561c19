#pragma once
// Asset kinds that only content bundles produce: text assets, sprite atlases,
// materials and video clips. Headless, like the rest of the engine: each
// keeps what a real backend would need to draw or play it, so tests can read
// it back. Assets are shared: bundles hand them out as std::shared_ptr.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/vec4.hpp>

#include "engine/presentation/color.h"
#include "engine/assets/shader.h"
#include "engine/assets/texture.h"

namespace engine {

// A text file of a bundle (data tables, configuration), as UTF-8 bytes.
class TextAsset {
 public:
  TextAsset(std::string name, std::string text) : _name(std::move(name)), _text(std::move(text)) {}
  const std::string& Name() const noexcept { return _name; }
  const std::string& Text() const noexcept { return _text; }
  // The same bytes; a text asset may hold binary data.
  std::string_view Bytes() const noexcept { return _text; }

 private:
  std::string _name;
  std::string _text;
};

// Named sprites cut from one or more textures (item icons).
class SpriteAtlas {
 public:
  SpriteAtlas(std::string name, std::vector<std::shared_ptr<Sprite>> sprites);
  const std::string& Name() const noexcept { return _name; }
  // The sprite by name, or null.
  std::shared_ptr<Sprite> GetSprite(std::string_view name) const;
  std::size_t SpriteCount() const noexcept { return _sprites.size(); }
  const std::vector<std::shared_ptr<Sprite>>& Sprites() const noexcept { return _sprites; }

 private:
  std::string _name;
  std::vector<std::shared_ptr<Sprite>> _sprites;
};

// A shader by name with its property values, as a renderer would bind them.
// Properties are kept by name; the overloads taking a property id
// (Shader::PropertyToID) read and write the same values.
class Material {
 public:
  explicit Material(std::string name, std::string shader = {}) : _name(std::move(name)), _shader(std::move(shader)) {}
  const std::string& Name() const noexcept { return _name; }
  void SetName(std::string name) { _name = std::move(name); }
  const std::string& Shader() const noexcept { return _shader; }
  void SetShader(std::string shader) { _shader = std::move(shader); }
  // Argument-null error for a null shader.
  void SetShader(const engine::Shader::Ptr& shader);

  void SetFloat(const std::string& property, float value) { _floats[property] = value; }
  void SetColor(const std::string& property, Color value) { _colors[property] = value; }
  void SetVector(const std::string& property, glm::vec4 value) { _vectors[property] = value; }
  void SetTexture(const std::string& property, std::shared_ptr<Texture2D> texture) {
    _textures[property] = std::move(texture);
  }
  bool HasProperty(std::string_view property) const;
  // Unset properties read as 0, transparent black, zero and null.
  float GetFloat(std::string_view property) const;
  Color GetColor(std::string_view property) const;
  glm::vec4 GetVector(std::string_view property) const;
  std::shared_ptr<Texture2D> GetTexture(std::string_view property) const;

  // By property id: setters refuse an id PropertyToID never gave (argument
  // error); getters read it as unset.
  void SetFloat(int id, float value) { SetFloat(engine::Shader::PropertyName(id), value); }
  void SetColor(int id, Color value) { SetColor(engine::Shader::PropertyName(id), value); }
  void SetVector(int id, glm::vec4 value) { SetVector(engine::Shader::PropertyName(id), value); }
  void SetTexture(int id, std::shared_ptr<Texture2D> texture) {
    SetTexture(engine::Shader::PropertyName(id), std::move(texture));
  }
  bool HasProperty(int id) const;
  float GetFloat(int id) const;
  Color GetColor(int id) const;
  glm::vec4 GetVector(int id) const;
  std::shared_ptr<Texture2D> GetTexture(int id) const;

  const std::map<std::string, float, std::less<>>& Floats() const noexcept { return _floats; }
  const std::map<std::string, Color, std::less<>>& Colors() const noexcept { return _colors; }
  const std::map<std::string, std::shared_ptr<Texture2D>, std::less<>>& Textures() const noexcept {
    return _textures;
  }

 private:
  std::string _name;
  std::string _shader;
  std::map<std::string, float, std::less<>> _floats;
  std::map<std::string, Color, std::less<>> _colors;
  std::map<std::string, glm::vec4, std::less<>> _vectors;
  std::map<std::string, std::shared_ptr<Texture2D>, std::less<>> _textures;
};

// A video as a player schedules it: its encoded bytes are kept, not decoded.
class VideoClip {
 public:
  VideoClip(std::string name, std::vector<std::uint8_t> data, double length, int width, int height,
            double frameRate);
  const std::string& Name() const noexcept { return _name; }
  const std::vector<std::uint8_t>& Data() const noexcept { return _data; }
  // Seconds.
  double Length() const noexcept { return _length; }
  int Width() const noexcept { return _width; }
  int Height() const noexcept { return _height; }
  double FrameRate() const noexcept { return _frameRate; }

 private:
  std::string _name;
  std::vector<std::uint8_t> _data;
  double _length;
  int _width;
  int _height;
  double _frameRate;
};

}  // namespace engine
