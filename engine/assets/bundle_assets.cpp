/*
 * Answers lookups on assets that come out of bundles and checks the values they are built with.
 * Sprites are found by scanning a list, material properties in four maps, one for each value type,
 * keyed by property name. The overloads taking an id turn it into its name and go on through the
 * name lookup, so both ways read the same value.
 */
#include "engine/assets/bundle_assets.h"

#include "engine/base/error.h"

namespace engine {

SpriteAtlas::SpriteAtlas(std::string name, std::vector<std::shared_ptr<Sprite>> sprites)
    : _name(std::move(name)), _sprites(std::move(sprites)) {}

std::shared_ptr<Sprite> SpriteAtlas::GetSprite(std::string_view name) const {
  for (const auto& sprite : _sprites) {
    // Null entries are skipped, and when two sprites share a name the earlier one wins.
    if (sprite && sprite->Name() == name) return sprite;
  }
  return nullptr;
}

// A texture set to null still counts as present, although GetTexture returns null for it.
bool Material::HasProperty(std::string_view property) const {
  return _floats.find(property) != _floats.end() || _colors.find(property) != _colors.end() ||
         _vectors.find(property) != _vectors.end() || _textures.find(property) != _textures.end();
}

float Material::GetFloat(std::string_view property) const {
  auto it = _floats.find(property);
  return it == _floats.end() ? 0.0f : it->second;
}

Color Material::GetColor(std::string_view property) const {
  auto it = _colors.find(property);
  return it == _colors.end() ? Color::Clear() : it->second;
}

glm::vec4 Material::GetVector(std::string_view property) const {
  auto it = _vectors.find(property);
  return it == _vectors.end() ? glm::vec4(0.0f) : it->second;
}

std::shared_ptr<Texture2D> Material::GetTexture(std::string_view property) const {
  auto it = _textures.find(property);
  return it == _textures.end() ? nullptr : it->second;
}

void Material::SetShader(const engine::Shader::Ptr& shader) {
  if (!shader) throw Error(ErrorKind::ArgumentNull, "material '" + _name + "': null shader");
  // Only the name is stored; the material does not keep the shader object alive.
  _shader = shader->Name();
}

namespace {
// An id that was never interned names no property of any material.
const std::string* NameOf(int id) {
  // The check comes first because PropertyName refuses an id that was never given.
  return engine::Shader::IsPropertyID(id) ? &engine::Shader::PropertyName(id) : nullptr;
}
}  // namespace

bool Material::HasProperty(int id) const {
  const std::string* name = NameOf(id);
  return name && HasProperty(std::string_view(*name));
}
float Material::GetFloat(int id) const {
  const std::string* name = NameOf(id);
  return name ? GetFloat(std::string_view(*name)) : 0.0f;
}
Color Material::GetColor(int id) const {
  const std::string* name = NameOf(id);
  return name ? GetColor(std::string_view(*name)) : Color::Clear();
}
glm::vec4 Material::GetVector(int id) const {
  const std::string* name = NameOf(id);
  return name ? GetVector(std::string_view(*name)) : glm::vec4(0.0f);
}
std::shared_ptr<Texture2D> Material::GetTexture(int id) const {
  const std::string* name = NameOf(id);
  return name ? GetTexture(std::string_view(*name)) : nullptr;
}

VideoClip::VideoClip(std::string name, std::vector<std::uint8_t> data, double length, int width, int height,
                     double frameRate)
    : _name(std::move(name)),
      _data(std::move(data)),
      _length(length),
      _width(width),
      _height(height),
      _frameRate(frameRate) {
  // The negated comparison refuses NaN too: NaN >= 0 is false, whereas length < 0 would let NaN
  // through. Zero passes.
  if (!(length >= 0)) throw Error(ErrorKind::Argument, "video clip '" + _name + "': negative length");
  if (width < 0 || height < 0) throw Error(ErrorKind::Argument, "video clip '" + _name + "': negative size");
  if (!(frameRate >= 0)) throw Error(ErrorKind::Argument, "video clip '" + _name + "': negative frame rate");
}

}  // namespace engine
