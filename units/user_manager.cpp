#include "units/user_manager.h"

#include "network/packet_receiver.h"

#include "core/packets/in_packet.h"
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
  _onOwnIndex = PacketReceiver::OnOwnIndex().Add([this](std::uint32_t index) { SetIndex(index); });
}

void UserManager::Init() {
  InitCharacter();
  _index = NO_INDEX;
  _isLoadingWorld = false;
  _isDisplayExperience = true;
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

void UserManager::ReadCharacterSelect(InPacket& packet) {
  _world = packet.GetUInt16();
  _x = packet.GetFloat();
  _y = packet.GetFloat();
  _direction = packet.GetFloat();
  UserState& state = Statics();
  state.mapChangeTimestamp = packet.GetInt64();
  _isLoadingWorld = true;
  state.movementSerial = 0;
}

void UserManager::ReadMove(InPacket& packet) {
  const std::uint16_t world = packet.GetUInt16();
  const float x = packet.GetFloat();
  const float y = packet.GetFloat();
  const float direction = packet.GetFloat();
  const std::int64_t stamp = packet.GetInt64();
  UserState& state = Statics();
  if (world != _world) state.onChangeMap.Raise(world);
  state.onWorldTeleportEvent.Raise();
  InitAutomaticMove();
  _world = world;
  _x = x;
  _y = y;
  _direction = direction;
  state.mapChangeTimestamp = stamp;
}

void UserManager::HandleRespawn(InPacket& packet) {
  if (!SceneLoader::IsGameplay()) return;
  WorldPlayer* me = ViewportManager::GetPlayerMine();
  if (!me) return;
  ReadMove(packet);
  WorldManager::StartLoading();
  // The map change may have removed the unit.
  if ((me = ViewportManager::GetPlayerMine())) me->IsLive = true;
}

void UserManager::HandleWarp(InPacket& packet) {
  if (!SceneLoader::IsGameplay()) return;
  WorldPlayer* me = ViewportManager::GetPlayerMine();
  if (!me) return;
  AutoAttackProc::ResetData();
  // Reported with the old map stamp: the stop belongs to the old place.
  me->SetMoving(false, false);
  ReadMove(packet);
  ViewportManager::RemoveAllUnits(false);
  WorldManager::StartLoading();
}

void UserManager::HandleRespawnPacket(InPacket& packet) {
  if (UserManager* user = Instance()) user->HandleRespawn(packet);
}

void UserManager::HandleWarpPacket(InPacket& packet) {
  if (UserManager* user = Instance()) user->HandleWarp(packet);
}

std::int64_t UserManager::MapChangeTimestamp() { return Statics().mapChangeTimestamp; }
std::int32_t UserManager::MovementSerial() { return Statics().movementSerial; }

std::int32_t UserManager::NextMovementSerial() {
  UserState& state = Statics();
  // The serial travels as u32; wrapping is the wire's own arithmetic.
  state.movementSerial = static_cast<std::int32_t>(static_cast<std::uint32_t>(state.movementSerial) + 1u);
  return state.movementSerial;
}

float UserManager::AutomaticMoveX() { return Statics().automaticMoveX; }
float UserManager::AutomaticMoveY() { return Statics().automaticMoveY; }

void UserManager::InitAutomaticMove() {
  UserState& state = Statics();
  state.automaticMoveX = 0.0f;
  state.automaticMoveY = 0.0f;
}

void UserManager::OnChangeCoordinate() { Statics().onChangeCoordinateEvent.Raise(); }

engine::Event<std::uint16_t>& UserManager::OnChangeMap() { return Statics().onChangeMap; }
engine::Event<>& UserManager::OnWorldTeleportEvent() { return Statics().onWorldTeleportEvent; }
engine::Event<>& UserManager::OnChangeCoordinateEvent() { return Statics().onChangeCoordinateEvent; }
