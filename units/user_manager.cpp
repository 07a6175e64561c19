/*
 * Keeps the place of the player's own character and changes it when the server's packets say so.
 * Respawn and warp read a place, pass it to one shared move step that raises the events and stores
 * the values, and then start loading the world; character selection stores its place directly,
 * without events. The map stamp, movement serial, automatic target and events live in the current
 * engine context, so the static functions reach them without an instance.
 */
#include "units/user_manager.h"

#include <cmath>
#include <memory>

#include "content/async_data.h"
#include "content/rc_manager_async.h"
#include "units/packet_values.h"

#include <cmath>
#include <string>

#include "network/packet_receiver.h"

#include "core/packets/in_packet.h"
#include "engine/base/error.h"
#include "core/scenes/scene_loader.h"
#include "engine/objects/context.h"
#include "units/auto_attack_proc.h"
#include "units/viewport_manager.h"
#include "units/world_player.h"
#include "world/world_manager.h"

namespace {

struct UserState {
  std::int64_t mapChangeTimestamp = 0;
  std::int32_t movementSerial = 0;
  float automaticMoveX = 0.0f;
  float automaticMoveY = 0.0f;
  engine::Event<std::uint16_t> onChangeMap;
  engine::Event<> onWorldTeleportEvent;
  engine::Event<> onChangeCoordinateEvent;
};

UserState& Statics() { return engine::Context::Current().Slot<UserState>(); }

}  // namespace

UserManager::UserManager() {
  // Subscribed here and not in Init, which clears the index: an index received before Init is
  // lost.
  _onOwnIndex = PacketReceiver::OnOwnIndex().Add([this](std::uint32_t index) { SetIndex(index); });
}

void UserManager::Init() {
  InitCharacter();
  _index = NO_INDEX;
  _isLoadingWorld = false;
  _isDisplayExperience = true;
  // Init resets the values on each call, but the scene handler is added only when MarkInitialized
  // answers true.
  if (MarkInitialized()) {
    _onLoadScene = SceneLoader::OnLoadScene().Add([this](int sceneId) { HandleLoadScene(sceneId); });
  }
}

void UserManager::InitCharacter() {
  _world = 0;
  _x = 0.0f;
  _y = 0.0f;
  _direction = 0.0f;
}

void UserManager::HandleLoadScene(int sceneId) {
  if (sceneId == SceneID::CharacterSelect || sceneId == SceneID::CharacterCreate) InitCharacter();
  InitAutomaticMove();
}

// Reads the fields in wire order and checks them before returning. The callers change nothing
// until it returns, so a packet that throws leaves the old place intact. The direction only has to
// be finite.
UserManager::Place UserManager::ReadPlace(InPacket& packet) {
  Place place;
  place.world = packet.GetUInt16();
  place.x = packet.GetFloat();
  place.y = packet.GetFloat();
  place.direction = packet.GetFloat();
  place.stamp = packet.GetInt64();
  if (!PacketValues::IsCoordinate(place.x) || !PacketValues::IsCoordinate(place.y) || !std::isfinite(place.direction))
    throw engine::Error(engine::ErrorKind::Argument,
                        "packet " + std::to_string(packet.Code()) + " places the character at no finite position");
  return place;
}

void UserManager::ReadCharacterSelect(InPacket& packet) {
  const Place place = ReadPlace(packet);
  _world = place.world;
  _x = place.x;
  _y = place.y;
  _direction = place.direction;
  UserState& state = Statics();
  state.mapChangeTimestamp = place.stamp;
  _isLoadingWorld = true;
  // Restarts the count, so the next serial handed out is 1.
  state.movementSerial = 0;
}

void UserManager::MoveTo(const Place& place) {
  UserState& state = Statics();
  // Events are raised before the new values are stored, so a handler that asks this manager still
  // sees the old place; the new world comes as the argument. A move within the same world raises
  // only the teleport event.
  if (place.world != _world) state.onChangeMap.Raise(place.world);
  state.onWorldTeleportEvent.Raise();
  InitAutomaticMove();
  _world = place.world;
  _x = place.x;
  _y = place.y;
  _direction = place.direction;
  state.mapChangeTimestamp = place.stamp;
}

void UserManager::HandleRespawn(InPacket& packet) {
  if (!SceneLoader::IsGameplay()) return;
  WorldPlayer* me = ViewportManager::GetPlayerMine();
  if (!me) return;
  MoveTo(ReadPlace(packet));
  WorldManager::StartLoading();
  // The map change may have removed the unit.
  if ((me = ViewportManager::GetPlayerMine())) me->IsLive = true;
}

void UserManager::HandleWarp(InPacket& packet) {
  if (!SceneLoader::IsGameplay()) return;
  WorldPlayer* me = ViewportManager::GetPlayerMine();
  if (!me) return;
  // Read first, so that a bad place throws before the attack data is reset or the character is
  // stopped.
  const Place place = ReadPlace(packet);
  AutoAttackProc::ResetData();
  // Reported with the old map stamp: the stop belongs to the old place.
  me->SetMoving(false, false);
  MoveTo(place);
  // The unit pointer must not be used from here on, since the units are being removed.
  ViewportManager::RemoveAllUnits(false);
  WorldManager::StartLoading();
}

void UserManager::HandleRespawnPacket(InPacket& packet) {
  if (UserManager* user = Instance()) user->HandleRespawn(packet);
}

void UserManager::HandleWarpPacket(InPacket& packet) {
  if (UserManager* user = Instance()) user->HandleWarp(packet);
}

void UserManager::HandleFireworks(InPacket& packet) {
  const float x = packet.GetFloat();
  const float z = packet.GetFloat();
  if (!PacketValues::IsCoordinate(x) || !PacketValues::IsCoordinate(z)) {
    throw PacketFormatError("a fireworks position is out of range");
  }
  // Shared ownership lets the parameters outlive this call while the effect loads.
  auto param = std::make_shared<AsyncData>();
  param->Position = WorldManager::GetHeight(x, z);
  RCManagerAsync::LoadGameObjectAsset("effect", "Effect/", "Fireworks", param);
}

void UserManager::HandleAutomaticMove(InPacket& packet) {
  // Mode 1 clears the stored target and mode 0 carries two coordinates; other modes are ignored
  // without reading further.
  const std::uint8_t mode = packet.GetUInt8();
  if (mode == 1) {
    InitAutomaticMove();
    return;
  }
  if (mode != 0) return;
  const float x = PacketValues::Coordinate(packet);
  const float z = PacketValues::Coordinate(packet);
  UserState& state = Statics();
  state.automaticMoveX = x;
  // The second coordinate is the world's z, kept as the Y of the target. Both are stored even when
  // there is no own character to walk there.
  state.automaticMoveY = z;
  if (WorldPlayer* me = ViewportManager::GetPlayerMine()) {
    me->FindPath(glm::vec3(x, 0.0f, z), glm::vec3(-1.0f), WorldPlayer::SOURCE_AUTOMATIC);
  }
}

std::int64_t UserManager::MapChangeTimestamp() { return Statics().mapChangeTimestamp; }
std::int32_t UserManager::MovementSerial() { return Statics().movementSerial; }

// Increments first, then returns the new value. Adding as unsigned avoids signed overflow:
// 2147483647 is followed by -2147483648, which is 2147483648 when sent as u32.
std::int32_t UserManager::NextMovementSerial() {
  UserState& state = Statics();
  // The serial travels as u32; wrapping is the wire's own arithmetic.
  state.movementSerial = static_cast<std::int32_t>(static_cast<std::uint32_t>(state.movementSerial) + 1u);
  return state.movementSerial;
}

float UserManager::AutomaticMoveX() { return Statics().automaticMoveX; }
float UserManager::AutomaticMoveY() { return Statics().automaticMoveY; }

// Runs on scene loads, on moves to a new place and on a mode 1 packet, so an old target is not
// carried along.
void UserManager::InitAutomaticMove() {
  UserState& state = Statics();
  state.automaticMoveX = 0.0f;
  state.automaticMoveY = 0.0f;
}

// Only raises the event; no coordinate is stored or passed here.
void UserManager::OnChangeCoordinate() { Statics().onChangeCoordinateEvent.Raise(); }

// The reference belongs to the context current at the time of the call, so handlers added through
// it hear only that context's events.
engine::Event<std::uint16_t>& UserManager::OnChangeMap() { return Statics().onChangeMap; }
engine::Event<>& UserManager::OnWorldTeleportEvent() { return Statics().onWorldTeleportEvent; }
engine::Event<>& UserManager::OnChangeCoordinateEvent() { return Statics().onChangeCoordinateEvent; }
