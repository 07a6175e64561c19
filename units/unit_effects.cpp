/*
 * Drives the visible extras around units: element colours, effects that follow a bone, the
 * wandering raven, damage numbers and the records of chain links and arrows. The components hold
 * units through Refs, so a unit that has gone reads as null and is skipped or ends the effect.
 * Damage numbers, links and arrows share one state per engine context, which the static classes
 * fill and callers read back. Loads carry their pose in an AsyncData, and finished objects go back
 * to a pool.
 */
#include "units/unit_effects.h"

#include <algorithm>
#include <utility>

#include "content/asset_bundle_id.h"
#include "content/owner_load.h"
#include "engine/base/math.h"
#include "engine/base/random.h"
#include "engine/objects/context.h"
#include "engine/objects/transform.h"
#include "engine/time/time.h"
#include "units/equipment_data.h"
#include "units/world_unit.h"
#include "world/world_manager.h"

// ---- elements ----------------------------------------------------------------

engine::Color ElementAttributeType::GetColor(std::uint8_t id) noexcept {
  switch (id) {
    case FIRE:
      return engine::Color::FromBytes(255, 71, 26);
    case WATER:
      return engine::Color::FromBytes(102, 179, 255);
    case EARTH:
      return engine::Color::FromBytes(255, 191, 0);
    case WIND:
      return engine::Color::FromBytes(57, 230, 0);
    case DARKNESS:
      return engine::Color::FromBytes(163, 26, 255);
    default:
      return engine::Color::White();
  }
}

// Both kinds of object collect their materials here, but only a map object listens for later maps.
// The callback holds a bare `this`, so OnDestroy has to drop the subscription.
void ElementalMaterial::Awake() {
  if (_isMapObject) {
    _onLoadMapFinished = WorldManager::OnLoadMapFinished().Add([this](std::uint16_t mapId) { HandleLoadMapFinished(mapId); });
  }
  SetMapElementalAttribute();
}

void ElementalMaterial::OnDestroy() {
  _onLoadMapFinished = {};
  _materials.clear();
}

void ElementalMaterial::HandleLoadMapFinished(std::uint16_t /*mapId*/) { SetMapElementalAttribute(); }

void ElementalMaterial::CollectMaterials() {
  engine::Renderer* renderer = Renderer.Get();
  // An empty table means not collected yet: a call made before the renderer was set leaves it
  // empty, and the next call tries again.
  if (!renderer || !_materials.empty()) return;
  const std::size_t count = renderer->SharedMaterials().size();
  std::vector<std::shared_ptr<engine::Material>> own;
  for (const ElementalMaterialData& entry : _data) {
    if (entry.ID < 0 || static_cast<std::size_t>(entry.ID) >= count) continue;
    // Fetched at the first usable entry, so an object without one does not ask for its own
    // materials. With 3 shared materials the ids 0 to 2 pass, while -1 and 3 are skipped.
    if (own.empty()) own = renderer->Materials();
    if (own[entry.ID]) _materials.emplace(entry.ID, own[entry.ID]);
  }
}

void ElementalMaterial::SetMapElementalAttribute() {
  CollectMaterials();
  if (_isMapObject) SetElementalAttribute(WorldManager::ElementalAttribute());
}

std::shared_ptr<engine::Material> ElementalMaterial::MaterialOf(std::int32_t id) const {
  auto it = _materials.find(id);
  return it == _materials.end() ? nullptr : it->second;
}

void ElementalMaterial::SetElementalAttribute(std::uint8_t id) {
  if (!ElementAttributeType::Is(id) || !Renderer) return;
  CollectMaterials();
  for (const ElementalMaterialData& entry : _data) {
    const std::shared_ptr<engine::Material> material = MaterialOf(entry.ID);
    if (!material) continue;
    // Textures are indexed by the element id itself. A list of 3 covers ids up to 2: WATER (2)
    // takes its texture, EARTH (3) falls through to the colour. The length alone decides, so a
    // null slot does not lead to the colour.
    if (id < entry.Texture.size()) {
      for (const char* property : {"_BaseMap", "_MainTex"})
        if (material->HasProperty(property)) material->SetTexture(property, entry.Texture[id]);
    } else if (material->HasProperty("_ElementColor")) {
      material->SetColor("_ElementColor", ElementAttributeType::GetColor(id));
    }
  }
}

void ElementalParticle::SetParticleColor() {
  engine::ParticleSystem* particles = _particleSystem.Get();
  if (!particles) return;
  engine::Color color = ElementAttributeType::GetColor(_elementalAttribute);
  // GetColor gives alpha 1, so the effect's own alpha is carried over before the start colour is
  // replaced by a constant.
  color.a = particles->StartColor().colorMin.a;
  particles->SetStartColor(engine::ParticleStartColor::Constant(color));
}

// ---- buffs ---------------------------------------------------------------------

void BuffTemplate::Set(std::uint16_t id, WorldUnit& unit, bool viewport) {
  _id = id;
  _unit = engine::Ref<WorldUnit>(&unit);
  _viewport = viewport;
  // Placed before it is activated, so the effect does not show at its former position until the
  // first LateUpdate.
  GetTransform()->SetPosition(unit.GetRootBonePosition());
  GetGameObject()->SetActive(true);
}

void BuffTemplate::LateUpdate() {
  if (WorldUnit* unit = _unit.Get()) GetTransform()->SetPosition(unit->GetRootBonePosition());
}

void SkillReaper::OnAppear() {
  _appeared = true;
  GetGameObject()->SetActive(true);
}

void SkillReaper::OnDisappear() {
  _appeared = false;
  GiveBackToPool(GetGameObject());
}

// ---- death -----------------------------------------------------------------------

void OnObjectDestroy::Fire() {
  ++_fired;
  // The pose is copied now, so movement during the load does not shift the effect.
  auto param = std::make_shared<AsyncData>(GetTransform()->Position(), GetTransform()->Rotation());
  OwnerLoad<OnObjectDestroy>::Request(*this, Bundle, Path, Asset, param,
                                      [](OnObjectDestroy&, engine::GameObject*, AsyncData&) {});
}

// ---- dark raven --------------------------------------------------------------------

void DarkRaven::Attack(WorldUnit& target) {
  // The server's packets decide how many come; only the latest are kept.
  if (_targets.size() >= MAX_PENDING) _targets.erase(_targets.begin());
  _targets.emplace_back(&target);
}

void DarkRaven::SetUnit(WorldUnit* unit) {
  _unit = engine::Ref<WorldUnit>(unit);
  // Tells a raven without an owner from one whose owner has gone: both have a null _unit, but
  // Update gives back only the second.
  _bound = unit != nullptr;
  if (unit) SetRandomPosition();
}

void DarkRaven::SetRandomPosition() {
  const WorldUnit* unit = _unit.Get();
  if (!unit) return;
  const glm::vec3 owner = unit->GetTransform()->Position();
  // With the default distances an owner at (10, 0, 10) puts the raven at (8, 3, 8). Clearing
  // _isMoving below makes the next wandering frame choose a new goal.
  GetTransform()->SetPosition({owner.x - SpawnDistance, owner.y + FlyDistance, owner.z - SpawnDistance});
  _isMoving = false;
}

void DarkRaven::Update() {
  if (!_bound) return;
  WorldUnit* unit = _unit.Get();
  if (!unit) {
    // Unbound first, so a later Update on the pooled object does not hand it back a second time.
    _bound = false;
    GiveBackToPool(GetGameObject());
    return;
  }
  engine::Transform* self = GetTransform();
  const glm::vec3 owner = unit->GetTransform()->Position();
  const float dt = static_cast<float>(engine::Time::DeltaTime());
  // Left far behind (a teleport): it reappears first and flies on from there.
  const float distance = WorldData::Distance2(self->Position(), owner);
  // `distance` keeps its value from before the jump, so with the default limits this frame still
  // takes the follow branch, starting from the new position read below.
  if (distance >= DisappearDistance) SetRandomPosition();
  const glm::vec3 position = self->Position();
  // A flat ground position: its y holds the world z. Height is set anew from the owner at the end.
  glm::vec2 next(position.x, position.z);
  if (distance >= MaxDistance) {
    _movementPosition = owner;
    const glm::vec3 rest = owner - position;
    const float length = glm::length(rest);
    // The step grows with the gap: a distance of 5 at 0.02 s gives 0.1. A step that would
    // overshoot lands on the owner, and the length test also prevents a division by zero.
    const float step = distance * dt;
    const glm::vec3 moved = step >= length || length <= 0.0f ? owner : position + rest * (step / length);
    next = {moved.x, moved.z};
    _isMoving = false;
  } else {
    if (!_isMoving) {
      const int rx = engine::Random::Range(-MovementRadius, MovementRadius);
      const int rz = engine::Random::Range(-MovementRadius, MovementRadius);
      _movementPosition = owner + glm::vec3(static_cast<float>(rx), 0.0f, static_cast<float>(rz));
      _isMoving = true;
    }
    const glm::vec2 goal(_movementPosition.x, _movementPosition.z);
    const glm::vec2 rest = goal - next;
    const float length = glm::length(rest);
    const float step = MovementSpeed * dt;
    next = step >= length || length <= 0.0f ? goal : next + rest * (step / length);
  }
  glm::quat rotation = self->Rotation();
  const glm::vec3 facing(_movementPosition.x - next.x, 0.0f, _movementPosition.z - next.y);
  if (glm::length(facing) > 0.0f) {
    const float most = static_cast<float>(engine::Time::GameTime()) * RotationSpeed;
    rotation = engine::RotateTowards(rotation, engine::LookRotation(facing), most);
  }
  self->SetPositionAndRotation({next.x, owner.y + FlyDistance, next.y}, rotation);
  // The exact comparison works because the last step assigns the goal's own coordinates. The next
  // wandering frame then picks a new goal.
  if (_isMoving && next.x == _movementPosition.x && next.y == _movementPosition.z) _isMoving = false;
}

// Gone targets are left out of the result but keep their places in _targets.
std::vector<std::uint32_t> DarkRaven::PendingTargets() const {
  std::vector<std::uint32_t> out;
  for (const engine::Ref<WorldUnit>& target : _targets)
    if (const WorldUnit* unit = target.Get()) out.push_back(unit->Index);
  return out;
}

// ---- floating damage numbers --------------------------------------------------------

namespace {

struct DamageState {
  std::vector<DamageEntry> entries;
  std::vector<ChainLink> links;
  std::vector<ArrowLaunch> arrows;
  // The numbers age once a frame from the first one on.
  engine::Subscription frame;
};

DamageState& State() { return engine::Context::Current().Slot<DamageState>(); }

}  // namespace

void DamageClassic::AddDamage(glm::vec3 position, std::int32_t damage, engine::Color color, float size,
                              glm::vec3 startPosition, float move, int typeId, int additional) {
  DamageEntry entry;
  entry.Position = position;
  entry.Damage = damage;
  entry.Color = color;
  entry.Size = size;
  entry.StartPosition = startPosition;
  entry.Move = move;
  entry.TypeId = typeId;
  entry.Additional = additional;
  DamageState& state = State();
  // Subscribed once, at the first number; Clear empties the entries but leaves the subscription in
  // place.
  if (!state.frame) {
    state.frame = engine::Context::Current().OnBeginFrame.Add(
        [] { DamageClassic::Advance(static_cast<float>(engine::Time::DeltaTime())); });
  }
  state.entries.push_back(entry);
}

void DamageClassic::Advance(float seconds) {
  std::vector<DamageEntry>& entries = State().entries;
  for (DamageEntry& entry : entries) entry.Age += seconds;
  // Size doubles as the lifetime: with Size 1 and steps of 0.4 s the ages 0.4 and 0.8 stay, and
  // 1.2 goes.
  std::erase_if(entries, [](const DamageEntry& entry) { return entry.Age >= entry.Size; });
}

const std::vector<DamageEntry>& DamageClassic::Entries() { return State().entries; }
void DamageClassic::Clear() { State().entries.clear(); }

// ---- chain skills ---------------------------------------------------------------------

void SkillProcessor::ProcessChainSkill(std::uint16_t skillId, WorldUnit& from, WorldUnit& to) {
  std::vector<ChainLink>& links = State().links;
  // Room is made before adding, so the 65th link pushes out the first. Links keep unit indices,
  // not Refs, and stay readable after the units have gone.
  if (links.size() >= MAX_LINKS) links.erase(links.begin());
  links.push_back(ChainLink{skillId, from.Index, to.Index});
}

const std::vector<ChainLink>& SkillProcessor::Links() { return State().links; }
void SkillProcessor::ClearLinks() { State().links.clear(); }

// ---- arrows ---------------------------------------------------------------------------

void SkillProcessor::LaunchArrow(WorldUnit* shooter, WorldUnit* target, std::uint16_t skillId, bool initial) {
  if (!shooter) return;
  if (skillId != PENETRATION_SHOT && !target) return;
  // Skill 0 from the own unit passes with `initial` set; without it the confirmed attack would add
  // a second arrow to the predicted one.
  if (skillId == 0 && shooter->IsMe() && !initial) return;
  engine::Transform* pose = shooter->GetTransform();
  LaunchArrow(shooter, target, pose->Position(), pose->Rotation(), skillId);
}

void SkillProcessor::LaunchArrow(WorldUnit* shooter, WorldUnit* target, glm::vec3 position, glm::quat rotation,
                                 std::uint16_t skillId) {
  if (!shooter) return;
  const int kind = shooter->GetEquipmentKind2(EquipmentType::WEAPON_01);
  if (kind != ItemKind2::BOW && kind != ItemKind2::CROSSBOW) return;
  std::string asset = skillId == PENETRATION_SHOT ? std::string("ArrowPenetration") : shooter->GetArrowType();
  if (asset.empty()) return;
  std::vector<ArrowLaunch>& arrows = State().arrows;
  if (arrows.size() >= MAX_LINKS) arrows.erase(arrows.begin());
  // Recorded before the load, so an entry says that an arrow was asked for, not that its object
  // arrived. The name is copied here because the request below takes it by move.
  arrows.push_back(ArrowLaunch{skillId, shooter->Index, target ? target->Index : 0xFFFFFFFFu, asset});
  auto param = std::make_shared<AsyncData>(position, rotation);
  param->Target = engine::Ref<engine::Transform>(target ? target->GetTransform() : nullptr);
  const std::string bundle = AssetBundleID::GetSkillEffectBundle(std::string_view(asset));
  // The client has no arrow flight: the loaded object goes straight back to its pool.
  OwnerLoad<WorldUnit>::Request(*shooter, bundle, "Skills/Skill FBX/", std::move(asset), param,
                                [](WorldUnit&, engine::GameObject* instance, AsyncData&) { GiveBackToPool(instance); });
}

const std::vector<ArrowLaunch>& SkillProcessor::Arrows() { return State().arrows; }
void SkillProcessor::ClearArrows() { State().arrows.clear(); }
