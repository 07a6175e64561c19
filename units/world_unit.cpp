#include "units/world_unit.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <utility>

#include "content/monster_manager.h"
#include "core/engine_extensions.h"
#include "core/object_util.h"
#include "core/pool_manager.h"
#include "core/scene_loader.h"
#include "engine/time/time.h"
#include "engine/objects/transform.h"
#include "content/asset_bundle_id.h"
#include "content/async_data.h"
#include "content/rc_manager_async.h"

namespace {

constexpr std::array<AttachmentType, 4> ALL_TYPES{AttachmentType::Base, AttachmentType::Equipment,
                                                  AttachmentType::Hair, AttachmentType::Misc};

void GiveBack(engine::GameObject* instance) {
  if (instance) PoolManager::Despawn(instance);
}

// Re-parents keeping the local placement values.
void PutUnder(engine::GameObject* instance, engine::Transform* parent) {
  instance->GetTransform()->SetParent(parent, false);
}

template <typename T>
T* FindOn(engine::GameObject* instance) {
  if (T* own = instance->GetComponent<T>()) return own;
  return instance->GetComponentInChildren<T>(true);
}

}  // namespace

// Every model request of a unit: the unit travels in the load record, and
// an arrival for a unit that is gone goes straight back to its pool.
struct UnitLoads {
  using Arrival = std::function<void(WorldUnit&, engine::GameObject*)>;

  static void Request(WorldUnit& unit, std::string bundle, std::string path, std::string asset, Arrival arrival) {
    auto param = std::make_shared<AsyncData>();
    param->Unit = engine::Ref<WorldUnit>(&unit);
    RCManagerAsync::LoadGameObjectAsset(
        std::move(bundle), std::move(path), std::move(asset),
        [arrival = std::move(arrival)](engine::GameObject* instance, const std::shared_ptr<AsyncData>& data) {
          if (!instance) return;
          WorldUnit* owner = data ? data->Unit.Get() : nullptr;
          if (!owner) {
            GiveBack(instance);
            return;
          }
          arrival(*owner, instance);
        },
        param);
  }
};

// ---- rig components ----------------------------------------------------------

void BoneReference::Describe(engine::TypeBuilder<BoneReference>& type) {
  type.Field("_bones", &BoneReference::_bones).Field("_animator", &BoneReference::_animator);
}

void BoneReference::Awake() {
  if (!_initialized) Init();
}

void BoneReference::Init() {
  _initialized = true;
  _bonesList.clear();
  for (const auto& bone : _bones) {
    if (engine::Transform* t = bone.Get()) _bonesList.emplace(t->Name(), bone);
  }
  if (!_animator) _animator = engine::Ref<engine::Animator>(GetComponent<engine::Animator>());
}

engine::Transform* BoneReference::GetBone(const std::string& name) {
  if (!_initialized) Init();
  auto it = _bonesList.find(name);
  return it == _bonesList.end() ? nullptr : it->second.Get();
}

const std::vector<engine::Ref<engine::Transform>>& BoneReference::GetBones() {
  if (!_initialized) Init();
  return _bones;
}

engine::AnimatorController* BoneReference::GetRuntimeAnimatorController() const {
  const engine::Animator* animator = _animator.Get();
  return animator ? animator->Controller() : nullptr;
}

void BoneRemap::Describe(engine::TypeBuilder<BoneRemap>& type) {
  type.Field("_boneReference", &BoneRemap::_boneReference)
      .Field("_needReferenceUpdate", &BoneRemap::_needReferenceUpdate)
      .Field("_animator", &BoneRemap::_animator);
}

void BoneRemap::Awake() {
  if (BoneReference* skeleton = _boneReference.Get()) RemapBones(skeleton);
}

void BoneRemap::RemapBones(BoneReference* skeleton) {
  if (!skeleton) return;
  if (engine::Animator* own = _animator.Get()) {
    own->SetController(skeleton->GetRuntimeAnimatorController());
    return;
  }
  if (_remapped) return;
  _remapped = true;
  _boundSkeleton = engine::Ref<BoneReference>(skeleton);
}

void BoneRemap::OnDisable() {
  if (!_needReferenceUpdate) return;
  _remapped = false;
  _boundSkeleton.Reset();
  if (engine::Animator* own = _animator.Get()) own->SetController(nullptr);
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

void BoneStorage::BuildBones() {
  if (IsComplete) return;
  IsComplete = true;
  std::vector<engine::Ref<engine::Transform>> oldLeft = ArmL;
  std::vector<engine::Ref<engine::Transform>> oldRight = ArmR;
  ArmL.assign(3, {});
  ArmR.assign(3, {});
  // Headless models have no skinned renderer to name a root bone: the
  // component's own transform is the root.
  if (!Root) Root = engine::Ref<engine::Transform>(GetTransform());
  engine::Transform* root = Root.Get();
  if (!root) return;
  auto find = [root](std::string_view name) {
    return engine::Ref<engine::Transform>(EngineExtensions::GetChild(root, name));
  };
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
    if (BoneHandLeft || BoneHandRight) break;
    BoneHandLeft = find(left);
    BoneHandRight = find(right);
  }
}

engine::Transform* BoneStorage::GetSpecialBone(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= Special.size()) return nullptr;
  return Special[static_cast<std::size_t>(index)].Get();
}

engine::Transform* BoneStorage::GetLevelBone(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= _levelEffect.size()) return nullptr;
  return _levelEffect[static_cast<std::size_t>(index)].Get();
}

// ---- loaded parts --------------------------------------------------------------

template <typename K, typename V>
void ModelData<K, V>::Despawn() {
  GiveBack(Model.Get());
  Model.Reset();
  Remap.Reset();
}

template class ModelData<std::uint16_t, int>;
template class ModelData<int, std::optional<CharacterClassData>>;

void AttachmentData::Despawn() {
  ModelData::Despawn();
  if (::Equipment* equipment = Equipment.Get()) equipment->Remove();
  Equipment.Reset();
}

// ---- lifecycle -------------------------------------------------------------------

void WorldUnit::Init() {
  ObjectBase::Init();
  IsMove = false;
  IsVisible = false;
  LastTarget = NO_TARGET;
  _hp = 0;
  _displayHP = false;
  if (engine::GameObject* soul = InitialSoul.Get()) _rootBone = engine::Ref<engine::Transform>(soul->GetTransform());
}

void WorldUnit::OnEnable() {
  RemapBodyModel();
  RemapAttachments();
  PlayIdle();
}

void WorldUnit::OnDestroyObject() {
  StopAllRoutines();
  UnloadBodyModel();
  UnloadAttachments();
  _temporaryAnimators.clear();
  UnloadSkeleton();
  ObjectBase::OnDestroyObject();
}

void WorldUnit::Update() {
  if (!IsLive) return;
  if (_usingPlayerSkeleton) UpdateAnimationState();
}

engine::Transform* WorldUnit::ContainerTransform() const {
  if (engine::Transform* container = BodyContainer.Get()) return container;
  return GetTransform();
}

void WorldUnit::SetSoulStatus(bool value) {
  engine::GameObject* soul = InitialSoul.Get();
  if (!soul) return;
  soul->SetActive(value);
  if (value) _rootBone = engine::Ref<engine::Transform>(soul->GetTransform());
}

bool WorldUnit::AreWeaponsOut() const {
  // Maps 11 and 18 draw weapons even in safe zones; with no map layer every
  // position is outside one, so that rule adds nothing yet.
  return !IsSafe() || SceneLoader::IsCharacterSelect() || SceneLoader::IsCharacterCreate();
}

// ---- animation ---------------------------------------------------------------------

void WorldUnit::PlayIdle() {
  _bodyPosition = _initialBodyPosition;
  if (!IsLive || _stun) return;
  PlayAnimation(_idleAnimation);
  _isIdle = true;
  UpdateWeaponsOut(false);
  DisplayMount();
}

void WorldUnit::PlayAnimation(std::shared_ptr<const AnimationData> record) {
  if (!record) return;
  if (IsLive && _stun) return;
  _isIdle = false;
  _bodyPosition = record->Offset;
  UpdatePositionByMount();
  PlayLastAnimation(record);
  UpdateWeaponsOut(false);
  DisplayMount();
  // (A record's sound is not played: the audio manager has no clip playback.)
  if (record->HideMainWeapon()) DisplayAttachment(AttachmentType::Equipment, EquipmentType::WEAPON_01, false);
}

void WorldUnit::PlayLastAnimation(std::shared_ptr<const AnimationData> record) {
  engine::Animator* animator = _animator.Get();
  if (!record || !animator || !animator->HasController()) return;
  if (_previousAnimation && _previousAnimation->HideMainWeapon()) {
    DisplayAttachment(AttachmentType::Equipment, EquipmentType::WEAPON_01, true);
  }
  _previousAnimation = _currentAnimation;
  _currentAnimation = record;
  if (!_previousAnimation) _previousAnimation = record;
  _currentAnimationTime = engine::Time::GameTime();
  if (record->EquipmentAnimationData) {
    for (const auto& [key, sub] : *record->EquipmentAnimationData) {
      // Key 12 is the mount's; mounts are not built.
      if (key != AnimationData::MOUNT_SLOT) PlayEquipmentAnimation(key, sub.get());
    }
  }
  EngineExtensions::PlayAnimationData(animator, record.get());
  for (const auto& [slot, temporary] : _temporaryAnimators) {
    if (engine::Animator* other = temporary.Get()) EngineExtensions::PlayAnimationData(other, record.get());
  }
}

void WorldUnit::PlayEquipmentAnimation(int slot, const AnimationData* record) {
  if (!record) return;
  if (::Equipment* equipment = GetEquipment(slot)) equipment->PlayAnimation(record);
}

bool WorldUnit::IsPlayingAnimation(const AnimationData* record) const {
  const engine::Animator* animator = _animator.Get();
  if (!record || !animator) return false;
  return EngineExtensions::IsCurrentAnimation(animator, record->AnimationHash);
}

bool WorldUnit::IsCurrentAnimationFinished() const {
  if (!_currentAnimation) return false;
  if (EngineExtensions::IsAnimationFinished(_animator.Get(), _currentAnimation->AnimationHash)) return true;
  return _currentAnimation->IsTime() &&
         engine::Time::GameTime() - _currentAnimationTime >= static_cast<double>(_currentAnimation->Time);
}

void WorldUnit::UpdateAnimationState() {
  if (!_stun) {
    if (!_currentAnimation) {
      PlayIdle();
    } else if (_currentAnimation->IsLoop()) {
      if (!_isIdle && !IsMove) PlayIdle();
    } else if (IsCurrentAnimationFinished()) {
      if (_currentAnimation->ChainedAnimationData) {
        PlayAnimation(_currentAnimation->ChainedAnimationData);
      } else {
        PlayIdle();
      }
    }
  }
  UpdatePositionByMount();
}

void WorldUnit::UpdatePositionByMount() {
  engine::Transform* container = BodyContainer.Get();
  if (!container) return;
  container->SetLocalPosition(IsLive ? _bodyPosition : glm::vec3(0.0f));
}

// ---- model assembly ----------------------------------------------------------------

void WorldUnit::SetVisibleStatus(bool shown) {
  IsVisible = shown;
  if (shown) {
    LoadModel();
    return;
  }
  UnloadBodyModel();
  UnloadAttachments();
  UnloadSkeleton();
  SetSoulStatus(true);
}

void WorldUnit::LoadModel() {
  if (!IsVisible) {
    UnloadBodyModel();
    UnloadAttachments();
    UnloadSkeleton();
    SetSoulStatus(true);
    return;
  }
  if (!_usingPlayerSkeleton && _skeleton) UnloadSkeleton();
  if (_bodyModel && (_bodyModelId == NO_BODY_MODEL || _bodyModel->Id != _bodyModelId ||
                     _bodyModel->Version != _bodyModelVersion)) {
    UnloadBodyModel();
  }
  if (_usingPlayerSkeleton && !_skeleton) {
    LoadSkeleton();
    return;
  }
  if (_bodyModelId == NO_BODY_MODEL) {
    if (_usingPlayerSkeleton) LoadClassModel();
  } else if (!_bodyModel) {
    LoadBodyModel();
    return;
  }
  BuildEquipment();
  OnModelLoaded();
  SetSoulStatus(false);
}

void WorldUnit::SetBodyModel(std::uint16_t id, std::uint8_t version) {
  _bodyModelId = id == NO_BODY_MODEL ? id : MonsterManager::GetModel(id);
  _bodyModelVersion = version;
}

void WorldUnit::LoadSkeleton() {
  UnitLoads::Request(*this, SKELETON_BUNDLE, SKELETON_PATH, SKELETON_ASSET,
                     [](WorldUnit& unit, engine::GameObject* instance) { unit.OnSkeletonLoad(instance); });
}

void WorldUnit::OnSkeletonLoad(engine::GameObject* instance) {
  BoneReference* skeleton = instance->GetComponent<BoneReference>();
  if (!IsVisible || !_usingPlayerSkeleton || _skeleton || !skeleton) {
    GiveBack(instance);
    LoadModel();
    return;
  }
  _skeleton = engine::Ref<BoneReference>(skeleton);
  BoneStorage* storage = instance->GetComponent<BoneStorage>();
  _boneStorage = engine::Ref<BoneStorage>(storage);
  if (storage && storage->Root) _rootBone = storage->Root;
  _animator = engine::Ref<engine::Animator>(FindOn<engine::Animator>(instance));
  PutUnder(instance, ContainerTransform());
  PlayLastAnimation();
  // Parts that arrived before the skeleton (a class part asked for by an
  // equipment removal) are bound now; bound parts are left as they are.
  RemapBodyModel();
  RemapAttachments();
  LoadModel();
}

void WorldUnit::LoadBodyModel() {
  const std::uint16_t id = _bodyModelId;
  const std::uint8_t version = _bodyModelVersion;
  UnitLoads::Request(*this, AssetBundleID::GetMonsterBundle(id, version), "Monster/V" + std::to_string(version) + "/",
                     "Monster" + std::to_string(id), [id, version](WorldUnit& unit, engine::GameObject* instance) {
                       unit.OnBodyModelLoad(instance, id, version);
                     });
}

void WorldUnit::OnBodyModelLoad(engine::GameObject* instance, std::uint16_t id, std::uint8_t version) {
  const bool wanted = IsVisible && _bodyModelId != NO_BODY_MODEL && id == _bodyModelId &&
                      version == _bodyModelVersion &&
                      (!_bodyModel || _bodyModel->Id != _bodyModelId || _bodyModel->Version != _bodyModelVersion);
  if (!wanted) {
    GiveBack(instance);
    LoadModel();
    return;
  }
  UnloadBodyModel();
  UnloadAttachment(AttachmentType::Base);
  for (int slot = EquipmentType::HELM; slot <= EquipmentType::BOOTS; ++slot) {
    UnloadAttachment(AttachmentType::Equipment, slot);
  }
  _bodyModel = std::make_unique<BodyModelData>();
  _bodyModel->Model = engine::Ref<engine::GameObject>(instance);
  _bodyModel->Id = _bodyModelId;
  _bodyModel->Version = _bodyModelVersion;
  PutUnder(instance, ContainerTransform());
  if (_usingPlayerSkeleton) {
    _bodyModel->Remap = engine::Ref<BoneRemap>(EngineExtensions::GetOrAddComponent<BoneRemap>(instance));
  } else {
    BoneStorage* storage = EngineExtensions::GetOrAddComponent<BoneStorage>(instance);
    storage->BuildBones();
    _boneStorage = engine::Ref<BoneStorage>(storage);
    if (storage->Root) _rootBone = storage->Root;
    _animator = engine::Ref<engine::Animator>(FindOn<engine::Animator>(instance));
  }
  RemapBodyModel();
  // (The body's elemental material is not applied: there are no elements.)
  LoadModel();
}

void WorldUnit::LoadClassModel() {
  for (int slot = EquipmentType::HELM; slot <= EquipmentType::BOOTS; ++slot) LoadClassModel(slot);
}

bool WorldUnit::CanLoadClassModel(int slot) const {
  if (!_classData.IsValid() || !IsVisible || !EquipmentType::IsClassPartSlot(slot) || _bodyModelId != NO_BODY_MODEL) {
    return false;
  }
  if (const AttachmentData* part = GetAttachment(AttachmentType::Base, slot)) {
    if (part->SubId && part->SubId->Compare(_classData)) return false;
  }
  const EquipmentData* record = GetEquipmentData(slot);
  return !record || !CanLoadEquipment(slot) || (record->ShowSkin() && record->CanDisplayBody(slot));
}

void WorldUnit::LoadClassModel(int slot) {
  if (!CanLoadClassModel(slot)) return;
  UnloadAttachment(AttachmentType::Base, slot);
  const CharacterClassData classData = _classData;
  UnitLoads::Request(*this, classData.Bundle(), classData.Path(), classData.GetAsset(slot),
                     [slot, classData](WorldUnit& unit, engine::GameObject* instance) {
                       unit.OnClassModelLoad(instance, slot, classData);
                     });
}

void WorldUnit::OnClassModelLoad(engine::GameObject* instance, int slot, const CharacterClassData& classData) {
  if (!CanLoadClassModel(slot) || !classData.Compare(_classData)) {
    GiveBack(instance);
    return;
  }
  UnloadAttachment(AttachmentType::Base, slot);
  PutUnder(instance, ContainerTransform());
  auto part = std::make_unique<AttachmentData>();
  part->Type = AttachmentType::Base;
  part->Model = engine::Ref<engine::GameObject>(instance);
  part->Remap = engine::Ref<BoneRemap>(instance->GetComponent<BoneRemap>());
  part->SubId = classData;
  AddAttachment(AttachmentType::Base, slot, std::move(part));
  RemapAttachment(AttachmentType::Base, slot);
}

void WorldUnit::UnloadSkeleton() {
  if (BoneReference* skeleton = _skeleton.Get()) GiveBack(skeleton->GetGameObject());
  _skeleton.Reset();
  if (!_usingPlayerSkeleton) return;
  _boneStorage.Reset();
  _animator.Reset();
  if (engine::GameObject* soul = InitialSoul.Get()) _rootBone = engine::Ref<engine::Transform>(soul->GetTransform());
}

void WorldUnit::UnloadBodyModel() {
  if (_bodyModel) {
    _bodyModel->Despawn();
    _bodyModel.reset();
  }
  if (_usingPlayerSkeleton) return;
  _boneStorage.Reset();
  _animator.Reset();
  if (engine::GameObject* soul = InitialSoul.Get()) _rootBone = engine::Ref<engine::Transform>(soul->GetTransform());
}

void WorldUnit::UnloadAttachments() {
  for (AttachmentType type : ALL_TYPES) UnloadAttachment(type);
}

void WorldUnit::UnloadAttachment(AttachmentType type) {
  auto it = _attachments.find(type);
  if (it == _attachments.end()) return;
  // Taken out first: a pool hand-back may run code that reads the table.
  std::map<int, std::unique_ptr<AttachmentData>> parts = std::move(it->second);
  _attachments.erase(it);
  for (auto& [slot, part] : parts) {
    if (part) part->Despawn();
  }
}

void WorldUnit::UnloadAttachment(AttachmentType type, int slot) {
  auto it = _attachments.find(type);
  if (it == _attachments.end()) return;
  auto found = it->second.find(slot);
  if (found == it->second.end()) return;
  std::unique_ptr<AttachmentData> part = std::move(found->second);
  it->second.erase(found);
  if (part) part->Despawn();
}

const std::map<int, std::unique_ptr<AttachmentData>>* WorldUnit::GetAttachments(AttachmentType type) const {
  auto it = _attachments.find(type);
  return it == _attachments.end() ? nullptr : &it->second;
}

AttachmentData* WorldUnit::GetAttachment(AttachmentType type, int slot) const {
  const auto* parts = GetAttachments(type);
  if (!parts) return nullptr;
  auto it = parts->find(slot);
  return it == parts->end() ? nullptr : it->second.get();
}

void WorldUnit::AddAttachment(AttachmentType type, int slot, std::unique_ptr<AttachmentData> data) {
  UnloadAttachment(type, slot);
  _temporaryAnimators.erase(slot);
  _attachments[type][slot] = std::move(data);
}

void WorldUnit::FinishRemap(BoneRemap* remap) {
  if (remap) remap->SetUpdateWhenOffscreen(KeepsUpdatingOffscreen());
}

void WorldUnit::RemapBodyModel() {
  BoneReference* skeleton = _skeleton.Get();
  if (!_usingPlayerSkeleton || !skeleton || !_bodyModel) return;
  _bodyModel->SetMapReference(skeleton);
  FinishRemap(_bodyModel->Remap.Get());
}

void WorldUnit::RemapAttachment(AttachmentType type, int slot) {
  BoneReference* skeleton = _skeleton.Get();
  if (!_usingPlayerSkeleton || !skeleton) return;
  if (AttachmentData* part = GetAttachment(type, slot)) {
    part->SetMapReference(skeleton);
    FinishRemap(part->Remap.Get());
  }
}

void WorldUnit::RemapAttachments(AttachmentType type) {
  const auto* parts = GetAttachments(type);
  if (!parts) return;
  std::vector<int> slots;
  for (const auto& [slot, part] : *parts) slots.push_back(slot);
  for (int slot : slots) RemapAttachment(type, slot);
}

void WorldUnit::RemapAttachments() {
  for (AttachmentType type : ALL_TYPES) RemapAttachments(type);
}

void WorldUnit::DisplayBodyModel(bool shown) {
  if (!_bodyModel) return;
  _bodyModel->Display(shown);
  if (shown) RemapBodyModel();
}

void WorldUnit::DisplayAttachment(AttachmentType type, int slot, bool shown) {
  AttachmentData* part = GetAttachment(type, slot);
  if (!part) return;
  part->Display(shown);
  if (shown) RemapAttachment(type, slot);
}

void WorldUnit::DisplayAttachment(AttachmentType type, bool shown) {
  const auto* parts = GetAttachments(type);
  if (!parts) return;
  for (const auto& [slot, part] : *parts) {
    if (part) part->Display(shown);
  }
  if (shown) RemapAttachments(type);
}

void WorldUnit::DisplayAttachment(bool shown) {
  for (AttachmentType type : ALL_TYPES) DisplayAttachment(type, shown);
}

engine::Transform* WorldUnit::GetBone(int slot) const {
  const BoneStorage* storage = _boneStorage.Get();
  if (!storage) return nullptr;
  switch (slot) {
    case EquipmentType::WEAPON_01: return storage->BoneHandRight.Get();
    case EquipmentType::WEAPON_02: return storage->BoneHandLeft.Get();
    case EquipmentType::WINGS: return storage->BoneWings.Get();
    case EquipmentType::PET: return storage->BoneHelper.Get();
    default: return nullptr;
  }
}

engine::Transform* WorldUnit::GetChestBone() const {
  const BoneStorage* storage = _boneStorage.Get();
  return storage ? storage->BoneChest.Get() : nullptr;
}

// ---- equipment ---------------------------------------------------------------------

const EquipmentData* WorldUnit::GetEquipmentData(int slot) const {
  auto it = _equipmentData.find(slot);
  return it == _equipmentData.end() ? nullptr : it->second.get();
}

void WorldUnit::SetEquipmentData(std::shared_ptr<const EquipmentData> record) {
  if (!record) return;
  const int slot = record->SlotId;
  _equipmentData[slot] = std::move(record);
}

::Equipment* WorldUnit::GetEquipment(int slot) const {
  const AttachmentData* part = GetAttachment(AttachmentType::Equipment, slot);
  return part ? part->Equipment.Get() : nullptr;
}

std::uint16_t WorldUnit::GetEquipmentItemId(int slot) const {
  const EquipmentData* record = GetEquipmentData(slot);
  return record ? record->Id : EquipmentData::EMPTY_ID;
}

int WorldUnit::GetEquipmentKind2(int slot) const {
  const EquipmentData* record = GetEquipmentData(slot);
  return record ? record->Kind2 : 0;
}

int WorldUnit::GetEquipmentLevel(int slot) const {
  const EquipmentData* record = GetEquipmentData(slot);
  return record ? record->Level : 0;
}

bool WorldUnit::IsTwoHandWeapon(int slot) const {
  const EquipmentData* record = GetEquipmentData(slot);
  return record && record->HasFlag(EquipmentChainedFlag::TWO_HAND);
}

bool WorldUnit::IsAttachment(AttachmentType type, int slot, int id, std::uint8_t version) const {
  const AttachmentData* part = GetAttachment(type, slot);
  return part && part->Id == id && part->Version == version;
}

void WorldUnit::CreateEquipment(std::shared_ptr<const EquipmentData> record, bool all) {
  if (!record) return;
  const int slot = record->SlotId;
  if (slot > EquipmentType::LAST_SHOWN) return;
  if (record->Id == EquipmentData::EMPTY_ID) {
    RemoveEquipment(slot);
    return;
  }
  if (record->Id == SPECIAL_ITEM && !SceneLoader::IsGameplay()) {
    RemoveEquipment(slot);
    return;
  }
  const EquipmentData* current = GetEquipmentData(slot);
  if (current && current->Id == record->Id && !record->Equals(current)) {
    SetEquipmentData(record);
    if (::Equipment* equipment = GetEquipment(slot)) {
      equipment->Build(record, true);
      return;
    }
  }
  SetEquipmentData(record);
  BuildEquipment(record, all);
  // (Without `all` the armour-set glows belong here; there are no item effects to refresh.)
}

void WorldUnit::RemoveEquipment(int slot) {
  _equipmentData.erase(slot);
  UnloadAttachment(AttachmentType::Equipment, slot);
  _temporaryAnimators.erase(slot);
  // (Set and level glows follow here with item effects.)
  LoadClassModel(slot);
}

void WorldUnit::RemoveEquipment() {
  for (int slot = 0; slot <= EquipmentType::LAST_SHOWN; ++slot) RemoveEquipment(slot);
}

bool WorldUnit::CanLoadEquipment(int slot) const {
  if (!IsVisible || !_animator) return false;
  if (slot >= EquipmentType::HELM && (!_usingPlayerSkeleton || _bodyModelId != NO_BODY_MODEL)) return false;
  if (!GetEquipmentData(slot)) return false;
  return IsEquipmentShown();
}

void WorldUnit::BuildEquipment(std::shared_ptr<const EquipmentData> record, bool all) {
  if (!record) return;
  const int slot = record->SlotId;
  if (!CanLoadEquipment(slot)) return;
  auto current = _equipmentData.find(slot);
  if (current == _equipmentData.end() || !current->second) return;
  const std::shared_ptr<const EquipmentData> wanted = current->second;
  UnitLoads::Request(*this, wanted->Bundle(), wanted->ItemPath(), wanted->ModelName,
                     [slot, record, all](WorldUnit& unit, engine::GameObject* instance) {
                       unit.OnLoadEquipment(instance, slot, record, all);
                     });
}

void WorldUnit::BuildEquipment(int slot) {
  auto it = _equipmentData.find(slot);
  if (it == _equipmentData.end() || !it->second) return;
  const EquipmentData& record = *it->second;
  const AttachmentData* part = GetAttachment(AttachmentType::Equipment, slot);
  if (!part || part->Id != record.Id || part->Version != record.Version) BuildEquipment(it->second, false);
}

void WorldUnit::BuildEquipment() {
  for (int slot = 0; slot <= EquipmentType::LAST_SHOWN; ++slot) BuildEquipment(slot);
}

void WorldUnit::OnLoadEquipment(engine::GameObject* instance, int slot,
                                const std::shared_ptr<const EquipmentData>& record, bool all) {
  ::Equipment* equipment = instance->GetComponent<::Equipment>();
  auto it = _equipmentData.find(slot);
  const std::shared_ptr<const EquipmentData> current = it == _equipmentData.end() ? nullptr : it->second;
  const AttachmentData* installed = GetAttachment(AttachmentType::Equipment, slot);
  const bool wanted = CanLoadEquipment(slot) && current && record && current->Id == record->Id &&
                      (!installed || installed->Id != current->Id || installed->Version != current->Version) &&
                      equipment;
  if (!wanted) {
    GiveBack(instance);
    return;
  }
  equipment->Build(current, true);
  AddEquipment(slot, equipment, *current);

  engine::Transform* item = instance->GetTransform();
  engine::Transform* container = ContainerTransform();
  if (EquipmentType::IsClassPartSlot(slot)) {
    ObjectUtil::SetParent(item, container);
  } else if (slot == EquipmentType::WINGS) {
    engine::Transform* bone = GetBone(slot);
    ObjectUtil::SetParent(item, bone ? bone : container);
  } else if ((slot == EquipmentType::WEAPON_01 || slot == EquipmentType::WEAPON_02) && current->Id != SPECIAL_ITEM) {
    if (current->Kind2 == ItemKind2::FIST) {
      ObjectUtil::SetParent(item, container);
    } else if (current->Kind2 == ItemKind2::MAGIC_BOOK || current->Kind2 == ItemKind2::ORB) {
      equipment->SetFollowUnit(this);
    } else {
      engine::Transform* bone = GetBone(slot);
      ObjectUtil::SetParent(item, bone ? bone : container);
    }
  }
  // (Slot 8's guardian binds to the unit with companions.)
  instance->SetLayer(ITEM_LAYER);
  item->SetLocalRotation(engine::QUAT_IDENTITY);
  instance->SetActive(true);

  if (EquipmentType::IsClassPartSlot(slot) || current->Kind2 == ItemKind2::FIST) {
    if (BoneRemap* remap = instance->GetComponent<BoneRemap>()) {
      remap->RemapBones(_skeleton.Get());
      if (engine::Animator* own = remap->GetAnimator()) {
        _temporaryAnimators[slot] = engine::Ref<engine::Animator>(own);
        if (engine::Animator* body = _animator.Get(); body && _currentAnimation) {
          const float time = body->GetCurrentAnimatorStateInfo(0).normalizedTime;
          EngineExtensions::PlayAnimationData(own, _currentAnimation.get(), time);
        }
      }
      remap->SetUpdateWhenOffscreen(KeepsUpdatingOffscreen());
    }
  }
  if (current->HasFlag(EquipmentChainedFlag::POSITION)) item->SetLocalPosition(current->Position);
  if (current->HasFlag(EquipmentChainedFlag::ROTATION)) item->SetLocalEulerAngles(current->Rotation);
  // (A raven record binds its companion here with companions.)
  item->SetLocalScale(item->LocalScale() * _itemScale);

  if (slot == EquipmentType::WEAPON_01 || slot == EquipmentType::WEAPON_02) {
    UpdateWeaponsOut(true);
  } else if (slot == EquipmentType::WINGS) {
    OnWingsLoaded(*equipment);
  }
  // (Players' visual effects and the slot's level glow belong here; there are
  // no item effects to refresh.)
  if (SceneLoader::IsCharacterSelect() &&
      (slot == EquipmentType::WEAPON_01 || slot == EquipmentType::WEAPON_02) &&
      !GetGameObject()->ActiveInHierarchy()) {
    DisplayAttachment(AttachmentType::Equipment, slot, false);
  }
  if (EquipmentType::IsClassPartSlot(slot) && !current->ShowSkin()) {
    UnloadAttachment(AttachmentType::Base, slot);
    if (current->BodyPartsToHide) {
      for (std::uint8_t hidden : *current->BodyPartsToHide) UnloadAttachment(AttachmentType::Base, hidden);
    }
  }
  if (!all) equipment->PlayEquipAnimation();
}

void WorldUnit::AddEquipment(int slot, ::Equipment* equipment, const EquipmentData& record) {
  if (!equipment) return;
  auto part = std::make_unique<AttachmentData>();
  part->Type = AttachmentType::Equipment;
  part->Model = engine::Ref<engine::GameObject>(equipment->GetGameObject());
  part->Remap = engine::Ref<BoneRemap>(equipment->GetComponent<BoneRemap>());
  part->Id = equipment->Id();
  part->Version = record.Version;
  part->Equipment = engine::Ref<::Equipment>(equipment);
  AddAttachment(AttachmentType::Equipment, slot, std::move(part));
}

void WorldUnit::DestroyEquipment() {
  for (int slot = EquipmentType::HELM; slot <= EquipmentType::BOOTS; ++slot) {
    UnloadAttachment(AttachmentType::Equipment, slot);
    _temporaryAnimators.erase(slot);
  }
}

void WorldUnit::UpdateWeaponsOut(bool instant) {
  const bool out = AreWeaponsOut();
  SetWeaponsOut(out, EquipmentType::WEAPON_01, instant);
  SetWeaponsOut(out, EquipmentType::WEAPON_02, instant);
}

namespace {

struct WeaponPlacement {
  enum class Mode { Keep, Hang, Follow } mode = Mode::Keep;
  engine::Transform* target = nullptr;
  glm::vec3 euler{0.0f};
  glm::vec3 position{0.0f};
  glm::vec3 followOffset{0.0f};  // x, y and the rest distance
  float speed = 10.0f;
  bool multiply = false;
};

WeaponPlacement Hang(engine::Transform* target, glm::vec3 euler, glm::vec3 position) {
  return {WeaponPlacement::Mode::Hang, target, euler, position};
}

WeaponPlacement Follow(engine::Transform* target, glm::vec3 offset) {
  WeaponPlacement placement;
  placement.mode = WeaponPlacement::Mode::Follow;
  placement.target = target;
  placement.followOffset = offset;
  return placement;
}

}  // namespace

void WorldUnit::SetWeaponsOut(bool out, int slot, bool instant) {
  const BoneStorage* storage = _boneStorage.Get();
  const EquipmentData* record = GetEquipmentData(slot);
  ::Equipment* equipment = GetEquipment(slot);
  if (!storage || !record || !equipment) return;
  if (record->HasFlag(EquipmentChainedFlag::HELD)) out = record->Held;
  const int kind = record->Kind2;
  const bool special = record->Id == SPECIAL_ITEM;
  engine::Transform* rightHand = storage->BoneHandRight.Get();
  engine::Transform* leftHand = storage->BoneHandLeft.Get();
  engine::Transform* upperArm = storage->ArmL.size() > 1 ? storage->ArmL[1].Get() : nullptr;
  engine::Transform* rest = storage->WeaponRest.Get();
  const glm::vec3 drawn(90.0f, 0.0f, 0.0f);

  WeaponPlacement placement;
  if (out) {
    // (Drawn weapons of players refresh their visual effects first, with item effects.)
    if (kind == ItemKind2::FIST) {
      return;
    } else if (kind == ItemKind2::MAGIC_BOOK) {
      const bool atHand = _isIdle || (_currentAnimation && _currentAnimation->IsMagicBook());
      placement = atHand ? Follow(leftHand, {0.0f, 0.15f, 0.0f}) : Follow(upperArm, {0.0f, 0.3f, 0.0f});
      if (IsSafe()) {
        placement.speed = 2.0f;
        placement.multiply = true;
      }
    } else if (kind == ItemKind2::ORB) {
      placement = Follow(rightHand, {0.0f, 0.25f, 0.0f});
    } else if (slot == EquipmentType::WEAPON_01) {
      placement = Hang(rightHand, drawn, kind == ItemKind2::MAGIC_GUN ? glm::vec3(0.05f, 0, 0) : glm::vec3(0.0f));
    } else if (slot == EquipmentType::WEAPON_02) {
      if (special) return;
      placement = Hang(leftHand, drawn, kind == ItemKind2::MAGIC_GUN ? glm::vec3(-0.05f, 0, 0) : glm::vec3(0.0f));
    } else {
      return;
    }
  } else {
    switch (kind) {
      case ItemKind2::FIST: return;
      case ItemKind2::MAGIC_BOOK: placement = Follow(upperArm, {0.0f, 0.0f, 0.5f}); break;
      case ItemKind2::ORB: placement = Follow(rightHand, {0.0f, 0.25f, 0.0f}); break;
      case ItemKind2::BOW: placement = Hang(rest, {10, 110, -90}, {-0.05f, -0.2f, 0.1f}); break;
      case ItemKind2::CROSSBOW: placement = Hang(rest, {90, 0, 110}, {-0.3f, -0.2f, -0.2f}); break;
      case ItemKind2::ARROW:
      case ItemKind2::QUIVER: placement = Hang(rest, {0, 110, 90}, {0.0f, -0.2f, 0.0f}); break;
      case ItemKind2::BOLT: placement = Hang(rest, {0, 90, 90}, {-0.1f, -0.2f, -0.1f}); break;
      case ItemKind2::STAFF:
      case ItemKind2::STICK: placement = Hang(rest, {10, 70, 90}, {-0.3f, -0.15f, -0.15f}); break;
      case ItemKind2::SHIELD:
        placement = record->Version < 2 ? Hang(rest, {0, 45, 90}, {0.2f, -0.1f, -0.2f})
                                        : Hang(rest, {0, 90, 90}, {-0.05f, -0.2f, 0.0f});
        break;
      case ItemKind2::MAGIC_GUN:
        placement = slot == EquipmentType::WEAPON_01 ? Hang(rest, {0, -35, 90}, {-0.25f, -0.2f, -0.2f})
                                                     : Hang(rest, {0, -145, -90}, {-0.25f, -0.2f, 0.2f});
        break;
      default:
        placement = slot == EquipmentType::WEAPON_02 ? Hang(rest, {0, 110, -90}, {-0.4f, -0.2f, 0.15f})
                                                     : Hang(rest, {0, 70, 70}, {-0.4f, -0.2f, -0.15f});
        break;
    }
  }
  // A rig without the bone leaves the item where it is.
  if (!placement.target) return;
  engine::Transform* item = equipment->GetTransform();
  if (placement.target == item->Parent()) return;
  if (placement.mode == WeaponPlacement::Mode::Follow) {
    equipment->SetFollowTarget(placement.target, placement.followOffset, placement.speed, placement.multiply, instant);
    return;
  }
  ObjectUtil::SetParent(item, placement.target);
  item->SetLocalEulerAngles(placement.euler);
  item->SetLocalPosition(placement.position);
}
