/*
 * Drives a player unit from server packets and, for the own player, from terrain clicks and the
 * joystick. Create binds packet codes to handlers, Load takes in the spawn record and starts the
 * model, and later packets change single aspects such as colour, pet or effects. Pet and effect
 * models load asynchronously: the request leaves a record in _zevoData or _visualEffectsLoading,
 * and the arrival is checked against the current state before it is attached or given back to the
 * pool. Input passes through IsMoveAllowed and ends in a packet headed by CreateMovePacket.
 */
#include "units/world_player.h"

#include <cmath>
#include <memory>

#include "engine/time/time.h"
#include "world/path_finder.h"
#include "content/async_data.h"
#include "content/rc_manager_async.h"
#include "core/events/event_channels.h"
#include "core/events/input_channels.h"
#include "core/packets/in_packet.h"
#include "engine/objects/context.h"
#include "engine/time/time.h"
#include "network/network_manager.h"
#include "units/attack_manager.h"
#include "units/auto_attack_proc.h"
#include "world/path_finder.h"
#include "core/records/item_define.h"
#include "engine/presentation/color.h"
#include "units/character_manager.h"
#include "units/name3d.h"
#include "world/guild_manager.h"
#include "units/packet_values.h"
#include "units/equipment_data.h"
#include "units/mesh_renderer_updater.h"
#include "units/viewport_manager.h"
#include "units/visual_effect_manager.h"
#include "units/user_manager.h"
#include "content/database_manager.h"
#include "content/owner_load.h"
#include "engine/assets/bundle.h"
#include "engine/objects/transform.h"
#include "network/packet_code.h"
#include "world/vedere_ruvud.h"
#include "world/world_location.h"
#include "world/world_manager.h"

namespace {

// Name colours by PK level; levels without an entry use the server's colours.
bool PKNameColor(std::uint8_t level, engine::Color& color) {
  // Levels 1 and 2 share a colour. Level 3 and those above 6 return false and leave color
  // untouched, so a caller may read it only after true.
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

// Puts the unit back to a blank state: pet, projector and effects are released and the lists
// emptied before input is subscribed anew.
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
  DestroyZevo();
  UnloadProjector(EntityProjectorId::PvP);
  RemoveVisualEffect();
  _visualEffectList.clear();
  _visualEffectsLoading.clear();
  _isJoystick = false;
  _lastJoystickCoordinate = glm::vec2(0.0f);
  PathFindingTime = 0.0f;
  SubscribeOwnMovement();
}

// Adds the player packets to what the base sets up. The handlers hold a bare this, so the
// registrations must not outlive the unit.
void WorldPlayer::Create(std::uint32_t id) {
  WorldUnit::Create(id);
  RegisterPacket(PacketCode::PK_STATUS, [this](InPacket& packet) { HandlePK(packet); });
  RegisterPacket(PacketCode::SKIN, [this](InPacket& packet) { HandleSkin(packet); });
  RegisterPacket(PacketCode::ACTION, [this](InPacket& packet) { HandleAction(packet); });
  RegisterPacket(PacketCode::PVP, [this](InPacket& packet) { HandlePvP(packet); });
  RegisterPacket(PacketCode::CASTLE_SIEGE_SIDE, [this](InPacket& packet) { HandleVedereRuvudSide(packet); });
  RegisterPacket(PacketCode::PET_VIEWPORT, [this](InPacket& packet) { HandleZevoViewport(packet); });
  RegisterPacket(PacketCode::ZEVO_ATTACK, [this](InPacket& packet) { HandleZevoAttack(packet); });
  RegisterPacket(PacketCode::JOB_QUEST_COMPLETE, [this](InPacket& packet) { HandleJobQuestComplete(packet); });
  RegisterPacket(PacketCode::VIEWPORT_PARTY, [this](InPacket& packet) { HandleParty(packet); });
}

// Subscriptions go first so that no input event reaches a unit being taken down. The base teardown
// runs last, once the pet, the mark and the effects have been released.
void WorldPlayer::OnDestroyObject() {
  _ownMovement.Clear();
  DestroyZevo();
  DestroyPVPMark();
  RemoveVisualEffect();
  _visualEffectList.clear();
  _visualEffectsLoading.clear();
  WorldUnit::OnDestroyObject();
}

// Reads the spawn record strictly in the order of its fields, so moving one read shifts all that
// follow. Values such as appear, pkLevel and name wait in locals until the unit has been placed.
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
  // A NaN or infinite speed would go out again in the move packets, so it is replaced by 0.
  if (!std::isfinite(_movementSpeed)) _movementSpeed = 0.0f;
  const std::uint8_t useColor = packet.GetUInt8();
  const std::string colorA = packet.GetString();
  const std::string colorB = packet.GetString();
  SetIdleAnimation(std::make_shared<const AnimationData>(packet.GetAnimationData()));
  SetWalkAnimation(std::make_shared<const AnimationData>(packet.GetAnimationData()));
  SetNameColor(useColor, colorA, colorB);

  // The own unit skips the limit. For others, a limit of 50 switches the unit visible at 49
  // percent but not at 50.
  if (IsMe() || ViewportManager::GetPercentOfActivePlayers() < ViewportManager::PlayerSoulDisplay()) IsVisible = true;
  if (IsMe()) {
    // The own unit's arrival is what ends a teleport. Until the flag is cleared, terrain clicks
    // and the joystick are ignored.
    if (CharacterManager* manager = CharacterManager::Instance(); manager && manager->IsTeleporting()) {
      manager->SetIsTeleporting(false);
      EndTeleport();
    }
  }
  // Stopped before the new position is set, so that a translation still running cannot pull the
  // unit away from it.
  StopTranslation();
  UpdatePosition(x, z, direction, 1);
  PlayIdle();
  UpdateWeaponsOut(true);
  DisplayMount();
  SetColliderActive(true);
  SetName(std::move(name));
  SetMoving(false, false);
  // Also refreshes the name colour, so it comes after SetNameColor has stored the server's
  // colours.
  SetPKLevel(pkLevel);
  if (appear) PlayEffect(APPEAR_EFFECT);
  LoadModel();
}

void WorldPlayer::OnChangeCoordinate() {
  if (IsMe()) {
    UserManager::OnChangeCoordinate();
    const glm::vec3 at = GetTransform()->Position();
    // The map works in the ground plane: x and z form the 2D point, and the height y is left out.
    WorldManager::ChangeCoordinate(glm::vec2(at.x, at.z));
  }
  UpdateWeaponsOut(false);
  DisplayMount();
}

bool WorldPlayer::IsShadow() const {
  const int status = ViewportManager::CurrentShadowStatus();
  return status == 2 || status == 3;
}

std::pair<engine::Color, engine::Color> WorldPlayer::GetNameColor() const {
  // During a running siege on its map the sides' colours from the server
  // count, not the PK colours.
  const bool siege = WorldManager::World() == WorldLocation::VedereRuvud && VedereRuvud::IsStarted();
  engine::Color color;
  // The PK table wins outside a siege: level 5 gives one red for both top and bottom. Level 3 has
  // no entry and goes on to the server's pair.
  if (!siege && PKNameColor(PKLevel, color)) return {color, color};
  engine::Color top;
  engine::Color bottom;
  // Both strings must be present and parse. One bad colour turns the whole name white instead of
  // mixing a parsed half with a default.
  if (!_nameColorA.empty() && !_nameColorB.empty() && engine::TryParseHtmlColor(_nameColorA, top) &&
      engine::TryParseHtmlColor(_nameColorB, bottom)) {
    return {top, bottom};
  }
  return {engine::Color::White(), engine::Color::White()};
}

void WorldPlayer::SetGuildInfo() { SetGuildInfo(GuildManager::GetGuildInfo(GuildId)); }

// A null info passes an empty alliance text to the plate as well. The colour is chosen by rank:
// the PvP projector's colour first, then the one for the own guild or alliance, else white.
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
  // Recolours wings already worn; wings whose model arrives later get the level through
  // OnWingsLoaded.
  if (::Equipment* wings = GetEquipment(EquipmentType::WINGS)) wings->SetPKColor(level);
}

bool WorldPlayer::IsEquipmentShown() const {
  // A preview shows its equipment whatever the display setting says.
  if (IsPreview) return true;
  return ViewportManager::IsShownFor(ViewportManager::EquipmentDisplay(), IsMe());
}

void WorldPlayer::OnWingsLoaded(::Equipment& wings) { wings.SetPKColor(PKLevel); }

// ---- per-unit packets --------------------------------------------------------------

void WorldPlayer::HandlePK(InPacket& packet) { SetPKLevel(packet.GetUInt8()); }

void WorldPlayer::HandleSkin(InPacket& packet) {
  const std::uint16_t model = packet.GetUInt16();
  const std::uint8_t version = packet.GetUInt8();
  SetBodyModel(model, version);
  LoadModel();
}

void WorldPlayer::HandleAction(InPacket& packet) {
  if (!IsLive) return;
  const std::uint16_t action = packet.GetUInt16();
  const float angle = PacketValues::Direction(packet);
  auto animation = std::make_shared<const AnimationData>(packet.GetAnimationData());
  // A moving unit keeps the heading of its movement; the packet's angle applies only while it
  // stands.
  if (!IsMove) SetDirection(angle, false);
  switch (action) {
    // Mining halts the unit before its animation plays, whereas the rest actions leave the
    // movement state alone.
    case ACTION_MINING:
      SetMoving(false, false);
      PlayAnimation(std::move(animation));
      break;
    case ACTION_REST1:
    case ACTION_REST1 + 1:
    case ACTION_REST1 + 2:
    case ACTION_REST4: PlayAnimation(std::move(animation)); break;
    default: break;  // a direction, or an action without an animation of its own
  }
}

void WorldPlayer::HandlePvP(InPacket& packet) {
  const bool pvp = packet.GetBool();
  const bool mark = packet.GetBool();
  const std::string color = packet.GetString();
  // The flag and the mark are independent: a packet can set _isPvP and still take the projector
  // away.
  _isPvP = pvp;
  // The projector has to be requested before it is coloured: SetPVPMark asks for it in white, and
  // the parsed colour replaces that below.
  SetPVPMark(mark);
  if (!mark) return;
  engine::Color parsed;
  // The colour arrives without its leading sign, so "FF8000" is parsed as "#FF8000". Text that
  // does not parse gives opaque red.
  if (!engine::TryParseHtmlColor("#" + color, parsed)) parsed = engine::Color(1.0f, 0.0f, 0.0f, 1.0f);
  SetPVPMarkColor(parsed);
}

// The packet only signals a change and is not read. Both refreshes work from current state, and
// GetNameColor leaves out the PK colours while the siege runs on this map.
void WorldPlayer::HandleVedereRuvudSide(InPacket& /*packet*/) {
  if (WorldManager::World() != WorldLocation::VedereRuvud) return;
  SetGuildInfo();
  UpdateNameColor();
}

void WorldPlayer::HandleZevoViewport(InPacket& packet) {
  if (!packet.GetBool()) {
    SetZevo(nullptr);
    return;
  }
  SetZevo(std::make_shared<const ZevoData>(packet));
}

void WorldPlayer::HandleZevoAttack(InPacket& packet) {
  const std::uint8_t slot = packet.GetUInt8();
  const std::uint32_t target = packet.GetUInt32();
  WorldUnit* unit = ViewportManager::FindUnit(target);
  ZevoItem* zevo = _zevo.Get();
  // Drops the attack if the target is not in view, the pet's model has not arrived yet, or the
  // slot is not the one this player's pet occupies.
  if (!unit || !zevo || slot != ZevoSlot()) return;
  zevo->Attack(*unit, std::make_shared<const AnimationData>(packet.GetAnimationData()));
}

void WorldPlayer::HandleJobQuestComplete(InPacket& packet) {
  const CharacterClassData classData(packet);
  // The animation is read and played only when the class really changes. With an equal class the
  // rest of the packet stays unread and just the effect appears.
  if (!classData.Compare(ClassData())) {
    SetClass(classData);
    LoadModel();
    PlayAnimation(std::make_shared<const AnimationData>(packet.GetAnimationData()));
  }
  SpawnQuestEffect("Quest02");
}

void WorldPlayer::HandleParty(InPacket& packet) { _isParty = packet.GetBool(); }

void WorldPlayer::HandleTournamentTeamViewport(InPacket& packet) {
  const std::string name = packet.GetString();
  const std::string colorText = packet.GetString();
  engine::Color color;
  if (!engine::TryParseHtmlColor(colorText, color)) color = engine::Color::White();
  const GuildEmblem emblem(packet);
  SetTeam(color, name, &emblem);
}

void WorldPlayer::HandleRebirth(InPacket& /*packet*/) { SpawnQuestEffect("Quest03"); }

// Loads asynchronously and places the effect where the player stands on arrival, not where it
// stood at the request. The last callback lets the load be dropped once the player no longer wants
// loads.
void WorldPlayer::SpawnQuestEffect(const char* asset) {
  OwnerLoad<WorldPlayer>::Request(*this, "effect", "Effect/", asset, nullptr,
                                  [](WorldPlayer& player, engine::GameObject* instance, AsyncData&) {
                                    instance->GetTransform()->SetPosition(player.GetTransform()->Position());
                                  },
                                  [](WorldPlayer& player, const AsyncData&) { return player.WantsLoads(); });
}

// ---- attack, team and PvP mark ----------------------------------------------------------

void WorldPlayer::Attack(std::uint32_t target, std::uint8_t /*type*/, std::uint16_t /*skill*/, float /*x*/,
                         float /*y*/, float direction, std::shared_ptr<const AnimationData> animation,
                         bool forceAnimation) {
  if (!IsLive || IsStunned()) return;
  SetDirection(direction, false);
  // An attack on itself keeps the direction given by the caller. For another unit in view, turning
  // towards its present position overrides that direction.
  if (target != Index) {
    if (WorldUnit* unit = ViewportManager::FindUnit(target)) {
      const glm::vec3 at = unit->GetTransform()->Position();
      LookAt(at.x, at.z, false);
    }
  }
  // For the own player the animation plays only when forced; for other players it plays on each
  // call.
  if (!IsMe() || forceAnimation) PlayAnimation(std::move(animation));
}

void WorldPlayer::SetTeam(engine::Color teamColor, const std::string& teamName, const ::GuildEmblem* teamEmblem) {
  if (Name3D* plate = GetName3D()) plate->SetTeam(teamColor, teamName, teamEmblem);
}

void WorldPlayer::SetPVPMark(bool display) {
  if (display) {
    LoadProjector(EntityProjectorId::PvP, engine::Color::White());
  } else {
    DestroyPVPMark();
  }
}

void WorldPlayer::SetPVPMarkColor(engine::Color color) { SetProjectorColor(EntityProjectorId::PvP, color); }

void WorldPlayer::DestroyPVPMark() { UnloadProjector(EntityProjectorId::PvP); }

// ---- the pet ---------------------------------------------------------------------------

bool WorldPlayer::IsZevoShown() const { return ViewportManager::IsShownFor(ViewportManager::ZevoDisplay(), IsMe()); }

// Clearing _zevoData also cancels a pet still loading, since OnZevoLoaded sends an arrival without
// a matching record back to the pool.
void WorldPlayer::DestroyZevo() {
  if (ZevoItem* zevo = _zevo.Get()) GiveBackToPool(zevo->GetGameObject());
  _zevo = {};
  _zevoData.reset();
}

void WorldPlayer::SetZevo(std::shared_ptr<const ZevoData> data) {
  if (!data) {
    DestroyZevo();
    return;
  }
  if (ZevoItem* zevo = _zevo.Get()) {
    // A pet with the same item id stays out; one with another id is taken down before its
    // successor is requested.
    if (zevo->Id() == data->ItemId()) return;
    DestroyZevo();
  } else if (_zevoData && _zevoData->ItemId() == data->ItemId()) {
    // Its model is on the way: the arrival takes the newer record.
    _zevoData = std::move(data);
    return;
  }
  // The request below captures its own reference to this record, so the arrival can compare its
  // item id with whatever _zevoData holds by then.
  _zevoData = data;
  if (!IsZevoShown() || !data->Equipment) return;
  const EquipmentData& record = *data->Equipment;
  // The model name is the server's: it becomes a bundle id and a path only when safe.
  if (!engine::IsSafeEntryName(record.ModelName)) return;
  auto param = std::make_shared<AsyncData>();
  OwnerLoad<WorldPlayer>::Request(*this, record.Bundle(), record.ZevoPath(), record.ModelName, param,
                                  [data](WorldPlayer& player, engine::GameObject* instance, AsyncData&) {
                                    player.OnZevoLoaded(instance, data);
                                  },
                                  [](WorldPlayer& player, const AsyncData&) { return player.WantsLoads(); });
}

void WorldPlayer::OnZevoLoaded(engine::GameObject* instance, const std::shared_ptr<const ZevoData>& data) {
  // The display setting may have changed during the load. The record goes too, as SetZevo would
  // otherwise take it for a model still on the way.
  if (!IsZevoShown()) {
    _zevoData.reset();
    GiveBackToPool(instance);
    return;
  }
  ZevoItem* zevo = instance->GetComponent<ZevoItem>();
  // Turns away late arrivals. If pet 10 was requested and then pet 12, the model of 10 finds id 12
  // in _zevoData and goes back to the pool. The same happens when a pet is already in place.
  if (!WantsLoads() || !zevo || _zevo || !_zevoData || _zevoData->ItemId() != data->ItemId()) {
    GiveBackToPool(instance);
    return;
  }
  engine::Transform* transform = instance->GetTransform();
  if (engine::Transform* root = ViewportManager::Zevo()) transform->SetParent(root, false);
  const float scale = DatabaseManager::GetZevoScale(data->ItemId());
  // A scale of -1 leaves the instance at the size it came with.
  if (scale != -1.0f) transform->SetLocalScale(glm::vec3(scale));
  // The offset is in the player's own space, so the starting spot turns with the player.
  transform->SetPosition(GetTransform()->TransformPoint(glm::vec3(-1.5f, 0.0f, -1.5f)));
  _zevo = engine::Ref<ZevoItem>(zevo);
  zevo->SetPlayer(this);
  // Uses the member and not the captured record: a newer one with the same id may have replaced it
  // during the load.
  zevo->SetData(_zevoData);
}

// ---- visual effects ---------------------------------------------------------------

namespace {

// These values are the type byte of the effect packet and also part of the asset name: type 2 with
// id 15 loads "Effect_2_15".
constexpr std::uint8_t BODY_EFFECT = 0;
constexpr std::uint8_t WINGS_EFFECT = 1;
constexpr std::uint8_t WEAPON_EFFECT = 2;
constexpr std::uint8_t MOUNT_EFFECT = 3;
constexpr const char* VISUAL_EFFECT_BUNDLE = "visual_effect";
constexpr const char* VISUAL_EFFECT_PATH = "EffectVisual/";

}  // namespace

// The result points into _visualEffectList and is valid only until that list changes. The callers
// here use it just to test whether an entry exists.
const PlayerVisualEffect* WorldPlayer::GetVisualEffect(std::uint8_t type, std::uint16_t id) const {
  for (const PlayerVisualEffect& entry : _visualEffectList)
    if (entry.Type == type && entry.ID == id) return &entry;
  return nullptr;
}

void WorldPlayer::HandleVisualEffect(InPacket& packet) {
  // The packet carries the complete list, so the old one is dropped. Effects it no longer names
  // are taken off by UpdateVisualEffect below.
  _visualEffectList.clear();
  // Three bytes a pair: the packet's own length bounds the list.
  while (packet.RemainingSize(3)) {
    PlayerVisualEffect entry;
    entry.Type = packet.GetUInt8();
    entry.ID = packet.GetUInt16();
    _visualEffectList.push_back(entry);
  }
  UpdateVisualEffect();
}

void WorldPlayer::RemoveVisualEffect() {
  // Pending body loads are forgotten as well, so that a later request for the same effect is not
  // mistaken for one already under way.
  std::erase_if(_visualEffectsLoading,
                [](const VisualEffectLoading& loading) { return loading.Slot == VisualEffectAsync::BODY_SLOT; });
  if (!_visualEffect) return;
  engine::GameObject* effect = _visualEffect->Effect.Get();
  // Emptied before the object is handed over, so the unit no longer refers to it once it is in the
  // pool. The pointer was taken above for that reason.
  _visualEffect.reset();
  GiveBackToPool(effect);
}

namespace {

bool ActiveInScene(const engine::Component* component) {
  return component && component->GetGameObject()->ActiveInHierarchy();
}

}  // namespace

::Equipment* WorldPlayer::VisualEffectItem(int slot, std::uint8_t type, std::uint16_t id) const {
  ::Equipment* item = GetEquipment(slot);
  return ActiveInScene(item) && !item->HasVisualEffect(type, id) ? item : nullptr;
}

// Brings the attached effects in line with _visualEffectList, removing first and requesting
// afterwards. It can be called repeatedly, because matching effects and loads already pending are
// left alone.
void WorldPlayer::UpdateVisualEffect() {
  MountItem* mount = Mount();
  // With effects hidden, all attachments come off but the list is kept, so a later call can
  // rebuild them from it.
  if (!VisualEffectManager::IsShownFor(IsMe())) {
    for (int slot = 0; slot <= EquipmentType::LAST_SHOWN; ++slot) {
      if (::Equipment* item = GetEquipmentData(slot) ? GetEquipment(slot) : nullptr) item->RemoveVisualEffect();
    }
    if (mount) mount->RemoveVisualEffect();
    RemoveVisualEffect();
    return;
  }

  // What is no longer wanted goes first.
  for (int slot = 0; slot <= EquipmentType::LAST_SHOWN; ++slot) {
    const EquipmentData* record = GetEquipmentData(slot);
    ::Equipment* item = record ? GetEquipment(slot) : nullptr;
    if (!item || !item->HasVisualEffectAttachment()) continue;
    // An inactive item loses its effect even if the list still has the entry; a later call with
    // the item active requests it again.
    if (record->Id == SPECIAL_ITEM || !ActiveInScene(item) ||
        !GetVisualEffect(item->VisualEffectType(), item->VisualEffectId())) {
      item->RemoveVisualEffect();
    }
  }
  if (_visualEffect && !GetVisualEffect(*_visualEffect)) RemoveVisualEffect();
  if (mount && mount->HasVisualEffectAttachment() &&
      (!ActiveInScene(mount) || !GetVisualEffect(mount->VisualEffectType(), mount->VisualEffectId()))) {
    mount->RemoveVisualEffect();
  }
  // Loads of entries the list dropped, or for objects that went, are not
  // waited for any more; their arrivals find nothing to go on.
  std::erase_if(_visualEffectsLoading, [this](const VisualEffectLoading& loading) {
    return !loading.Holder.Get() || !GetVisualEffect(loading.Entry.Type, loading.Entry.ID);
  });

  // Then what is missing.
  for (const PlayerVisualEffect& entry : _visualEffectList) {
    switch (entry.Type) {
      case BODY_EFFECT:
        // An attachment whose Effect reference has become empty counts as missing and is loaded
        // again.
        if (!_visualEffect || _visualEffect->ID != entry.ID || !_visualEffect->Effect) {
          LoadVisualEffectAsync(entry, VisualEffectAsync::BODY_SLOT, GetGameObject());
        }
        break;
      case WINGS_EFFECT:
        if (::Equipment* wings = VisualEffectItem(EquipmentType::WINGS, entry.Type, entry.ID)) {
          LoadVisualEffectAsync(entry, EquipmentType::WINGS, wings->GetGameObject());
        }
        break;
      case WEAPON_EFFECT:
        // One weapon entry serves both hands, so it can start two loads, one for each slot.
        if (::Equipment* right = VisualEffectItem(EquipmentType::WEAPON_01, entry.Type, entry.ID)) {
          LoadVisualEffectAsync(entry, EquipmentType::WEAPON_01, right->GetGameObject());
        }
        // Only the second weapon slot is left out here; the first has already been handled.
        if (GetEquipmentItemId(EquipmentType::WEAPON_02) == SPECIAL_ITEM) break;
        if (::Equipment* left = VisualEffectItem(EquipmentType::WEAPON_02, entry.Type, entry.ID)) {
          LoadVisualEffectAsync(entry, EquipmentType::WEAPON_02, left->GetGameObject());
        }
        break;
      case MOUNT_EFFECT:
        if (ActiveInScene(mount) && !mount->HasVisualEffect(entry.Type, entry.ID)) {
          LoadVisualEffectAsync(entry, VisualEffectAsync::MOUNT_SLOT, mount->GetGameObject());
        }
        break;
      default: break;  // no other place carries one
    }
  }
}

void WorldPlayer::LoadVisualEffectAsync(const PlayerVisualEffect& entry, std::uint8_t slot, engine::GameObject* holder) {
  for (const VisualEffectLoading& loading : _visualEffectsLoading) {
    // Skips a load already pending for the same entry, slot and holder. A new holder, for instance
    // after a weapon swap, is not covered by the old request and gets its own.
    if (loading.Entry == entry && loading.Slot == slot && loading.Holder.Get() == holder) return;
  }
  // Noted before the request is made, so the arrival finds its record whenever it comes.
  _visualEffectsLoading.push_back({entry, slot, engine::Ref<engine::GameObject>(holder)});
  auto data = std::make_shared<VisualEffectAsync>();
  data->Unit = engine::Ref<WorldUnit>(this);
  data->Type = entry.Type;
  data->ID = entry.ID;
  data->Slot = slot;
  OwnerLoad<WorldPlayer, VisualEffectAsync>::Request(
      *this, VISUAL_EFFECT_BUNDLE, VISUAL_EFFECT_PATH,
      "Effect_" + std::to_string(entry.Type) + "_" + std::to_string(entry.ID), data,
      [](WorldPlayer& player, engine::GameObject* instance, VisualEffectAsync& arrived) {
        player.OnLoadVisualEffect(instance, arrived);
      },
      [](WorldPlayer& player, const VisualEffectAsync&) { return player.WantsLoads(); });
}

void WorldPlayer::OnLoadVisualEffect(engine::GameObject* instance, const VisualEffectAsync& data) {
  const PlayerVisualEffect entry{data.Type, data.ID};
  // The pending record goes whatever happens to the instance; left behind, it would make
  // LoadVisualEffectAsync skip the next request for the same holder.
  std::erase_if(_visualEffectsLoading, [&](const VisualEffectLoading& loading) {
    return loading.Entry == entry && loading.Slot == data.Slot;
  });
  // The list or the display setting may have changed during the load.
  if (!GetVisualEffect(data.Type, data.ID) || !VisualEffectManager::IsShownFor(IsMe())) {
    GiveBackToPool(instance);
    return;
  }
  // Stays null unless a place accepts the instance. Each refusal below just breaks out and ends in
  // the return to the pool.
  engine::GameObject* holder = nullptr;
  switch (data.Type) {
    case BODY_EFFECT:
      // The same effect is already in place, so this second copy is refused.
      if (_visualEffect && _visualEffect->ID == data.ID && _visualEffect->Effect) break;
      RemoveVisualEffect();
      _visualEffect = VisualEffectAttachment{data.Type, data.ID, engine::Ref<engine::GameObject>(instance)};
      holder = GetGameObject();
      break;
    case WINGS_EFFECT:
    case WEAPON_EFFECT: {
      // The item is looked up by slot on arrival, not taken from the request, so the effect goes
      // to whatever is worn there now.
      const bool shown = data.Slot <= EquipmentType::LAST_SHOWN && GetEquipmentItemId(data.Slot) != SPECIAL_ITEM;
      ::Equipment* item = shown ? GetEquipment(data.Slot) : nullptr;
      if (!ActiveInScene(item)) break;
      item->SetVisualEffect(data.Type, data.ID, instance);
      holder = item->GetGameObject();
      break;
    }
    case MOUNT_EFFECT: {
      MountItem* mount = Mount();
      if (!ActiveInScene(mount)) break;
      mount->SetVisualEffect(data.Type, data.ID, instance);
      holder = mount->GetGameObject();
      break;
    }
    default: break;
  }
  if (!holder) {
    GiveBackToPool(instance);
    return;
  }
  engine::Transform* transform = instance->GetTransform();
  transform->SetParent(holder->GetTransform(), false);
  // Puts the effect on the holder's origin, whatever offset the instance had before.
  transform->SetLocalPosition(glm::vec3(0.0f));
  // An effect drawn along a model takes the item's or the mount's mesh.
  if (data.Type != BODY_EFFECT) {
    if (MeshRendererUpdater* updater = instance->GetComponent<MeshRendererUpdater>()) updater->SetTarget(holder);
  }
}

// ---- own movement ---------------------------------------------------------------------

namespace {

// The move-target marker on the ground.
void CreateMoveTarget(glm::vec3 point) {
  auto param = std::make_shared<AsyncData>();
  param->Position = WorldManager::GetHeight(point);
  RCManagerAsync::LoadGameObjectAsset("effect", "Effect/", "MoveTargetEffect", param);
}

// Cells are one unit wide and height is ignored. Since floor rounds down, 4.2 and 4.9 share cell 4
// and 5.0 starts the next one, while -0.5 lies in cell -1 and not in 0.
bool SameCell(glm::vec3 a, glm::vec3 b) {
  return std::floor(a.x) == std::floor(b.x) && std::floor(a.z) == std::floor(b.z);
}

bool IsTeleporting() {
  const CharacterManager* manager = CharacterManager::Instance();
  // Without a manager the answer is false, so input is not blocked.
  return manager && manager->IsTeleporting();
}

}  // namespace

void WorldPlayer::SubscribeOwnMovement() {
  // Cleared first so that a second Init does not leave the same event handled twice.
  _ownMovement.Clear();
  auto& assets = engine::Context::Current().Assets();
  // Every player listens, only the own one acts: which unit is the own one
  // is known only once the server's index is bound.
  _ownMovement += assets.FindOrCreate<Vector3EventChannelSO>(std::string(TERRAIN_CLICK_CHANNEL))
                      ->OnEventRaised.Add([this](glm::vec3 point) { HandleTerrainClick(point); });
  _ownMovement += assets.FindOrCreate<ObjectEventChannelSO>(std::string(JOYSTICK_CHANNEL))
                      ->OnEventRaised.Add([this](const std::any& param) { HandleJoystickEvent(param); });
  _ownMovement += NetworkManager::OnDisconnect().Add([this] {
    if (IsMe()) HandleDisconnet();
  });
  _ownMovement += UserManager::OnWorldTeleportEvent().Add([this] {
    if (IsMe()) StopTranslation();
  });
}

WorldUnit::MoveAllowed WorldPlayer::IsMoveAllowed() const {
  // A loading map takes precedence over the unit's own reasons against moving.
  if (WorldManager::IsLoading()) return MoveAllowed::MAP_LOADING;
  return WorldUnit::IsMoveAllowed();
}

bool WorldPlayer::IsOnMapPoint(glm::vec3 point) const { return PathFinder::IsOnMap(point.x, point.z); }

void WorldPlayer::HandleTerrainClick(glm::vec3 point) {
  if (!IsMe() || IsTeleporting()) return;
  // A point off the map would make no tile; nothing is sent for it.
  if (!IsOnMapPoint(point)) return;
  const MoveAllowed allowed = IsMoveAllowed();
  if (AttackManager::IsAttackButton()) {
    // In attack mode a click only turns the unit, and only while it stands; no path is started.
    if (allowed == MoveAllowed::SUCCESS && !IsMove) LookAt(point.x, point.z, true);
    return;
  }
  int source;
  if (allowed == MoveAllowed::SUCCESS) {
    AutoAttackProc::ResetData();
    _movementType = 1;
    _isServerMove = false;
    source = SOURCE_TERRAIN;
  } else if (allowed == MoveAllowed::ANIMATION) {
    // A running animation blocks the walk, yet the wish to move is still reported to the server
    // through FindPath.
    source = SOURCE_ATTEMPT;
  } else {
    return;
  }
  FindPath(point, point, source);
}

// Returns true only when a walk has begun. SOURCE_ATTEMPT uses the search merely to confirm that
// the goal can be reached, reports the attempt and returns false.
bool WorldPlayer::FindPath(glm::vec3 coord, glm::vec3 point, int source) {
  const glm::vec3 at = GetTransform()->Position();
  if (!IsOnMapPoint(coord) || SameCell(coord, at)) return false;
  // An attempt leaves the current path untouched. For other sources the old path goes before the
  // search, even if nothing is found.
  if (source != SOURCE_ATTEMPT) ClearPath();
  const std::optional<PathFinder::Path> path = PathFinder::Get(at, coord, true);
  if (!path || path->empty()) return false;
  // A coordinate of -1 in point means that no ground marker is wanted.
  if (point.x != -1.0f && point.y != -1.0f && point.z != -1.0f) CreateMoveTarget(point);
  if (source == SOURCE_ATTEMPT) {
    SendMotionAttempt(coord);
    return false;
  }
  // A walk from another source resets automatic movement; an automatic walk must not cancel
  // itself.
  if (source != SOURCE_AUTOMATIC) UserManager::InitAutomaticMove();
  ClearPath();
  // The path is two-dimensional: a step's y is the world's z, and the height is that of the start.
  // At height 5, step (12, 30) becomes (12, 5, 30).
  for (const glm::vec2& step : *path) AddPath(glm::vec3(step.x, at.y, step.y));
  SetMoving(true, false);
  _usingPath = true;
  // SendPath reads the stored points, so they must all have been added by now.
  SendPath();
  return true;
}

// This is a throttle, not a plain query: a true answer starts the next interval. Ask only when a
// search will really follow, or the chance is used up.
bool WorldPlayer::IsPathFindingEnabled() {
  const float now = static_cast<float>(engine::Time::GameTime());
  if (now - PathFindingTime <= PATH_FINDING_INTERVAL) return false;
  PathFindingTime = now;
  return true;
}

void WorldPlayer::HandleJoystickEvent(const std::any& param) {
  // An event without a value means that the stick was released.
  if (!param.has_value()) {
    HandleJoystickEnd();
    _isJoystick = false;
    return;
  }
  // The payload must be exactly two values, a glm::vec2 and a bool. The casts need the exact
  // types, so an int in place of the bool drops the event silently.
  const auto* pair = std::any_cast<std::vector<std::any>>(&param);
  if (!pair || pair->size() != 2) return;
  const auto* stick = std::any_cast<glm::vec2>(&(*pair)[0]);
  const auto* force = std::any_cast<bool>(&(*pair)[1]);
  if (!stick || !force) return;
  HandleJoystickStart(*stick, *force);
}

void WorldPlayer::HandleJoystickStart(glm::vec2 targetCoord, bool forceAngle) {
  if (!IsMe() || IsTeleporting()) return;
  // Clamping does not reliably remove NaN, which would then reach the position and the packets.
  if (!std::isfinite(targetCoord.x) || !std::isfinite(targetCoord.y)) return;
  if (targetCoord == glm::vec2(0.0f)) return;
  glm::vec2 v = glm::clamp(targetCoord, glm::vec2(-1.0f), glm::vec2(1.0f));
  if (forceAngle) {
    // The stick's axes follow the camera's 45-degree view.
    const float root2 = std::sqrt(2.0f);
    // Turns the vector by 45 degrees and keeps its length: (0, 1) becomes about (0.71, 0.71), and
    // (1, 0) becomes (0.71, -0.71).
    v = glm::vec2((v.x + v.y) / root2, (v.y - v.x) / root2);
  }
  const glm::vec3 at = GetTransform()->Position();
  const glm::vec3 aimed(at.x + v.x, at.y, at.z + v.y);
  // At large coordinates a tiny push can vanish in float rounding, leaving no direction to face.
  if (aimed == at) return;
  const MoveAllowed allowed = IsMoveAllowed();
  UserManager::InitAutomaticMove();
  if (AttackManager::IsAttackButton()) {
    if (allowed == MoveAllowed::SUCCESS && !IsMove) LookAt(aimed.x, aimed.z, true);
    return;
  }
  const glm::vec2 offset(aimed.x - at.x, aimed.z - at.z);
  const float length = glm::length(offset);
  glm::vec3 step = at;
  // The step is one unit long however far the stick is pushed: an offset of (0.3, 0.4) has length
  // 0.5 and becomes (0.6, 0.8). A length near zero is not divided by, and the step stays at the
  // current position.
  if (length >= 0.00001f) {
    const glm::vec2 unit = offset / length;
    step = glm::vec3(at.x + unit.x, at.y, at.z + unit.y);
  }
  if (allowed == MoveAllowed::SUCCESS) {
    AutoAttackProc::ResetData();
    ClearPath();
    _movementType = 1;
    _isServerMove = false;
    SetMoving(true, false);
    LookAt(aimed.x, aimed.z, true);
    // A blocked step is refused only if the present spot passes its own check; otherwise it goes
    // ahead, so a unit on a blocked spot can get out. On refusal the unit has already turned and
    // counts as moving.
    if (!WorldManager::IsWalkZone(step.x, step.z, 2) && WorldManager::IsWalkZone(at.x, at.z, 0)) return;
    UpdatePosition(step.x, step.z, Direction(), 4);
    const glm::vec2 stepPoint(step.x, step.z);
    // Thins out the reports: the first step of a joystick run is sent at once, later ones only
    // after enough distance from the last reported point.
    if (!_isJoystick || glm::length(stepPoint - _lastJoystickCoordinate) >= JOYSTICK_REPORT_DISTANCE) {
      _isJoystick = true;
      _lastJoystickCoordinate = stepPoint;
      SendWalk(MovementTarget);
    }
  } else if (allowed == MoveAllowed::ANIMATION) {
    SendMotionAttempt(step);
  }
}

// Builds the head shared by the four senders below, which append their own fields after the state
// byte. It asks for the next movement serial, so create a packet only when it will be sent.
OutPacket WorldPlayer::CreateMovePacket(std::uint8_t state) {
  OutPacket packet = OutPacket::Create(PacketCode::WALK);
  packet.AddInt64(UserManager::MapChangeTimestamp())
      .AddUInt32(static_cast<std::uint32_t>(UserManager::NextMovementSerial()))
      .AddFloat(_movementSpeed)
      .AddUInt8(0)
      .AddFloat(static_cast<float>(engine::Time::DeltaTime()))
      .AddUInt8(state);
  return packet;
}

void WorldPlayer::SendPath() {
  if (!IsMe()) return;
  OutPacket packet = CreateMovePacket(MOVE_PATH);
  const std::vector<glm::vec3>& path = PathList();
  // The count comes first because the list has no end mark. Three points give the count 3 and then
  // six floats, x and z in turn, without heights.
  packet.AddUInt32(static_cast<std::uint32_t>(path.size()));
  for (const glm::vec3& point : path) packet.AddFloat(point.x).AddFloat(point.z);
  packet.SendTick();
}

void WorldPlayer::SendWalk(glm::vec3 targetPosition) {
  // While _isServerMove is set, neither walks nor stops are reported. The click and joystick
  // handlers clear it before they start a move of their own.
  if (!IsMe() || !IsLive || IsImmobilized() || IsNonLoopAnimation() || _isServerMove) return;
  OutPacket packet = CreateMovePacket(MOVE_WALK);
  packet.AddFloat(targetPosition.x).AddFloat(targetPosition.z);
  packet.SendTick();
}

void WorldPlayer::SendStopMotion() {
  if (!IsMe() || _isServerMove) return;
  CreateMovePacket(MOVE_STOP).SendTick();
}

// Has no IsMe test of its own, unlike the other senders; the input handlers make that test before
// they get here.
void WorldPlayer::SendMotionAttempt(glm::vec3 targetPosition) {
  OutPacket packet = CreateMovePacket(MOVE_ATTEMPT);
  packet.AddFloat(targetPosition.x).AddFloat(targetPosition.z);
  packet.SendTick();
}

void WorldPlayer::HandleDisconnet() { SetMoving(false, false); }
