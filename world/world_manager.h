#pragma once
// The hub of the world map: it keeps the map scene that announced itself
// last (MapEditor::OnLoadMap) and answers every terrain query through it,
// with fixed answers while no map scene is registered. It also turns the own
// player's moves into coordinate and safe-zone events.
//
// The statics are per context; the component (one per run, made by
// Instance()) is where the map change runs.

#include <cstdint>

#include <glm/glm.hpp>

#include "core/util/singleton.h"
#include "engine/base/event.h"
#include "engine/objects/ref.h"

class InPacket;
class MapEditor;

namespace engine {
class GameObject;
}  // namespace engine

class WorldManager final : public Singleton<WorldManager> {
 public:
  static constexpr std::uint16_t NO_WORLD = 0xFFFF;

  // Hooks the map-scene registration to MapEditor::OnLoadMap; once per
  // context, later calls do nothing.
  static void Init();
  static void SetMapScene(MapEditor* mapScene);
  // The registered map scene; null before one loaded and once it is gone.
  static MapEditor* MapScene();

  // The real number of the loaded map; NO_WORLD when none is loaded.
  static std::uint16_t World();
  static void SetWorld(std::uint16_t world);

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
};
