#pragma once
// A mesh renderer, headless: a Renderer (materials, property block, bounds
// in the object's local space, as the mesh gives them) and nothing more.
//
// Registered for templates as "MeshRenderer":
//   "_sharedMaterials": [{"bundle_asset": "Terrain"}, ...]
//   "_localBoundsCenter": [x, y, z], "_localBoundsSize": [x, y, z]

#include "engine/presentation/renderer.h"

namespace engine {

class MeshRenderer : public Renderer {
 public:
  static void Describe(TypeBuilder<MeshRenderer>& type) { Renderer::Describe(type); }
};

}  // namespace engine
