#pragma once
// The rig components that unit templates carry: the skeleton's bone table
// (BoneReference), the binding of a skinned part to a skeleton (BoneRemap)
// and the named attachment points of a rig (BoneStorage). Main thread only.

#include <string>
#include <unordered_map>
#include <vector>

#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/objects/ref.h"
#include "engine/objects/transform.h"
#include "engine/presentation/animator.h"
#include "engine/presentation/skinned_mesh_renderer.h"

// The skeleton's bones by name; on the skeleton template.
class BoneReference : public engine::Component {
 public:
  static void Describe(engine::TypeBuilder<BoneReference>& type);

  // Once: builds the name table (the first bone of a repeated name wins)
  // and takes the object's animator.
  void Init();
  engine::Transform* GetBone(const std::string& name);
  const std::vector<engine::Ref<engine::Transform>>& GetBones();
  engine::AnimatorController* GetRuntimeAnimatorController() const;
  engine::Animator* GetAnimator() const noexcept { return _animator.Get(); }

 protected:
  void Awake() override;

 private:
  std::vector<engine::Ref<engine::Transform>> _bones;
  std::unordered_map<std::string, engine::Ref<engine::Transform>> _bonesList;
  bool _initialized = false;
  engine::Ref<engine::Animator> _animator;
};

// A rigid child of a skinned part that follows a skeleton bone while the
// part is bound, and its own parent inside the part otherwise.
struct BoneRemapAttachment {
  engine::Ref<engine::Transform> Attachment;
  engine::Ref<engine::Transform> Parent;
  std::string ParentName;
  glm::vec3 Position{0.0f};
  // Local Euler angles in degrees.
  glm::vec3 Rotation{0.0f};
};

// Templates write one as {"Attachment": {"ref": ...}, "Parent": {"ref": ...},
// "ParentName": "...", "Position": [x, y, z], "Rotation": [x, y, z]}.
template <>
struct engine::FieldCodec<BoneRemapAttachment> {
  static BoneRemapAttachment Read(const nlohmann::json& j, FieldContext& ctx);
  static void Copy(const BoneRemapAttachment& from, BoneRemapAttachment& to, const CloneMap& map);
};

// A skinned part (class part, skinned armour, a skin on the player
// skeleton) that binds itself to a skeleton by bone names: its renderer
// gets the skeleton's bones of the names it was skinned to, and its
// attachments go under the skeleton's bones they name. Disabled (given
// back), it unbinds itself so the next user starts from the template. A
// part with its own animator takes the skeleton's controller instead. A
// part without a skinned renderer only records the skeleton it follows.
//
// The renderer, its bones and their names are read from the part's first
// skinned renderer when the template leaves them out.
class BoneRemap : public engine::Component {
 public:
  static void Describe(engine::TypeBuilder<BoneRemap>& type);

  void RemapBones(BoneReference* skeleton);
  engine::Animator* GetAnimator() const noexcept { return _animator.Get(); }
  void SetUpdateWhenOffscreen(bool value) noexcept { _updateWhenOffscreen = value; }
  bool UpdateWhenOffscreen() const noexcept { return _updateWhenOffscreen; }
  bool IsRemapped() const noexcept { return _remapped; }
  BoneReference* BoundSkeleton() const noexcept { return _boundSkeleton.Get(); }
  engine::SkinnedMeshRenderer* SkinnedRenderer() const noexcept { return _skinnedMeshRenderer.Get(); }

 protected:
  void Awake() override;
  void OnDisable() override;

 private:
  void TakeRendererBones();

  std::vector<BoneRemapAttachment> _attachments;
  engine::Ref<BoneReference> _boneReference;
  bool _needReferenceUpdate = true;
  engine::Ref<engine::Animator> _animator;
  engine::Ref<engine::SkinnedMeshRenderer> _skinnedMeshRenderer;
  std::vector<engine::Ref<engine::Transform>> _skinnedBones;
  std::vector<std::string> _skinnedBonesNames;
  bool _remapped = false;
  bool _updateWhenOffscreen = false;
  engine::Ref<BoneReference> _boundSkeleton;
};

// The named attachment points of a rig.
class BoneStorage : public engine::Component {
 public:
  static void Describe(engine::TypeBuilder<BoneStorage>& type);

  // Once: fills the empty bone fields by name below Root, rebuilds both arm
  // lists by name, and tries the known hand-bone pairs.
  void BuildBones();
  engine::Transform* GetSpecialBone(int index) const;
  engine::Transform* GetLevelBone(int index) const;

  engine::Ref<engine::Transform> BoneHandLeft;
  engine::Ref<engine::Transform> BoneHandRight;
  engine::Ref<engine::Transform> BoneWings;
  engine::Ref<engine::Transform> BoneHelper;
  engine::Ref<engine::Transform> BoneChest;
  engine::Ref<engine::Transform> WeaponRest;
  // Hand, upper arm, forearm.
  std::vector<engine::Ref<engine::Transform>> ArmL;
  std::vector<engine::Ref<engine::Transform>> ArmR;
  std::vector<engine::Ref<engine::Transform>> Special;
  std::vector<engine::Ref<engine::Transform>> _levelEffect;
  engine::Ref<engine::Transform> Root;
  bool IsComplete = false;
};

