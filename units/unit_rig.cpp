/*
 * Binds skinned model parts to a shared skeleton by matching bone names, and unbinds them when
 * they are disabled. A skeleton answers name lookups from a table built on first use. A part notes
 * the names of its renderer's bones while they are still its own, asks the skeleton for transforms
 * of the same names and hands those to the renderer; on disable its own bones go back. Separately,
 * the attachment points of a rig are found by name below a root transform.
 */
#include "units/unit_rig.h"

#include <array>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/util/engine_extensions.h"

void BoneReference::Describe(engine::TypeBuilder<BoneReference>& type) {
  type.Field("_bones", &BoneReference::_bones).Field("_animator", &BoneReference::_animator);
}

void BoneReference::Awake() {
  // A lookup may have built the table before this runs, so the flag keeps it from being built
  // twice.
  if (!_initialized) Init();
}

void BoneReference::Init() {
  _initialized = true;
  _bonesList.clear();
  for (const auto& bone : _bones) {
    // Empty references are skipped. The name is read only here, so a bone renamed later is still
    // found under its old name.
    if (engine::Transform* t = bone.Get()) _bonesList.emplace(t->Name(), bone);
  }
  if (!_animator) _animator = engine::Ref<engine::Animator>(GetComponent<engine::Animator>());
}

// Builds the table itself when needed, so callers need not wait for Awake. An unknown name gives
// null, which the binding code uses to fall back to a part's own transforms.
engine::Transform* BoneReference::GetBone(const std::string& name) {
  if (!_initialized) Init();
  auto it = _bonesList.find(name);
  return it == _bonesList.end() ? nullptr : it->second.Get();
}

const std::vector<engine::Ref<engine::Transform>>& BoneReference::GetBones() {
  if (!_initialized) Init();
  return _bones;
}

// Does not run Init, unlike the bone lookups: before Init only an animator set by the template is
// seen, and without one the result is null.
engine::AnimatorController* BoneReference::GetRuntimeAnimatorController() const {
  const engine::Animator* animator = _animator.Get();
  return animator ? animator->Controller() : nullptr;
}

// Only a value that is not an object fails. A key left out keeps its default: an empty reference,
// an empty name or a zero vector.
BoneRemapAttachment engine::FieldCodec<BoneRemapAttachment>::Read(const nlohmann::json& j, FieldContext& ctx) {
  if (!j.is_object()) fields::Fail("an attachment is an object");
  BoneRemapAttachment out;
  auto ref = [&](const char* key) {
    return j.contains(key) ? FieldCodec<Ref<Transform>>::Read(j.at(key), ctx) : Ref<Transform>();
  };
  out.Attachment = ref("Attachment");
  out.Parent = ref("Parent");
  if (j.contains("ParentName")) out.ParentName = FieldCodec<std::string>::Read(j.at("ParentName"), ctx);
  if (j.contains("Position")) out.Position = FieldCodec<glm::vec3>::Read(j.at("Position"), ctx);
  if (j.contains("Rotation")) out.Rotation = FieldCodec<glm::vec3>::Read(j.at("Rotation"), ctx);
  return out;
}

void engine::FieldCodec<BoneRemapAttachment>::Copy(const BoneRemapAttachment& from, BoneRemapAttachment& to,
                                                   const CloneMap& map) {
  FieldCodec<Ref<Transform>>::Copy(from.Attachment, to.Attachment, map);
  FieldCodec<Ref<Transform>>::Copy(from.Parent, to.Parent, map);
  to.ParentName = from.ParentName;
  to.Position = from.Position;
  to.Rotation = from.Rotation;
}

void BoneRemap::Describe(engine::TypeBuilder<BoneRemap>& type) {
  // The bound flag, the bound skeleton and the offscreen flag are run-time state and are not
  // registered as template fields.
  type.Field("_attachments", &BoneRemap::_attachments)
      .Field("_boneReference", &BoneRemap::_boneReference)
      .Field("_needReferenceUpdate", &BoneRemap::_needReferenceUpdate)
      .Field("_animator", &BoneRemap::_animator)
      .Field("_skinnedMeshRenderer", &BoneRemap::_skinnedMeshRenderer)
      .Field("_skinnedBones", &BoneRemap::_skinnedBones)
      .Field("_skinnedBonesNames", &BoneRemap::_skinnedBonesNames);
}

void BoneRemap::Awake() {
  // Must come before binding: RemapBones marks the part bound even when the name list is empty,
  // and would then leave the renderer as it was.
  TakeRendererBones();
  if (BoneReference* skeleton = _boneReference.Get()) RemapBones(skeleton);
}

void BoneRemap::TakeRendererBones() {
  if (!_skinnedMeshRenderer) {
    auto* renderer = GetComponent<engine::SkinnedMeshRenderer>();
    if (!renderer) renderer = GetGameObject()->GetComponentInChildren<engine::SkinnedMeshRenderer>(true);
    _skinnedMeshRenderer = engine::Ref<engine::SkinnedMeshRenderer>(renderer);
  }
  engine::SkinnedMeshRenderer* renderer = _skinnedMeshRenderer.Get();
  if (!renderer) return;
  if (_skinnedBones.empty()) _skinnedBones = renderer->Bones();
  if (_skinnedBonesNames.empty()) {
    _skinnedBonesNames.reserve(_skinnedBones.size());
    // A missing bone still takes a slot, so names and bones share indexes: for bones A, none, B
    // the name of B stays at index 2.
    for (const auto& bone : _skinnedBones) _skinnedBonesNames.push_back(bone ? bone->Name() : std::string());
  }
}

void BoneRemap::RemapBones(BoneReference* skeleton) {
  if (!skeleton) return;
  // A part with its own animator returns before the bound flag is set, so IsRemapped stays false
  // for it and each call sets the controller again.
  if (engine::Animator* own = _animator.Get()) {
    own->SetController(skeleton->GetRuntimeAnimatorController());
    return;
  }
  // While bound, further calls are ignored, even for another skeleton; the part has to be disabled
  // in between.
  if (_remapped) return;
  _remapped = true;
  _boundSkeleton = engine::Ref<BoneReference>(skeleton);
  engine::SkinnedMeshRenderer* renderer = _skinnedMeshRenderer.Get();
  if (!renderer || _skinnedBonesNames.empty()) return;
  std::vector<engine::Ref<engine::Transform>> bones(_skinnedBonesNames.size());
  for (std::size_t i = 0; i < bones.size(); ++i) {
    engine::Transform* bone = skeleton->GetBone(_skinnedBonesNames[i]);
    // Skin weights refer to bones by position, so slot i must answer to name i. If the skeleton
    // knows A but not X, the names A, X give its A and the part's own bone at index 1.
    bones[i] = bone ? engine::Ref<engine::Transform>(bone) : (i < _skinnedBones.size() ? _skinnedBones[i] : nullptr);
  }
  renderer->SetBones(std::move(bones));
  for (const BoneRemapAttachment& attachment : _attachments) {
    engine::Transform* child = attachment.Attachment.Get();
    if (!child) continue;
    engine::Transform* parent = skeleton->GetBone(attachment.ParentName);
    // Without a skeleton bone of that name the child goes under its own parent; the local
    // placement is the same either way.
    if (!parent) parent = attachment.Parent.Get();
    child->SetParent(parent, false);
    child->SetLocalPosition(attachment.Position);
    child->SetLocalEulerAngles(attachment.Rotation);
  }
}

void BoneRemap::OnDisable() {
  if (!_needReferenceUpdate) return;
  // Kept before the reset because a part with its own animator never sets the flag: its controller
  // is cleared, but it has no bones or attachments to put back.
  const bool wasRemapped = _remapped;
  _remapped = false;
  _boundSkeleton.Reset();
  if (engine::Animator* own = _animator.Get()) own->SetController(nullptr);
  if (!wasRemapped) return;
  if (engine::SkinnedMeshRenderer* renderer = _skinnedMeshRenderer.Get()) renderer->SetBones(_skinnedBones);
  for (const BoneRemapAttachment& attachment : _attachments) {
    engine::Transform* child = attachment.Attachment.Get();
    if (!child) continue;
    child->SetParent(attachment.Parent.Get(), false);
    child->SetLocalPosition(attachment.Position);
    child->SetLocalEulerAngles(attachment.Rotation);
  }
}

void BoneStorage::Describe(engine::TypeBuilder<BoneStorage>& type) {
  type.Field("BoneHandLeft", &BoneStorage::BoneHandLeft)
      .Field("BoneHandRight", &BoneStorage::BoneHandRight)
      .Field("BoneWings", &BoneStorage::BoneWings)
      .Field("BoneHelper", &BoneStorage::BoneHelper)
      .Field("BoneChest", &BoneStorage::BoneChest)
      .Field("WeaponRest", &BoneStorage::WeaponRest)
      .Field("ArmL", &BoneStorage::ArmL)
      .Field("ArmR", &BoneStorage::ArmR)
      .Field("Special", &BoneStorage::Special)
      .Field("_levelEffect", &BoneStorage::_levelEffect)
      .Field("Root", &BoneStorage::Root);
}

// The flag is set before the work, so a call that finds no root is not repeated later.
void BoneStorage::BuildBones() {
  if (IsComplete) return;
  IsComplete = true;
  std::vector<engine::Ref<engine::Transform>> oldLeft = ArmL;
  std::vector<engine::Ref<engine::Transform>> oldRight = ArmR;
  ArmL.assign(3, {});
  ArmR.assign(3, {});
  // Search root in order of preference: the one already set, the renderer's root bone, then this
  // object's own transform.
  if (!Root) {
    auto* renderer = GetComponent<engine::SkinnedMeshRenderer>();
    if (!renderer) renderer = GetGameObject()->GetComponentInChildren<engine::SkinnedMeshRenderer>(true);
    engine::Transform* rootBone = renderer ? renderer->RootBone() : nullptr;
    Root = engine::Ref<engine::Transform>(rootBone ? rootBone : GetTransform());
  }
  engine::Transform* root = Root.Get();
  if (!root) return;
  auto find = [root](std::string_view name) {
    return engine::Ref<engine::Transform>(EngineExtensions::GetChild(root, name));
  };
  // Points already set by the template are kept; the search fills only the empty ones.
  if (!BoneHandLeft) BoneHandLeft = find("hand_bofdgne01");
  if (!BoneHandRight) BoneHandRight = find("knife_gdf");
  if (!BoneWings) BoneWings = find("Bip01 Spine1");
  if (!BoneHelper) BoneHelper = find("Bip01 L UpperArm");
  if (!BoneChest) BoneChest = find("Bip01 L UpperArm");
  // The arm lists were replaced by empty ones above, so both are always filled by name.
  ArmL = {find("Bip01 L Hand"), find("Bip01 L UpperArm"), find("Bip01 L Forearm")};
  ArmR = {find("Bip01 R Hand"), find("Bip01 R UpperArm"), find("Bip01 R Forearm")};
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> HAND_PAIRS{{
      {"right_bone01", "left_bone"},
      {"bone_right", "Bone_left"},
      {"hand_bofdgne01", "knife_gdf"},
      {"hand_bone01", "knife_bone"},
      {"shield", "knife"},
      {"shield", "knife"},
      {"attack01", "attack02"},
      {"sword01", "sword02"},
      {"Lift Hand", "Right Hand"},
      {"Bone02", "Bone01"},
      {"Bone03", "Bone04"},
      {"Bone22", "Bone05"},
  }};
  for (const auto& [left, right] : HAND_PAIRS) {
    // Stops as soon as either hand is known, so one hand may stay empty. If "knife_bone" is the
    // first name found, the right hand is set and later pairs are not tried for the left.
    if (BoneHandLeft || BoneHandRight) break;
    BoneHandLeft = find(left);
    BoneHandRight = find(right);
  }
}

engine::Transform* BoneStorage::GetSpecialBone(int index) const {
  // With three entries, indexes 0 to 2 are valid; -1 and 3 give null.
  if (index < 0 || static_cast<std::size_t>(index) >= Special.size()) return nullptr;
  return Special[static_cast<std::size_t>(index)].Get();
}

engine::Transform* BoneStorage::GetLevelBone(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= _levelEffect.size()) return nullptr;
  return _levelEffect[static_cast<std::size_t>(index)].Get();
}

