#pragma once
// A skinned mesh renderer, headless: a Renderer whose mesh is deformed by a
// list of bones. It keeps the bones in the order the mesh was skinned to
// (a part rebound onto another skeleton gets a new list of the same length)
// and a root bone; with a root bone the local bounds are in the root bone's
// space, so the box follows the skeleton rather than the object.
//
// Registered for templates as "SkinnedMeshRenderer": the Renderer fields and
//   "_bones": [{"ref": "Bip01/Bip01 Pelvis"}, ...]   (null entries allowed)
//   "_rootBone": {"ref": "Bip01"}
// Copies of an object whose bones are inside it name the copied bones.

#include <vector>

#include "engine/objects/ref.h"
#include "engine/objects/transform.h"
#include "engine/presentation/renderer.h"

namespace engine {

class SkinnedMeshRenderer : public Renderer {
 public:
  const std::vector<Ref<Transform>>& Bones() const noexcept { return _bones; }
  void SetBones(std::vector<Ref<Transform>> bones) { _bones = std::move(bones); }
  // Null when unset or when the bone was destroyed.
  Transform* RootBone() const noexcept { return _rootBone.Get(); }
  void SetRootBone(Transform* bone) { _rootBone = Ref<Transform>(bone); }

  static void Describe(TypeBuilder<SkinnedMeshRenderer>& type) {
    Renderer::Describe(type);
    type.Field("_bones", &SkinnedMeshRenderer::_bones).Field("_rootBone", &SkinnedMeshRenderer::_rootBone);
  }

 protected:
  const Transform* BoundsTransform() const override;

 private:
  std::vector<Ref<Transform>> _bones;
  Ref<Transform> _rootBone;
};

}  // namespace engine
