#pragma once
// UnitModelAssembly: the part of a WorldUnit that assembles its model from
// pooled templates and keeps what arrived: the shared player skeleton, one
// body model (a monster model or a transformation skin), the class parts
// and the item models, each bound to the skeleton when the unit has one.
//
// Every request goes through the asynchronous loader; an arrival is checked
// against the unit's state at that moment and given back to its pool when
// it is no longer wanted. The unit's own state (visibility, body model id,
// class record, equipment records) is read from the unit; what the
// assembly loads is kept here. Main thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/objects/game_object.h"
#include "engine/objects/ref.h"
#include "engine/presentation/animator.h"
#include "units/character_class_data.h"
#include "units/equipment_data.h"
#include "units/unit_rig.h"

class WorldUnit;

enum class AttachmentType : std::uint8_t { Base = 0, Equipment = 1, Hair = 2, Misc = 3 };

// A loaded model part: a pooled scene object and its remap.
template <typename K, typename V>
class ModelData {
 public:
  virtual ~ModelData() = default;

  K Id{};
  V SubId{};
  engine::Ref<engine::GameObject> Model;
  std::uint8_t Version = 0;
  engine::Ref<BoneRemap> Remap;

  void Display(bool shown) {
    if (engine::GameObject* model = Model.Get()) model->SetActive(shown);
  }
  void SetMapReference(BoneReference* skeleton) {
    if (BoneRemap* remap = Remap.Get()) remap->RemapBones(skeleton);
  }
  void SetUpdateWhenOffscreen(bool value) {
    if (BoneRemap* remap = Remap.Get()) remap->SetUpdateWhenOffscreen(value);
  }
  // Gives the model back to its pool and forgets it.
  virtual void Despawn();
};

using BodyModelData = ModelData<std::uint16_t, int>;

// A class part (Base: SubId is the class record it was loaded for) or an
// item model (Equipment: Id and Version are the item's).
class AttachmentData final : public ModelData<int, std::optional<CharacterClassData>> {
 public:
  AttachmentType Type = AttachmentType::Base;
  engine::Ref<::Equipment> Equipment;

  // The base Despawn, then the item component forgets its record.
  void Despawn() override;
};

// Every model request of a unit goes through OwnerLoad: the unit is held
// weakly and travels in the load record; an arrival for a unit that is gone
// or hidden goes straight back to its pool.
struct UnitLoads {
  using Arrival = std::function<void(WorldUnit&, engine::GameObject*)>;

  static void Request(WorldUnit& unit, std::string bundle, std::string path, std::string asset, Arrival arrival);
  // Back to its pool with whatever pooled objects were put under it (nothing for null).
  static void GiveBack(engine::GameObject* instance);
  // Re-parents keeping the local placement values.
  static void PutUnder(engine::GameObject* instance, engine::Transform* parent);

  // Templates found unfit for what they were asked for (a skeleton without
  // its bone table), by bundle, path and asset. A mark lasts for the run:
  // the content under one key does not change while the client runs, so
  // asking again would only fetch the same unfit template.
  static bool IsBad(const std::string& bundle, const std::string& path, const std::string& asset);
  // True the first time the key is marked.
  static bool MarkBad(const std::string& bundle, const std::string& path, const std::string& asset);
};

class UnitModelAssembly {
 public:
  static constexpr std::array<AttachmentType, 4> ALL_TYPES{AttachmentType::Base, AttachmentType::Equipment,
                                                           AttachmentType::Hair, AttachmentType::Misc};

  explicit UnitModelAssembly(WorldUnit& unit) : _unit(unit) {}
  UnitModelAssembly(const UnitModelAssembly&) = delete;
  UnitModelAssembly& operator=(const UnitModelAssembly&) = delete;

  // ---- assembly steps ----
  void SetVisibleStatus(bool shown);
  void LoadModel();
  void LoadSkeleton();
  void LoadBodyModel();
  void LoadClassModel();
  void LoadClassModel(int slot);
  bool CanLoadClassModel(int slot) const;

  // ---- what is loaded ----
  BoneReference* Skeleton() const noexcept { return _skeleton.Get(); }
  BoneStorage* Storage() const noexcept { return _boneStorage.Get(); }
  // The animator of the skeleton, or of the body model for units without one.
  engine::Animator* Animator() const noexcept { return _animator.Get(); }
  BodyModelData* BodyModel() const noexcept { return _bodyModel.get(); }
  const std::map<int, std::unique_ptr<AttachmentData>>* GetAttachments(AttachmentType type) const;
  AttachmentData* GetAttachment(AttachmentType type, int slot) const;
  void AddAttachment(AttachmentType type, int slot, std::unique_ptr<AttachmentData> data);
  // 0 right hand, 1 left hand, 7 wings, 8 shoulder point; none otherwise.
  engine::Transform* GetBone(int slot) const;
  engine::Transform* GetChestBone() const;
  // Hand, upper arm, forearm; none without a bone store.
  const std::vector<engine::Ref<engine::Transform>>* GetArmL() const;
  const std::vector<engine::Ref<engine::Transform>>* GetArmR() const;
  // None for an index out of the list, or without a bone store.
  engine::Transform* GetSpecialBone(int index) const;

  // ---- giving back ----
  void UnloadSkeleton();
  void UnloadBodyModel();
  void UnloadAttachments();
  void UnloadAttachment(AttachmentType type);
  void UnloadAttachment(AttachmentType type, int slot);
  // Body model, attachments and skeleton, for a unit that goes.
  void UnloadAll();

  // ---- binding and display ----
  void RemapBodyModel();
  void RemapAttachment(AttachmentType type, int slot);
  void RemapAttachments(AttachmentType type);
  void RemapAttachments();
  // Offscreen flag of a part just bound, as the unit wants it.
  void FinishRemap(BoneRemap* remap) const;
  void DisplayBodyModel(bool shown);
  void DisplayAttachment(AttachmentType type, int slot, bool shown);
  void DisplayAttachment(AttachmentType type, bool shown);
  void DisplayAttachment(bool shown);

 private:
  void OnSkeletonLoad(engine::GameObject* instance);
  void OnBodyModelLoad(engine::GameObject* instance, std::uint16_t id, std::uint8_t version);
  void OnClassModelLoad(engine::GameObject* instance, int slot, const CharacterClassData& classData);
  // The unit's root bone goes back to its placeholder.
  void RootAtSoul();
  // Attachments whose model hangs below `rig` (an item on a hand bone) are
  // unloaded with their records before the rig goes back to its pool.
  void UnloadAttachmentsUnder(engine::GameObject* rig);

  WorldUnit& _unit;
  engine::Ref<BoneReference> _skeleton;
  engine::Ref<BoneStorage> _boneStorage;
  engine::Ref<engine::Animator> _animator;
  std::unique_ptr<BodyModelData> _bodyModel;
  std::map<AttachmentType, std::map<int, std::unique_ptr<AttachmentData>>> _attachments;
};
