/*
 * Carries out the move from one map to the next and passes terrain questions on to the registered
 * map scene. StartLoading settles the real map number and raises OnBeginLoadWorld; the component's
 * handler then starts LoadMapCoroutine, which takes the old map out, waits for the download, loads
 * the new scenes and announces the result. Everything shares one WorldManagerState per engine
 * context. Its world field keeps the old number until the old bundles are unloaded, because the
 * bundle names follow it. The component must be awake before StartLoading is called, since its
 * subscription is what starts the routine.
 */
#include "world/world_manager.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "content/asset_bundle_id.h"
#include "content/asset_manager.h"
#include "core/packets/in_packet.h"
#include "core/packets/out_packet.h"
#include "core/report/logger.h"
#include "core/scenes/pool_manager.h"
#include "core/scenes/scene_loader.h"
#include "engine/objects/context.h"
#include "engine/objects/game_object.h"
#include "engine/objects/transform.h"
#include "engine/scenes/scene.h"
#include "network/login_data.h"
#include "network/network_manager.h"
#include "network/packet_code.h"
#include "network/packet_receiver.h"
#include "world/map_editor.h"

namespace {

// world and completedWorld agree once a load has run through. While a load runs, or after it was
// stopped, completedWorld is NO_WORLD, and that difference tells LoadMapCoroutine to load the
// scenes again.
struct WorldManagerState {
  engine::Ref<MapEditor> mapScene;
  engine::Subscription onLoadMap;
  std::uint16_t world = WorldManager::NO_WORLD;
  bool isSafe = false;
  engine::Event<glm::vec2> onUpdateCoordinate;
  engine::Event<bool, std::uint16_t> onUpdateSafeZone;

  std::uint8_t elementalAttribute = 0;
  bool isDownloading = false;
  bool loading = false;
  // Outlives a stopped load, so the next one can see that a scene is still in even if no map scene
  // is registered.
  std::string mapSceneName;
  // The map whose scenes a load routine finished loading; NO_WORLD while a
  // load of the map in World has not got that far.
  std::uint16_t completedWorld = WorldManager::NO_WORLD;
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

WorldManagerState& Statics() { return engine::Context::Current().Slot<WorldManagerState>(); }

// Code metadata: installed by the registration of the folder that owns the
// own character, the same for every context.
WorldManager::PlayerHooks g_hooks;

std::uint16_t UserWorld() { return g_hooks.world ? g_hooks.world() : WorldManager::NO_WORLD; }
glm::vec2 UserPosition() { return g_hooks.position ? g_hooks.position() : glm::vec2(0.0f); }

// Every world event goes through here: a listener that throws is reported
// and the listeners after it, and the map change, go on.
template <typename... Args>
void RaiseWorldEvent(const engine::Event<Args...>& event, const char* name, Args... args) {
  // Args is deduced from the event and from the values alike, so callers must pass the event's
  // exact types; an int for a std::uint16_t event does not compile.
  event.RaiseGuarded(
      [name](const std::exception_ptr& error) {
        Logger::LogException(error, true, std::string("WorldManager.") + name);
      },
      args...);
}

// The lambda reads World() on every call and captures nothing, so the number it gives changes as
// soon as state.world is assigned.
void InstallDisplayWorldSource() {
  AssetBundleID::SetDisplayWorldSource([] { return WorldManager::GetDisplayWorld(); });
}

// A scene by its name or its bundle's path; NO_SCENE when the scene
// manager has none.
int SceneIdOf(const std::string& name) { return engine::Scenes().SceneIdByName(name); }

}  // namespace

void WorldManager::Init() {
  WorldManagerState& state = Statics();
  // The held subscription doubles as the mark that this context is already set up; a second one
  // would register each map scene twice.
  if (state.onLoadMap) return;
  state.onLoadMap = MapEditor::OnLoadMap().Add([](MapEditor* mapScene) { SetMapScene(mapScene); });
  InstallDisplayWorldSource();
}

void WorldManager::SetPlayerHooks(const PlayerHooks& hooks) { g_hooks = hooks; }
const WorldManager::PlayerHooks& WorldManager::Hooks() { return g_hooks; }

void WorldManager::SetMapScene(MapEditor* mapScene) { Statics().mapScene = mapScene; }

MapEditor* WorldManager::MapScene() { return Statics().mapScene.Get(); }

std::uint16_t WorldManager::World() { return Statics().world; }

// Changes the number alone: no event, no load, and completedWorld stays as it is.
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
  // Clamping leaves -5..3 as 0..3. A rectangle wholly past LAST keeps its start but ends at LAST,
  // so the loops below do not run. The upper bound also keeps ++x and ++z from overflowing when a
  // packet sends the largest int.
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
  // Without a map every line counts as blocked, the strict answer, in keeping with NotWalk from
  // GetAttribute.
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
  // Read one by one into locals because C++ leaves the evaluation order of call arguments open;
  // reads placed inside the call could mix up the fields.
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
  // The vector is a ground position, so its y is the map's z.
  const bool safe = IsSafeZone(position.x, position.y);
  // Done before the coordinate event, so listeners of that event already find IsSafe up to date.
  if (safe != Statics().isSafe) UpdateSafeStatus(safe);
  RaiseWorldEvent(Statics().onUpdateCoordinate, "OnUpdateCoordinate", position);
}

// Raises the event even when the value is unchanged. ChangeCoordinate filters for itself, while
// the load routine needs the event each time because the map number sent with it may be new.
void WorldManager::UpdateSafeStatus(bool safe) {
  WorldManagerState& state = Statics();
  state.isSafe = safe;
  RaiseWorldEvent(state.onUpdateSafeZone, "OnUpdateSafeZone", safe, state.world);
}

bool WorldManager::IsSafe() { return Statics().isSafe; }

engine::Event<glm::vec2>& WorldManager::OnUpdateCoordinate() { return Statics().onUpdateCoordinate; }

engine::Event<bool, std::uint16_t>& WorldManager::OnUpdateSafeZone() { return Statics().onUpdateSafeZone; }


void WorldManager::HandleMapBackgroundMusic(InPacket& packet) {
  const std::uint8_t kind = packet.GetUInt8();
  const bool loop = packet.GetBool();
  if (kind != 0) return;
  const std::uint8_t id = packet.GetUInt8();
  PlayBackground(id, loop);
}

// ---- state of the map change -----------------------------------------------------

std::uint8_t WorldManager::ElementalAttribute() { return Statics().elementalAttribute; }
void WorldManager::SetElementalAttribute(std::uint8_t value) { Statics().elementalAttribute = value; }
bool WorldManager::IsDownloading() { return Statics().isDownloading; }
void WorldManager::SetIsDownloading(bool value) { Statics().isDownloading = value; }
bool WorldManager::IsLoading() { return Statics().loading; }
// Widened before the addition's result is returned: map 30 gives 31, and NO_WORLD gives 65536
// instead of wrapping to 0.
std::int32_t WorldManager::GetDisplayWorld() { return static_cast<std::int32_t>(World()) + 1; }
const std::string& WorldManager::MapSceneName() { return Statics().mapSceneName; }

engine::Event<bool>& WorldManager::OnDisplayLoading() { return Statics().onDisplayLoading; }
engine::Event<>& WorldManager::OnBeginDownload() { return Statics().onBeginDownload; }
engine::Event<std::uint16_t>& WorldManager::OnUnloadMap() { return Statics().onUnloadMap; }
engine::Event<std::uint16_t>& WorldManager::OnLoadMapFinished() { return Statics().onLoadMapFinished; }
engine::Event<std::uint16_t>& WorldManager::OnLoadNewMapFinished() { return Statics().onLoadNewMapFinished; }
engine::Event<engine::Color>& WorldManager::OnSetBackgroundColor() { return Statics().onSetBackgroundColor; }
engine::Event<bool>& WorldManager::OnClearMap() { return Statics().onClearMap; }
engine::Event<>& WorldManager::OnBeginLoadWorld() { return Statics().onBeginLoadWorld; }
engine::Event<>& WorldManager::OnSceneSafeLoad() { return Statics().onSceneSafeLoad; }

// ---- the map change ----------------------------------------------------------------

void WorldManager::StartLoading() {
  WorldManagerState& state = Statics();
  const std::uint16_t sent = UserWorld();
  // The number set on the character may be an elemental variant. It is replaced by the real one
  // here, before the load routine reads it as its target.
  if (state.world != sent) {
    const auto [real, attribute] = WorldData::GetRealMapID(sent);
    if (g_hooks.setWorld) g_hooks.setWorld(real);
    state.elementalAttribute = attribute;
  }
  // Asks the hook again because the number may just have been replaced. In map 123 with 125 sent,
  // the character's map becomes 123 and the attribute 3; the worlds now match, so the loader stays
  // hidden.
  if (state.world != UserWorld()) RaiseWorldEvent(state.onDisplayLoading, "OnDisplayLoading", true);
  // Raised for an unchanged map too, so that the routine's finishing steps run in that case as
  // well.
  RaiseWorldEvent(state.onBeginLoadWorld, "OnBeginLoadWorld");
}

void WorldManager::StartServerMove() { RaiseWorldEvent(Statics().onDisplayLoading, "OnDisplayLoading", true); }

void WorldManager::ClearWorld(bool isMapChange) {
  PoolManager::ClearPool(AssetBundleID::CURRENT_WORLD());
  PoolManager::ClearPool(AssetBundleID::CURRENT_CLASSIC_WORLD());
  RaiseWorldEvent(Statics().onClearMap, "OnClearMap", isMapChange);
}

void WorldManager::LoadWorldFinish() {
  if (!SceneLoader::IsGameplay()) return;
  if (g_hooks.createMe) g_hooks.createMe();
  // Clearing the flag after the packet makes this a one-time announcement; later map changes skip
  // the block until the flag is set again.
  if (g_hooks.isLoadingWorld && g_hooks.isLoadingWorld()) {
    NetworkManager::SendPacket(OutPacket(PacketCode::LOADED_WORLD_SCENE, OutPacket::DEFAULT_CAPACITY));
    if (g_hooks.clearLoadingWorld) g_hooks.clearLoadingWorld();
    RaiseWorldEvent(Statics().onSceneSafeLoad, "OnSceneSafeLoad");
    LoginData::SetMetricResult(std::nullopt);
  }
  if (g_hooks.updateUnitOnWorldChange) g_hooks.updateUnitOnWorldChange();
}

void WorldManager::Awake() {
  // Installed here as well as in Init, so the source is there whichever of the two runs first.
  InstallDisplayWorldSource();
  _subscriptions += OnClearMap().Add([this](bool isMapChange) { HandleClearWorld(isMapChange); });
  _subscriptions += OnBeginLoadWorld().Add([this] { HandleBeginLoadWorld(); });
  _subscriptions += PacketReceiver::RegisterCallback(PacketCode::MAP_BACKGROUND_MUSIC,
                                                     [](InPacket& packet) { HandleMapBackgroundMusic(packet); });
}

// The handlers capture this, so they must be dropped before the component is gone.
void WorldManager::DestroySingleton() { _subscriptions.Clear(); }

void WorldManager::HandleClearWorld(bool isMapChange) {
  // On a map change LoadMapCoroutine awaits the unload itself, at its proper place in the order;
  // starting another one here would run beside it.
  if (!isMapChange && MapScene() && IsActiveAndEnabled()) StartRoutine(UnloadMapScene());
}

void WorldManager::HandleBeginLoadWorld() {
  // Two loads must not run at once, as both would write the same state. The stopped one leaves
  // completedWorld unset if it was still loading, and the new one carries on from there.
  if (_loadCoroutine.IsRunning()) StopRoutine(_loadCoroutine);
  _loadCoroutine = {};
  // The routine runs up to its first wait inside StartRoutine. A load with nothing to do therefore
  // ends before this assignment, which is why the test above asks whether the handle is running.
  _loadCoroutine = StartRoutine(LoadMapCoroutine());
}

engine::Routine WorldManager::LoadMapCoroutine() {
  WorldManagerState& state = Statics();
  // Read once: a later change of the character's map does not redirect this routine; the next
  // StartLoading replaces it.
  const std::uint16_t target = UserWorld();
  // A load of this same map that was stopped before its scenes were in is
  // taken up again: its scenes are loaded, its bundles are kept.
  const bool sameMap = state.world == target;
  // Going from 5 to 8 and stopped after world became 8: a new load of 8 finds sameMap true but
  // completedWorld NO_WORLD, so it enters here and keeps the bundles. Stopped earlier, world is
  // still 5 and the full change runs again.
  if (!sameMap || state.completedWorld != target) {
    state.loading = true;
    // Reset before the first wait, so a stop at any later wait leaves the load marked as
    // unfinished.
    state.completedWorld = NO_WORLD;
    // Must come while world still names the old map, since ClearWorld picks the pools by the
    // current world's bundle names.
    ClearWorld(true);
    // Also when a stopped load left scenes in before its map scene announced itself.
    if (MapEditor* map = MapScene()) map->Clean();
    // Awaited so that the old scene is out before the bundles it came from are unloaded below.
    if (MapScene() || !state.mapSceneName.empty()) co_await UnloadMapScene();
    if (!sameMap) {
      RaiseWorldEvent(state.onUnloadMap, "OnUnloadMap", state.world);
      // On the first load there is no earlier map and so no bundle to let go.
      if (state.world != NO_WORLD) {
        AssetManager::UnloadAssetBundle(AssetBundleID::CURRENT_WORLD(), true);
        AssetManager::UnloadAssetBundle(AssetBundleID::CURRENT_CLASSIC_WORLD(), true);
      }
      PoolManager::ClearAllPools();
      // Assets are held by reference and go with their last holder; the
      // bundles just unloaded let theirs go by the next frame.
      co_await engine::NextFrame();
      CleanMemory();
      // From here on the bundle names mean the new map. Moved up, the unloads above would hit the
      // new map's bundles; moved down, the download and LoadMapScene would ask for the old ones.
      state.world = target;
    }
    // Cleared before the event, because a listener may set it during the call to hold the routine.
    // If none does, the loop below ends at once without costing a frame.
    state.isDownloading = false;
    RaiseWorldEvent(state.onBeginDownload, "OnBeginDownload");
    while (state.isDownloading) co_await engine::NextFrame();
    co_await LoadMapScene();
    state.completedWorld = state.world;
    // Looked up only now, since the new map scene registers itself while its scene loads. With
    // none registered the background is opaque black.
    const MapEditor* map = MapScene();
    const engine::Color background = map ? map->GetBackground() : engine::Color{0.0f, 0.0f, 0.0f, 1.0f};
    if (!state.onSetBackgroundColor.Empty())
      RaiseWorldEvent(state.onSetBackgroundColor, "OnSetBackgroundColor", background);
    // Raised only when scenes were loaded, and while IsLoading is still true; OnLoadMapFinished
    // below follows every run that reaches the end.
    RaiseWorldEvent(state.onLoadNewMapFinished, "OnLoadNewMapFinished", state.world);
  }

  // Cleared first, so the listeners called below see the load as over.
  state.loading = false;
  const glm::vec2 position = UserPosition();
  // Works out the zone afresh, because the same position can be safe on one map and not on
  // another.
  UpdateSafeStatus(IsSafeZone(position.x, position.y));
  LoadWorldFinish();
  RaiseWorldEvent(state.onLoadMapFinished, "OnLoadMapFinished", state.world);
  // The loader goes last, after the own unit is set up and the listeners have had the finished
  // map.
  RaiseWorldEvent(state.onDisplayLoading, "OnDisplayLoading", false);
  _loadCoroutine = {};
}

engine::Routine WorldManager::LoadMapScene() {
  WorldManagerState& state = Statics();
  std::optional<std::vector<std::string>> scenes = AssetManager::GetAllAssetBundleScenes(AssetBundleID::CURRENT_CLASSIC_WORLD());
  // A classic bundle without scenes does not hide the normal one.
  if (!scenes || scenes->empty()) scenes = AssetManager::GetAllAssetBundleScenes(AssetBundleID::CURRENT_WORLD());
  // Neither bundle gave a scene list, so nothing is loaded and the caller goes on without a map
  // scene.
  if (!scenes) co_return;
  for (const std::string& name : *scenes) {
    // Declared outside the try block because it is awaited after it. A scene that fails to start
    // is logged and skipped, and the others still load.
    engine::AsyncOperation operation;
    try {
      operation = engine::Scenes().LoadSceneAsync(name, engine::LoadSceneMode::Additive);
    } catch (const std::exception& e) {
      Logger::LogException(e, true, "WorldManager.LoadMapScene");
      continue;
    }
    co_await operation;
    // Named as the scene manager names it (the path's file name).
    if (!operation.Failed()) state.mapSceneName = engine::Scenes().SceneName(SceneIdOf(name));
  }
}

engine::Routine WorldManager::UnloadMapScene() {
  WorldManagerState& state = Statics();
  // What this unload started with: a load that began meanwhile may have
  // put its own map scene in, which is not this unload's to forget.
  const std::string name = state.mapSceneName;
  const engine::Ref<MapEditor> unloaded = state.mapScene;
  const int id = SceneIdOf(name);
  // The scene may be unknown or already unloaded; then there is nothing to wait for and only the
  // records below are cleared.
  if (id != engine::NO_SCENE && engine::Scenes().IsLoaded(id)) {
    engine::AsyncOperation operation = engine::Scenes().UnloadSceneAsync(id);
    co_await operation;
  }
  // If another map scene registered during the wait, it differs from unloaded and is not null, so
  // it stays; the name is kept by the same rule. The second test drops a reference whose object is
  // already gone.
  if (state.mapScene == unloaded || !state.mapScene) state.mapScene.Reset();
  if (state.mapSceneName == name) state.mapSceneName.clear();
}

// Hands free heap memory back to the system where glibc is used and does nothing elsewhere. The
// caller waits a frame first, so that the old map's assets are already freed.
void WorldManager::CleanMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

// ---- WorldData ------------------------------------------------------------------------

std::pair<std::uint16_t, std::uint8_t> WorldData::GetRealMapID(std::uint16_t mapId) {
  // 123 gives attribute 1 and 127 gives 5; the neighbours 122 and 128 pass through with 0.
  if (mapId >= 123 && mapId <= 127) return {123, static_cast<std::uint8_t>(mapId - 122)};
  return {mapId, 0};
}

// These are World() values, one below the number players see: 2 here is displayed as 3.
bool WorldData::IsSnowFloor() {
  const std::uint16_t w = WorldManager::World();
  return w == 2 || w == 57 || w == 58 || w == 113;
}

bool WorldData::IsSwimZone() {
  const std::uint16_t w = WorldManager::World();
  return w == 7 || w == 24 || w == 67 || w == 128 || w == 129 || w == 130;
}

bool WorldData::IsFlyZone() {
  const std::uint16_t w = WorldManager::World();
  return w == 10 || w == 132;
}

bool WorldData::IsVedereRuvudSeal(float x, float z) {
  if (WorldManager::World() != 30 || !std::isfinite(x) || !std::isfinite(z)) return false;
  const float tx = std::floor(x);
  const float tz = std::floor(z);
  // Compared after rounding down, so the whole last tile counts: x = 190.9 is tile 190 and inside,
  // 191.0 is outside.
  return tx >= 159.0f && tx <= 190.0f && tz >= 189.0f && tz <= 217.0f;
}

bool WorldData::IsVedereRuvudSeal() {
  glm::vec2 position;
  const auto own = WorldManager::Hooks().ownUnitPosition;
  // The order matters: position is read only after the hook has returned true and filled it.
  return own && own(position) && IsVedereRuvudSeal(position.x, position.y);
}

// Ignores height and returns the distance itself, not its square: (0, 5, 0) to (3, 9, 4) gives 5.
float WorldData::Distance2(glm::vec3 a, glm::vec3 b) {
  const float dx = a.x - b.x;
  const float dz = a.z - b.z;
  return std::sqrt(dx * dx + dz * dz);
}

std::int32_t WorldData::DistanceToInt(glm::vec3 a, glm::vec3 b) {
  return static_cast<std::int32_t>(std::floor(Distance2(a, b)));
}

float WorldData::DistanceFloor(glm::vec3 a, glm::vec3 b) {
  // Moves z into the vector's y, where the ground-plane overload expects it.
  return DistanceFloor(glm::vec2(a.x, a.z), glm::vec2(b.x, b.z));
}

// Measures between tiles by rounding the coordinates down first. x = 0.9 and x = 1.1 are 1 apart
// here, while DistanceToInt rounds the result and gives 0.
float WorldData::DistanceFloor(glm::vec2 a, glm::vec2 b) {
  const float dx = std::floor(a.x) - std::floor(b.x);
  const float dz = std::floor(a.y) - std::floor(b.y);
  return std::sqrt(dx * dx + dz * dz);
}

glm::vec2 WorldData::Vector3toVector2Floor(glm::vec3 v) { return {std::floor(v.x), std::floor(v.z)}; }
