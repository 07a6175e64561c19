/*
 * Manages material slots that start out shared and are copied for this renderer on first access,
 * and computes world bounds. A copy takes the place of the shared material in its slot, while _own
 * marks which slots were copied. Both setters clear those marks, so the next access copies the new
 * material.
 */
#include "engine/presentation/renderer.h"

#include <cmath>
#include <utility>

#include "engine/objects/game_object.h"
#include "engine/objects/transform.h"

namespace engine {

void Renderer::Awake() { MakeShadersKnown(); }

void Renderer::MakeShadersKnown() const {
  for (const MaterialPtr& material : _sharedMaterials) {
    if (material && !material->Shader().empty()) Shader::Register(material->Shader());
  }
}

void Renderer::SetSharedMaterial(MaterialPtr material) {
  if (_sharedMaterials.empty()) {
    _sharedMaterials.push_back(std::move(material));
  } else {
    _sharedMaterials.front() = std::move(material);
  }
  // _own stays empty until the first copy is made.
  if (!_own.empty()) _own.front() = false;
  MakeShadersKnown();
}

void Renderer::SetSharedMaterials(std::vector<MaterialPtr> materials) {
  _sharedMaterials = std::move(materials);
  _own.clear();
  MakeShadersKnown();
}

bool Renderer::HasOwnMaterial(std::size_t index) const { return index < _own.size() && _own[index]; }

Renderer::MaterialPtr Renderer::OwnCopy(std::size_t index) {
  if (index >= _sharedMaterials.size() || !_sharedMaterials[index]) return nullptr;
  // Gives each slot a flag; flags already set are kept.
  _own.resize(_sharedMaterials.size(), false);
  if (!_own[index]) {
    const engine::Material& shared = *_sharedMaterials[index];
    auto copy = std::make_shared<engine::Material>(shared);
    // The name is read before the slot is replaced, since that may release the last reference to
    // the shared material.
    copy->SetName(shared.Name() + " (Instance)");
    _sharedMaterials[index] = std::move(copy);
    _own[index] = true;
  }
  return _sharedMaterials[index];
}

Renderer::MaterialPtr Renderer::Material() { return OwnCopy(0); }

std::vector<Renderer::MaterialPtr> Renderer::Materials() {
  std::vector<MaterialPtr> out;
  out.reserve(_sharedMaterials.size());
  for (std::size_t i = 0; i < _sharedMaterials.size(); ++i) out.push_back(OwnCopy(i));
  return out;
}

const Transform* Renderer::BoundsTransform() const { return GetGameObject()->GetTransform(); }

Bounds Renderer::WorldBounds() const {
  const glm::mat4& m = BoundsTransform()->LocalToWorldMatrix();
  const glm::vec3 center = glm::vec3(m * glm::vec4(_localBoundsCenter, 1.0f));
  // Each world axis spans the absolute projections of the local half sizes.
  const glm::vec3 half = _localBoundsSize * 0.5f;
  glm::vec3 extent{0.0f};
  for (int axis = 0; axis < 3; ++axis) {
    // glm indexes columns first, so m[local][axis] is how far a local axis reaches along a world
    // axis. A cube of size 2 turned 45 degrees about y gets a half extent of about 1.414 in x and
    // z.
    for (int local = 0; local < 3; ++local) extent[axis] += std::abs(m[local][axis]) * half[local];
  }
  return {center, extent * 2.0f};
}

}  // namespace engine
