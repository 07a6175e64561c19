#include "units/world_player.h"

#include <cmath>
#include <memory>

#include "core/packets/in_packet.h"
#include "core/records/item_define.h"
#include "engine/presentation/color.h"
#include "units/character_manager.h"
#include "units/name3d.h"
#include "world/guild_manager.h"
#include "units/packet_values.h"
#include "units/equipment_data.h"
#include "units/viewport_manager.h"

namespace {

// Name colours by PK level; levels without an entry use the server's colours.
bool PKNameColor(std::uint8_t level, engine::Color& color) {
  switch (level) {
    case 0: color = engine::Color::FromBytes(102, 204, 255); return true;
    case 1:
    case 2: color = engine::Color::FromBytes(153, 221, 255); return true;
    case 4: color = engine::Color::FromBytes(255, 153, 51); return true;
    case 5: color = engine::Color::FromBytes(204, 0, 0); return true;
    case 6: color = engine::Color::FromBytes(153, 0, 0); return true;
    default: return false;
  }
}

}  // namespace

void WorldPlayer::Init() {
  WorldUnit::Init();
  Type = WorldObjectType::Player;
  PKLevel = NO_PK_LEVEL;
  GuildId = 0;
  GuildAlliance.clear();
  GuildAllianceID = 0;
  _usingPlayerSkeleton = true;
  IsPreview = false;
  _isPvP = false;
  _isParty = false;
}

void WorldPlayer::OnDestroyObject() { WorldUnit::OnDestroyObject(); }

void WorldPlayer::Load(InPacket& packet) {
  IsLive = true;
  const float x = PacketValues::Coordinate(packet);
  const float z = PacketValues::Coordinate(packet);
  const float direction = PacketValues::Direction(packet);
  UpdateHP(packet.GetUInt8(), false);
  _level = packet.GetInt16();
  const bool appear = packet.GetUInt8() == 1;
  SetClass(CharacterClassData(packet));
  const std::uint8_t pkLevel = packet.GetUInt8();
  std::string name = packet.GetString();
  _movementSpeed = packet.GetFloat();
  if (!std::isfinite(_movementSpeed)) _movementSpeed = 0.0f;
  const std::uint8_t useColor = packet.GetUInt8();
  const std::string colorA = packet.GetString();
  const std::string colorB = packet.GetString();
  SetIdleAnimation(std::make_shared<const AnimationData>(packet.GetAnimationData()));
  SetWalkAnimation(std::make_shared<const AnimationData>(packet.GetAnimationData()));
  SetNameColor(useColor, colorA, colorB);

  if (IsMe() || ViewportManager::GetPercentOfActivePlayers() < ViewportManager::PlayerSoulDisplay()) IsVisible = true;
  if (IsMe()) {
    if (CharacterManager* manager = CharacterManager::Instance(); manager && manager->IsTeleporting()) {
      manager->SetIsTeleporting(false);
      EndTeleport();
    }
  }
  StopTranslation();
  UpdatePosition(x, z, direction, 1);
  PlayIdle();
  UpdateWeaponsOut(true);
  DisplayMount();
  SetColliderActive(true);
  SetName(std::move(name));
  SetMoving(false, false);
  SetPKLevel(pkLevel);
  (void)appear;  // the appear effect (19) plays with the unit's effects
  LoadModel();
}

bool WorldPlayer::IsShadow() const {
  const int status = ViewportManager::CurrentShadowStatus();
  return status == 2 || status == 3;
}

std::pair<engine::Color, engine::Color> WorldPlayer::GetNameColor() const {
  // (During a castle siege on map 30 the PK colours should give way to the
  // server's; the client keeps no siege state, so they never do.)
  engine::Color color;
  if (PKNameColor(PKLevel, color)) return {color, color};
  engine::Color top;
  engine::Color bottom;
  if (!_nameColorA.empty() && !_nameColorB.empty() && engine::TryParseHtmlColor(_nameColorA, top) &&
      engine::TryParseHtmlColor(_nameColorB, bottom)) {
    return {top, bottom};
  }
  return {engine::Color::White(), engine::Color::White()};
}

void WorldPlayer::SetGuildInfo() { SetGuildInfo(GuildManager::GetGuildInfo(GuildId)); }

void WorldPlayer::SetGuildInfo(const GuildInfo* info) {
  Name3D* plate = GetName3D();
  if (!plate) return;
  plate->SetGuild(info, info ? GuildAlliance : std::string());
  engine::Color color = engine::Color::White();
  if (const EntityProjector* pvp = GetEntityProjector(EntityProjectorId::PvP)) {
    color = pvp->Color;
  } else if ((GuildId != 0 && GuildId == GuildManager::ID()) ||
             (GuildAllianceID != 0 && GuildAllianceID == GuildManager::AllianceID())) {
    const glm::u8vec4 excellent = ItemColorType::GetColor(ItemColorType::EXCELLENT);
    color = engine::Color::FromBytes(excellent.r, excellent.g, excellent.b);
  }
  plate->SetGuildColor(color);
}

void WorldPlayer::SetPKLevel(std::uint8_t level) {
  PKLevel = level;
  UpdateNameColor();
  if (::Equipment* wings = GetEquipment(EquipmentType::WINGS)) wings->SetPKColor(level);
}

bool WorldPlayer::IsEquipmentShown() const {
  if (IsPreview) return true;
  return ViewportManager::IsShownFor(ViewportManager::EquipmentDisplay(), IsMe());
}

void WorldPlayer::OnWingsLoaded(::Equipment& wings) { wings.SetPKColor(PKLevel); }
