#include "world/world_manager.h"

#include <algorithm>

#include "core/packets/in_packet.h"
#include "engine/objects/context.h"
#include "engine/objects/game_object.h"
#include "engine/objects/transform.h"
#include "world/map_editor.h"

namespace {

struct WorldManagerState {
  engine::Ref<MapEditor> mapScene;
  engine::Subscription onLoadMap;
  std::uint16_t world = WorldManager::NO_WORLD;
  bool isSafe = false;
  engine::Event<glm::vec2> onUpdateCoordinate;
  engine::Event<bool, std::uint16_t> onUpdateSafeZone;
};

WorldManagerState& Statics() { return engine::Context::Current().Slot<WorldManagerState>(); }

}  // namespace

void WorldManager::Init() {
  WorldManagerState& state = Statics();
  if (state.onLoadMap) return;
  state.onLoadMap = MapEditor::OnLoadMap().Add([](MapEditor* mapScene) { SetMapScene(mapScene); });
}

void WorldManager::SetMapScene(MapEditor* mapScene) { Statics().mapScene = mapScene; }

MapEditor* WorldManager::MapScene() { return Statics().mapScene.Get(); }

std::uint16_t WorldManager::World() { return Statics().world; }

void WorldManager::SetWorld(std::uint16_t world) { Statics().world = world; }

// ---- terrain queries -------------------------------------------------------------

glm::vec3 WorldManager::GetHeight(glm::vec3 position) {
  const MapEditor* map = MapScene();
  return map ? map->GetHeight(position) : position;
}

glm::vec3 WorldManager::GetHeight(float x, float z) { return GetHeight(glm::vec3(x, 0.0f, z)); }

std::uint8_t WorldManager::GetAttribute(float x, float z) {
  const MapEditor* map = MapScene();
  return map ? map->GetAttribute(x, z) : TileType::NotWalk;
}

void WorldManager::UpdateAttribute(float x, float z, std::uint8_t attribute, bool apply) {
  if (MapEditor* map = MapScene()) map->UpdateAttribute(x, z, attribute, apply);
}

void WorldManager::UpdateAttributeArea(std::int32_t x1, std::int32_t z1, std::int32_t x2, std::int32_t z2,
                                       std::uint8_t attribute, bool apply) {
  if (x1 > x2 || z1 > z2) return;
  // Tiles off the map take no change, so a huge rectangle from a packet
  // costs no more than the map itself.
  constexpr std::int32_t LAST = MapEditor::MAP_SIZE - 1;
  x1 = std::max(x1, 0);
  z1 = std::max(z1, 0);
  x2 = std::min(x2, LAST);
  z2 = std::min(z2, LAST);
  for (std::int32_t x = x1; x <= x2; ++x)
    for (std::int32_t z = z1; z <= z2; ++z)
      UpdateAttribute(static_cast<float>(x), static_cast<float>(z), attribute, apply);
}

bool WorldManager::IsGrassFloor(float x, float z) {
  const MapEditor* map = MapScene();
  return map && map->IsGrass(x, z);
}

bool WorldManager::IsSafeZone(float x, float z) {
  const MapEditor* map = MapScene();
  return map && map->IsSafeZone(x, z);
}

bool WorldManager::IsHoleZone(float x, float z) {
  const MapEditor* map = MapScene();
  return map && map->IsHoleZone(x, z);
}

bool WorldManager::IsWalkZone(float x, float z, int type) {
  const MapEditor* map = MapScene();
  return map && map->IsWalkZone(x, z, type);
}

bool WorldManager::IsWall(glm::vec3 coord1, glm::vec3 coord2, bool target) {
  const MapEditor* map = MapScene();
  return !map || map->IsWall(coord1, coord2, target);
}

bool WorldManager::IsWall(const engine::GameObject* obj01, const engine::GameObject* obj02) {
  if (!obj01 || !obj02) return true;
  return IsWall(obj01->GetTransform()->Position(), obj02->GetTransform()->Position(), true);
}

void WorldManager::DestroyObjectsInCoordinate(float x, float z) {
  if (MapEditor* map = MapScene()) map->DestroyObjectsInCoordinate(glm::vec3(x, 0.0f, z));
}

void WorldManager::PlayBackground(int id, bool loop) {
  if (MapEditor* map = MapScene()) map->PlayBackground(id, loop);
}

void WorldManager::HandleZoneAttribute(InPacket& packet) {
  const std::uint8_t attribute = packet.GetUInt8();
  const bool apply = packet.GetBool();
  const std::int32_t x1 = packet.GetInt32();
  const std::int32_t z1 = packet.GetInt32();
  const std::int32_t x2 = packet.GetInt32();
  const std::int32_t z2 = packet.GetInt32();
  UpdateAttributeArea(x1, z1, x2, z2, attribute, apply);
}

// ---- the own player's position ---------------------------------------------------

void WorldManager::ChangeCoordinate(glm::vec2 position) {
  const bool safe = IsSafeZone(position.x, position.y);
  if (safe != Statics().isSafe) UpdateSafeStatus(safe);
  Statics().onUpdateCoordinate.Raise(position);
}

void WorldManager::UpdateSafeStatus(bool safe) {
  WorldManagerState& state = Statics();
  state.isSafe = safe;
  state.onUpdateSafeZone.Raise(safe, state.world);
}

bool WorldManager::IsSafe() { return Statics().isSafe; }

engine::Event<glm::vec2>& WorldManager::OnUpdateCoordinate() { return Statics().onUpdateCoordinate; }

engine::Event<bool, std::uint16_t>& WorldManager::OnUpdateSafeZone() { return Statics().onUpdateSafeZone; }

// ---- map change (in progress) -----------------------------------------------------
namespace {
struct WorldLoadState {
  WorldManager::PlayerHooks hooks;
  std::uint8_t elementalAttribute = 0;
  bool isDownloading = false;
  bool loading = false;
  std::string mapSceneName;
  engine::Event<bool> onDisplayLoading;
  engine::Event<> onBeginDownload;
  engine::Event<std::uint16_t> onUnloadMap;
  engine::Event<std::uint16_t> onLoadMapFinished;
  engine::Event<std::uint16_t> onLoadNewMapFinished;
  engine::Event<engine::Color> onSetBackgroundColor;
  engine::Event<bool> onClearMap;
  engine::Event<> onBeginLoadWorld;
  engine::Event<> onSceneSafeLoad;
};
WorldLoadState& Load() { return engine::Context::Current().Slot<WorldLoadState>(); }
WorldManager::PlayerHooks g_hooks;
}  // namespace

void WorldManager::SetPlayerHooks(const PlayerHooks& hooks) { g_hooks = hooks; }
const WorldManager::PlayerHooks& WorldManager::Hooks() { return g_hooks; }
std::uint8_t WorldManager::ElementalAttribute() { return Load().elementalAttribute; }
void WorldManager::SetElementalAttribute(std::uint8_t value) { Load().elementalAttribute = value; }
bool WorldManager::IsDownloading() { return Load().isDownloading; }
void WorldManager::SetIsDownloading(bool value) { Load().isDownloading = value; }
bool WorldManager::IsLoading() { return Load().loading; }
std::int32_t WorldManager::GetDisplayWorld() { return static_cast<std::int32_t>(World()) + 1; }
const std::string& WorldManager::MapSceneName() { return Load().mapSceneName; }
void WorldManager::StartLoading() {}
void WorldManager::StartServerMove() {}
void WorldManager::ClearWorld(bool) {}
void WorldManager::LoadWorldFinish() {}
engine::Event<bool>& WorldManager::OnDisplayLoading() { return Load().onDisplayLoading; }
engine::Event<>& WorldManager::OnBeginDownload() { return Load().onBeginDownload; }
engine::Event<std::uint16_t>& WorldManager::OnUnloadMap() { return Load().onUnloadMap; }
engine::Event<std::uint16_t>& WorldManager::OnLoadMapFinished() { return Load().onLoadMapFinished; }
engine::Event<std::uint16_t>& WorldManager::OnLoadNewMapFinished() { return Load().onLoadNewMapFinished; }
engine::Event<engine::Color>& WorldManager::OnSetBackgroundColor() { return Load().onSetBackgroundColor; }
engine::Event<bool>& WorldManager::OnClearMap() { return Load().onClearMap; }
engine::Event<>& WorldManager::OnBeginLoadWorld() { return Load().onBeginLoadWorld; }
engine::Event<>& WorldManager::OnSceneSafeLoad() { return Load().onSceneSafeLoad; }
void WorldManager::HandleMapBackgroundMusic(InPacket&) {}
void WorldManager::Awake() {}
void WorldManager::DestroySingleton() {}
void WorldManager::HandleClearWorld(bool) {}
void WorldManager::HandleBeginLoadWorld() {}
engine::Routine WorldManager::LoadMapCoroutine() { co_return; }
engine::Routine WorldManager::LoadMapScene() { co_return; }
engine::Routine WorldManager::UnloadMapScene() { co_return; }
void WorldManager::CleanMemory() {}
