/*
 * Builds a creature unit from its network record or from a preview, and runs its attacks, dialog
 * voice and death. Load takes in the data and requests the body model; OnModelLoaded then adds
 * node effects and the collider and replays the last animation. Effects arrive later through
 * OwnerLoad, so each request carries a check whether the creature still wants the result.
 * Creatures that block their tile share a per-context count of blockers, so the tile opens again
 * only when the last one leaves. Death is a routine that ends by removing the unit, and
 * OnDestroyObject gives back the tile, the routine and the pooled effects.
 */
#include "units/world_creature.h"

#include <algorithm>
#include <map>
#include <utility>
#include <array>
#include <cmath>
#include <memory>
#include <string>

#include "content/database_manager.h"
#include "content/monster_manager.h"
#include "content/monster_records.h"
#include "content/owner_load.h"
#include "core/config/client_limits.h"
#include "core/events/audio_requests.h"
#include "core/util/object_util.h"
#include "engine/objects/context.h"
#include "engine/time/time.h"
#include "units/vedere_ruvud_tower.h"
#include "world/map_editor.h"
#include "world/world_manager.h"
#include "core/packets/in_packet.h"
#include "core/packets/out_packet.h"
#include "engine/objects/transform.h"
#include "network/packet_code.h"
#include "units/packet_values.h"
#include "units/viewport_manager.h"

namespace {

// Model ids that have no body model of their own.
constexpr std::array<std::uint16_t, 24> MODELS_WITHOUT_BODY{34,  229, 247, 249, 257, 258, 371, 375,
                                                           414, 534, 535, 536, 537, 538, 539, 707,
                                                           841, 842, 843, 844, 881, 882, 883, 917};

// Three separate reads, so the packet is consumed strictly in the order x, y, z.
glm::vec3 Vector(InPacket& packet) {
  const float x = PacketValues::Coordinate(packet);
  const float y = PacketValues::Coordinate(packet);
  const float z = PacketValues::Coordinate(packet);
  return {x, y, z};
}

// Tiles that standing creatures block, by tile: how many block it and
// whether it was closed before the first of them (a wall of the map, or
// another block), in which case nobody opens it again.
struct BlockedTile {
  int count = 0;
  bool wasClosed = false;
};
struct BlockedTiles {
  std::map<std::pair<int, int>, BlockedTile> tiles;
};
BlockedTiles& Blocked() { return engine::Context::Current().Slot<BlockedTiles>(); }
// Floors before the cast, because a cast alone rounds toward zero: x = -0.5 belongs to tile -1,
// not to tile 0.
std::pair<int, int> TileKey(glm::vec3 at) {
  return {static_cast<int>(std::floor(at.x)), static_cast<int>(std::floor(at.z))};
}

// Remembers the body generation at the time of the request, so that an effect meant for an
// unloaded body can be told apart when it arrives.
struct NodeEffectLoad : AsyncData {
  std::uint32_t generation = 0;
};

}  // namespace

void WorldCreature::Init() {
  WorldUnit::Init();
  Type = WorldObjectType::Creature;
  CreatureId = 0;
  IsSummoned = false;
  _masterIndex = NO_MASTER;
  _isStatic = false;
  _elite = false;
  _hasCollider = false;
  _isShadow = true;
  // -1 stands for no dialog, so the first SetDialogId finds no earlier voice to stop.
  _dialogId = -1;
}

void WorldCreature::Create(std::uint32_t id) {
  WorldUnit::Create(id);
  // Both packets come through ViewportManager, which takes the leading unit index to find this
  // creature; the handlers read what follows it.
  RegisterPacket(PacketCode::NPC_DIALOG, [this](InPacket& packet) { HandleNPCDialog(packet); });
  RegisterPacket(PacketCode::CASTLE_SIEGE_TOWER_ATTACK,
                 [this](InPacket& packet) { HandleVedereRuvudTowerAttack(packet); });
}

void WorldCreature::OnDestroyObject() {
  ReleaseTile();
  // The routine's lambda captured this, so it must not resume once the object is gone.
  if (_dieRoutine.Valid()) StopRoutine(_dieRoutine);
  _dieRoutine = {};
  ReleaseEliteEffect();
  ReleaseNodeEffects();
  WorldUnit::OnDestroyObject();
}

bool WorldCreature::IsModelWithoutBody(std::uint16_t modelId) {
  return std::find(MODELS_WITHOUT_BODY.begin(), MODELS_WITHOUT_BODY.end(), modelId) != MODELS_WITHOUT_BODY.end();
}

// The record is read purely by position: the order of the reads is the format, and an optional
// block is read only when its flag is set. One read too many or too few shifts every later field.
void WorldCreature::Load(InPacket& packet) {
  IsLive = true;
  const float x = PacketValues::Coordinate(packet);
  const float z = PacketValues::Coordinate(packet);
  const float direction = PacketValues::Direction(packet);
  UpdateHP(packet.GetUInt8(), false);
  _level = packet.GetInt32();
  CreatureId = packet.GetUInt16();
  const std::uint8_t version = packet.GetUInt8();
  _movementSpeed = packet.GetFloat();
  // A NaN or infinite speed becomes 0, so it cannot spread into later movement arithmetic.
  if (!std::isfinite(_movementSpeed)) _movementSpeed = 0.0f;
  Type = static_cast<WorldObjectType>(packet.GetUInt8());
  _flags = packet.GetChainedFlags();
  _initialBodyPosition =
      _flags.HasId(MonsterViewportFlag::INITIAL_POSITION) ? Vector(packet) : glm::vec3(0.0f);
  _scale = 1.0f;
  if (_flags.HasId(MonsterViewportFlag::SCALE)) {
    _scale = PacketValues::Coordinate(packet);
  }
  _masterIndex = _flags.HasId(MonsterViewportFlag::SUMMONED) ? packet.GetUInt32() : NO_MASTER;
  IsSummoned = _flags.HasId(MonsterViewportFlag::SUMMONED);
  _hasCollider = _flags.HasId(MonsterViewportFlag::COLLIDER);
  if (_hasCollider) {
    // Starts from a fresh shape, so that no size or direction of an earlier record survives when
    // the new shape reads fewer fields.
    _monsterCollider = MonsterCollider{};
    _monsterCollider.Type = packet.GetUInt8();
    _monsterCollider.Center = Vector(packet);
    // Size means something different per shape: a capsule keeps its radius in x and its height in
    // y, a sphere its radius in x, a box its three extents. CreateCollider reads the fields back
    // the same way.
    switch (_monsterCollider.Type) {
      case MonsterCollider::CAPSULE:
        _monsterCollider.Direction = packet.GetInt32();
        _monsterCollider.Size.x = PacketValues::Coordinate(packet);
        _monsterCollider.Size.y = PacketValues::Coordinate(packet);
        break;
      case MonsterCollider::SPHERE: _monsterCollider.Size.x = PacketValues::Coordinate(packet); break;
      case MonsterCollider::BOX: _monsterCollider.Size = Vector(packet); break;
      default: break;
    }
  }
  _usingPlayerSkeleton = _flags.HasId(MonsterViewportFlag::PLAYER_SKELETON);
  _isStatic = _flags.HasId(MonsterViewportFlag::BLOCK_COORDINATE);
  _elite = _flags.HasId(MonsterViewportFlag::ELITE);
  SetIdleAnimation(std::make_shared<const AnimationData>(packet.GetAnimationData()));
  SetWalkAnimation(std::make_shared<const AnimationData>(packet.GetAnimationData()));
  std::string name = packet.GetString();
  const glm::vec4 color = packet.GetColor(true);
  _nameColor = engine::Color(color.r, color.g, color.b, color.a);
  _isShadow = packet.GetBool();
  SetName(std::move(name));

  if (engine::Transform* container = BodyContainer.Get()) container->SetLocalScale(glm::vec3(_scale));
  UpdatePosition(x, z, direction, 1);
  PlayIdle();
  // Has to follow UpdatePosition, because BlockTile takes the tile from the transform's current
  // position.
  if (_isStatic) BlockTile();
  // The record's scale and the content's scale multiply: 1.5 and 2 give an item scale of 3.
  _itemScale = _scale * MonsterManager::GetScale(CreatureId);
  std::uint16_t model = MonsterManager::GetModel(CreatureId);
  if (IsModelWithoutBody(model)) model = NO_BODY_MODEL;
  // Balances the share of shown creatures before the model is requested. With a setting of 50 and
  // 40 percent shown, this one becomes visible; at 50 percent or more, IsVisible stays as it was.
  if (ViewportManager::GetPercentOfActiveMonsters() < ViewportManager::MonsterSoulDisplay()) IsVisible = true;
  SetBodyModel(model, version);
  LoadModel();
  CreateEliteEffect();
  SetMoving(false, false);
}

// Unlike the packet form, this sets no position, health or collider and blocks no tile, and the
// creature is visible whatever the balancing setting says. A scale that IsCoordinate rejects
// becomes 1.
void WorldCreature::Load(const EventData::GS::MonsterPreview& preview) {
  IsLive = true;
  _usingPlayerSkeleton = preview.UsePlayerSkeleton;
  _scale = PacketValues::IsCoordinate(preview.Scale) ? preview.Scale : 1.0f;
  CreatureId = preview.MonsterId;
  _elite = preview.IsElite;
  // The stored bytes have the packet layout of an animation, so the packet reader parses them.
  // Without them the idle animation is left as it was.
  if (preview.IdleAnimationData) {
    InPacket idle(std::span<const std::uint8_t>(preview.IdleAnimationData->data(), preview.IdleAnimationData->size()));
    SetIdleAnimation(std::make_shared<const AnimationData>(idle.GetAnimationData()));
  }
  if (engine::Transform* container = BodyContainer.Get()) container->SetLocalScale(glm::vec3(_scale));
  _itemScale = _scale * MonsterManager::GetScale(CreatureId);
  std::uint16_t model = MonsterManager::GetModel(CreatureId);
  if (IsModelWithoutBody(model)) model = NO_BODY_MODEL;
  IsVisible = true;
  PlayIdle();
  SetBodyModel(model, preview.Version);
  LoadModel();
  CreateEliteEffect();
  SetMoving(false, false);
  for (const std::optional<std::vector<std::uint8_t>>& bytes : preview.Equipment) {
    if (!bytes) continue;
    InPacket record(std::span<const std::uint8_t>(bytes->data(), bytes->size()));
    CreateEquipment(std::make_shared<const EquipmentData>(record), true);
  }
}

void WorldCreature::SendTalk() const {
  OutPacket packet = OutPacket::Create(PacketCode::NPC_TALK);
  packet.AddUInt32(Index);
  packet.Send();
}

// Two conditions must hold: the creature's own flag from its record, and a setting that covers
// creatures. A setting of 1 or 3 passes, 0 or 2 does not.
bool WorldCreature::IsShadow() const {
  const int status = ViewportManager::CurrentShadowStatus();
  return _isShadow && (status == ViewportManager::DISPLAY_CREATURES || status == ViewportManager::DISPLAY_ALL);
}

void WorldCreature::OnChangeCoordinate() { MonsterManager::PlayMoveSound(MonsterManager::GetModel(CreatureId)); }

// ---- the blocked tile ------------------------------------------------------------

void WorldCreature::BlockTile() {
  const glm::vec3 at = GetTransform()->Position();
  // A repeated call on the same tile changes nothing, so one creature is not counted twice. On a
  // different tile the old one is released before the new one is taken.
  if (_blocking) {
    if (TileKey(at) == TileKey(_blockedAt)) return;
    ReleaseTile();
  }
  BlockedTile& tile = Blocked().tiles[TileKey(at)];
  // Only the first blocker asks the map, since later ones would see the closure made by the
  // creatures themselves. On an open tile, A closes it with count 1 and B raises the count to 2;
  // when A leaves the tile stays closed at 1, and when B leaves it opens at 0.
  if (tile.count == 0) {
    tile.wasClosed = (WorldManager::GetAttribute(at.x, at.z) & TileType::NotWalk) != 0;
    if (!tile.wasClosed) WorldManager::UpdateAttribute(at.x, at.z, TileType::NotWalk, true);
  }
  ++tile.count;
  _blocking = true;
  // Kept because the creature may stand elsewhere by the time the tile is released.
  _blockedAt = at;
}

void WorldCreature::ReleaseTile() {
  if (!_blocking) return;
  _blocking = false;
  auto& tiles = Blocked().tiles;
  auto it = tiles.find(TileKey(_blockedAt));
  if (it == tiles.end()) return;
  if (--it->second.count > 0) return;
  // A tile that was closed before the first creature came stays closed. Erasing the entry makes
  // the next blocker read the map afresh.
  if (!it->second.wasClosed) WorldManager::UpdateAttribute(_blockedAt.x, _blockedAt.z, TileType::NotWalk, false);
  tiles.erase(it);
}

// ---- death ---------------------------------------------------------------------------

void WorldCreature::UpdateDie() {
  // A further call while the routine runs is ignored, so the removal is not scheduled twice.
  if (_dieRoutine.IsRunning()) return;
  _dieRoutine = StartRoutine([this]() { return UpdateDieC(); });
}

engine::Routine WorldCreature::UpdateDieC() {
  co_await engine::NextPhysicsStep();
  // The animation is the content's: a state that never ends does not keep the body forever.
  const double limit = static_cast<double>(ClientLimits::Current().deathAnimationSeconds);
  // The wait ends with the animation or at the limit, whichever comes first, and one more second
  // follows. With a limit of 5 seconds, a 2-second animation leads to removal after about 3
  // seconds, an endless one after about 6.
  const double start = engine::Time::RealTime();
  while (IsPlayingDeathAnimation() && engine::Time::RealTime() - start < limit) co_await engine::NextFrame();
  co_await engine::WaitForSecondsRealtime(1.0);
  // Cleared before the removal, so that OnDestroyObject does not try to stop the routine that is
  // calling it.
  _dieRoutine = {};
  // The removal destroys this object: nothing of it is touched afterwards.
  ViewportManager::RemoveUnit(Index);
}

// Turns toward the target's present position when it is in view, and falls back to the given
// direction when it is not. A creature that is no longer live ignores the call.
void WorldCreature::Attack(std::uint32_t target, std::uint8_t /*type*/, std::uint16_t /*skill*/, float /*x*/,
                           float /*y*/, float direction, std::shared_ptr<const AnimationData> animation,
                           bool /*forceAnimation*/) {
  if (!IsLive) return;
  if (WorldUnit* unit = ViewportManager::FindUnit(target)) {
    const glm::vec3 at = unit->GetTransform()->Position();
    LookAt(at.x, at.z, false);
  } else {
    SetDirection(direction, false);
  }
  PlayAnimation(std::move(animation));
}

// ---- model, effects and collider ----------------------------------------------------

void WorldCreature::OnModelLoaded() {
  WorldUnit::OnModelLoaded();
  if (const BodyModelData* body = BodyModel(); body && body->Model) {
    _objectDestroy = engine::Ref<OnObjectDestroy>(body->Model->GetComponent<OnObjectDestroy>());
  }
  CreateEffect();
  CreateCollider();
  SetColliderActive(Type != WorldObjectType::Misc);
  // Load starts the idle animation before it requests the model, so the last animation is played
  // again now that there is a body to show it.
  PlayLastAnimation();
}

void WorldCreature::OnBodyModelUnloading() {
  WorldUnit::OnBodyModelUnloading();
  ReleaseNodeEffects();
  // Turns away effects still loading for the old body: a request made at generation 3 is refused
  // once this counts to 4.
  ++_bodyGeneration;
}

// Effects of a creature on the player skeleton sit on its bones.
void WorldCreature::OnSkeletonUnloading() {
  ReleaseNodeEffects();
  ++_bodyGeneration;
}

void WorldCreature::ReleaseNodeEffects() {
  // The list is moved out and the members reset before anything goes back to the pool, so the
  // creature no longer refers to objects it is giving up. Resetting _nodeEffectsMade lets
  // CreateEffect run again for the next body.
  std::vector<engine::Ref<engine::GameObject>> effects = std::move(_nodeEffects);
  _nodeEffects.clear();
  _nodeEffectsMade = false;
  for (engine::Ref<engine::GameObject>& effect : effects) GiveBackToPool(effect.Get());
}

void WorldCreature::CreateEffect() {
  // Effects are made once per body. Without a root bone the flag stays false, so a later call can
  // still make them.
  if (_nodeEffectsMade) return;
  engine::Transform* root = _rootBone.Get();
  if (!root) return;
  _nodeEffectsMade = true;
  for (const MonsterEffect& effect : MonsterManager::GetEffects(CreatureId, MonsterManager::GetModel(CreatureId))) {
    if (engine::Transform* node = ObjectUtil::FindChildNode(root, effect.Node)) CreateEffectOnNode(node, effect);
  }
}

// The flag travels down with the recursion, so ApplyOnChild covers the whole subtree and the node
// itself: a node with two children, one of which has a child of its own, gets four effects.
void WorldCreature::CreateEffectOnNode(engine::Transform* node, const MonsterEffect& effect) {
  if (effect.ApplyOnChild) {
    // A copy: an effect that arrives at once becomes a child of its node.
    const std::vector<engine::Transform*> children = node->Children();
    for (engine::Transform* child : children) CreateEffectOnNode(child, effect);
  }
  auto param = std::make_shared<NodeEffectLoad>();
  param->generation = _bodyGeneration;
  // Held as a Ref because the node can be destroyed while the effect loads; the instance then goes
  // back to the pool.
  engine::Ref<engine::Transform> at(node);
  OwnerLoad<WorldCreature, NodeEffectLoad>::Request(
      *this, "effect_monster", "EffectMonster/", effect.Effect, param,
      [at](WorldCreature& creature, engine::GameObject* instance, NodeEffectLoad&) {
        engine::Transform* parent = at.Get();
        if (!parent) {
          GiveBackToPool(instance);
          return;
        }
        engine::Transform* transform = instance->GetTransform();
        transform->SetParent(parent, false);
        transform->SetLocalPosition(glm::vec3(0.0f));
        creature._nodeEffects.emplace_back(instance);
      },
      [](WorldCreature& creature, const NodeEffectLoad& load) {
        return creature.WantsLoads() && load.generation == creature._bodyGeneration;
      });
}

void WorldCreature::CreateCollider() {
  WorldObjectCollider* collider = Collider.Get();
  if (!collider) return;
  // Misc creatures and those whose record had no collider block get theirs switched off, and the
  // shape is not looked at.
  if (Type == WorldObjectType::Misc || !_hasCollider) {
    collider->UpdateCollider(false);
    return;
  }
  const MonsterCollider& shape = _monsterCollider;
  switch (shape.Type) {
    case MonsterCollider::BOX:
      if (engine::BoxCollider* box = collider->BoxCollider.Get()) {
        box->SetCenter(shape.Center);
        box->SetSize(shape.Size);
      }
      break;
    case MonsterCollider::SPHERE:
      if (engine::SphereCollider* sphere = collider->SphereCollider.Get()) {
        sphere->SetCenter(shape.Center);
        sphere->SetRadius(shape.Size.x);
      }
      break;
    case MonsterCollider::CAPSULE:
      if (engine::CapsuleCollider* capsule = collider->CapsuleCollider.Get()) {
        capsule->SetDirection(shape.Direction);
        capsule->SetCenter(shape.Center);
        capsule->SetRadius(shape.Size.x);
        capsule->SetHeight(shape.Size.y);
      }
      break;
    default: return;  // an unknown shape leaves the collider as it is
  }
  // The type is set last, once the component it selects has its new dimensions.
  collider->SetColliderType(shape.Type);
}

// ---- elite aura -----------------------------------------------------------------------

void WorldCreature::CreateEliteEffect() {
  // _eliteLoading covers the time between request and arrival, when _eliteEffect is still empty;
  // without it a second call would load a second aura.
  if (!_elite || _eliteEffect || _eliteLoading) return;
  _eliteLoading = true;
  OwnerLoad<WorldCreature>::Request(
      *this, "effect", "Effect/", "Elite", nullptr,
      [](WorldCreature& creature, engine::GameObject* instance, AsyncData&) {
        creature._eliteLoading = false;
        // The creature may have stopped being elite, or have got an aura, while this one was
        // loading.
        if (!creature._elite || creature._eliteEffect) {
          GiveBackToPool(instance);
          return;
        }
        creature._eliteEffect = engine::Ref<engine::GameObject>(instance);
        engine::Transform* transform = instance->GetTransform();
        // Attached to the creature itself and not to a bone, so the aura stays when the body model
        // is unloaded.
        transform->SetParent(creature.GetTransform(), false);
        transform->SetLocalPosition(glm::vec3(0.0f));
      },
      [](WorldCreature& creature, const AsyncData&) {
        if (creature.WantsLoads()) return true;
        // Cleared here too, or a refused load would keep later calls from requesting the aura
        // again.
        creature._eliteLoading = false;
        return false;
      });
}

void WorldCreature::ReleaseEliteEffect() {
  _eliteLoading = false;
  engine::GameObject* effect = _eliteEffect.Get();
  // The reference is emptied first, so the creature does not hold on to an object that the pool
  // may hand out again.
  _eliteEffect = {};
  GiveBackToPool(effect);
}

// ---- NPC dialog and tower -------------------------------------------------------------

void WorldCreature::HandleNPCDialog(InPacket& packet) {
  const std::int32_t dialogId = packet.GetInt32();
  const std::int32_t duration = packet.GetInt32();
  SetDialogId(dialogId, duration);
}

namespace {

void PlayDialogVoice(std::int32_t dialogId, bool stop) {
  AudioEventData request;
  request.BundleId = "npc_dialog";
  request.Path = "NPCDialog/";
  request.Asset = DatabaseManager::GetNpcDialogAsset(dialogId);
  request.Stop = stop;
  // A dialog without a voice asset sends no request, neither to play nor to stop.
  if (request.Asset.empty()) return;
  AudioRequests::PlayClip(request);
}

}  // namespace

// Going from dialog 5 to 7 stops the voice of 5 and starts that of 7; 7 again requests its voice
// once more without a stop. -1 stops the current voice and starts none.
void WorldCreature::SetDialogId(std::int32_t dialogId, std::int32_t /*duration*/) {
  if (_dialogId != -1 && _dialogId != dialogId) PlayDialogVoice(_dialogId, true);
  _dialogId = dialogId;
  if (dialogId == -1) return;
  PlayDialogVoice(dialogId, false);
}

// The packet names the target by index, and one that is not in view is ignored. Each creature
// registers this handler, but nothing happens on one without a tower component.
void WorldCreature::HandleVedereRuvudTowerAttack(InPacket& packet) {
  WorldUnit* target = ViewportManager::FindUnit(packet.GetUInt32());
  if (!target) return;
  if (VedereRuvudTower* tower = GetGameObject()->GetComponentInChildren<VedereRuvudTower>()) tower->Attack(*target);
}
