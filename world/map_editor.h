#pragma once
// The map scene's grid component: the 256 x 256 tile attribute grid of one
// map, its terrain queries (walk, safe, hole, wall, height, grass) and the
// scene's map data (chunks, prop records, colliders, hole mask).
//
// Tiles: one tile is one world unit on the ground plane; the tile under a
// position is (floor x, floor z). Positions that are not finite, or that lie
// off the map, read as NotWalk and take no changes.
//
// Life: Awake raises OnLoadMap(this), so WorldManager forwards its queries
// here; Start reads the attribute file. Until then there is no grid (every
// tile reads NotWalk) and attribute changes wait, one pending state per
// tile, to be applied once the file is read. Hole mask changes are written
// at once and uploaded at most once a frame, in LateUpdate.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "core/events/event_channels.h"
#include "engine/assets/texture.h"
#include "engine/base/event.h"
#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/objects/game_object.h"
#include "engine/objects/ref.h"
#include "engine/physics/collider.h"
#include "engine/presentation/color.h"

// The bits of a tile attribute byte.
struct TileType {
  static constexpr std::uint8_t Walk = 0x00;
  static constexpr std::uint8_t Safe = 0x01;
  static constexpr std::uint8_t Stand = 0x02;
  static constexpr std::uint8_t NotWalk = 0x04;  // the only bit a wall test counts
  static constexpr std::uint8_t Hole = 0x08;
  static constexpr std::uint8_t NotWalk2 = 0x10;
  static constexpr std::uint8_t BCBridgeStart = 0x24;
  static constexpr std::uint8_t BCBridgeMiddle = 0x20;
  static constexpr std::uint8_t BCBridgeFinish = 0x28;
};

enum class MapPropType : std::int32_t { Object = 0, Effect = 1, Grass = 2, Max = 3 };

// One live prop instance; the renderer is set for grass only.
struct MapPropPool {
  engine::Ref<engine::GameObject> Instance;
  engine::Ref<engine::Component> Renderer;
};

struct MapPropTransform {
  MapPropType Type = MapPropType::Object;
  std::int32_t Id = 0;
  std::int32_t X = 0;  // the tile
  std::int32_t Z = 0;
  glm::vec3 Position{0.0f};
  bool IsValid = true;  // false once the prop was destroyed for good
  std::shared_ptr<MapPropPool> PoolData;
};

struct MapObjectTransform : MapPropTransform {
  std::uint8_t Special = 0;
  glm::quat Rotation{1.0f, 0.0f, 0.0f, 0.0f};
  float Scale = 1.0f;
  std::uint8_t LightData1 = 0;
  std::uint8_t LightData2 = 0;
  std::uint8_t LightData3 = 0;
  glm::vec3 Light{0.0f};
};

struct MapEffectTransform : MapPropTransform {
  float Alpha = 1.0f;
};

enum class GrassTileType : std::int32_t { Left = 0, Center = 1, Right = 2 };

struct MapGrassTransform : MapPropTransform {
  GrassTileType tileTypeIndex = GrassTileType::Center;
};

// One 16 x 16 tile chunk of the terrain.
struct Chunk {
  bool IsVisible = false;
  engine::Ref<engine::Collider> collider;
  engine::Ref<engine::GameObject> ParentGameObject;
  engine::Ref<engine::Component> ChunkMesh;
  std::vector<MapObjectTransform> Objects;
  std::vector<MapEffectTransform> Effects;
  std::vector<MapGrassTransform> Grass;
  engine::Ref<engine::GameObject> combinedGrassGameObject;
};

// A prop template: what a prop of this type and id is made from.
struct MapPropData {
  MapPropType Type = MapPropType::Object;
  std::int32_t Id = 0;
  engine::Ref<engine::GameObject> Template;
};

class MapEditor : public engine::Component {
 public:
  static constexpr int MAP_SIZE = 256;
  static constexpr int TERRAIN_CHUNK_TILES = 16;
  static constexpr int MAP_HEIGHT = 10;
  static constexpr int CHUNKS_PER_SIDE = MAP_SIZE / TERRAIN_CHUNK_TILES;
  static constexpr int TILE_COUNT = MAP_SIZE * MAP_SIZE;
  // The attribute file: a header, then rows z = 0..255 of tiles x = 0..255.
  static constexpr std::size_t ATTRIBUTE_HEADER_BYTES = 3;
  static constexpr std::size_t ATTRIBUTE_FILE_BYTES = ATTRIBUTE_HEADER_BYTES + TILE_COUNT;
  // Tiles from here on (x or z) have no terrain drawn.
  static constexpr float HOLE_EDGE = 253.0f;
  // The height ray: from this height straight down, this long.
  static constexpr float HEIGHT_RAY_TOP = 100.0f;
  static constexpr float HEIGHT_RAY_LENGTH = 1000.0f;

  MapEditor();
  ~MapEditor() override;

  static void Describe(engine::TypeBuilder<MapEditor>& type);

  // Raised in Awake with the new map scene.
  static engine::Event<MapEditor*>& OnLoadMap();
  // A chunk became visible: its bounds in whole map units.
  static engine::Event<std::int32_t, std::int32_t, std::int32_t, std::int32_t>& OnLoadChunk();

  // ---- the scene's data ----
  // Set before the component starts (the attribute file is read in Start).
  void SetAttributesAsset(std::shared_ptr<const std::string> bytes) { _attributesAsset = std::move(bytes); }
  void SetMaskHolesTexture(std::shared_ptr<engine::Texture2D> texture) { _maskHolesTexture = std::move(texture); }
  const std::shared_ptr<engine::Texture2D>& MaskHolesTexture() const noexcept { return _maskHolesTexture; }
  void SetChunks(std::vector<Chunk> chunks) { _mapChunks = std::move(chunks); }
  std::vector<Chunk>& Chunks() noexcept { return _mapChunks; }
  void SetPropData(std::vector<MapPropData> props) { _propData = std::move(props); }
  const std::vector<MapPropData>& PropData() const noexcept { return _propData; }
  void SetColliders(std::vector<engine::Ref<engine::MeshCollider>> colliders) { _colliders = std::move(colliders); }
  void SetBackgroundColor(engine::Color color) noexcept { _backgroundColor = color; }
  void SetUpdateEvents(Vector2EventChannelSO* position, BoolEventChannelSO* safeZone);

  // ---- queries ----
  // NotWalk without a grid and for tiles off the map.
  std::uint8_t GetAttribute(float x, float z) const {
    if (!_attributes) return TileType::NotWalk;
    const int tx = TileOf(x);
    const int tz = TileOf(z);
    if (tx < 0 || tz < 0) return TileType::NotWalk;
    return CellAt(tx, tz);
  }
  bool IsSafeZone(float x, float z) const { return (GetAttribute(x, z) & TileType::Safe) != 0; }
  bool IsHoleZone(float x, float z) const { return (GetAttribute(x, z) & TileType::Hole) != 0; }
  bool IsApplyHole(float x, float z) const { return IsHoleZone(x, z) || x >= HOLE_EDGE || z >= HOLE_EDGE; }
  bool IsWalkZone(float x, float z) const {
    return (GetAttribute(x, z) & (TileType::NotWalk | TileType::Hole | TileType::NotWalk2)) == 0;
  }
  // Type 0 the point; 1 a half-tile footprint; any other a quarter-tile one.
  bool IsWalkZone(float x, float z, int type) const;
  // A NotWalk tile on the tile line from coord1 to coord2 (y ignored), or a
  // line that leaves the map; with target set the end tile is not tested.
  bool IsWall(glm::vec3 coord1, glm::vec3 coord2, bool target) const;
  // The position with y on the terrain under it: the scene's colliders in
  // order, then the chunk's collider; y unchanged without a hit.
  glm::vec3 GetHeight(glm::vec3 position) const;
  glm::vec3 GetHeight(float x, float z) const { return GetHeight(glm::vec3(x, 0.0f, z)); }
  // The chunk under (x, z), or null.
  Chunk* GetChunk(float x, float z);
  const Chunk* GetChunk(float x, float z) const { return const_cast<MapEditor*>(this)->GetChunk(x, z); }
  bool IsGrass(float x, float z) const;
  engine::Color GetBackground() const noexcept { return _backgroundColor; }

  // ---- changes ----
  // Sets (apply) or clears the given bits of the tile under (x, z).
  void UpdateAttribute(float x, float z, std::uint8_t attribute, bool apply);
  // The tile's hole mask pixel, from its current state.
  void UpdateHoles(float x, float z);
  // The object and effect props on the tile under `position` are gone for
  // good while this map lives; grass stays.
  void DestroyObjectsInCoordinate(glm::vec3 position);
  // Map music; the map has no sound manager here, so nothing plays.
  void PlayBackground(int id, bool loop);
  // Before the map is unloaded, and when the component is destroyed.
  void Clean();

  // ---- state ----
  bool AttributesLoaded() const noexcept { return _attributesLoaded; }
  // Goes up with every change of the tile grid, so what is worked out from
  // it (which tiles a walk can reach) knows when to work it out again.
  std::uint64_t GridVersion() const noexcept { return _gridVersion; }
  bool HasGrid() const noexcept { return _attributes != nullptr; }
  // Tiles with changes waiting for the attribute file.
  std::size_t PendingTileCount() const noexcept { return _modifiedOrder.size(); }
  // Reads the attribute file (Start calls it).
  void LoadAttributes();

 protected:
  void Awake() override;
  void Start() override;
  void LateUpdate() override;
  void OnDestroy() override;

 private:
  // A tile's changes waiting for the attribute file: the net effect of
  // every set and clear in the order they came, so the last word on each bit wins.
  struct PendingChange {
    std::uint8_t set = 0;
    std::uint8_t clear = 0;
  };
  static constexpr std::uint32_t NO_PENDING = 0xFFFFFFFFu;

  // The tile of a coordinate, or -1 when it is not finite or lies off the map.
  static int TileOf(float v) {
    // Also false for NaN.
    if (!(v >= 0.0f && v < static_cast<float>(MAP_SIZE))) return -1;
    return static_cast<int>(v);
  }
  std::uint8_t& Cell(int tx, int tz) { return (*_attributes)[static_cast<std::size_t>(tx * MAP_SIZE + tz)]; }
  std::uint8_t CellAt(int tx, int tz) const { return (*_attributes)[static_cast<std::size_t>(tx * MAP_SIZE + tz)]; }
  void ApplyToGrid(int tx, int tz, float x, float z, std::uint8_t set, std::uint8_t clear);

  // Scene data.
  engine::Ref<Vector2EventChannelSO> _updatePositionEvent;
  engine::Ref<BoolEventChannelSO> _updateSafeZoneEvent;
  std::shared_ptr<engine::Texture2D> _maskHolesTexture;
  std::shared_ptr<const std::string> _attributesAsset;
  engine::Color _backgroundColor{0.0f, 0.0f, 0.0f, 1.0f};
  std::vector<Chunk> _mapChunks;
  std::vector<MapPropData> _propData;
  std::vector<engine::Ref<engine::MeshCollider>> _colliders;

  // Run-time state. The grid is indexed [x][z].
  std::unique_ptr<std::array<std::uint8_t, TILE_COUNT>> _attributes;
  bool _attributesLoaded = false;
  std::uint64_t _gridVersion = 0;
  std::vector<std::uint32_t> _modifiedOrder;      // tiles in the order first queued
  std::vector<PendingChange> _modifiedAttributes;  // by position in _modifiedOrder
  std::unique_ptr<std::array<std::uint32_t, TILE_COUNT>> _modifiedIndex;
  bool _holesDirty = false;
};
