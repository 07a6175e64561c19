#pragma once
// WorldUnit: a living world object (player, monster, non-player character)
// assembled at run time from pooled templates of the content bundles.
//
// Assembly (LoadModel): for units on the shared player skeleton the
// skeleton comes first; then either one body model (a monster model or a
// player's transformation skin) or the five class parts of the class
// record (slots 2 to 6); then the item models of the equipment records of
// slots 0 to 8. Every request goes through the asynchronous loader; an
// arrival is checked against the unit's state at that moment and given back
// to its pool when it is no longer wanted, so the unit stays consistent
// whether content arrives, arrives late or never arrives. While nothing is
// loaded the placeholder (InitialSoul) shows.
//
// The unit is the face of its parts, which it owns and which keep the work:
// the model assembly (units/unit_model_assembly.h), the animation state
// (units/unit_animation_state.h) and the rig components the templates carry
// (units/unit_rig.h). The equipment records and the drawn or sheathed
// placement of hand items are the unit's own.
//
// The unit binds its per-unit packet codes when it is created; the
// registry routes each such packet to the unit it names. Each frame a living
// unit on the player skeleton advances its animation records (idle, chained
// records, walking) and a walking unit moves toward its target or along its
// server path. Main thread only.

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/glm.hpp>

#include "core/events/event_channels.h"
#include "core/records/animation_data.h"
#include "engine/presentation/animator.h"
#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/objects/game_object.h"
#include "engine/objects/ref.h"
#include "units/character_class_data.h"
#include "units/equipment_data.h"
#include "units/mount_item.h"
#include "units/unit_animation_state.h"
#include "units/unit_effects.h"
#include "units/unit_model_assembly.h"
#include "units/unit_rig.h"
#include "units/world_object.h"

// Footstep sounds of GetMovementSound.
struct MovementSound {
  static constexpr int None = 0, pSwim = 1, pWalkGrass = 2, pWalkSnow = 3, pWalkSoil = 4, pHorseStep1 = 5,
                       pHorseStep2 = 6, pHorseStep3 = 7, pWRun01 = 8, pWRun02 = 9, pWRun03 = 10, pWStep01 = 11,
                       pWStep02 = 12;
};

// ---- the unit ----------------------------------------------------------------

class WorldUnit : public ObjectBase {
 public:
  static constexpr std::uint16_t NO_BODY_MODEL = 0xFFFF;
  static constexpr std::uint32_t NO_TARGET = 0xFFFFFFFFu;
  // Item code 6661 (type 13, index 5) is shown only in the gameplay scene
  // and is never put into a hand.
  static constexpr std::uint16_t SPECIAL_ITEM = 6661;
  // Speed of the current record when there is none.
  static constexpr float DEFAULT_ANIMATION_SPEED = 0.25f;
  // The skeleton of player units.
  static constexpr const char* SKELETON_BUNDLE = "player";
  static constexpr const char* SKELETON_PATH = "Player/";
  static constexpr const char* SKELETON_ASSET = "player";
  // Layer of item models.
  static constexpr int ITEM_LAYER = 10;

  template <typename T>
  static void Describe(engine::TypeBuilder<T>& type) {
    ObjectBase::Describe(type);
    type.Field("InitialSoul", &WorldUnit::InitialSoul)
        .Field("_vignetteBlindEvent", &WorldUnit::_vignetteBlindEvent)
        .Field("_chromaticAberrationEvent", &WorldUnit::_chromaticAberrationEvent);
  }

  // Why a unit may not walk now.
  enum class MoveAllowed : std::uint8_t {
    SUCCESS = 0,
    ALIVE = 1,        // not alive
    TRANSLATED = 2,   // a glide runs
    ANIMATION = 3,    // no record plays, or one that does not loop
    IMMOBILIZED = 4,
    MAP_LOADING = 5,  // a map loads (players)
  };

  // ---- lifecycle ----
  void OnDestroyObject() override;
  // ObjectBase::Create, then the unit's per-unit packet codes.
  void Create(std::uint32_t id) override;
  void Init() override;

  // ---- health ----
  // Stores the percent and whether its bar shows, then applies them.
  void UpdateHP(std::uint8_t value, bool display);
  // Applies the stored health to the name plate (nothing without one).
  void UpdateHP();
  std::uint8_t HP() const noexcept { return _hp; }
  // The unit's element (0 none, 1 to 5).
  std::uint8_t ElementalAttribute() const noexcept { return _elementalAttribute; }
  bool DisplayHP() const noexcept { return _displayHP; }

  // ---- kinds of unit (virtual) ----
  virtual bool IsSameParty() const { return false; }
  virtual bool IsShadow() const { return true; }
  virtual void UpdateDie() {}
  // Players bring their visual effects in line with the gear and mount they
  // show; other units have none.
  virtual void UpdateVisualEffect() {}
  // Tells the server of the own unit's walk or stop (players).
  virtual void SendWalk(glm::vec3 /*target*/) {}
  virtual void SendStopMotion() {}
  // Called by the attack logic; the kinds of unit turn and play the record.
  virtual void Attack(std::uint32_t /*target*/, std::uint8_t /*type*/, std::uint16_t /*skill*/, float /*x*/,
                      float /*y*/, float /*direction*/, std::shared_ptr<const AnimationData> /*animation*/,
                      bool /*forceAnimation*/) {}
  // The body model is about to go back to its pool (what was put on it goes first).
  // The body model goes back to its pool: its death effect is not the
  // unit's any more.
  virtual void OnBodyModelUnloading();
  // The player skeleton is about to go back to its pool, with whatever
  // hangs on its bones.
  virtual void OnSkeletonUnloading() {}

  // ---- movement ----
  // Starts or stops walking; see the source for the steps.
  void SetMoving(bool value, bool fromServer) override;
  // Runs the coordinate change after more than 0.5 units of travel since the last one.
  void OnTriggerMotionMovement() override;
  virtual MoveAllowed IsMoveAllowed() const;
  void ClearPath();
  void AddPath(glm::vec3 point) { _pathList.push_back(point); }
  const std::vector<glm::vec3>& PathList() const noexcept { return _pathList; }
  bool UsingPath() const noexcept { return _usingPath; }
  void SetUsingPath(bool value) noexcept { _usingPath = value; }
  void SetServerMove(bool value) noexcept { _isServerMove = value; }
  bool IsServerMove() const noexcept { return _isServerMove; }
  void SetMovementSpeed(float speed) noexcept { _movementSpeed = speed; }
  float MovementSpeed() const noexcept { return _movementSpeed; }
  std::uint8_t MovementType() const noexcept { return _movementType; }
  void SetMovementType(std::uint8_t value) noexcept { _movementType = value; }
  void PlayWalk();
  void SetImmobilized(bool value) noexcept { _immobilized = value; }
  bool IsImmobilized() const noexcept { return _immobilized; }
  std::int32_t Level() const noexcept { return _level; }
  void SetLevel(std::int32_t level) noexcept { _level = level; }

  // ---- animation ----
  void PlayIdle();
  void PlayAnimation(std::shared_ptr<const AnimationData> record);
  void PlayLastAnimation(std::shared_ptr<const AnimationData> record);
  void PlayLastAnimation() { PlayLastAnimation(_animation.Previous()); }
  void PlayEquipmentAnimation(int slot, const AnimationData* record);
  void SetIdleAnimation(std::shared_ptr<const AnimationData> record) { _animation.SetIdle(std::move(record)); }
  void SetWalkAnimation(std::shared_ptr<const AnimationData> record) { _animation.SetWalk(std::move(record)); }
  const std::shared_ptr<const AnimationData>& WalkAnimation() const noexcept { return _animation.Walk(); }
  const std::shared_ptr<const AnimationData>& IdleAnimation() const noexcept { return _animation.Idle(); }
  const std::shared_ptr<const AnimationData>& CurrentAnimation() const noexcept { return _animation.Current(); }
  const std::shared_ptr<const AnimationData>& PreviousAnimation() const noexcept { return _animation.Previous(); }
  bool IsIdle() const noexcept { return _animation.IsIdle(); }
  bool IsPlayingAnimation(const AnimationData* record) const { return _animation.IsPlayingAnimation(record); }
  bool IsLoopAnimation() const { return CurrentAnimation() && CurrentAnimation()->IsLoop(); }
  // No current record, or one that does not loop.
  bool IsNonLoopAnimation() const { return !CurrentAnimation() || !CurrentAnimation()->IsLoop(); }
  float CurrentAnimationSpeed() const {
    return CurrentAnimation() ? CurrentAnimation()->Speed : DEFAULT_ANIMATION_SPEED;
  }
  engine::Animator* GetAnimator() const noexcept { return _assembly.Animator(); }
  // Freezes the pose (animator speed 0).
  void StopAnimation();
  // The current state has the hash and has played to its end.
  bool IsAnimationFinished(std::int32_t hash) const;
  bool IsAnimationFinished() const;
  // The current state has not reached its end yet.
  bool IsPlayingDeathAnimation() const;
  // The animator still plays the previous record (and it differs from the current one).
  bool IsPreviousAnimation() const;
  float GetAnimationTime() const { return 0.0f; }

  // ---- teleport ----
  // Hides the attachments, the body and the mount and stops the glide.
  void BeginTeleport();
  void EndTeleport();

  // ---- state ----
  // Hand items are drawn outside safe zones, on maps 11 and 18, and in the
  // character-select and character-create scenes.
  bool AreWeaponsOut() const;
  bool IsStunned() const noexcept { return _stun; }
  void SetStun(bool value) noexcept { _stun = value; }
  // Shows or hides the placeholder; shown, it becomes the root bone.
  void SetSoulStatus(bool value);

  // ---- model assembly ----
  void SetVisibleStatus(bool shown);
  // One assembly step (see the file comment); safe to re-enter.
  void LoadModel();
  // Stores the body model (mapped through the monster model table); loads nothing.
  void SetBodyModel(std::uint16_t id, std::uint8_t version);
  void SetClass(const CharacterClassData& classData) { _classData = classData; }
  const CharacterClassData& ClassData() const noexcept { return _classData; }
  std::uint16_t BodyModelId() const noexcept { return _bodyModelId; }
  std::uint8_t BodyModelVersion() const noexcept { return _bodyModelVersion; }
  bool UsesPlayerSkeleton() const noexcept { return _usingPlayerSkeleton; }
  BoneReference* Skeleton() const noexcept { return _assembly.Skeleton(); }
  BoneStorage* GetBoneStorage() const noexcept { return _assembly.Storage(); }
  BodyModelData* BodyModel() const noexcept { return _assembly.BodyModel(); }
  void LoadSkeleton();
  void LoadBodyModel();
  void LoadClassModel();
  void LoadClassModel(int slot);
  bool CanLoadClassModel(int slot) const;
  // Run at the end of every complete assembly step.
  virtual void OnModelLoaded() {}
  void UnloadSkeleton();
  void UnloadBodyModel();
  void UnloadAttachments();
  void UnloadAttachment(AttachmentType type);
  void UnloadAttachment(AttachmentType type, int slot);
  const std::map<int, std::unique_ptr<AttachmentData>>* GetAttachments(AttachmentType type) const;
  AttachmentData* GetAttachment(AttachmentType type, int slot) const;
  void AddAttachment(AttachmentType type, int slot, std::unique_ptr<AttachmentData> data);
  void RemapBodyModel();
  void RemapAttachment(AttachmentType type, int slot);
  void RemapAttachments(AttachmentType type);
  void RemapAttachments();
  void DisplayBodyModel(bool shown);
  void DisplayAttachment(AttachmentType type, int slot, bool shown);
  void DisplayAttachment(AttachmentType type, bool shown);
  void DisplayAttachment(bool shown);
  // 0 right hand, 1 left hand, 7 wings, 8 shoulder point; none otherwise.
  engine::Transform* GetBone(int slot) const;
  engine::Transform* GetChestBone() const;
  // Hand, upper arm, forearm; none without a bone store.
  const std::vector<engine::Ref<engine::Transform>>* GetArmL() const { return _assembly.GetArmL(); }
  const std::vector<engine::Ref<engine::Transform>>* GetArmR() const { return _assembly.GetArmR(); }
  engine::Transform* GetSpecialBone(int index) const { return _assembly.GetSpecialBone(index); }
  bool IsMaleOrFemale() const noexcept { return _classData.Gender == 0; }

  // ---- equipment ----
  // Applies one record; `all` while a whole equipment list is applied.
  void CreateEquipment(std::shared_ptr<const EquipmentData> record, bool all);
  // Removes the slot's record and item model, then asks for its class part again.
  void RemoveEquipment(int slot);
  // Slots 0 to 8.
  void RemoveEquipment();
  const EquipmentData* GetEquipmentData(int slot) const;
  void SetEquipmentData(std::shared_ptr<const EquipmentData> record);
  ::Equipment* GetEquipment(int slot) const;
  bool IsEquipment(int slot) const { return GetEquipmentData(slot) != nullptr; }
  std::uint16_t GetEquipmentItemId(int slot) const;
  int GetEquipmentKind2(int slot) const;
  int GetEquipmentLevel(int slot) const;
  bool IsTwoHandWeapon(int slot) const;
  bool IsAttachment(AttachmentType type, int slot, int id, std::uint8_t version) const;
  bool CanLoadEquipment(int slot) const;
  void BuildEquipment(std::shared_ptr<const EquipmentData> record, bool all);
  void BuildEquipment(int slot);
  void BuildEquipment();
  void AddEquipment(int slot, ::Equipment* equipment, const EquipmentData& record);
  // Slots 2 to 6: their item models go.
  void DestroyEquipment();
  void UpdateWeaponsOut(bool instant);
  void SetWeaponsOut(bool out, int slot, bool instant);

  // ---- target mark and HUD ----
  // The "Target" projector under the selected unit, in the stored colour;
  // the registry sets and clears it when the target changes.
  void CreateTargetMark();
  void DestroyTargetMark();
  bool HasTargetMark() const { return HasProjector(EntityProjectorId::Target); }
  engine::Color TargetColor() const noexcept { return _targetColor; }
  // The unit's HUD text for the page (the server sends it).
  void SetHUD(std::string text) { _hud = std::move(text); }
  const std::string& HUD() const noexcept { return _hud; }
  // Raises "client:gs.hud.target_select" with the HUD text.
  void TriggerHUD() const;
  // A title on the name plate ("{0}" stands for the name); nothing without a plate.
  void SetTitle(const std::string& title);
  void RemoveTitle();

  // ---- buffs ----
  static constexpr std::uint16_t BUFF_STUN = 61;
  static constexpr std::uint16_t BUFF_SLEEP = 72;
  static constexpr std::uint16_t BUFF_BLIND = 73;
  static constexpr std::uint16_t BUFF_DEATHSIDE = 306;
  // Removes every buff in id order, then clears the list.
  void InitBuff();
  // An id already on the unit is ignored (its version and group stay).
  void AddBuff(std::uint16_t buffId, std::uint8_t version, std::uint16_t groupId, bool viewport);
  void AddBuff(std::uint16_t buffId) { AddBuff(buffId, 0, 0, false); }
  // Releases the effect, drops the id, then ends the buff's screen effects
  // whether or not the id was there.
  void RemoveBuff(std::uint16_t buffId);
  const UnitBuff* GetBuff(std::uint16_t id) const;
  bool HasBuff(std::uint16_t buffId) const { return _buff.count(buffId) != 0; }
  bool HasBuffOrGroup(std::uint16_t buffId, std::uint16_t groupId) const;
  const std::map<std::uint16_t, UnitBuff>& Buffs() const noexcept { return _buff; }
  void ApplyBuffEffect(std::uint16_t id, std::uint8_t version, bool viewport);
  void RemoveBuffEffect(std::uint16_t id);
  SkillReaper* Reaper() const noexcept { return _reaper.Get(); }
  bool IsStun() const noexcept { return _stun; }

  // ---- elements ----
  // A changed value is stored; an element loads the creature's aura and
  // recolours the body; anything else releases the aura.
  void UpdateElementalAttribute(std::uint8_t value);
  void UpdateBodyElementalMaterial();
  // The arrived aura of `element`, kept only while it is still the unit's.
  void SetElementalAttribute(engine::GameObject* instance, std::uint8_t element);
  engine::GameObject* ElementalAttributeEffect() const noexcept { return _elementalAttributeEffect.Get(); }
  // Set by the body loader when the body model has one.
  void SetBodyElementalMaterial(ElementalMaterial* material) { _bodyElementalMaterial = engine::Ref<ElementalMaterial>(material); }
  float LastDamageOffset() const noexcept { return _lastDamageOffset; }

  // ---- one-shot effects ----
  // "Effect_{effect}" at the unit.
  virtual void PlayEffect(std::uint16_t effect);
  // "SkillEffect_{skill}_Hit" at the unit; with `follow` it follows the unit.
  void SkillEffect(std::uint32_t index, std::uint16_t skillId, bool follow);
  void SaveCollider() {}

  // ---- item glows and set effects ----
  // Level glows of a slot: shown from level 15 on while item effects are on.
  void UpdateEquipmentLevelEffect(int slot);
  // Every slot that holds a record.
  void UpdateEquipmentLevelEffect();
  void CreateEquipmentLevelEffect(int slot);
  void RemoveEquipmentLevelEffect(int slot);
  // The level glow at a point of a slot, or null.
  engine::GameObject* GetEquipmentLevelEffect(int slot, int point) const;
  // Lowest level of the armour slots 2 to 6, 0 below a full set (classes 3
  // and 6 wear one piece fewer).
  int GetEquipmentSetMinLevel() const;
  // The set glows of levels 10, 11 and 12 that the set reaches.
  void UpdateEquipmentSetLevelEffect();
  engine::GameObject* GetEquipmentSetLevelEffect(int level) const;
  void SetFullAncientSet(bool on);
  bool IsFullAncientSet() const noexcept { return _isFullAncientSet; }
  engine::GameObject* FullAncientEffect() const { return _fullAncientEffect.Get(); }

  // ---- gear queries ----
  bool IsUsingWing() const;
  bool IsFlying() const;
  bool IsSwiming() const;
  // A MovementSound value.
  int GetMovementSound() const;
  // The slot 1 book's level, 0 without a book.
  int GetBookLevel() const;
  // The arrow model of a slot 0 bow or crossbow; empty otherwise.
  std::string GetArrowType() const;

  // ---- mount ----
  // Stores a record of another item (or none) and unloads the current mount.
  void SetMountEquipment(std::shared_ptr<const EquipmentData> record);
  void LoadMount();
  // Shown unless the unit is in a safe zone where mounts are not allowed.
  void DisplayMount();
  void DisplayMount(bool shown);
  void UnloadMount();
  // A mount model exists and is active.
  bool IsMount() const override;
  const EquipmentData* GetMountEquipmentData() const { return _mountEquipmentData.get(); }
  // The mount component's record, or none.
  const EquipmentData* GetMountEquipment() const;
  // The mount's MountType, -1 without one.
  int GetMountType() const;
  MountItem* Mount() const { return _mount.Get(); }
  // Plays a record on the mount when it is shown.
  void PlayMount(const AnimationData* record);
  // Seats the body on the mount, or puts it at its body offset.
  void UpdatePositionByMount();

  // ---- fields set directly by their callers ----
  engine::Ref<engine::GameObject> InitialSoul;
  bool IsMove = false;
  bool IsVisible = false;
  std::uint32_t LastTarget = NO_TARGET;

 protected:
  void OnEnable() override;
  void OnDisable() override;
  void Update() override;
  // One frame of walking (see the source).
  void UpdateMovement();

  // ---- per-unit packets this class handles ----
  void HandleWalk(InPacket& packet);
  void HandlePosition(InPacket& packet);
  void HandleIdleAnimationData(InPacket& packet);
  void HandleWalkAnimationData(InPacket& packet);
  void HandleEquipmentItems(InPacket& packet);
  void HandleEquipmentItemUpdate(InPacket& packet);
  void HandleEquipmentItemRemove(InPacket& packet);
  void HandleEquipmentAnimationData(InPacket& packet);
  void HandleMountViewport(InPacket& packet);
  void HandleDialog(InPacket& packet);
  void HandleHUD(InPacket& packet);
  void HandleTargetColor(InPacket& packet);
  void HandleInterrupt(InPacket& packet);
  void HandleAction(InPacket& packet);
  void HandleDie(InPacket& packet);
  void HandleDamage(InPacket& packet);
  void HandleHP(InPacket& packet);
  void HandleViewportBuffList(InPacket& packet);
  void HandleViewportBuffUpdate(InPacket& packet);
  void HandleEffect(InPacket& packet);
  void HandleChainEffect(InPacket& packet);
  void HandleLevel(InPacket& packet);
  void HandleClass(InPacket& packet);
  void HandleZivedEvuzurExplode(InPacket& packet);
  void HandleUpdateName(InPacket& packet);
  void HandleElementalAttribute(InPacket& packet);
  void HandleElementalDamage(InPacket& packet);
  void HandleDarkRavenAttack(InPacket& packet);
  void HandleTitle(InPacket& packet);
  void HandleMovementSpeedViewport(InPacket& packet);
  void HandleStun(InPacket& packet);
  void HandleImmobilize(InPacket& packet);
  // Binds the handlers above (after walk, position and the animation records).
  void BindUnitPackets();
  // Whether this unit keeps skinned parts animated off screen (the own
  // unit; players add the previews).
  virtual bool KeepsUpdatingOffscreen() const { return IsMe(); }
  // Whether the equipment display setting lets this unit show its items.
  virtual bool IsEquipmentShown() const { return true; }
  // Slot 7's model has arrived (players colour wings by PK level).
  virtual void OnWingsLoaded(::Equipment& /*wings*/) {}
  // Preview players always show their mount.
  virtual bool IsPreviewUnit() const { return false; }

  bool _usingPlayerSkeleton = false;
  std::uint16_t _bodyModelId = NO_BODY_MODEL;
  std::uint8_t _bodyModelVersion = 0;
  CharacterClassData _classData;
  float _itemScale = 1.0f;
  float _scale = 1.0f;
  float _movementSpeed = 0.0f;
  std::int32_t _level = 0;
  std::vector<glm::vec3> _pathList;
  glm::vec3 _lastTriggeredChange{0.0f};
  std::uint8_t _movementType = 0;
  bool _usingPath = false;
  bool _isServerMove = false;
  bool _stun = false;
  bool _immobilized = false;
  std::uint8_t _hp = 0;
  bool _displayHP = false;
  std::uint8_t _elementalAttribute = 0;
  // The death effect of the body model in use; without one the death packet
  // fires the template's own.
  engine::Ref<OnObjectDestroy> _objectDestroy;

 private:
  // The parts work on the unit's state as the unit itself would.
  friend class UnitModelAssembly;
  friend class UnitAnimationState;

  void OnLoadEquipment(engine::GameObject* instance, int slot, const std::shared_ptr<const EquipmentData>& record,
                       bool all);
  void OnLoadEquipmentLevelEffect(engine::GameObject* instance, int slot, int point);
  void OnLoadEquipmentSetLevelEffect(engine::GameObject* instance, int level);
  void OnLoadFullAncientEffect(engine::GameObject* instance);
  void OnLoadMount(engine::GameObject* instance, const std::shared_ptr<const EquipmentData>& record);
  // Every slot's level glows (the rig they hang on goes).
  void RemoveEquipmentLevelEffects();
  // RemoveEquipment, asking for the class part again or not.
  void RemoveEquipment(int slot, bool classPart);
  // After a whole list: the class part of an armour slot that was emptied
  // and filled again, unless its new item (or another that hides it) is on.
  void LoadRemovedClassModel(int slot);
  engine::Transform* ContainerTransform() const;

  std::map<int, std::shared_ptr<const EquipmentData>> _equipmentData;
  std::map<int, std::map<int, engine::Ref<engine::GameObject>>> _equipmentLevelEffect;
  std::map<int, engine::Ref<engine::GameObject>> _equipmentSetLevelEffect;
  bool _isFullAncientSet = false;
  engine::Ref<engine::GameObject> _fullAncientEffect;
  std::shared_ptr<const EquipmentData> _mountEquipmentData;
  engine::Ref<MountItem> _mount;
  engine::Ref<::Equipment> _mountEquipment;
  UnitModelAssembly _assembly{*this};
  UnitAnimationState _animation{*this};
  void LoadBuffEffectAsync(engine::GameObject* instance, const UnitBuffAsync& data);
  void LoadReaperAsync(engine::GameObject* instance);
  void ReleaseUnitEffects();
  void RaiseChannel(engine::Ref<BoolEventChannelSO>& channel, bool value);

  engine::Color _targetColor = engine::Color::White();
  std::string _hud;
  std::map<std::uint16_t, UnitBuff> _buff;
  engine::Ref<SkillReaper> _reaper;
  engine::Ref<engine::GameObject> _elementalAttributeEffect;
  engine::Ref<ElementalMaterial> _bodyElementalMaterial;
  float _lastDamageOffset = 0.0f;
  engine::Ref<BoolEventChannelSO> _vignetteBlindEvent;
  engine::Ref<BoolEventChannelSO> _chromaticAberrationEvent;
};
