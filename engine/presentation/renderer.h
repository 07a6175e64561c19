#pragma once
// What every headless renderer keeps: its materials, a property block and
// its bounds. It draws nothing.
//
// Shared materials are the assets the renderer was given, usually materials
// of the bundle its scene or template came from; many renderers share one.
// Material() and Materials() give the renderer its own copies the first time
// they are asked for, one per slot, named "<shared name> (Instance)"; from
// then on the copies are the renderer's shared materials, so changing one
// changes only this renderer. The renderer owns its copies and lets them go
// when it is destroyed.
//
// The property block overrides material properties for this renderer alone
// without copying or changing any material. Copies of the object carry their
// own block: changing one renderer's block leaves the other's alone.
//
// The shaders that a renderer's materials name become known to Shader::Find
// when the renderer wakes or is given materials.
//
// Bounds: a box in the local space of BoundsTransform() (the object's own
// transform unless a subclass says otherwise), and the axis-aligned box
// around it in world space.
//
// Subclasses register their type; their Describe calls
// Renderer::Describe<T>(type) for the fields below:
//   "_sharedMaterials": [{"bundle_asset": "Terrain"}, ...]
//   "_localBoundsCenter": [x, y, z], "_localBoundsSize": [x, y, z]

#include <cstddef>
#include <memory>
#include <vector>

#include <glm/vec3.hpp>

#include "engine/assets/bundle_assets.h"
#include "engine/base/bounds.h"
#include "engine/assets/shader.h"
#include "engine/objects/component.h"
#include "engine/objects/component_type.h"

namespace engine {

class Transform;

// A property block is code-only state: templates cannot set one (only null),
// copies of an object copy it.
template <>
struct FieldCodec<MaterialPropertyBlock> {
  static MaterialPropertyBlock Read(const nlohmann::json& j, FieldContext&) {
    if (!fields::IsNull(j)) fields::Fail("a property block is set from code only");
    return {};
  }
  static void Copy(const MaterialPropertyBlock& from, MaterialPropertyBlock& to, const CloneMap&) { to = from; }
};

class Renderer : public Component {
 public:
  using MaterialPtr = std::shared_ptr<engine::Material>;

  // The first shared material, or null when there is none.
  MaterialPtr SharedMaterial() const { return _sharedMaterials.empty() ? nullptr : _sharedMaterials.front(); }
  // Replaces the first slot (adding one when there is none); the slot's own
  // copy, if any, is forgotten.
  void SetSharedMaterial(MaterialPtr material);
  const std::vector<MaterialPtr>& SharedMaterials() const noexcept { return _sharedMaterials; }
  // Replaces every slot; own copies are forgotten.
  void SetSharedMaterials(std::vector<MaterialPtr> materials);

  // The renderer's own copy of the first material, made on first access;
  // null when the first slot is empty or there is none.
  MaterialPtr Material();
  // Own copies of every slot (empty slots stay empty).
  std::vector<MaterialPtr> Materials();
  // True once slot `index` holds this renderer's own copy.
  bool HasOwnMaterial(std::size_t index) const;

  // Replaces the renderer's block with a copy of `block`; an empty block
  // means none.
  void SetPropertyBlock(const MaterialPropertyBlock& block) { _propertyBlock = block; }
  // Fills `out` with a copy of the renderer's block (empty when it has none).
  void GetPropertyBlock(MaterialPropertyBlock& out) const { out = _propertyBlock; }
  bool HasPropertyBlock() const noexcept { return !_propertyBlock.IsEmpty(); }

  Bounds LocalBounds() const noexcept { return {_localBoundsCenter, _localBoundsSize}; }
  void SetLocalBounds(const Bounds& bounds) noexcept {
    _localBoundsCenter = bounds.center;
    _localBoundsSize = bounds.size;
  }
  // The world-space box around the local box as BoundsTransform() places it.
  Bounds WorldBounds() const;

  template <typename T>
  static void Describe(TypeBuilder<T>& type) {
    type.Field("_sharedMaterials", &Renderer::_sharedMaterials)
        .Field("_localBoundsCenter", &Renderer::_localBoundsCenter)
        .Field("_localBoundsSize", &Renderer::_localBoundsSize)
        .Field("_propertyBlock", &Renderer::_propertyBlock);
  }

 protected:
  Renderer() = default;
  void Awake() override;
  // The transform whose local space the local bounds are in.
  virtual const Transform* BoundsTransform() const;

 private:
  MaterialPtr OwnCopy(std::size_t index);
  void MakeShadersKnown() const;

  std::vector<MaterialPtr> _sharedMaterials;
  // Slots whose material is this renderer's own copy (same length as the
  // shared list once a copy was made).
  std::vector<bool> _own;
  MaterialPropertyBlock _propertyBlock;
  glm::vec3 _localBoundsCenter{0.0f};
  glm::vec3 _localBoundsSize{0.0f};
};

}  // namespace engine
