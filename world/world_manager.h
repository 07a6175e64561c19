#pragma once
// The hub of the world map: it keeps the map scene that announced itself
// last (MapEditor::OnLoadMap) and answers every terrain query through it,
// with fixed answers while no map scene is registered. It also turns the own
// player's moves into coordinate and safe-zone events.
//
// The statics are per context; the component (one per run, made by
// Instance()) is where the map change runs.

#include <cstdint>
#include <string>
#include <utility>

#include <glm/glm.hpp>

#include "core/util/singleton.h"
#include "engine/base/event.h"
#include "engine/objects/ref.h"
#include "engine/presentation/color.h"
#include "engine/time/routine.h"

class InPacket;
class MapEditor;

namespace engine {
class GameObject;
}  // namespace engine

class WorldManager final : public Singleton<WorldManager> {
 public:
  static constexpr std::uint16_t NO_WORLD = 0xFFFF;

  // What the map change needs of the own character and the units in view,
  // which live in a folder above this one; installed by that folder's
  // registration. Unset entries read as no character (map NO_WORLD,
  // position zero, not loading) and do nothing.
  struct PlayerHooks {
    // UserManager.World and its setter.
    std::uint16_t (*world)() = nullptr;
    void (*setWorld)(std::uint16_t) = nullptr;
    // UserManager.X and .Y: the stored ground position.
    glm::vec2 (*position)() = nullptr;
    bool (*isLoadingWorld)() = nullptr;
    void (*clearLoadingWorld)() = nullptr;
    // ViewportManager.CreateMe and .UpdateUnitOnWorldChange.
    void (*createMe)() = nullptr;
    void (*updateUnitOnWorldChange)() = nullptr;
    // The own unit's ground position (x, z); false without an own unit.
    bool (*ownUnitPosition)(glm::vec2& position) = nullptr;
  };
  static void SetPlayerHooks(const PlayerHooks& hooks);
  static const PlayerHooks& Hooks();

  // Hooks the map-scene registration to MapEditor::OnLoadMap; once per
  // context, later calls do nothing.
  static void Init();
  static void SetMapScene(MapEditor* mapScene);
  // The registered map scene; null before one loaded and once it is gone.
  static MapEditor* MapScene();

  // The real number of the loaded map; NO_WORLD when none is loaded.
  static std::uint16_t World();
  static void SetWorld(std::uint16_t world);

  // The elemental variant of map 123 (1..5); 0 on every other map.
  static std::uint8_t ElementalAttribute();
  static void SetElementalAttribute(std::uint8_t value);
  // Set while the world scene fetches the map's bundle; the load waits.
  static bool IsDownloading();
  static void SetIsDownloading(bool value);
  // A map change runs (from its clearing step to its finish).
  static bool IsLoading();
  // World + 1: the number in bundle names and shown to players.
  static std::int32_t GetDisplayWorld();
  // The name of the last map scene loaded; empty when none is.
  static const std::string& MapSceneName();

  // ---- map change ----
  // A map change to the own character's map: a map number that differs from
  // World shows the loader; the load routine starts at once (its first step
  // runs inside this call). Needs the component (Instance()) to exist.
  static void StartLoading();
  // Shows the loader while the server moves the character.
  static void StartServerMove();
  // Clears the free copies of the current world's pools, then raises
  // OnClearMap(isMapChange); without a map change the map scene is unloaded.
  static void ClearWorld(bool isMapChange);
  // The own unit is bound (gameplay scene only); the first time after the
  // character's world began loading, packet 6 goes to the game server.
  static void LoadWorldFinish();

  // ---- events; a listener's exception is reported and the others still run ----
  static engine::Event<bool>& OnDisplayLoading();
  static engine::Event<>& OnBeginDownload();
  static engine::Event<std::uint16_t>& OnUnloadMap();
  static engine::Event<std::uint16_t>& OnLoadMapFinished();
  static engine::Event<std::uint16_t>& OnLoadNewMapFinished();
  static engine::Event<engine::Color>& OnSetBackgroundColor();
  static engine::Event<bool>& OnClearMap();
  static engine::Event<>& OnBeginLoadWorld();
  static engine::Event<>& OnSceneSafeLoad();

  // ---- terrain queries; the answers without a map scene are noted ----
  // Unchanged.
  static glm::vec3 GetHeight(glm::vec3 position);
  // (x, 0, z).
  static glm::vec3 GetHeight(float x, float z);
  // TileType::NotWalk.
  static std::uint8_t GetAttribute(float x, float z);
  // Nothing.
  static void UpdateAttribute(float x, float z, std::uint8_t attribute, bool apply);
  // Every tile of the rectangle x1..x2, z1..z2 (ends included, x outer),
  // clamped to the map first; nothing when x1 > x2 or z1 > z2.
  static void UpdateAttributeArea(std::int32_t x1, std::int32_t z1, std::int32_t x2, std::int32_t z2,
                                  std::uint8_t attribute, bool apply);
  // False.
  static bool IsGrassFloor(float x, float z);
  static bool IsSafeZone(float x, float z);
  static bool IsHoleZone(float x, float z);
  static bool IsWalkZone(float x, float z, int type);
  // True.
  static bool IsWall(glm::vec3 coord1, glm::vec3 coord2, bool target);
  // True, also when either object is missing; the end tile is not tested.
  static bool IsWall(const engine::GameObject* obj01, const engine::GameObject* obj02);
  // Nothing.
  static void DestroyObjectsInCoordinate(float x, float z);
  static void PlayBackground(int id, bool loop);

  // Game-server packet 56: byte attribute, bool apply, i32 x1, z1, x2, z2.
  static void HandleZoneAttribute(InPacket& packet);

  // ---- the own player's position ----
  // Announces a change of safe-zone state, then OnUpdateCoordinate.
  static void ChangeCoordinate(glm::vec2 position);
  static void UpdateSafeStatus(bool safe);
  static bool IsSafe();
  static engine::Event<glm::vec2>& OnUpdateCoordinate();
  // (safe, map).
  static engine::Event<bool, std::uint16_t>& OnUpdateSafeZone();

  // Game-server packet 79: byte kind, bool loop; kind 0 then a byte music id.
  static void HandleMapBackgroundMusic(InPacket& packet);

  // Its handlers are subscribed while it lives; the map change runs on it.
 protected:
  void Awake() override;
  void DestroySingleton() override;

 private:
  void HandleClearWorld(bool isMapChange);
  void HandleBeginLoadWorld();
  engine::Routine LoadMapCoroutine();
  engine::Routine LoadMapScene();
  engine::Routine UnloadMapScene();
  static void CleanMemory();

  engine::RoutineHandle _loadCoroutine;
  engine::SubscriptionSet _subscriptions;
};

// The map tables and ground-plane distances.
struct WorldData {
  // (123, mapId - 122) for the five elemental variants 123..127, else (mapId, 0).
  static std::pair<std::uint16_t, std::uint8_t> GetRealMapID(std::uint16_t mapId);
  static bool IsSnowFloor();
  static bool IsSwimZone();
  static bool IsFlyZone();
  // Map 30, tiles x 159..190 and z 189..217.
  static bool IsVedereRuvudSeal(float x, float z);
  // The same at the own unit's position; false without an own unit.
  static bool IsVedereRuvudSeal();
  static float Distance2(glm::vec3 a, glm::vec3 b);
  static std::int32_t DistanceToInt(glm::vec3 a, glm::vec3 b);
  static float DistanceFloor(glm::vec3 a, glm::vec3 b);
  static float DistanceFloor(glm::vec2 a, glm::vec2 b);
  static glm::vec2 Vector3toVector2(glm::vec3 v) { return {v.x, v.z}; }
  static glm::vec2 Vector3toVector2Floor(glm::vec3 v);
};
