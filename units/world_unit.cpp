/*
 * Runs a unit from creation to teardown: movement, animation queries, health plate, worn items,
 * glows and mount. Packet handlers bound in Create change records first; the model is then asked
 * for through UnitLoads::Request. Its callback compares the arrived object with the state of that
 * moment and gives it back when it is no longer wanted, so record and model of a slot can differ
 * for a while. Update drives the animation and walks toward MovementTarget, taking points from the
 * path list. Body, skeleton and attachment work is handed to _assembly, and playback to
 * _animation.
 */
#include "units/world_unit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <utility>

#include "content/monster_manager.h"
#include "core/packets/in_packet.h"
#include "core/events/page_events.h"
#include "core/util/engine_extensions.h"
#include "core/util/object_util.h"
#include "core/scenes/pool_manager.h"
#include "core/scenes/scene_loader.h"
#include "engine/time/time.h"
#include "engine/objects/transform.h"
#include "content/asset_bundle_id.h"
#include "content/async_data.h"
#include "content/owner_load.h"
#include "content/rc_manager_async.h"
#include "network/packet_code.h"
#include "content/database_manager.h"
#include "core/records/game_defines.h"
#include "units/attack_manager.h"
#include "units/character_manager.h"
#include "units/equipment_manager.h"
#include "core/events/input_gate.h"
#include "units/guardian_item.h"
#include "units/name3d.h"
#include "units/viewport_manager.h"
#include "units/packet_values.h"
#include "world/world_location.h"
#include "world/world_manager.h"

namespace {

// A walk is at its target below this squared distance.
constexpr float AT_TARGET_SQUARED = 1e-10f;
// Travel between two coordinate-change triggers of a walk.
constexpr float TRIGGER_DISTANCE = 0.5f;

// Compares all three coordinates, so a height difference alone keeps a unit short of its target.
// The limit amounts to a distance of 0.00001, which a walk can meet because its last step sets the
// exact target instead of creeping toward it.
bool AtTarget(glm::vec3 position, glm::vec3 target) {
  const glm::vec3 rest = target - position;
  return glm::dot(rest, rest) < AT_TARGET_SQUARED;
}

}  // namespace

// ---- lifecycle -------------------------------------------------------------------

void WorldUnit::Init() {
  ObjectBase::Init();
  IsMove = false;
  IsVisible = false;
  LastTarget = NO_TARGET;
  _hp = 0;
  _displayHP = false;
  _targetColor = engine::Color::White();
  _hud.clear();
  _buff.clear();
  _stun = false;
  _immobilized = false;
  _elementalAttribute = 0;
  _lastDamageOffset = 0.0f;
  // Without an initial soul the root bone keeps whatever it pointed at before.
  if (engine::GameObject* soul = InitialSoul.Get()) _rootBone = engine::Ref<engine::Transform>(soul->GetTransform());
}

void WorldUnit::Create(std::uint32_t id) {
  // The handlers below capture this unit by plain pointer, so their registrations must not outlive
  // it.
  ObjectBase::Create(id);
  // The per-unit codes whose handlers the unit itself carries.
  RegisterPacket(PacketCode::WALK, [this](InPacket& packet) { HandleWalk(packet); });
  RegisterPacket(PacketCode::POSITION, [this](InPacket& packet) { HandlePosition(packet); });
  RegisterPacket(PacketCode::IDLE_ANIMATION_DATA, [this](InPacket& packet) { HandleIdleAnimationData(packet); });
  RegisterPacket(PacketCode::WALK_ANIMATION_DATA, [this](InPacket& packet) { HandleWalkAnimationData(packet); });
  RegisterPacket(PacketCode::EQUIPMENT_ITEMS, [this](InPacket& packet) { HandleEquipmentItems(packet); });
  RegisterPacket(PacketCode::EQUIPMENT_ITEM_UPDATE, [this](InPacket& packet) { HandleEquipmentItemUpdate(packet); });
  RegisterPacket(PacketCode::EQUIPMENT_ITEM_REMOVE, [this](InPacket& packet) { HandleEquipmentItemRemove(packet); });
  RegisterPacket(PacketCode::EQUIPMENT_ANIMATION_DATA,
                 [this](InPacket& packet) { HandleEquipmentAnimationData(packet); });
  RegisterPacket(PacketCode::MOUNT_VIEWPORT, [this](InPacket& packet) { HandleMountViewport(packet); });
  BindUnitPackets();
}

// Bones are bound again before the idle animation starts, so it plays on a body and parts that
// already follow the skeleton.
void WorldUnit::OnEnable() {
  RemapBodyModel();
  RemapAttachments();
  PlayIdle();
}

void WorldUnit::OnDisable() { StopAllRoutines(); }

// Routines stop first so that none runs on a half dismantled unit, and the base teardown comes
// last because the steps before it still use the unit.
void WorldUnit::OnDestroyObject() {
  StopAllRoutines();
  UnloadMount();
  // Besides giving back the glow, this clears the flag OnLoadFullAncientEffect tests, so a glow
  // still on its way is returned when it lands.
  SetFullAncientSet(false);
  for (auto& [level, glow] : _equipmentSetLevelEffect) UnitLoads::GiveBack(glow.Get());
  _equipmentSetLevelEffect.clear();
  ReleaseUnitEffects();
  _assembly.UnloadAll();
  ObjectBase::OnDestroyObject();
}

void WorldUnit::Update() {
  // A dead unit neither advances its animation logic nor moves, whatever IsMove says.
  if (!IsLive) return;
  if (_usingPlayerSkeleton) _animation.Update();
  if (IsMove) UpdateMovement();
}

// ---- movement ----------------------------------------------------------------------

void WorldUnit::SetMoving(bool value, bool fromServer) {
  // Repeating the present state does nothing: a unit that already walks keeps its MovementTarget,
  // and a second stop sends no second packet.
  if (IsMove == value) return;
  if (value && !IsLive) return;
  // Both a start and a stop put the target on the unit's own position. A caller that starts a walk
  // must therefore set the destination after this call, or leave it in the path list.
  MovementTarget = GetTransform()->Position();
  IsMove = value;
  if (!value) {
    ClearPath();
    PlayIdle();
    // fromServer matters for a stop alone: it holds back the stop packet. UpdateMovement passes
    // true on arrival too, so reaching the target is not reported this way.
    if (!fromServer) SendStopMotion();
    _movementType = 0;
  } else if (IsLive && !_stun) {
    // A stunned unit is marked as moving but does not play the walk; UpdateMovement starts the
    // animation once the stun is over.
    PlayAnimation(_animation.Walk());
  }
}

void WorldUnit::ClearPath() {
  _usingPath = false;
  _pathList.clear();
}

void WorldUnit::OnTriggerMotionMovement() {
  const glm::vec3 position = GetTransform()->Position();
  // The reference point moves only when a trigger goes out, so short steps add up until they pass
  // the limit, while a unit shuffling about close to that point triggers nothing.
  if (WorldData::Distance2(_lastTriggeredChange, position) <= TRIGGER_DISTANCE) return;
  _lastTriggeredChange = position;
  TriggerOnChangeCoordinate();
}

WorldUnit::MoveAllowed WorldUnit::IsMoveAllowed() const {
  // The first obstacle found is the answer, so a dead unit reports ALIVE even if it is also
  // immobilized. ANIMATION covers both a one-shot animation and no animation at all, since only a
  // looping one leaves the unit free to go.
  if (!IsLive) return MoveAllowed::ALIVE;
  if (IsTranslated()) return MoveAllowed::TRANSLATED;
  if (CurrentAnimation() && CurrentAnimation()->IsLoop()) {
    return _immobilized ? MoveAllowed::IMMOBILIZED : MoveAllowed::SUCCESS;
  }
  return MoveAllowed::ANIMATION;
}

void WorldUnit::PlayWalk() {
  if (IsLive && !_stun) PlayAnimation(_animation.Walk());
}

void WorldUnit::UpdateMovement() {
  engine::Transform* transform = GetTransform();
  // While the attack button is held, the own unit in movement type 1 skips the whole walk and
  // falls through to the stop at the end, which does send a stop packet.
  const bool stopForAttack = IsMe() && AttackManager::IsAttackButton() && _movementType == 1;
  if (!stopForAttack) {
    if (AtTarget(transform->Position(), MovementTarget)) {
      // Path corners trigger regardless of the distance covered since the last trigger, so a short
      // leg is not lost to the limit in OnTriggerMotionMovement.
      if (_usingPath) TriggerOnChangeCoordinate();
      if (!_pathList.empty()) {
        // The point is put on the ground before it becomes the target; AtTarget counts height, and
        // the walk has to end on the terrain.
        MovementTarget = WorldManager::GetHeight(_pathList.front());
        _pathList.erase(_pathList.begin());
        // A point the unit already stands on gives no direction to turn to. It is dropped on the
        // next update, when the following one is taken.
        if (!AtTarget(transform->Position(), MovementTarget)) SetDirection(MovementTarget, true);
      } else if (!(IsMe() && InputGate::IsUsingJoystick())) {
        SetMoving(false, true);
        return;
      }
    }
    if (AtTarget(transform->Position(), MovementTarget)) return;
    if (!WorldManager::IsLoading() && IsLive) {
      // These hold the unit up without ending the walk: IsMove, the target and the path stay, so
      // it goes on from here as soon as the obstacle is gone.
      if (IsTranslated() || IsNonLoopAnimation() || _immobilized || _stun) return;
      const glm::vec3 position = transform->Position();
      const glm::vec3 rest = MovementTarget - position;
      const float length = glm::length(rest);
      // The step is frame time times speed. At speed 3 and 0.02 seconds it is 0.06: with 1.5 left
      // the unit covers 0.06 / 1.5 = 0.04 of the rest, and with 0.05 left it lands exactly on the
      // target. The length is not zero here, as AtTarget has already returned.
      const float step = static_cast<float>(engine::Time::DeltaTime()) * _movementSpeed;
      transform->SetPosition(step >= length ? MovementTarget : position + rest * (step / length));
      const std::shared_ptr<const AnimationData>& walk = _animation.Walk();
      // Brings the walk back after another looping animation has replaced it during the move.
      if (walk && !IsPlayingAnimation(walk.get())) PlayAnimation(walk);
      return;
    }
  }
  // Reached when the attack button stops the own unit or while a map is loading; the walk ends and
  // its path is dropped.
  SetMoving(false, false);
}

// ---- per-unit packets ----------------------------------------------------------------

void WorldUnit::HandleWalk(InPacket& packet) {
  // Mode 0 stops, mode 1 gives one destination with a direction, and mode 2 gives a counted list
  // of points. A stop told by the server is not reported back to it.
  const std::uint8_t mode = packet.GetUInt8();
  if (mode == 0) {
    SetMoving(false, true);
    return;
  }
  _usingPath = false;
  _isServerMove = true;
  if (mode == 1) {
    const float x = PacketValues::Coordinate(packet);
    const float z = PacketValues::Coordinate(packet);
    const float direction = PacketValues::Direction(packet);
    // The start comes before UpdatePosition because it resets MovementTarget to the own position
    // and would otherwise overwrite a destination set there.
    SetMoving(true, false);
    UpdatePosition(x, z, direction, 4);
  } else if (mode == 2) {
    const std::int32_t count = packet.GetInt32();
    if (count <= 0) {
      SetMoving(false, true);
      return;
    }
    // The count is the server's word; the points stop where the packet ends.
    std::vector<glm::vec3> points;
    for (std::int32_t i = 0; i < count && !packet.IsEmpty(); ++i) {
      const float x = PacketValues::Coordinate(packet);
      const float z = PacketValues::Coordinate(packet);
      points.push_back(WorldManager::GetHeight(x, z));
    }
    // The old path goes and the target becomes the present position, so the next update finds the
    // target reached and takes the first new point. SetMoving would not do this for a unit that is
    // already walking.
    ClearPath();
    MovementTarget = GetTransform()->Position();
    for (const glm::vec3& point : points) AddPath(point);
    SetMoving(true, false);
    // Set last because ClearPath above has just dropped the flag; it makes UpdateMovement trigger
    // a coordinate change at each reached point.
    _usingPath = true;
  }
}

void WorldUnit::HandlePosition(InPacket& packet) {
  // A dead unit stays where it fell; the rest of the packet is left unread.
  if (!IsLive) return;
  const float x = PacketValues::Coordinate(packet);
  const float z = PacketValues::Coordinate(packet);
  const float direction = PacketValues::Direction(packet);
  UpdatePosition(x, z, direction, 2);
}

void WorldUnit::HandleIdleAnimationData(InPacket& packet) {
  auto record = std::make_shared<const AnimationData>(packet.GetAnimationData());
  SetIdleAnimation(record);
  // The new record is stored in every case but starts at once only when the unit idles or plays
  // nothing, so an attack under way is not cut short.
  if (IsIdle() || !CurrentAnimation()) PlayIdle();
}

void WorldUnit::HandleWalkAnimationData(InPacket& packet) {
  auto record = std::make_shared<const AnimationData>(packet.GetAnimationData());
  SetWalkAnimation(record);
  // A standing unit just keeps the record for its next walk.
  if (IsMove) PlayAnimation(record);
}

// ---- health ------------------------------------------------------------------------

void WorldUnit::UpdateHP(std::uint8_t value, bool display) {
  // Both values are kept so that the overload without arguments can apply them again later, for
  // example when the display setting changes.
  _hp = value;
  _displayHP = display;
  UpdateHP();
}

void WorldUnit::UpdateHP() {
  Name3D* plate = GetName3D();
  // With no plate the values stay stored, and nothing else happens.
  if (!plate) return;
  plate->SetHP(_hp);
  const int setting = ViewportManager::HPDisplayStatus();
  const bool covered = Type == WorldObjectType::Player ? ViewportManager::CoversPlayers(setting)
                                                        : ViewportManager::CoversCreatures(setting);
  // The bar needs both the unit's own wish and a viewport setting that covers its kind; players
  // and other units are judged by different tests.
  plate->SetDisplayHP(_displayHP && covered);
}

// ---- animation queries and teleport ----------------------------------------------

void WorldUnit::StopAnimation() {
  // Freezes the pose by setting the animator's speed to 0. The current record is untouched, so
  // queries based on it answer as before.
  if (engine::Animator* animator = GetAnimator()) animator->SetSpeed(0.0f);
}

bool WorldUnit::IsAnimationFinished(std::int32_t hash) const {
  const engine::Animator* animator = GetAnimator();
  if (!animator) return false;
  const engine::AnimatorStateInfo state = animator->GetCurrentAnimatorStateInfo(0);
  // normalizedTime counts passes through the state: 0.5 is halfway and 1.0 the end of the first
  // pass. The hash test keeps another state's progress from being taken for the one asked about.
  return state.shortNameHash == hash && state.normalizedTime >= 1.0f;
}

bool WorldUnit::IsAnimationFinished() const {
  return CurrentAnimation() && IsAnimationFinished(CurrentAnimation()->AnimationHash);
}

// Looks at the progress of whatever state layer 0 is in, not at which state that is, so the answer
// tells something about a death animation only once the unit has been put into it.
bool WorldUnit::IsPlayingDeathAnimation() const {
  const engine::Animator* animator = GetAnimator();
  if (!animator || !animator->HasController()) return false;
  return animator->GetCurrentAnimatorStateInfo(0).normalizedTime < 1.0f;
}

bool WorldUnit::IsPreviousAnimation() const {
  const std::shared_ptr<const AnimationData>& previous = PreviousAnimation();
  const std::shared_ptr<const AnimationData>& current = CurrentAnimation();
  // With equal hashes the two records share one animator state and cannot be told apart, so the
  // answer is no.
  if (!previous || (current && current->AnimationHash == previous->AnimationHash)) return false;
  const engine::Animator* animator = GetAnimator();
  if (!animator) return false;
  // True while the animator is still in the old state although the current record has already
  // changed.
  return animator->GetCurrentAnimatorStateInfo(0).shortNameHash == previous->AnimationHash;
}

// Hides the parts and the body but does not touch the mount; DisplayMount does that itself, for
// the own unit, while the character manager reports a teleport.
void WorldUnit::BeginTeleport() {
  DisplayAttachment(false);
  DisplayBodyModel(false);
  StopTranslation();
}

void WorldUnit::EndTeleport() {
  DisplayAttachment(true);
  DisplayBodyModel(true);
  // The mount is decided afresh instead of simply shown, because the unit may have arrived in a
  // safe zone.
  DisplayMount();
}

engine::Transform* WorldUnit::ContainerTransform() const {
  // Units without a body container carry their parts directly on their own transform.
  if (engine::Transform* container = BodyContainer.Get()) return container;
  return GetTransform();
}

void WorldUnit::SetSoulStatus(bool value) {
  engine::GameObject* soul = InitialSoul.Get();
  if (!soul) return;
  soul->SetActive(value);
  // Switching the soul off leaves the root bone as it is; only switching it on makes the soul the
  // root.
  if (value) _rootBone = engine::Ref<engine::Transform>(soul->GetTransform());
}

bool WorldUnit::AreWeaponsOut() const {
  const std::uint16_t map = WorldManager::World();
  // Weapons are in hand outside safe zones, and also on these two maps and in the character
  // screens even where the unit counts as safe.
  return !IsSafe() || map == WorldLocation::DirizOzezed || map == WorldLocation::ZivedEvuzur ||
         SceneLoader::IsCharacterSelect() || SceneLoader::IsCharacterCreate();
}

void WorldUnit::TriggerHUD() const { PageEvents::TriggerEvent("client:gs.hud.target_select", std::string_view(_hud)); }

// ---- animation ---------------------------------------------------------------------

void WorldUnit::PlayIdle() { _animation.PlayIdle(); }
void WorldUnit::PlayAnimation(std::shared_ptr<const AnimationData> record) { _animation.PlayAnimation(std::move(record)); }
void WorldUnit::PlayLastAnimation(std::shared_ptr<const AnimationData> record) {
  _animation.PlayLastAnimation(std::move(record));
}
void WorldUnit::PlayEquipmentAnimation(int slot, const AnimationData* record) {
  _animation.PlayEquipmentAnimation(slot, record);
}


// ---- model assembly ----------------------------------------------------------------

void WorldUnit::SetVisibleStatus(bool shown) { _assembly.SetVisibleStatus(shown); }
void WorldUnit::LoadModel() { _assembly.LoadModel(); }

void WorldUnit::SetBodyModel(std::uint16_t id, std::uint8_t version) {
  // NO_BODY_MODEL must pass unmapped because CanLoadEquipment compares the stored id with it. This
  // only stores the choice; LoadBodyModel is a separate call.
  _bodyModelId = id == NO_BODY_MODEL ? id : MonsterManager::GetModel(id);
  _bodyModelVersion = version;
}

void WorldUnit::LoadSkeleton() { _assembly.LoadSkeleton(); }
void WorldUnit::LoadBodyModel() { _assembly.LoadBodyModel(); }
void WorldUnit::LoadClassModel() { _assembly.LoadClassModel(); }
bool WorldUnit::CanLoadClassModel(int slot) const { return _assembly.CanLoadClassModel(slot); }
void WorldUnit::LoadClassModel(int slot) { _assembly.LoadClassModel(slot); }
void WorldUnit::UnloadSkeleton() { _assembly.UnloadSkeleton(); }
void WorldUnit::UnloadBodyModel() { _assembly.UnloadBodyModel(); }
void WorldUnit::UnloadAttachments() { _assembly.UnloadAttachments(); }
void WorldUnit::UnloadAttachment(AttachmentType type) { _assembly.UnloadAttachment(type); }
void WorldUnit::UnloadAttachment(AttachmentType type, int slot) { _assembly.UnloadAttachment(type, slot); }

const std::map<int, std::unique_ptr<AttachmentData>>* WorldUnit::GetAttachments(AttachmentType type) const {
  return _assembly.GetAttachments(type);
}
AttachmentData* WorldUnit::GetAttachment(AttachmentType type, int slot) const {
  return _assembly.GetAttachment(type, slot);
}
void WorldUnit::AddAttachment(AttachmentType type, int slot, std::unique_ptr<AttachmentData> data) {
  _assembly.AddAttachment(type, slot, std::move(data));
}

void WorldUnit::RemapBodyModel() { _assembly.RemapBodyModel(); }
void WorldUnit::RemapAttachment(AttachmentType type, int slot) { _assembly.RemapAttachment(type, slot); }
void WorldUnit::RemapAttachments(AttachmentType type) { _assembly.RemapAttachments(type); }
void WorldUnit::RemapAttachments() { _assembly.RemapAttachments(); }
void WorldUnit::DisplayBodyModel(bool shown) { _assembly.DisplayBodyModel(shown); }
void WorldUnit::DisplayAttachment(AttachmentType type, int slot, bool shown) {
  _assembly.DisplayAttachment(type, slot, shown);
}
void WorldUnit::DisplayAttachment(AttachmentType type, bool shown) { _assembly.DisplayAttachment(type, shown); }
void WorldUnit::DisplayAttachment(bool shown) { _assembly.DisplayAttachment(shown); }
engine::Transform* WorldUnit::GetBone(int slot) const { return _assembly.GetBone(slot); }
engine::Transform* WorldUnit::GetChestBone() const { return _assembly.GetChestBone(); }

// ---- equipment ---------------------------------------------------------------------

const EquipmentData* WorldUnit::GetEquipmentData(int slot) const {
  auto it = _equipmentData.find(slot);
  return it == _equipmentData.end() ? nullptr : it->second.get();
}

void WorldUnit::SetEquipmentData(std::shared_ptr<const EquipmentData> record) {
  if (!record) return;
  // The slot is read first because the next line moves the record away.
  const int slot = record->SlotId;
  _equipmentData[slot] = std::move(record);
}

::Equipment* WorldUnit::GetEquipment(int slot) const {
  // Finds the model in place, not the record. A worn item has its record at once but its model
  // only after the load lands, so null is normal here even when GetEquipmentData finds something.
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

// Both id and version must match, the same pair BuildEquipment uses to decide whether a model has
// to be loaded.
bool WorldUnit::IsAttachment(AttachmentType type, int slot, int id, std::uint8_t version) const {
  const AttachmentData* part = GetAttachment(type, slot);
  return part && part->Id == id && part->Version == version;
}

// Puts one item record on the unit. `all` marks a record that is part of a full list: the caller
// then refreshes the set glow once at the end, and the item plays no equip animation when it
// lands.
void WorldUnit::CreateEquipment(std::shared_ptr<const EquipmentData> record, bool all) {
  if (!record) return;
  const int slot = record->SlotId;
  // Checked before anything is stored, so a slot that units do not show never enters the record
  // map.
  if (slot > EquipmentType::LAST_SHOWN) return;
  // An empty id is a removal in disguise and also brings back the class part of the slot.
  if (record->Id == EquipmentData::EMPTY_ID) {
    RemoveEquipment(slot);
    return;
  }
  if (record->Id == SPECIAL_ITEM && !SceneLoader::IsGameplay()) {
    RemoveEquipment(slot);
    return;
  }
  const EquipmentData* current = GetEquipmentData(slot);
  // Same item with changed details, such as a new level: the model in place is rebuilt without a
  // load. If the model has not arrived yet, the code goes on to the normal load below.
  if (current && current->Id == record->Id && !record->Equals(current)) {
    SetEquipmentData(record);
    if (::Equipment* equipment = GetEquipment(slot)) {
      equipment->Build(record, true);
      // The new level shows at once rather than at the next refresh.
      UpdateEquipmentLevelEffect(slot);
      UpdateEquipmentSetLevelEffect();
      return;
    }
  }
  // Stored before the load is asked for, because BuildEquipment and OnLoadEquipment read the
  // slot's record from the map and not from their argument.
  SetEquipmentData(record);
  BuildEquipment(record, all);
  if (!all) UpdateEquipmentSetLevelEffect();
}

void WorldUnit::RemoveEquipment(int slot) { RemoveEquipment(slot, true); }

// With classPart false the slot is left bare, and the caller must see to the class part itself, as
// HandleEquipmentItems does with LoadRemovedClassModel.
void WorldUnit::RemoveEquipment(int slot, bool classPart) {
  if (slot < 0 || slot > EquipmentType::LAST_SHOWN) return;
  // The record goes first so that the glow updates below find the slot empty and take their
  // effects away, and so that the class part is asked for with the slot bare.
  _equipmentData.erase(slot);
  UnloadAttachment(AttachmentType::Equipment, slot);
  _animation.RemoveFollower(slot);
  UpdateEquipmentSetLevelEffect();
  UpdateEquipmentLevelEffect(slot);
  if (classPart) LoadClassModel(slot);
}

// Makes up for a class part that RemoveEquipment was told to leave out. It asks for nothing when
// the slot's new item is already on or when another armour item covers the slot.
void WorldUnit::LoadRemovedClassModel(int slot) {
  const EquipmentData* record = GetEquipmentData(slot);
  const AttachmentData* item = GetAttachment(AttachmentType::Equipment, slot);
  // The new item is on: it took the part away when it arrived.
  if (record && item && item->Id == record->Id && item->Version == record->Version) return;
  // An item on another slot that hides this one took it away too.
  for (int other = EquipmentType::HELM; other <= EquipmentType::BOOTS; ++other) {
    const EquipmentData* hider = GetEquipmentData(other);
    const AttachmentData* worn = GetAttachment(AttachmentType::Equipment, other);
    // Only an item that is really on counts: its model must have landed with the id of its record.
    // It covers the slot if it hides the skin and does not allow this body part.
    if (hider && worn && worn->Id == hider->Id && !hider->ShowSkin() && !hider->CanDisplayBody(slot)) return;
  }
  // Asked for as the removal would have asked: with the slot bare. A part
  // served at once is on before the item; one that comes later meets the
  // slot's record and its own test.
  auto it = _equipmentData.find(slot);
  std::shared_ptr<const EquipmentData> kept;
  if (it != _equipmentData.end()) {
    kept = std::move(it->second);
    _equipmentData.erase(it);
  }
  LoadClassModel(slot);
  if (kept) _equipmentData[slot] = std::move(kept);
}

// Each slot is removed with its class part restored, so the unit ends up in its bare class model.
void WorldUnit::RemoveEquipment() {
  for (int slot = 0; slot <= EquipmentType::LAST_SHOWN; ++slot) RemoveEquipment(slot);
}

// Asked twice for each load, before the request and again on arrival, since visibility, body model
// or record may change in between.
bool WorldUnit::CanLoadEquipment(int slot) const {
  if (!IsVisible || !GetAnimator()) return false;
  // Armour and the slots after it fit the player skeleton alone, and not while a body model
  // replaces the class model. The two hand slots below HELM are exempt from this.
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
  // The model loaded is that of the slot's present record. The record passed in travels with the
  // callback, where its id is compared with whatever the slot holds by then.
  const std::shared_ptr<const EquipmentData> wanted = current->second;
  if (!wanted->HasSafeModelName()) return;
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
  // Skips a slot whose installed model already has the record's id and version, so calling this
  // for all slots loads just what is missing or outdated.
  if (!part || part->Id != record.Id || part->Version != record.Version) BuildEquipment(it->second, false);
}

void WorldUnit::BuildEquipment() {
  for (int slot = 0; slot <= EquipmentType::LAST_SHOWN; ++slot) BuildEquipment(slot);
}

void WorldUnit::OnLoadEquipment(engine::GameObject* instance, int slot,
                                const std::shared_ptr<const EquipmentData>& record, bool all) {
  ::Equipment* equipment = instance->GetComponent<::Equipment>();
  // The slot may have been emptied, refilled or already served while the model loaded, so
  // everything is looked up again here instead of trusting the state at the request.
  auto it = _equipmentData.find(slot);
  const std::shared_ptr<const EquipmentData> current = it == _equipmentData.end() ? nullptr : it->second;
  const AttachmentData* installed = GetAttachment(AttachmentType::Equipment, slot);
  const bool wanted = CanLoadEquipment(slot) && current && record && current->Id == record->Id &&
                      (!installed || installed->Id != current->Id || installed->Version != current->Version) &&
                      equipment;
  if (!wanted) {
    UnitLoads::GiveBack(instance);
    return;
  }
  // AddEquipment takes the part's id from the item itself, so the item has to be built from its
  // record first.
  equipment->Build(current, true);
  AddEquipment(slot, equipment, *current);

  engine::Transform* item = instance->GetTransform();
  engine::Transform* container = ContainerTransform();
  // Where the item goes depends on its kind: armour and fists go under the container because their
  // bones are remapped below, wings and ordinary weapons go to a bone, with the container as
  // fallback, while books and orbs follow the unit without being its child.
  if (EquipmentType::IsClassPartSlot(slot)) {
    ObjectUtil::SetParent(item, container);
  } else if (slot == EquipmentType::WINGS) {
    engine::Transform* bone = GetBone(slot);
    ObjectUtil::SetParent(item, bone ? bone : container);
  } else if (slot == EquipmentType::PET) {
    if (GuardianItem* guardian = instance->GetComponent<GuardianItem>()) guardian->SetUnit(this);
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
  instance->SetLayer(ITEM_LAYER);
  item->SetLocalRotation(engine::QUAT_IDENTITY);
  instance->SetActive(true);

  // Skinned items do not hang from one bone: their mesh is bound to the unit's skeleton, and their
  // animator joins as a follower of the slot, which RemoveEquipment takes out again.
  if (EquipmentType::IsClassPartSlot(slot) || current->Kind2 == ItemKind2::FIST) {
    if (BoneRemap* remap = instance->GetComponent<BoneRemap>()) {
      remap->RemapBones(Skeleton());
      _animation.AddFollower(slot, remap->GetAnimator());
      remap->SetUpdateWhenOffscreen(KeepsUpdatingOffscreen());
    }
  }
  // The record's own offsets come after the rotation reset above, which would wipe them out.
  if (current->HasFlag(EquipmentChainedFlag::POSITION)) item->SetLocalPosition(current->Position);
  if (current->HasFlag(EquipmentChainedFlag::ROTATION)) item->SetLocalEulerAngles(current->Rotation);
  if (current->HasFlag(EquipmentChainedFlag::DARK_RAVEN)) {
    if (DarkRaven* raven = instance->GetComponent<DarkRaven>()) raven->SetUnit(this);
  }
  // Scales what the item brings along rather than replacing it: a local scale of 1.2 with an item
  // scale of 0.5 gives 0.6.
  item->SetLocalScale(item->LocalScale() * _itemScale);

  if (slot == EquipmentType::WEAPON_01 || slot == EquipmentType::WEAPON_02) {
    // Instant, so a weapon that has just loaded does not drift from its loading place to its
    // resting place.
    UpdateWeaponsOut(true);
  } else if (slot == EquipmentType::WINGS) {
    OnWingsLoaded(*equipment);
  }
  if (slot == EquipmentType::WEAPON_01 || slot == EquipmentType::WEAPON_02 || slot == EquipmentType::WINGS) {
    UpdateVisualEffect();
  }
  UpdateEquipmentLevelEffect(slot);
  // On the character selection a weapon can land on a unit that is hidden just then; it is hidden
  // along with it.
  if (SceneLoader::IsCharacterSelect() &&
      (slot == EquipmentType::WEAPON_01 || slot == EquipmentType::WEAPON_02) &&
      !GetGameObject()->ActiveInHierarchy()) {
    DisplayAttachment(AttachmentType::Equipment, slot, false);
  }
  // The class part goes only now that its cover is in place, so no gap shows in the body while the
  // item loads. An item can also name further body parts to take away.
  if (EquipmentType::IsClassPartSlot(slot) && !current->ShowSkin()) {
    UnloadAttachment(AttachmentType::Base, slot);
    if (current->BodyPartsToHide) {
      for (std::uint8_t hidden : *current->BodyPartsToHide) {
        if (EquipmentType::IsClassPartSlot(hidden)) UnloadAttachment(AttachmentType::Base, hidden);
      }
    }
  }
  // Only a single change plays the equip animation; items from a full list appear without it.
  if (!all) equipment->PlayEquipAnimation();
}

void WorldUnit::AddEquipment(int slot, ::Equipment* equipment, const EquipmentData& record) {
  if (!equipment) return;
  auto part = std::make_unique<AttachmentData>();
  part->Type = AttachmentType::Equipment;
  part->Model = engine::Ref<engine::GameObject>(equipment->GetGameObject());
  part->Remap = engine::Ref<BoneRemap>(equipment->GetComponent<BoneRemap>());
  // The id comes from the item and the version from the record. Later calls compare both with the
  // slot's record to see whether the model is still the right one.
  part->Id = equipment->Id();
  part->Version = record.Version;
  part->Equipment = engine::Ref<::Equipment>(equipment);
  AddAttachment(AttachmentType::Equipment, slot, std::move(part));
}

// Takes the armour models off but keeps their records, unlike RemoveEquipment, so BuildEquipment
// can put them back.
void WorldUnit::DestroyEquipment() {
  for (int slot = EquipmentType::HELM; slot <= EquipmentType::BOOTS; ++slot) {
    UnloadAttachment(AttachmentType::Equipment, slot);
    _animation.RemoveFollower(slot);
    // The model is gone at this point, which makes the update remove the slot's glow although the
    // record still has its level.
    UpdateEquipmentLevelEffect(slot);
  }
}

void WorldUnit::UpdateWeaponsOut(bool instant) {
  const bool out = AreWeaponsOut();
  SetWeaponsOut(out, EquipmentType::WEAPON_01, instant);
  SetWeaponsOut(out, EquipmentType::WEAPON_02, instant);
}

namespace {

// Tells where a weapon goes. Hang makes it a child of the target with a fixed pose, Follow lets it
// trail the target at an offset, and Keep with its null target leaves it alone.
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

// Chooses a placement from the item's kind, the hand and whether weapons are drawn, then applies
// it at the end. It needs the bones, the slot's record and a landed model, and does nothing
// otherwise.
void WorldUnit::SetWeaponsOut(bool out, int slot, bool instant) {
  const BoneStorage* storage = GetBoneStorage();
  const EquipmentData* record = GetEquipmentData(slot);
  ::Equipment* equipment = GetEquipment(slot);
  if (!storage || !record || !equipment) return;
  // An item with this flag decides for itself, whatever the zone says.
  if (record->HasFlag(EquipmentChainedFlag::HELD)) out = record->Held;
  const int kind = record->Kind2;
  const bool special = record->Id == SPECIAL_ITEM;
  engine::Transform* rightHand = storage->BoneHandRight.Get();
  engine::Transform* leftHand = storage->BoneHandLeft.Get();
  // The second bone of the left arm, if the rig has one; a null target ends the call below without
  // moving the item.
  engine::Transform* upperArm = storage->ArmL.size() > 1 ? storage->ArmL[1].Get() : nullptr;
  engine::Transform* rest = storage->WeaponRest.Get();
  const glm::vec3 drawn(90.0f, 0.0f, 0.0f);

  WeaponPlacement placement;
  if (out) {
    // Runs before the placement is chosen, so it also happens for fists and others that return
    // early.
    UpdateVisualEffect();
    if (kind == ItemKind2::FIST) {
      return;
    } else if (kind == ItemKind2::MAGIC_BOOK) {
      // While the unit idles or plays a book animation the book stays near the left hand; in any
      // other animation it moves to the upper arm.
      const bool atHand = IsIdle() || (CurrentAnimation() && CurrentAnimation()->IsMagicBook());
      placement = atHand ? Follow(leftHand, {0.0f, 0.15f, 0.0f}) : Follow(upperArm, {0.0f, 0.3f, 0.0f});
    } else if (kind == ItemKind2::ORB) {
      placement = Follow(rightHand, {0.0f, 0.25f, 0.0f});
    } else if (slot == EquipmentType::WEAPON_01) {
      // Guns sit 0.05 off the hand bone, with the sign mirrored for the left hand.
      placement = Hang(rightHand, drawn, kind == ItemKind2::MAGIC_GUN ? glm::vec3(0.05f, 0, 0) : glm::vec3(0.0f));
    } else if (slot == EquipmentType::WEAPON_02) {
      if (special) return;
      placement = Hang(leftHand, drawn, kind == ItemKind2::MAGIC_GUN ? glm::vec3(-0.05f, 0, 0) : glm::vec3(0.0f));
    } else {
      return;
    }
  } else {
    // Put away, most kinds hang from the rest bone with their own angles in degrees and offset.
    // Orbs keep the same place as when drawn, and fists have nowhere to go.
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
        // Shields of versions 0 and 1 need another pose at the rest bone than later ones.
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
  // A book floats slowly beside its owner in a safe zone, drawn or not.
  if (kind == ItemKind2::MAGIC_BOOK && IsSafe()) {
    placement.speed = 2.0f;
    placement.multiply = true;
  }
  // A rig without the bone leaves the item where it is.
  if (!placement.target) return;
  engine::Transform* item = equipment->GetTransform();
  // An item that already hangs from its target is in place. Returning here keeps repeated calls
  // from resetting a position or rotation that the record gave it on loading.
  if (placement.target == item->Parent()) return;
  if (placement.mode == WeaponPlacement::Mode::Follow) {
    equipment->SetFollowTarget(placement.target, placement.followOffset, placement.speed, placement.multiply, instant);
    return;
  }
  // The parent is set first because the angles and the position below are local to it.
  ObjectUtil::SetParent(item, placement.target);
  item->SetLocalEulerAngles(placement.euler);
  item->SetLocalPosition(placement.position);
}

// ---- equipment packets -------------------------------------------------------------

void WorldUnit::HandleEquipmentItems(InPacket& packet) {
  SetFullAncientSet(packet.GetBool());
  // Every record reads at least its slot, so the loop ends with the packet;
  // records of slots units do not show are dropped when they are applied.
  std::vector<std::shared_ptr<const EquipmentData>> records;
  while (!packet.IsEmpty()) records.push_back(std::make_shared<const EquipmentData>(packet));
  // The slots are copied out because RemoveEquipment erases from the map that would otherwise be
  // walked here.
  std::vector<int> held;
  for (const auto& [slot, record] : _equipmentData) held.push_back(slot);
  // An armour slot that the list fills again with an item that hides the
  // skin asks for its class part once the list is on, and only when its new
  // item did not arrive at once: from warm pools the part would come and go
  // within this packet.
  std::vector<int> refilled;
  for (int slot : held) {
    bool again = false, skin = false;
    for (const auto& record : records) {
      if (record->SlotId != slot) continue;
      again = true;
      skin = skin || record->ShowSkin();
    }
    // Example: a helm is worn and the list brings another helm that hides the skin. The removal
    // then leaves out the class part, and the slot joins refilled. If the list has no helm, or one
    // that shows the skin, the class part is asked for straight away.
    const bool later = EquipmentType::IsClassPartSlot(slot) && again && !skin;
    RemoveEquipment(slot, !later);
    if (later) refilled.push_back(slot);
  }
  // Runs after all removals, so an old item cannot hide or clear anything that belongs to the new
  // list.
  for (auto& record : records) CreateEquipment(std::move(record), true);
  for (int slot : refilled) LoadRemovedClassModel(slot);
  UpdateEquipmentSetLevelEffect();
}

void WorldUnit::HandleEquipmentItemUpdate(InPacket& packet) {
  SetFullAncientSet(packet.GetBool());
  // A single update passes false, so the item plays its equip animation and the set glow is
  // refreshed at once.
  CreateEquipment(std::make_shared<const EquipmentData>(packet), false);
}

void WorldUnit::HandleEquipmentItemRemove(InPacket& packet) {
  SetFullAncientSet(packet.GetBool());
  RemoveEquipment(packet.GetUInt8());
}

void WorldUnit::HandleEquipmentAnimationData(InPacket& packet) {
  const int slot = packet.GetUInt8();
  if (slot > EquipmentType::LAST_SHOWN) return;
  ::Equipment* equipment = GetEquipment(slot);
  // The animation reaches a landed item only; one that is still loading misses it.
  if (!equipment) return;
  const AnimationData record(packet);
  equipment->PlayAnimation(&record);
}

void WorldUnit::HandleMountViewport(InPacket& packet) {
  std::shared_ptr<const EquipmentData> record;
  if (packet.GetBool()) {
    record = std::make_shared<const EquipmentData>(packet);
    // A record with a slot out of range drops the whole packet, and the present mount stays.
    if (record->SlotId >= EquipmentType::MAX) return;
  }
  // Without a record this takes the mount off, and LoadMount then returns at once.
  SetMountEquipment(std::move(record));
  LoadMount();
}

// ---- item glows and set effects ----------------------------------------------------

namespace {

struct LevelGlow {
  int point;
  const char* asset;
};

// Level-glow points of the bone store and their assets, per slot 0 to 6.
const std::vector<LevelGlow>& LevelGlows(int slot) {
  // The index is the slot, so the order of the rows matters. The hands and the helm have one
  // point, and the other armour slots have a left and a right one.
  static const std::vector<LevelGlow> TABLE[] = {
      {{9, "ItemLevel_Weapon"}},
      {{10, "ItemLevel_Weapon"}},
      {{0, "ItemLevel_Helm"}},
      {{1, "ItemLevel_ArmorLeft"}, {2, "ItemLevel_ArmorRight"}},
      {{3, "ItemLevel_PantLeft"}, {4, "ItemLevel_PantRight"}},
      {{5, "ItemLevel_GloveLeft"}, {6, "ItemLevel_GloveRight"}},
      {{7, "ItemLevel_BootLeft"}, {8, "ItemLevel_BootRight"}},
  };
  static const std::vector<LevelGlow> NONE;
  // A slot outside the table yields an empty list, so callers loop over nothing and need no range
  // check.
  return slot >= 0 && slot <= EquipmentType::BOOTS ? TABLE[slot] : NONE;
}

constexpr const char* GLOW_BUNDLE = "effect_item";
constexpr const char* GLOW_PATH = "EffectItem/";
constexpr const char* EFFECT_BUNDLE = "effect";
constexpr const char* EFFECT_PATH = "Effect/";
// A glow shows from this item level on.
constexpr int GLOW_LEVEL = 15;
// Each level has its own glow and they add up: a set whose lowest piece is 11 shows those of 10
// and 11.
constexpr int SET_LEVELS[] = {10, 11, 12};
// Pieces of a full armour set.
constexpr int FULL_SET = 5;

}  // namespace

void WorldUnit::UpdateEquipmentLevelEffect(int slot) {
  const EquipmentData* record = GetEquipmentData(slot);
  // All four conditions must hold: the setting is on, and the slot has a record, a landed model
  // and at least level 15. An item that falls to 14 loses its glow here.
  if (EquipmentManager::IsVisualEffect() && record && GetEquipment(slot) && record->Level >= GLOW_LEVEL) {
    CreateEquipmentLevelEffect(slot);
  } else {
    RemoveEquipmentLevelEffect(slot);
  }
}

void WorldUnit::UpdateEquipmentLevelEffect() {
  std::vector<int> slots;
  for (const auto& [slot, record] : _equipmentData) slots.push_back(slot);
  for (int slot : slots) UpdateEquipmentLevelEffect(slot);
}

void WorldUnit::CreateEquipmentLevelEffect(int slot) {
  if (!EquipmentManager::IsVisualEffect()) return;
  for (const LevelGlow& glow : LevelGlows(slot)) {
    // Skips only glows in place. If one is still loading it may be asked for twice, and
    // OnLoadEquipmentLevelEffect gives back the second.
    if (GetEquipmentLevelEffect(slot, glow.point)) continue;
    const int point = glow.point;
    UnitLoads::Request(*this, GLOW_BUNDLE, GLOW_PATH, glow.asset, [slot, point](WorldUnit& unit, engine::GameObject* instance) {
      unit.OnLoadEquipmentLevelEffect(instance, slot, point);
    });
  }
}

void WorldUnit::OnLoadEquipmentLevelEffect(engine::GameObject* instance, int slot, int point) {
  const BoneStorage* storage = GetBoneStorage();
  engine::Transform* bone = storage ? storage->GetLevelBone(point) : nullptr;
  // A glow whose item went while it loaded is not wanted either.
  const EquipmentData* record = GetEquipmentData(slot);
  const bool wanted = bone && !GetEquipmentLevelEffect(slot, point) && EquipmentManager::IsVisualEffect() &&
                      record && record->Level >= GLOW_LEVEL && GetEquipment(slot);
  if (!wanted) {
    UnitLoads::GiveBack(instance);
    return;
  }
  _equipmentLevelEffect[slot][point] = engine::Ref<engine::GameObject>(instance);
  UnitLoads::PutUnder(instance, bone);
  instance->SetActive(true);
}

void WorldUnit::RemoveEquipmentLevelEffect(int slot) {
  auto it = _equipmentLevelEffect.find(slot);
  if (it == _equipmentLevelEffect.end()) return;
  // The glows leave the map before they are given back, so no lookup finds an object that is
  // already back with the loader.
  std::map<int, engine::Ref<engine::GameObject>> glows = std::move(it->second);
  _equipmentLevelEffect.erase(it);
  for (auto& [point, glow] : glows) UnitLoads::GiveBack(glow.Get());
}

void WorldUnit::RemoveEquipmentLevelEffects() {
  // The slots are copied out because each removal erases its entry from the map.
  std::vector<int> slots;
  for (const auto& [slot, glows] : _equipmentLevelEffect) slots.push_back(slot);
  for (int slot : slots) RemoveEquipmentLevelEffect(slot);
}

engine::GameObject* WorldUnit::GetEquipmentLevelEffect(int slot, int point) const {
  auto it = _equipmentLevelEffect.find(slot);
  if (it == _equipmentLevelEffect.end()) return nullptr;
  auto glow = it->second.find(point);
  return glow == it->second.end() ? nullptr : glow->second.Get();
}

// The lowest level among the five armour pieces, or 0 if the set is not full. Levels 12, 11, 13,
// 10 and 12 give 10.
int WorldUnit::GetEquipmentSetMinLevel() const {
  const int classId = _classData.Id;
  // These two classes start with one piece counted, so four worn pieces make their set full. Since
  // a full set has at least four real pieces, the initial maximum is never returned.
  int count = classId == 3 || classId == 6 ? 1 : 0;
  int lowest = std::numeric_limits<int>::max();
  for (int slot = EquipmentType::HELM; slot <= EquipmentType::BOOTS; ++slot) {
    const EquipmentData* record = GetEquipmentData(slot);
    if (!record) continue;
    ++count;
    lowest = std::min<int>(lowest, record->Level);
  }
  return count < FULL_SET ? 0 : lowest;
}

void WorldUnit::UpdateEquipmentSetLevelEffect() {
  // With effects switched off the level counts as 0, which takes every set glow away in the loop
  // below.
  const int level = EquipmentManager::IsVisualEffect() ? GetEquipmentSetMinLevel() : 0;
  for (int setLevel : SET_LEVELS) {
    engine::GameObject* glow = GetEquipmentSetLevelEffect(setLevel);
    if (level >= setLevel && !glow) {
      UnitLoads::Request(*this, EFFECT_BUNDLE, EFFECT_PATH, "SetLevel" + std::to_string(setLevel),
                         [setLevel](WorldUnit& unit, engine::GameObject* instance) {
                           unit.OnLoadEquipmentSetLevelEffect(instance, setLevel);
                         });
    } else if (level < setLevel && glow) {
      // Erased before it is given back, so the map does not keep pointing at a returned object.
      _equipmentSetLevelEffect.erase(setLevel);
      UnitLoads::GiveBack(glow);
    }
  }
}

void WorldUnit::OnLoadEquipmentSetLevelEffect(engine::GameObject* instance, int level) {
  // The level is worked out again because armour or the setting may have changed during the load.
  const int reached = EquipmentManager::IsVisualEffect() ? GetEquipmentSetMinLevel() : 0;
  if (GetEquipmentSetLevelEffect(level) || reached < level) {
    UnitLoads::GiveBack(instance);
    return;
  }
  _equipmentSetLevelEffect[level] = engine::Ref<engine::GameObject>(instance);
  UnitLoads::PutUnder(instance, ContainerTransform());
  instance->SetActive(true);
}

engine::GameObject* WorldUnit::GetEquipmentSetLevelEffect(int level) const {
  auto it = _equipmentSetLevelEffect.find(level);
  return it == _equipmentSetLevelEffect.end() ? nullptr : it->second.Get();
}

void WorldUnit::SetFullAncientSet(bool on) {
  // Set before the request, because OnLoadFullAncientEffect tests the flag and an effect can be
  // served at once.
  _isFullAncientSet = on;
  if (on) {
    if (!_fullAncientEffect.Get()) {
      UnitLoads::Request(*this, EFFECT_BUNDLE, EFFECT_PATH, "FullAncient",
                         [](WorldUnit& unit, engine::GameObject* instance) { unit.OnLoadFullAncientEffect(instance); });
    }
    return;
  }
  engine::GameObject* effect = _fullAncientEffect.Get();
  _fullAncientEffect.Reset();
  UnitLoads::GiveBack(effect);
}

void WorldUnit::OnLoadFullAncientEffect(engine::GameObject* instance) {
  if (!_isFullAncientSet || _fullAncientEffect.Get()) {
    UnitLoads::GiveBack(instance);
    return;
  }
  _fullAncientEffect = engine::Ref<engine::GameObject>(instance);
  UnitLoads::PutUnder(instance, GetTransform());
  instance->SetActive(true);
}

// ---- gear queries ------------------------------------------------------------------

bool WorldUnit::IsUsingWing() const {
  // Asks the record and not the model, so wings count from the moment they are equipped, even
  // while they load or are not shown.
  const EquipmentData* wings = GetEquipmentData(EquipmentType::WINGS);
  return wings && wings->Id != EquipmentData::EMPTY_ID;
}

bool WorldUnit::IsFlying() const { return WorldData::IsFlyZone() || IsUsingWing(); }

// Safe ground, flying and a shown mount each rule swimming out, even inside a swim zone.
bool WorldUnit::IsSwiming() const { return WorldData::IsSwimZone() && !IsSafe() && !IsFlying() && !IsMount(); }

int WorldUnit::GetMovementSound() const {
  // The first match wins: swimming, then flying, then the mount, and the ground only for a unit on
  // foot.
  if (IsSwiming()) return MovementSound::pSwim;
  if (IsFlying()) return MovementSound::None;
  switch (GetMountType()) {
    case MountType::Zozedi: return MovementSound::pWRun01;
    case MountType::Horse: return MovementSound::pHorseStep1;
    case MountType::Guardian:
    case MountType::Zevo: return MovementSound::pWRun01;
    default: break;
  }
  const glm::vec3 position = GetTransform()->Position();
  if (WorldManager::IsGrassFloor(position.x, position.z)) {
    // Snow is heard only where the floor counts as grass; elsewhere the step sounds like soil even
    // on a snow map.
    return WorldData::IsSnowFloor() ? MovementSound::pWalkSnow : MovementSound::pWalkGrass;
  }
  return MovementSound::pWalkSoil;
}

int WorldUnit::GetBookLevel() const {
  const EquipmentData* book = GetEquipmentData(EquipmentType::WEAPON_02);
  // Only the kind BOOK in the second hand counts; a MAGIC_BOOK gives 0.
  return book && book->Kind2 == ItemKind2::BOOK ? book->Level : 0;
}

std::string WorldUnit::GetArrowType() const {
  const EquipmentData* bow = GetEquipmentData(EquipmentType::WEAPON_01);
  // Empty unless the first hand holds a bow or a crossbow.
  if (!bow || (bow->Kind2 != ItemKind2::BOW && bow->Kind2 != ItemKind2::CROSSBOW)) return {};
  return DatabaseManager::GetItemArrow(bow->Id);
}

// ---- mount -------------------------------------------------------------------------

namespace {

bool MountShownFor(const WorldUnit& unit) { return ViewportManager::IsShownFor(ViewportManager::MountDisplay(), unit.IsMe()); }

}  // namespace

void WorldUnit::SetMountEquipment(std::shared_ptr<const EquipmentData> record) {
  const EquipmentData* current = _mountEquipmentData.get();
  // Only the id is compared: another record of the same mount is ignored and the old one stays. No
  // record always counts as a change, so the mount is unloaded.
  const bool differs = !record || !current || record->Id != current->Id;
  if (!differs) return;
  _mountEquipmentData = std::move(record);
  UnloadMount();
}

void WorldUnit::LoadMount() {
  if (!MountShownFor(*this) || !_mountEquipmentData) return;
  // The right mount is already on, so only its visibility is decided again.
  if (MountItem* mount = _mount.Get(); mount && mount->Id() == _mountEquipmentData->Id) {
    DisplayMount();
    return;
  }
  UnloadMount();
  // The callback holds its own share of this record, so OnLoadMount can tell whether the mount was
  // changed during the load.
  const std::shared_ptr<const EquipmentData> record = _mountEquipmentData;
  if (!record->HasSafeModelName()) return;
  UnitLoads::Request(*this, record->Bundle(), record->MountPath(), record->ModelName,
                     [record](WorldUnit& unit, engine::GameObject* instance) { unit.OnLoadMount(instance, record); });
}

void WorldUnit::OnLoadMount(engine::GameObject* instance, const std::shared_ptr<const EquipmentData>& record) {
  MountItem* mount = instance->GetComponent<MountItem>();
  // Another mount may have been chosen, or one may already be in place, by the time this one
  // lands; then it goes back.
  const bool wanted = IsVisible && _mountEquipmentData && record && _mountEquipmentData->Id == record->Id &&
                      !_mount.Get() && mount;
  if (!wanted) {
    UnitLoads::GiveBack(instance);
    return;
  }
  ::Equipment* equipment = instance->GetComponent<::Equipment>();
  if (equipment) equipment->Build(record, true);
  // Stored before the calls below, because DisplayMount and IsMount look for the mount through
  // these references.
  _mount = engine::Ref<MountItem>(mount);
  _mountEquipment = engine::Ref<::Equipment>(equipment);
  UnitLoads::PutUnder(instance, GetTransform());
  instance->SetLayer(GetGameObject()->Layer());
  mount->LoadMount(record);
  mount->SetEnabled(true);
  // Hidden until DisplayMount decides.
  instance->SetActive(false);
  UpdateVisualEffect();
  // DisplayMount returns early when visibility does not change. Starting from hidden makes a
  // wanted mount pass through its switch, which also starts its animation.
  DisplayMount();
}

// Mounts disappear in safe zones unless the game setting allows them there.
void WorldUnit::DisplayMount() { DisplayMount(GameDefines::MountOnSafeZone || !IsSafe()); }

void WorldUnit::DisplayMount(bool shown) {
  MountItem* mount = _mount.Get();
  if (!mount) return;
  // The later tests override the earlier ones: a preview forces the mount on, a teleport of the
  // own unit forces it off, and the viewport setting has the last word, for previews too.
  if (IsPreviewUnit()) shown = true;
  if (IsMe()) {
    if (const CharacterManager* manager = CharacterManager::Instance(); manager && manager->IsTeleporting()) {
      shown = false;
    }
  }
  if (!MountShownFor(*this)) shown = false;
  engine::GameObject* object = mount->GetGameObject();
  if (object->ActiveSelf() == shown) return;
  object->SetActive(shown);
  UpdateVisualEffect();
  if (!shown) return;
  std::shared_ptr<const AnimationData> record;
  // A mount that has just appeared joins what its rider is doing: the mount part of the current
  // animation if it has one, otherwise that of the walk or the idle record, depending on whether
  // the unit moves.
  if (const auto& current = CurrentAnimation()) record = current->GetEquipmentAnimationData(AnimationData::MOUNT_SLOT);
  if (!record && IsMove && WalkAnimation()) record = WalkAnimation()->GetEquipmentAnimationData(AnimationData::MOUNT_SLOT);
  if (!record && !IsMove && IdleAnimation()) record = IdleAnimation()->GetEquipmentAnimationData(AnimationData::MOUNT_SLOT);
  if (record) PlayMount(record.get());
}

void WorldUnit::UnloadMount() {
  MountItem* mount = _mount.Get();
  if (!mount) return;
  // The item part is undone while the references are still set, and the object goes back only
  // after both are cleared, so nothing reaches it through this unit any more.
  if (::Equipment* equipment = _mountEquipment.Get()) equipment->Remove();
  _mountEquipment.Reset();
  _mount.Reset();
  UnitLoads::GiveBack(mount->GetGameObject());
}

// Means a mount that is shown. GetMountType and GetMountEquipment also answer for one that is
// loaded but hidden.
bool WorldUnit::IsMount() const {
  const MountItem* mount = _mount.Get();
  return mount && mount->GetGameObject()->ActiveSelf();
}

const EquipmentData* WorldUnit::GetMountEquipment() const {
  const MountItem* mount = _mount.Get();
  return mount ? mount->Data().get() : nullptr;
}

int WorldUnit::GetMountType() const {
  const MountItem* mount = _mount.Get();
  return mount ? mount->Type() : MountType::None;
}

void WorldUnit::PlayMount(const AnimationData* record) {
  MountItem* mount = _mount.Get();
  if (mount && mount->GetGameObject()->ActiveSelf()) mount->PlayAnimation(record);
}

void WorldUnit::UpdatePositionByMount() {
  engine::Transform* container = BodyContainer.Get();
  if (!container) return;
  if (!IsLive) {
    // A dead rider drops from the seat to the unit's own origin.
    container->SetLocalPosition(glm::vec3(0.0f));
    return;
  }
  const MountItem* mount = _mount.Get();
  engine::Transform* seat = mount ? mount->SitBone.Get() : nullptr;
  // A body position of its own takes precedence over the seat, so the seat counts only while that
  // position is zero.
  if (_bodyPosition == glm::vec3(0.0f) && IsMount()) {
    // A mount without a seat leaves the rider where it is.
    if (seat) {
      // The container goes to the seat in world space first, then the mount's offset is added in
      // local space. If the seat comes out at local height 1.2 and the offset is -0.2, the rider
      // sits at 1.0.
      container->SetPosition(seat->Position());
      container->SetLocalPosition(container->LocalPosition() + mount->SitPosition);
    }
    return;
  }
  container->SetLocalPosition(_bodyPosition);
}

void WorldUnit::OnBodyModelUnloading() { _objectDestroy.Reset(); }
