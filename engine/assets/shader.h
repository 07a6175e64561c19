#pragma once
// Shaders by name and material property ids.
//
// Property ids: PropertyToID interns a property name to an int that stays the
// same for the rest of the process (every context, every thread), so game
// code may compute ids once into static constants. Materials and property
// blocks accept either the id or the name.
//
// Shaders: headless, a shader is only its name. Find looks a name up in the
// current context's registry of known shaders, which holds the shaders the
// program registered (Register) and those named by renderers' materials;
// an unknown name gives null. The registry goes with the context.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <glm/vec4.hpp>

#include "engine/assets/texture.h"
#include "engine/presentation/color.h"

namespace engine {

class Shader {
 public:
  using Ptr = std::shared_ptr<const Shader>;

  explicit Shader(std::string name) : _name(std::move(name)) {}
  const std::string& Name() const noexcept { return _name; }

  // The id of a property name, interned on first use; the empty name is
  // refused (argument error).
  static int PropertyToID(std::string_view name);
  // The name an id was interned from; argument error for an id that
  // PropertyToID never gave.
  static const std::string& PropertyName(int id);
  // True when `id` came from PropertyToID.
  static bool IsPropertyID(int id) noexcept;

  // The known shader of that name in the current context, or null.
  static Ptr Find(std::string_view name);
  // Makes a name known in the current context and gives its shader (the
  // same handle every time); the empty name is refused.
  static Ptr Register(std::string_view name);

 private:
  std::string _name;
};

// Per-renderer overrides of material properties, by property id, applied on
// top of the renderer's materials without changing them. A plain value:
// copying a block copies its contents.
class MaterialPropertyBlock {
 public:
  void SetFloat(int id, float value);
  void SetColor(int id, Color value);
  void SetVector(int id, glm::vec4 value);
  void SetTexture(int id, std::shared_ptr<Texture2D> texture);
  void SetFloat(std::string_view name, float value) { SetFloat(Shader::PropertyToID(name), value); }
  void SetColor(std::string_view name, Color value) { SetColor(Shader::PropertyToID(name), value); }
  void SetVector(std::string_view name, glm::vec4 value) { SetVector(Shader::PropertyToID(name), value); }
  void SetTexture(std::string_view name, std::shared_ptr<Texture2D> texture) {
    SetTexture(Shader::PropertyToID(name), std::move(texture));
  }

  bool HasFloat(int id) const { return _floats.contains(id); }
  bool HasColor(int id) const { return _colors.contains(id); }
  bool HasVector(int id) const { return _vectors.contains(id); }
  bool HasTexture(int id) const { return _textures.contains(id); }
  // Unset values read as 0, transparent black, zero and null.
  float GetFloat(int id) const;
  Color GetColor(int id) const;
  glm::vec4 GetVector(int id) const;
  std::shared_ptr<Texture2D> GetTexture(int id) const;

  bool IsEmpty() const noexcept {
    return _floats.empty() && _colors.empty() && _vectors.empty() && _textures.empty();
  }
  void Clear() noexcept;

 private:
  std::map<int, float> _floats;
  std::map<int, Color> _colors;
  std::map<int, glm::vec4> _vectors;
  std::map<int, std::shared_ptr<Texture2D>> _textures;
};

}  // namespace engine
