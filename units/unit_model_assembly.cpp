/*
 * Builds a unit's visible body from separately loaded parts and takes it apart again. LoadModel is
 * the centre: a pass drops what no longer fits and asks for the first missing piece, and the
 * skeleton and body model handlers call it again once that piece arrives. Loads may finish late,
 * so a handler checks what the unit wants now before it keeps an instance. Bones, animator and
 * root bone come from the player skeleton or from the body model's own rig, whichever the unit
 * uses. Unloading takes off the parts hanging on a rig before the rig itself.
 */
#include "units/unit_model_assembly.h"

#include <set>
#include <utility>
#include <vector>

#include "content/asset_bundle_id.h"
#include "content/async_data.h"
#include "content/owner_load.h"
#include "core/report/logger.h"
#include "engine/objects/context.h"
#include "core/util/engine_extensions.h"
#include "core/scenes/pool_manager.h"
#include "engine/objects/transform.h"
#include "units/world_unit.h"

namespace {

template <typename T>
T* FindOn(engine::GameObject* instance) {
  if (T* own = instance->GetComponent<T>()) return own;
  return instance->GetComponentInChildren<T>(true);
}

}  // namespace

// ---- loads -------------------------------------------------------------------------

namespace {

// Per run: the keys of templates found unfit.
struct BadTemplates {
  std::set<std::string> keys;
};

std::string TemplateKey(const std::string& bundle, const std::string& path, const std::string& asset) {
  // No slash is added after the path, which brings its own: bundle "b", path "Monster/V2/" and
  // asset "Monster7" give "b/Monster/V2/Monster7".
  return bundle + "/" + path + asset;
}

}  // namespace

void UnitLoads::Request(WorldUnit& unit, std::string bundle, std::string path, std::string asset, Arrival arrival) {
  auto param = std::make_shared<AsyncData>();
  param->Unit = engine::Ref<WorldUnit>(&unit);
  // The arrival can run before this call returns, when the pool has an idle object. Callers must
  // therefore have their own state in order before they ask, and not rely on the part still being
  // absent afterwards.
  OwnerLoad<WorldUnit>::Request(
      unit, std::move(bundle), std::move(path), std::move(asset), std::move(param),
      [arrival = std::move(arrival)](WorldUnit& owner, engine::GameObject* instance, AsyncData&) {
        arrival(owner, instance);
      },
      // A hidden unit holds no models: whatever arrives meanwhile goes back.
      [](WorldUnit& owner, const AsyncData&) { return owner.IsVisible; });
}

void UnitLoads::GiveBack(engine::GameObject* instance) { GiveBackToPool(instance); }

bool UnitLoads::IsBad(const std::string& bundle, const std::string& path, const std::string& asset) {
  return engine::Context::Current().Slot<BadTemplates>().keys.contains(TemplateKey(bundle, path, asset));
}

bool UnitLoads::MarkBad(const std::string& bundle, const std::string& path, const std::string& asset) {
  // True for the first mark of a key and false for repeats, which lets the caller log a bad
  // template once.
  return engine::Context::Current().Slot<BadTemplates>().keys.insert(TemplateKey(bundle, path, asset)).second;
}

void UnitLoads::PutUnder(engine::GameObject* instance, engine::Transform* parent) {
  instance->GetTransform()->SetParent(parent, false);
}

// ---- loaded parts --------------------------------------------------------------

template <typename K, typename V>
void ModelData<K, V>::Despawn() {
  UnitLoads::GiveBack(Model.Get());
  Model.Reset();
  Remap.Reset();
}

// Despawn is defined in this .cpp, so other source files can link against it just for the pairs
// instantiated here. A new key and id pair needs its own line.
template class ModelData<std::uint16_t, int>;
template class ModelData<int, std::optional<CharacterClassData>>;

void AttachmentData::Despawn() {
  ModelData::Despawn();
  if (::Equipment* equipment = Equipment.Get()) equipment->Remove();
  Equipment.Reset();
}

// ---- assembly steps ------------------------------------------------------------

void UnitModelAssembly::SetVisibleStatus(bool shown) {
  // Set before anything else, because LoadModel and the acceptance check of arriving loads both
  // read it.
  _unit.IsVisible = shown;
  if (shown) {
    LoadModel();
    _unit.LoadMount();
    return;
  }
  _unit.UnloadMount();
  UnloadBodyModel();
  UnloadAttachments();
  UnloadSkeleton();
  _unit.SetSoulStatus(true);
}

void UnitModelAssembly::LoadModel() {
  // Works in passes. A unit on the player skeleton with body model 7 asks for the skeleton and
  // returns; OnSkeletonLoad calls again and the body is asked for; OnBodyModelLoad calls a third
  // time, and that pass reaches the end, builds the equipment and ends the soul status. Calling it
  // again at other times is fine, as pieces that still fit are kept.
  WorldUnit& unit = _unit;
  if (!unit.IsVisible) {
    UnloadBodyModel();
    UnloadAttachments();
    UnloadSkeleton();
    unit.SetSoulStatus(true);
    return;
  }
  if (!unit._usingPlayerSkeleton && _skeleton) UnloadSkeleton();
  if (_bodyModel && (unit._bodyModelId == WorldUnit::NO_BODY_MODEL || _bodyModel->Id != unit._bodyModelId ||
                     _bodyModel->Version != unit._bodyModelVersion)) {
    UnloadBodyModel();
  }
  if (unit._usingPlayerSkeleton && !_skeleton) {
    LoadSkeleton();
    return;
  }
  if (unit._bodyModelId == WorldUnit::NO_BODY_MODEL) {
    // No return here, unlike the skeleton and the body model: class parts arrive one by one and
    // hold up neither the equipment nor the end of the soul status.
    if (unit._usingPlayerSkeleton) LoadClassModel();
  } else if (!_bodyModel) {
    LoadBodyModel();
    return;
  }
  unit.BuildEquipment();
  unit.OnModelLoaded();
  unit.SetSoulStatus(false);
}

void UnitModelAssembly::LoadSkeleton() {
  // A template known to be unfit is not asked for again: the unit stays on its placeholder.
  if (UnitLoads::IsBad(WorldUnit::SKELETON_BUNDLE, WorldUnit::SKELETON_PATH, WorldUnit::SKELETON_ASSET)) return;
  UnitLoads::Request(_unit, WorldUnit::SKELETON_BUNDLE, WorldUnit::SKELETON_PATH, WorldUnit::SKELETON_ASSET,
                     [](WorldUnit& unit, engine::GameObject* instance) { unit._assembly.OnSkeletonLoad(instance); });
}

void UnitModelAssembly::OnSkeletonLoad(engine::GameObject* instance) {
  WorldUnit& unit = _unit;
  BoneReference* skeleton = instance->GetComponent<BoneReference>();
  // MarkBad stands last in the condition, so a template is marked only when its bone table is
  // missing, and the log is written on the first such arrival.
  if (!skeleton &&
      UnitLoads::MarkBad(WorldUnit::SKELETON_BUNDLE, WorldUnit::SKELETON_PATH, WorldUnit::SKELETON_ASSET)) {
    // Without the mark the step below would ask for the same template again,
    // which an idle pool answers within the request: a loop without end.
    Logger::LogException("unit skeleton template has no bone table; units stay on their placeholder", true,
                         std::string(WorldUnit::SKELETON_BUNDLE) + "/" + WorldUnit::SKELETON_PATH +
                             WorldUnit::SKELETON_ASSET);
  }
  // The unit may have been hidden, changed its rig or received a skeleton while this one was
  // loading. The surplus instance goes back, and LoadModel carries on from the present state.
  if (!unit.IsVisible || !unit._usingPlayerSkeleton || _skeleton || !skeleton) {
    UnitLoads::GiveBack(instance);
    LoadModel();
    return;
  }
  _skeleton = engine::Ref<BoneReference>(skeleton);
  BoneStorage* storage = instance->GetComponent<BoneStorage>();
  _boneStorage = engine::Ref<BoneStorage>(storage);
  // A rig without a root leaves the former root bone in place.
  if (storage && storage->Root) unit._rootBone = storage->Root;
  _animator = engine::Ref<engine::Animator>(FindOn<engine::Animator>(instance));
  UnitLoads::PutUnder(instance, unit.ContainerTransform());
  unit.PlayLastAnimation();
  // Parts that arrived before the skeleton (a class part asked for by an
  // equipment removal) are bound now; bound parts are left as they are.
  RemapBodyModel();
  RemapAttachments();
  LoadModel();
}

void UnitModelAssembly::LoadBodyModel() {
  // Copied into the callback because the unit's own values may change before the model arrives;
  // the handler compares the two.
  const std::uint16_t id = _unit._bodyModelId;
  const std::uint8_t version = _unit._bodyModelVersion;
  UnitLoads::Request(_unit, AssetBundleID::GetMonsterBundle(id, version), "Monster/V" + std::to_string(version) + "/",
                     "Monster" + std::to_string(id), [id, version](WorldUnit& unit, engine::GameObject* instance) {
                       unit._assembly.OnBodyModelLoad(instance, id, version);
                     });
}

void UnitModelAssembly::OnBodyModelLoad(engine::GameObject* instance, std::uint16_t id, std::uint8_t version) {
  WorldUnit& unit = _unit;
  // If model 7 was asked for and the unit has since changed to 9, the arriving 7 is handed back
  // and LoadModel asks for 9. A second copy of a model already in place is turned away too.
  const bool wanted = unit.IsVisible && unit._bodyModelId != WorldUnit::NO_BODY_MODEL && id == unit._bodyModelId &&
                      version == unit._bodyModelVersion &&
                      (!_bodyModel || _bodyModel->Id != unit._bodyModelId ||
                       _bodyModel->Version != unit._bodyModelVersion);
  if (!wanted) {
    UnitLoads::GiveBack(instance);
    LoadModel();
    return;
  }
  UnloadBodyModel();
  // The whole-body model takes the place of the class parts and of the equipment from HELM to
  // BOOTS. Equipment in slots outside that range is not touched by this step.
  UnloadAttachment(AttachmentType::Base);
  for (int slot = EquipmentType::HELM; slot <= EquipmentType::BOOTS; ++slot) {
    UnloadAttachment(AttachmentType::Equipment, slot);
  }
  _bodyModel = std::make_unique<BodyModelData>();
  _bodyModel->Model = engine::Ref<engine::GameObject>(instance);
  _bodyModel->Id = unit._bodyModelId;
  _bodyModel->Version = unit._bodyModelVersion;
  UnitLoads::PutUnder(instance, unit.ContainerTransform());
  // On the player skeleton the model needs a remap to be bound to that rig. Otherwise it brings
  // its own rig, which becomes the source of bones, root and animator; BuildBones has to run
  // before Root is read.
  if (unit._usingPlayerSkeleton) {
    _bodyModel->Remap = engine::Ref<BoneRemap>(EngineExtensions::GetOrAddComponent<BoneRemap>(instance));
  } else {
    BoneStorage* storage = EngineExtensions::GetOrAddComponent<BoneStorage>(instance);
    storage->BuildBones();
    _boneStorage = engine::Ref<BoneStorage>(storage);
    if (storage->Root) unit._rootBone = storage->Root;
    _animator = engine::Ref<engine::Animator>(FindOn<engine::Animator>(instance));
  }
  RemapBodyModel();
  unit.SetBodyElementalMaterial(FindOn<ElementalMaterial>(instance));
  unit.UpdateBodyElementalMaterial();
  LoadModel();
}

void UnitModelAssembly::LoadClassModel() {
  for (int slot = EquipmentType::HELM; slot <= EquipmentType::BOOTS; ++slot) LoadClassModel(slot);
}

// Asked twice, before the request and again on arrival, since equipment, class or visibility may
// change in between.
bool UnitModelAssembly::CanLoadClassModel(int slot) const {
  const WorldUnit& unit = _unit;
  if (!unit._classData.IsValid() || !unit.IsVisible || !EquipmentType::IsClassPartSlot(slot) ||
      unit._bodyModelId != WorldUnit::NO_BODY_MODEL) {
    return false;
  }
  if (const AttachmentData* part = GetAttachment(AttachmentType::Base, slot)) {
    // A part of the same class is already in place, so it is not loaded again.
    if (part->SubId && part->SubId->Compare(unit._classData)) return false;
  }
  const EquipmentData* record = unit.GetEquipmentData(slot);
  // The class part shows when the slot has no record, when its equipment cannot be loaded, or when
  // the record both shows skin and lets the body be displayed there.
  return !record || !unit.CanLoadEquipment(slot) || (record->ShowSkin() && record->CanDisplayBody(slot));
}

void UnitModelAssembly::LoadClassModel(int slot) {
  if (!CanLoadClassModel(slot)) return;
  // The old part goes at once, so the slot has no class part until the new one arrives.
  UnloadAttachment(AttachmentType::Base, slot);
  const CharacterClassData classData = _unit._classData;
  UnitLoads::Request(_unit, classData.Bundle(), classData.Path(), classData.GetAsset(slot),
                     [slot, classData](WorldUnit& unit, engine::GameObject* instance) {
                       unit._assembly.OnClassModelLoad(instance, slot, classData);
                     });
}

void UnitModelAssembly::OnClassModelLoad(engine::GameObject* instance, int slot, const CharacterClassData& classData) {
  // A class change during the load makes the part stale. LoadModel is not called again here, since
  // no later step waits for a class part.
  if (!CanLoadClassModel(slot) || !classData.Compare(_unit._classData)) {
    UnitLoads::GiveBack(instance);
    return;
  }
  UnloadAttachment(AttachmentType::Base, slot);
  UnitLoads::PutUnder(instance, _unit.ContainerTransform());
  auto part = std::make_unique<AttachmentData>();
  part->Type = AttachmentType::Base;
  part->Model = engine::Ref<engine::GameObject>(instance);
  part->Remap = engine::Ref<BoneRemap>(instance->GetComponent<BoneRemap>());
  part->SubId = classData;
  // Added before it is bound, because RemapAttachment looks the part up in the table. Without a
  // skeleton the binding does nothing, and OnSkeletonLoad makes up for it.
  AddAttachment(AttachmentType::Base, slot, std::move(part));
  RemapAttachment(AttachmentType::Base, slot);
}

// ---- what is loaded ------------------------------------------------------------

const std::map<int, std::unique_ptr<AttachmentData>>* UnitModelAssembly::GetAttachments(AttachmentType type) const {
  auto it = _attachments.find(type);
  return it == _attachments.end() ? nullptr : &it->second;
}

AttachmentData* UnitModelAssembly::GetAttachment(AttachmentType type, int slot) const {
  const auto* parts = GetAttachments(type);
  if (!parts) return nullptr;
  auto it = parts->find(slot);
  return it == parts->end() ? nullptr : it->second.get();
}

void UnitModelAssembly::AddAttachment(AttachmentType type, int slot, std::unique_ptr<AttachmentData> data) {
  // Overwriting the entry would destroy the old record without Despawn, and its model would not go
  // back to the pool.
  UnloadAttachment(type, slot);
  // Followers are keyed by slot alone, so a new part of whichever type ends the one on its slot.
  _unit._animation.RemoveFollower(slot);
  _attachments[type][slot] = std::move(data);
}

engine::Transform* UnitModelAssembly::GetBone(int slot) const {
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

engine::Transform* UnitModelAssembly::GetChestBone() const {
  const BoneStorage* storage = _boneStorage.Get();
  return storage ? storage->BoneChest.Get() : nullptr;
}

const std::vector<engine::Ref<engine::Transform>>* UnitModelAssembly::GetArmL() const {
  // The result points into the storage component, so it must not be kept past an unload of the
  // rig.
  const BoneStorage* storage = _boneStorage.Get();
  return storage ? &storage->ArmL : nullptr;
}

const std::vector<engine::Ref<engine::Transform>>* UnitModelAssembly::GetArmR() const {
  const BoneStorage* storage = _boneStorage.Get();
  return storage ? &storage->ArmR : nullptr;
}

engine::Transform* UnitModelAssembly::GetSpecialBone(int index) const {
  const BoneStorage* storage = _boneStorage.Get();
  return storage ? storage->GetSpecialBone(index) : nullptr;
}

// ---- giving back ---------------------------------------------------------------

void UnitModelAssembly::RootAtSoul() {
  // Moves the root bone off a rig that is being given back, so that whatever follows it does not
  // hang on a pooled object. Without an initial soul the root stays as it is.
  if (engine::GameObject* soul = _unit.InitialSoul.Get()) {
    _unit._rootBone = engine::Ref<engine::Transform>(soul->GetTransform());
  }
}

void UnitModelAssembly::UnloadAttachmentsUnder(engine::GameObject* rig) {
  if (!rig) return;
  const engine::Transform* root = rig->GetTransform();
  for (AttachmentType type : ALL_TYPES) {
    const auto* parts = GetAttachments(type);
    if (!parts) continue;
    // Slots are gathered first because UnloadAttachment erases from the very map being walked.
    std::vector<int> under;
    for (const auto& [slot, part] : *parts) {
      engine::GameObject* model = part ? part->Model.Get() : nullptr;
      if (model && model != rig && model->GetTransform()->IsChildOf(root)) under.push_back(slot);
    }
    for (int slot : under) UnloadAttachment(type, slot);
  }
}

void UnitModelAssembly::UnloadSkeleton() {
  if (BoneReference* skeleton = _skeleton.Get()) {
    // The glows hang on the rig's bones.
    if (_unit._usingPlayerSkeleton) {
      _unit.RemoveEquipmentLevelEffects();
      _unit.OnSkeletonUnloading();
    }
    // Parts parented to the rig must leave first, or they would go into the pool along with it.
    UnloadAttachmentsUnder(skeleton->GetGameObject());
    UnitLoads::GiveBack(skeleton->GetGameObject());
  }
  _skeleton.Reset();
  // Without the player skeleton the bones and the animator belong to the body model's rig, so
  // dropping a leftover skeleton must not clear them. UnloadBodyModel has the mirrored test.
  if (!_unit._usingPlayerSkeleton) return;
  _boneStorage.Reset();
  _animator.Reset();
  RootAtSoul();
}

void UnitModelAssembly::UnloadBodyModel() {
  if (_bodyModel) {
    // Here the glows hang on the body model's own rig. On the player skeleton they stay, since
    // that rig remains.
    if (!_unit._usingPlayerSkeleton) _unit.RemoveEquipmentLevelEffects();
    _unit.OnBodyModelUnloading();
    UnloadAttachmentsUnder(_bodyModel->Model.Get());
    _bodyModel->Despawn();
    _bodyModel.reset();
    _unit.SetBodyElementalMaterial(nullptr);
  }
  if (_unit._usingPlayerSkeleton) return;
  _boneStorage.Reset();
  _animator.Reset();
  RootAtSoul();
}

void UnitModelAssembly::UnloadAttachments() {
  for (AttachmentType type : ALL_TYPES) UnloadAttachment(type);
}

void UnitModelAssembly::UnloadAttachment(AttachmentType type) {
  auto it = _attachments.find(type);
  if (it == _attachments.end()) return;
  // Taken out first: a pool hand-back may run code that reads the table.
  std::map<int, std::unique_ptr<AttachmentData>> parts = std::move(it->second);
  _attachments.erase(it);
  if (type == AttachmentType::Equipment) _unit.RemoveEquipmentLevelEffects();
  for (auto& [slot, part] : parts) {
    if (part) part->Despawn();
  }
}

void UnitModelAssembly::UnloadAttachment(AttachmentType type, int slot) {
  auto it = _attachments.find(type);
  if (it == _attachments.end()) return;
  auto found = it->second.find(slot);
  if (found == it->second.end()) return;
  // Taken out of the table before Despawn, as in the overload above, so code run by the hand-back
  // finds the slot already empty.
  std::unique_ptr<AttachmentData> part = std::move(found->second);
  it->second.erase(found);
  if (type == AttachmentType::Equipment) _unit.RemoveEquipmentLevelEffect(slot);
  if (part) part->Despawn();
}

// Gives back the models and clears the followers, but leaves the mount, IsVisible and the soul
// status to the caller.
void UnitModelAssembly::UnloadAll() {
  UnloadBodyModel();
  UnloadAttachments();
  _unit._animation.ClearFollowers();
  UnloadSkeleton();
}

// ---- binding and display -------------------------------------------------------

void UnitModelAssembly::FinishRemap(BoneRemap* remap) const {
  if (remap) remap->SetUpdateWhenOffscreen(_unit.KeepsUpdatingOffscreen());
}

void UnitModelAssembly::RemapBodyModel() {
  BoneReference* skeleton = _skeleton.Get();
  // Binding applies to the player skeleton alone, so callers may ask for it with either kind of
  // rig, or before the skeleton or the body has arrived.
  if (!_unit._usingPlayerSkeleton || !skeleton || !_bodyModel) return;
  _bodyModel->SetMapReference(skeleton);
  FinishRemap(_bodyModel->Remap.Get());
}

void UnitModelAssembly::RemapAttachment(AttachmentType type, int slot) {
  BoneReference* skeleton = _skeleton.Get();
  if (!_unit._usingPlayerSkeleton || !skeleton) return;
  if (AttachmentData* part = GetAttachment(type, slot)) {
    part->SetMapReference(skeleton);
    FinishRemap(part->Remap.Get());
  }
}

void UnitModelAssembly::RemapAttachments(AttachmentType type) {
  const auto* parts = GetAttachments(type);
  if (!parts) return;
  // The slots are copied so that the map is not being walked while parts are bound.
  // RemapAttachment looks each one up again and passes over a slot that has emptied.
  std::vector<int> slots;
  for (const auto& [slot, part] : *parts) slots.push_back(slot);
  for (int slot : slots) RemapAttachment(type, slot);
}

void UnitModelAssembly::RemapAttachments() {
  for (AttachmentType type : ALL_TYPES) RemapAttachments(type);
}

void UnitModelAssembly::DisplayBodyModel(bool shown) {
  if (!_bodyModel) return;
  _bodyModel->Display(shown);
  // Showing renews the binding to the current skeleton; hiding leaves it alone.
  if (shown) RemapBodyModel();
}

void UnitModelAssembly::DisplayAttachment(AttachmentType type, int slot, bool shown) {
  AttachmentData* part = GetAttachment(type, slot);
  if (!part) return;
  part->Display(shown);
  if (shown) RemapAttachment(type, slot);
}

void UnitModelAssembly::DisplayAttachment(AttachmentType type, bool shown) {
  const auto* parts = GetAttachments(type);
  if (!parts) return;
  for (const auto& [slot, part] : *parts) {
    if (part) part->Display(shown);
  }
  // Binding follows in a second pass, once the whole type is displayed.
  if (shown) RemapAttachments(type);
}

void UnitModelAssembly::DisplayAttachment(bool shown) {
  for (AttachmentType type : ALL_TYPES) DisplayAttachment(type, shown);
}
