#include "units/world_creature.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>

#include "content/monster_manager.h"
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

glm::vec3 Vector(InPacket& packet) {
  const float x = PacketValues::Coordinate(packet);
  const float y = PacketValues::Coordinate(packet);
  const float z = PacketValues::Coordinate(packet);
  return {x, y, z};
}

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
}

bool WorldCreature::IsModelWithoutBody(std::uint16_t modelId) {
  return std::find(MODELS_WITHOUT_BODY.begin(), MODELS_WITHOUT_BODY.end(), modelId) != MODELS_WITHOUT_BODY.end();
}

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
    _monsterCollider = MonsterCollider{};
    _monsterCollider.Type = packet.GetUInt8();
    _monsterCollider.Center = Vector(packet);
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
  _itemScale = _scale * MonsterManager::GetScale(CreatureId);
  std::uint16_t model = MonsterManager::GetModel(CreatureId);
  if (IsModelWithoutBody(model)) model = NO_BODY_MODEL;
  if (ViewportManager::GetPercentOfActiveMonsters() < ViewportManager::MonsterSoulDisplay()) IsVisible = true;
  SetBodyModel(model, version);
  LoadModel();
  SetMoving(false, false);
}

void WorldCreature::SendTalk() const {
  OutPacket packet = OutPacket::Create(PacketCode::NPC_TALK);
  packet.AddUInt32(Index);
  packet.Send();
}
