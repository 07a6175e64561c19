/*
 * Places the local bounds in the root bone's space when that bone exists.
 */
#include "engine/presentation/skinned_mesh_renderer.h"

namespace engine {

const Transform* SkinnedMeshRenderer::BoundsTransform() const {
  if (const Transform* root = _rootBone.Get()) return root;
  return Renderer::BoundsTransform();
}

}  // namespace engine
