#pragma once
// A mesh renderer, headless: it keeps what a renderer would draw the mesh
// with (its materials and its bounds) and draws nothing.
//
// Shared materials are the assets the renderer was given, usually materials
// of the bundle its scene or template came from; many renderers share one.
// Material() and Materials() give the renderer its own copies the first time
// they are asked for, one per slot, named "<shared name> (Instance)"; from
// then on the copies are the renderer's shared materials, so changing one
// changes only this renderer. The renderer owns its copies and lets them go
// when it is destroyed.
//
// Bounds: a box in the object's local space (as the mesh gives it), and the
// axis-aligned box around it in world space.
//
// Registered for templates as "MeshRenderer":
//   "_sharedMaterials": [{"bundle_asset": "Terrain"}, ...]
//   "_localBoundsCenter": [x, y, z], "_localBoundsSize": [x, y, z]

#include <cstddef>
#include <memory>
#include <vector>

#include <glm/vec3.hpp>

#include "engine/assets/bundle_assets.h"
#include "engine/base/bounds.h"
#include "engine/objects/component.h"
#include "engine/objects/component_type.h"

namespace engine {

class MeshRenderer : public Component {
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

  Bounds LocalBounds() const noexcept { return {_localBoundsCenter, _localBoundsSize}; }
  void SetLocalBounds(const Bounds& bounds) noexcept {
    _localBoundsCenter = bounds.center;
    _localBoundsSize = bounds.size;
  }
  // The world-space box around the local box as the transform places it.
  Bounds WorldBounds() const;

  static void Describe(TypeBuilder<MeshRenderer>& type) {
    type.Field("_sharedMaterials", &MeshRenderer::_sharedMaterials)
        .Field("_localBoundsCenter", &MeshRenderer::_localBoundsCenter)
        .Field("_localBoundsSize", &MeshRenderer::_localBoundsSize);
  }

 private:
  MaterialPtr OwnCopy(std::size_t index);

  std::vector<MaterialPtr> _sharedMaterials;
  // Slots whose material is this renderer's own copy (same length as the
  // shared list once a copy was made).
  std::vector<bool> _own;
  glm::vec3 _localBoundsCenter{0.0f};
  glm::vec3 _localBoundsSize{0.0f};
};

}  // namespace engine
