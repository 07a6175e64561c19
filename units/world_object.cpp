/*
 * Gives server-driven world objects their shared behaviour: packet dispatch, placement, gliding,
 * turning, the name plate, projectors and the quest effect. Create binds the quest packet handler,
 * and Init fills the component links that SetName uses to fill a plate. UpdatePosition sets
 * _position and _rotation, and the glide and turn coroutines work toward them. Projectors and the
 * quest effect load asynchronously: the wish is recorded first, and the arrival callback installs
 * the instance or gives it back when the wish has gone. OnDestroyObject ends all of this and turns
 * late loads away.
 */
#include "units/world_object.h"

#include <algorithm>
#include <any>
#include <cmath>
#include <memory>
#include <vector>
#include <utility>

#include "content/async_data.h"
#include "content/owner_load.h"
#include "core/packets/in_packet.h"
#include "core/scenes/pool_manager.h"
#include "engine/base/math.h"
#include "engine/objects/game_object.h"
#include "engine/time/time.h"
#include "engine/objects/transform.h"
#include "world/world_manager.h"
#include "units/decal_controller.h"
#include "units/name3d.h"
#include "units/ui_pool.h"
#include "units/user_manager.h"
#include "units/world_object_collider.h"
#include "units/viewport_manager.h"
#include "units/world_creature.h"
#include "units/world_player.h"
#include "units/world_unit.h"

namespace {
// A turn ends when the rotations agree this closely; float interpolation
// may otherwise approach the target for ever without reaching |dot| == 1.
constexpr float ROTATION_DONE_DOT = 1.0f - 1e-7f;
// A glide is at its target below this squared distance.
constexpr float TRANSLATION_DONE_SQUARED = 1e-10f;
// A glide shorter than this is a snap.
constexpr float TRANSLATION_SNAP = 1e-5f;

constexpr const char* PROJECTOR_BUNDLE = "projectors";
constexpr const char* PROJECTOR_PATH = "Projectors/";
constexpr const char* QUEST_BUNDLE = "effect";
constexpr const char* QUEST_PATH = "Effect/";
constexpr const char* QUEST_ASSET = "QuestEffect";

// Any id other than PvP gets the "Target" asset, so a new id needs its own case here.
const char* ProjectorAsset(EntityProjectorId id) { return id == EntityProjectorId::PvP ? "PvP" : "Target"; }

void Release(engine::GameObject* instance) { GiveBackToPool(instance); }

// The load record of a projector: which one.
class EntityProjectorAsync final : public AsyncData {
 public:
  EntityProjectorId ProjectorId = EntityProjectorId::Target;
};

}  // namespace

// Releases what the object holds (pooled models go back) before the engine frees it.
void ObjectBase::OnDestroy() { OnDestroyObject(); }

// The routines stop first, so no glide or turn touches the object during the teardown, and the
// cleared handles make IsRotating and IsTranslated answer false. _tornDown is set before the
// releases because the load predicates read it through WantsLoads. A second run finds the
// containers and references already empty.
void ObjectBase::OnDestroyObject() {
  StopAllRoutines();
  _smoothRotationRoutine = {};
  _smoothTraslationRoutine = {};
  _translated = false;
  _tornDown = true;
  RemoveName();
  ReleaseProjectors();
  ReleaseQuestMarker();
}

void ObjectBase::Create(std::uint32_t id) {
  Index = id;
  IsLive = true;
  _name.clear();
  RegisterPacket(OBJECT_QUEST_MARKER, [this](InPacket& packet) { HandleQuestMarker(packet); });
}

// ToUnit, ToPlayer and ToCreature answer from these links, and a link stays empty when the object
// has no such component. SetName branches on them, so Init has to come before the first name.
void ObjectBase::Init() {
  _toUnit = engine::Ref<WorldUnit>(GetComponent<WorldUnit>());
  _toPlayer = engine::Ref<WorldPlayer>(GetComponent<WorldPlayer>());
  _toCreature = engine::Ref<WorldCreature>(GetComponent<WorldCreature>());
}

// Without a UserManager no object counts as the own one.
bool ObjectBase::IsMe() const {
  const UserManager* user = UserManager::Instance();
  return user && Index == user->Index();
}

// Works on the numeric value of the kind: 4, 5 and 6 are refused, while 3 and 7 pass. Reordering
// WorldObjectType therefore changes who can be attacked.
bool ObjectBase::IsAttackable() const {
  const auto type = static_cast<std::uint8_t>(Type);
  return IsLive && !IsMe() && (type < 4 || type > 6);
}

// Read from the transform, so during a smooth turn this is the angle reached so far;
// LookAtDirection already holds the final one.
float ObjectBase::Direction() const { return GetTransform()->LocalEulerAngles().y; }

engine::Transform* ObjectBase::GetRootBone() const {
  if (engine::Transform* bone = _rootBone.Get()) return bone;
  return GetTransform();
}

glm::vec3 ObjectBase::GetRootBonePosition() const { return GetRootBone()->Position(); }

bool ObjectBase::IsSameCoordinate(glm::vec3 position) const {
  const glm::vec3 own = GetTransform()->Position();
  return std::floor(own.x) == std::floor(position.x) && std::floor(own.z) == std::floor(position.z);
}

bool ObjectBase::IsSafe() const {
  const glm::vec3 position = GetTransform()->Position();
  return WorldManager::IsSafeZone(position.x, position.z);
}

// The registry assigns the slot and the table grows to reach it, leaving null entries for codes
// this object does not handle. An empty handler clears the entry.
void ObjectBase::RegisterPacket(std::uint16_t packetCode, PacketHandler handler) {
  const auto slot = static_cast<std::size_t>(ViewportManager::RegisterPacket(packetCode));
  if (slot >= _packetReceiver.size()) _packetReceiver.resize(slot + 1);
  std::unique_ptr<PacketHandler>& entry = _packetReceiver[slot];
  // During dispatch the old handler may be the very function that is running, so it is parked
  // instead of destroyed; HandlePacket frees it once the outermost call has ended.
  if (entry && _handling > 0) _retiredHandlers.push_back(std::move(entry));
  entry = handler ? std::make_unique<PacketHandler>(std::move(handler)) : nullptr;
}

bool ObjectBase::HasPacketHandler(std::uint16_t packetCode) const {
  const int slot = ViewportManager::PacketSlot(packetCode);
  return slot >= 0 && static_cast<std::size_t>(slot) < _packetReceiver.size() && _packetReceiver[slot];
}

void ObjectBase::HandlePacket(InPacket& packet) {
  const int slot = ViewportManager::PacketSlot(packet.Code());
  if (slot >= 0) HandlePacket(packet, slot);
}

// The handler is held by plain pointer across the call. That holds even if it registers new codes,
// because a resize moves only the unique_ptrs, not the functions they own, and replaced functions
// are parked by RegisterPacket.
void ObjectBase::HandlePacket(InPacket& packet, int slot) {
  if (slot < 0 || static_cast<std::size_t>(slot) >= _packetReceiver.size()) return;
  PacketHandler* handler = _packetReceiver[static_cast<std::size_t>(slot)].get();
  if (!handler) return;
  struct Handling {
    ObjectBase& object;
    ~Handling() {
      // Runs on a normal return and on an exception alike. With nested packets the count falls
      // from 2 to 1 first and nothing is freed; only the outermost call empties the list.
      if (--object._handling == 0) object._retiredHandlers.clear();
    }
  } handling{*this};
  ++_handling;
  (*handler)(packet);
}

void ObjectBase::UpdatePosition(float x, float y, float direction, int type) {
  switch (type) {
    case 1:
      _position = WorldManager::GetHeight(x, y);
      GetTransform()->SetPosition(_position);
      // Matching the walk target to the new place leaves no older target pointing elsewhere.
      MovementTarget = _position;
      SetDirection(direction, false);
      OnChangeCoordinate();
      break;
    case 2:
    case 3:
      // _position must be set before SmoothTranslation, which takes its goal from there.
      // MovementTarget is left as it was.
      _position = WorldManager::GetHeight(x, y);
      SmoothTranslation();
      SetDirection(direction, true);
      OnChangeCoordinate();
      break;
    case 4:
      // Only the target changes here; _position stays, and `direction` is ignored because the
      // heading follows from the target. The target must be set before OnTriggerMotionMovement
      // runs.
      MovementTarget = WorldManager::GetHeight(x, y);
      if (!IsMe()) LookAt(MovementTarget.x, MovementTarget.z, true);
      OnTriggerMotionMovement();
      break;
    default:
      break;
  }
}

void ObjectBase::SmoothTranslation() {
  StopTranslation();
  // Without an active object there are no frames to glide in: place at once.
  if (!IsActiveAndEnabled()) {
    GetTransform()->SetPosition(_position);
    return;
  }
  // Set before the start, so that the coroutine's own reset to false can never be overwritten by
  // this line.
  _translated = true;
  _smoothTraslationRoutine = StartRoutine([this]() { return SmoothTraslationC(); });
}

void ObjectBase::StopTranslation() {
  if (_smoothTraslationRoutine.Valid()) StopRoutine(_smoothTraslationRoutine);
  _smoothTraslationRoutine = {};
  _translated = false;
}

// Moves at constant speed, because the step is scaled by the distance at the start and not by what
// is left. With a start distance of 4 and frames of 0.02 s, each step is 0.02 * 5 * 4 = 0.4, so
// the glide takes ten frames, or 0.2 s. The goal is copied once; a new _position needs a new
// SmoothTranslation.
engine::Routine ObjectBase::SmoothTraslationC() {
  engine::Transform* transform = GetTransform();
  const glm::vec3 target = _position;
  const float start = glm::distance(transform->Position(), target);
  while (true) {
    const glm::vec3 current = transform->Position();
    const glm::vec3 rest = target - current;
    // The squared limit matches a distance of 1e-5. A tiny start distance would also give tiny
    // steps, so such a glide ends at once.
    if (glm::dot(rest, rest) < TRANSLATION_DONE_SQUARED || start < TRANSLATION_SNAP) {
      transform->SetPosition(target);
      break;
    }
    const float step = static_cast<float>(engine::Time::DeltaTime()) * TRANSLATION_SPEED * start;
    const float length = glm::length(rest);
    // A step that would overshoot lands exactly on the target. The division cannot meet a zero
    // length, since the check above has already ended the glide in that case.
    transform->SetPosition(step >= length ? target : current + rest * (step / length));
    co_await engine::NextFrame();
  }
  _smoothTraslationRoutine = {};
  _translated = false;
}

// The target rotation is stored before either branch, since SmoothRotation and its coroutine read
// it from the member. The sharp branch stops a running turn first; otherwise that turn would go on
// changing the rotation in later frames.
void ObjectBase::SetDirection(float angle, bool smooth) {
  angle = std::fmod(angle, 360.0f);
  _rotation = engine::Euler(0.0f, angle, 0.0f);
  LookAtDirection = angle;
  if (smooth) {
    SmoothRotation();
  } else {
    StopRotation();
    GetTransform()->SetLocalRotation(_rotation);
  }
}

void ObjectBase::LookAt(float x, float z, bool smooth) {
  const glm::vec3 own = GetTransform()->Position();
  // x comes first, so 0 degrees faces +z and 90 faces +x. A point straight toward -x gives -90,
  // which becomes 270 below. The object's own position gives 0.
  float angle = glm::degrees(std::atan2(x - own.x, z - own.z));
  if (angle < 0.0f) angle += 360.0f;
  SetDirection(angle, smooth);
}

void ObjectBase::SmoothRotation() {
  StopRotation();
  // Without an active object there are no frames to turn in: turn at once.
  if (!IsActiveAndEnabled()) {
    GetTransform()->SetLocalRotation(_rotation);
    return;
  }
  _smoothRotationRoutine = StartRoutine([this]() { return SmoothRotationC(); });
}

void ObjectBase::StopRotation() {
  if (_smoothRotationRoutine.Valid()) StopRoutine(_smoothRotationRoutine);
  _smoothRotationRoutine = {};
}

bool ObjectBase::IsRotating() const { return _smoothRotationRoutine.IsRunning(); }

// Eases out: each frame covers a share of the angle still left. At 0.02 s per frame t is 0.2, so a
// turn of 90 degrees has 72 left after one frame and 57.6 after two.
engine::Routine ObjectBase::SmoothRotationC() {
  engine::Transform* transform = GetTransform();
  while (true) {
    const glm::quat current = transform->LocalRotation();
    // The absolute value is needed because a quaternion and its negative describe the same
    // rotation.
    if (std::fabs(glm::dot(current, _rotation)) >= ROTATION_DONE_DOT) {
      transform->SetLocalRotation(_rotation);
      break;
    }
    // Capped at 1, which is reached from 0.1 s per frame on, so a slow frame finishes the turn
    // instead of swinging past it.
    const float t = std::min(1.0f, static_cast<float>(engine::Time::DeltaTime()) * ROTATION_SPEED);
    transform->SetLocalRotation(glm::slerp(current, _rotation, t));
    co_await engine::NextFrame();
  }
  _smoothRotationRoutine = {};
}

void ObjectBase::SetName(std::string value) {
  _name = std::move(value);
  if (!_name3d) {
    UIPool* pool = _namePool.Get();
    Name3D* plate = pool ? pool->Get<Name3D>() : nullptr;
    // The name is stored already, so a later SetName tries again for a plate.
    if (!plate) return;
    // Has to be stored before FillPlate, because SetDisplayName works on _name3d and would do
    // nothing without it.
    _name3d = engine::Ref<Name3D>(plate);
    plate->GetTransform()->SetParent(GetTransform(), false);
    plate->ToFollow = engine::Ref<ObjectBase>(this);
    plate->SetEnabled(true);
    if (WorldUnit* unit = ToUnit()) {
      unit->UpdateHP();
      plate->SetElementalAttribute(unit->ElementalAttribute());
    } else {
      plate->SetElementalAttribute(0);
    }
    FillPlate(*plate);
    if (WorldPlayer* player = ToPlayer()) {
      player->SetGuildInfo();
    } else {
      plate->SetGuild(nullptr, std::string());
    }
    plate->CloseDialog();
    return;
  }
  FillPlate(*_name3d);
}

void ObjectBase::FillPlate(Name3D& plate) {
  plate.SetName(_name);
  plate.SetNameColor(GetNameColor());
  // Asks for display, but the player's name setting still decides.
  SetDisplayName(true);
}

void ObjectBase::SetDisplayName(bool value) {
  Name3D* plate = _name3d.Get();
  if (!plate) return;
  const int setting = ViewportManager::NameDisplayStatus();
  // Kinds other than players, creatures and NPCs are shown under any setting except DISPLAY_NONE.
  bool covered = setting != ViewportManager::DISPLAY_NONE;
  if (Type == WorldObjectType::Player) {
    covered = ViewportManager::CoversPlayers(setting);
  } else if (Type == WorldObjectType::Creature || Type == WorldObjectType::NPC) {
    covered = ViewportManager::CoversCreatures(setting);
  }
  plate->SetDisplayName(value && covered);
}

void ObjectBase::UpdateNameColor() {
  if (Name3D* plate = _name3d.Get()) plate->SetNameColor(GetNameColor());
}

void ObjectBase::SetCurrentDialog(const std::string& value, int duration, engine::Color color) {
  if (value.empty()) return;
  if (Name3D* plate = _name3d.Get()) plate->SetDialog(value, duration, color);
}

void ObjectBase::SetDialogDisplay() {
  if (Name3D* plate = _name3d.Get()) plate->CloseDialog();
}

void ObjectBase::RemoveName() {
  if (Name3D* plate = _name3d.Get()) PoolManager::Despawn(plate->GetGameObject());
  _name3d.Reset();
}

// Only stores the texts; a plate already shown is not repainted from here.
void ObjectBase::SetNameColor(int useColor, const std::string& valueA, const std::string& valueB) {
  if (useColor == 2) {
    _nameColorA = valueA;
    _nameColorB = valueB;
  } else if (useColor == 1) {
    _nameColorA = valueA;
    _nameColorB = valueA;
  } else {
    _nameColorA.clear();
    _nameColorB.clear();
  }
}

// ---- collider -------------------------------------------------------------------

glm::vec3 ObjectBase::GetColliderBounds() const {
  const WorldObjectCollider* collider = Collider.Get();
  return collider ? collider->GetBounds().Extents() : glm::vec3(1.0f);
}

float ObjectBase::GetHeight() const {
  if (IsMe()) return OWN_HEIGHT;
  const WorldObjectCollider* collider = Collider.Get();
  return collider ? collider->GetHeight() : 0.0f;
}

float ObjectBase::GetColliderRadius() const {
  const WorldObjectCollider* collider = Collider.Get();
  return collider ? collider->GetRadius() : 1.0f;
}

void ObjectBase::SetColliderActive(bool value) {
  if (IsMe()) return;
  if (WorldObjectCollider* collider = Collider.Get()) collider->UpdateCollider(value);
}

// ---- projectors -------------------------------------------------------------------

void ObjectBase::LoadProjector(EntityProjectorId id) { LoadProjector(id, engine::Color::White()); }

void ObjectBase::LoadProjector(EntityProjectorId id, engine::Color color) {
  // An entry means loaded or under way, so a repeated call starts no second load and its colour is
  // ignored; SetProjectorColor changes the colour of an existing entry.
  if (_proyectors.count(id) != 0) return;
  EntityProjector entry;
  entry.Color = color;
  // Entered before the request, because the arrival callback looks the entry up and refuses the
  // instance without it.
  _proyectors.emplace(id, entry);
  auto param = std::make_shared<EntityProjectorAsync>();
  param->ProjectorId = id;
  OwnerLoad<ObjectBase, EntityProjectorAsync>::Request(
      *this, PROJECTOR_BUNDLE, PROJECTOR_PATH, ProjectorAsset(id), param,
      [](ObjectBase& object, engine::GameObject* instance, EntityProjectorAsync& record) {
        if (!object.LoadProjector(record.ProjectorId, instance)) Release(instance);
      },
      [](ObjectBase& object, const EntityProjectorAsync&) { return object.WantsLoads(); });
}

bool ObjectBase::LoadProjector(EntityProjectorId id, engine::GameObject* instance) {
  auto it = _proyectors.find(id);
  // Unloading and reloading an id while its first load is under way leaves two loads for one
  // entry. The first to arrive is installed, and the second gets false and goes back to the pool.
  if (it == _proyectors.end() || it->second.Instance || !instance) return false;
  it->second.Instance = engine::Ref<engine::GameObject>(instance);
  engine::Transform* transform = instance->GetTransform();
  transform->SetParent(GetTransform(), false);
  transform->SetLocalPosition(glm::vec3(0.0f));
  transform->SetLocalEulerAngles(glm::vec3(0.0f));
  // The size is fixed at installation from the collider's radius: 0.5 gives a scale of 1.5, and an
  // object without a collider gets 3.
  transform->SetLocalScale(glm::vec3(3.0f * GetColliderRadius()));
  it->second.Decal = engine::Ref<DecalController>(instance->GetComponent<DecalController>());
  // Applies the colour kept in the entry, including one set while the load was still running.
  ApplyProjectorColor(it->second);
  return true;
}

void ObjectBase::SetProjectorColor(EntityProjectorId id, engine::Color color) {
  auto it = _proyectors.find(id);
  if (it == _proyectors.end()) return;
  it->second.Color = color;
  ApplyProjectorColor(it->second);
}

const EntityProjector* ObjectBase::GetEntityProjector(EntityProjectorId id) const {
  auto it = _proyectors.find(id);
  return it == _proyectors.end() ? nullptr : &it->second;
}

void ObjectBase::UnloadProjector(EntityProjectorId id) {
  auto it = _proyectors.find(id);
  if (it == _proyectors.end()) return;
  Release(it->second.Instance.Get());
  // Erasing the entry is also what cancels a load under way, since its arrival then finds nothing
  // to fill.
  _proyectors.erase(it);
}

void ObjectBase::ApplyProjectorColor(EntityProjector& entry) {
  if (DecalController* decal = entry.Decal.Get()) decal->SetColor(entry.Color);
}

void ObjectBase::ReleaseProjectors() {
  for (auto& [id, entry] : _proyectors) Release(entry.Instance.Get());
  _proyectors.clear();
}

// ---- quest marker ------------------------------------------------------------------

void ObjectBase::HandleQuestMarker(InPacket& packet) {
  // All three values are read before branching, in the order they have in the packet. Kinds other
  // than 0 and 1 change nothing.
  const bool display = packet.GetBool();
  const std::uint8_t kind = packet.GetUInt8();
  const std::uint8_t id = packet.GetUInt8();
  if (kind == 1) {
    // Records the wish apart from the instance, so a hide that arrives before the effect has
    // loaded still takes effect in SetQuestMarker.
    _isQuestMarker = display;
    if (!display) {
      ReleaseQuestMarker();
      return;
    }
    // Checks only for an installed effect. Two show packets in a row can both start a load, and
    // SetQuestMarker gives the later arrival back.
    if (_questMarker) return;
    auto param = std::make_shared<AsyncData>();
    param->Parent = engine::Ref<engine::Transform>(GetTransform());
    OwnerLoad<ObjectBase>::Request(
        *this, QUEST_BUNDLE, QUEST_PATH, QUEST_ASSET, param,
        [](ObjectBase& object, engine::GameObject* instance, AsyncData&) { object.SetQuestMarker(instance); },
        [](ObjectBase& object, const AsyncData&) { return object.WantsLoads(); });
  } else if (kind == 0) {
    SetQuestMarkerOnPlate(display, id);
  }
}

void ObjectBase::SetQuestMarker(engine::GameObject* instance) {
  if (!instance) return;
  if (!_isQuestMarker || _questMarker) {
    Release(instance);
    return;
  }
  _questMarker = engine::Ref<engine::GameObject>(instance);
  const glm::vec3 position = GetTransform()->Position();
  instance->GetTransform()->SetPosition(glm::vec3(position.x, GetHeight(), position.z));
}

void ObjectBase::SetQuestMarkerOnPlate(bool display, std::uint8_t id) {
  if (Name3D* plate = _name3d.Get()) plate->SetQuestMarkerState(display, id);
}

void ObjectBase::ReleaseQuestMarker() {
  Release(_questMarker.Get());
  _questMarker.Reset();
}
