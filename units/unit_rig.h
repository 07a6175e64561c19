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

// A skinned part (class part, skinned armour, a skin on the player
// skeleton) that binds itself to a skeleton by bone names. Headless, the
// binding is the skeleton the part is bound to; a part with its own
// animator takes the skeleton's controller instead.
class BoneRemap : public engine::Component {
 public:
  static void Describe(engine::TypeBuilder<BoneRemap>& type);

  void RemapBones(BoneReference* skeleton);
  engine::Animator* GetAnimator() const noexcept { return _animator.Get(); }
  void SetUpdateWhenOffscreen(bool value) noexcept { _updateWhenOffscreen = value; }
  bool UpdateWhenOffscreen() const noexcept { return _updateWhenOffscreen; }
  bool IsRemapped() const noexcept { return _remapped; }
  BoneReference* BoundSkeleton() const noexcept { return _boundSkeleton.Get(); }

 protected:
  void Awake() override;
  void OnDisable() override;

 private:
  engine::Ref<BoneReference> _boneReference;
  bool _needReferenceUpdate = true;
  engine::Ref<engine::Animator> _animator;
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

