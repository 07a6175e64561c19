/*
 * Holds a map's tile grid as one byte of flag bits per tile and answers movement, height and grass
 * queries from that grid, the colliders and the chunk records. Awake announces the map, Start
 * loads the grid, and UpdateAttribute takes later changes: before the file is read they collect in
 * a queue, afterwards they go through ApplyToGrid, which also replays the queue. ApplyToGrid
 * raises the grid version and, when a hole appears or closes, has UpdateHoles repaint one mask
 * pixel for LateUpdate to upload.
 */
#include "world/map_editor.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/report/logger.h"
#include "engine/objects/context.h"
#include "world/map_scene_records.h"
#include "world/world_manager.h"

namespace {

// Kept in a slot of the current context, not in a MapEditor, so listeners can subscribe before a
// map scene exists.
struct MapEditorEvents {
  engine::Event<MapEditor*> onLoadMap;
  engine::Event<std::int32_t, std::int32_t, std::int32_t, std::int32_t> onLoadChunk;
};

// Coordinates this far out are off the map by a wide margin; clamping them
// keeps integer arithmetic in range without changing any answer.
constexpr float FAR = 1.0e6f;

MapEditorEvents& Events() { return engine::Context::Current().Slot<MapEditorEvents>(); }

}  // namespace

MapEditor::MapEditor() = default;
MapEditor::~MapEditor() = default;

// Only scene data is registered. The grid, the queue and the version are run-time state that
// LoadAttributes and UpdateAttribute build up.
void MapEditor::Describe(engine::TypeBuilder<MapEditor>& type) {
  type.Field("_updatePositionEvent", &MapEditor::_updatePositionEvent)
      .Field("_updateSafeZoneEvent", &MapEditor::_updateSafeZoneEvent)
      .Field("_backgroundColor", &MapEditor::_backgroundColor)
      .Field("_colliders", &MapEditor::_colliders)
      .Field("_attributesAsset", &MapEditor::_attributesAsset)
      .Field("_maskHolesTexture", &MapEditor::_maskHolesTexture)
      .Field("_mapChunks", &MapEditor::_mapChunks)
      .Field("_propData", &MapEditor::_propData);
}

engine::Event<MapEditor*>& MapEditor::OnLoadMap() { return Events().onLoadMap; }

engine::Event<std::int32_t, std::int32_t, std::int32_t, std::int32_t>& MapEditor::OnLoadChunk() {
  return Events().onLoadChunk;
}

void MapEditor::SetUpdateEvents(Vector2EventChannelSO* position, BoolEventChannelSO* safeZone) {
  _updatePositionEvent = position;
  _updateSafeZoneEvent = safeZone;
}

// ---- life ----------------------------------------------------------------------

void MapEditor::Awake() {
  // Programs that load a map without the boot (tools, tests) still get their
  // queries answered by it.
  WorldManager::Init();
  // Handlers run before Start, so unless LoadAttributes was called earlier, GetAttribute still
  // answers NotWalk for them.
  OnLoadMap().Raise(this);
}

void MapEditor::Start() { LoadAttributes(); }

void MapEditor::LateUpdate() {
  // However many tiles changed this frame, the mask goes up once.
  if (_holesDirty && _maskHolesTexture) _maskHolesTexture->Apply();
  _holesDirty = false;
}

void MapEditor::OnDestroy() { Clean(); }

void MapEditor::Clean() {
  // Props are not pooled and chunks have no material instances of their
  // own here, so there is nothing to release.
}

void MapEditor::PlayBackground(int id, bool loop) {}

// ---- attribute file ------------------------------------------------------------

void MapEditor::LoadAttributes() {
  if (_attributesLoaded) return;
  if (!_attributes) {
    _attributes = std::make_unique<std::array<std::uint8_t, TILE_COUNT>>();
    _attributes->fill(0);
    // Creating the grid already changes answers: tiles that read NotWalk now read 0, so cached
    // results must be worked out again even if no file follows.
    ++_gridVersion;
  }
  if (!_attributesAsset || _attributesAsset->empty()) return;
  const std::string_view bytes = *_attributesAsset;
  // Row z holds tiles x = 0..255; read up to the first missing byte.
  const std::size_t available = bytes.size() > ATTRIBUTE_HEADER_BYTES ? bytes.size() - ATTRIBUTE_HEADER_BYTES : 0;
  const std::size_t readable = std::min<std::size_t>(available, TILE_COUNT);
  for (std::size_t offset = 0; offset < readable; ++offset) {
    // The file runs along x first, the grid along z first, so the bytes cannot be copied as a
    // block. Offset 515 is x = 515 % 256 = 3, z = 515 / 256 = 2, and Cell stores it at 3 * 256 + 2
    // = 770.
    const int x = static_cast<int>(offset % MAP_SIZE);
    const int z = static_cast<int>(offset / MAP_SIZE);
    Cell(x, z) = static_cast<std::uint8_t>(bytes[ATTRIBUTE_HEADER_BYTES + offset]);
  }
  ++_gridVersion;
  // After a short file the bytes that were read stay in the grid, but _attributesLoaded stays
  // false, so later changes keep queuing.
  if (readable < TILE_COUNT) {
    Logger::LogException("map attribute file of " + std::to_string(bytes.size()) + " bytes is short of the " +
                             std::to_string(ATTRIBUTE_FILE_BYTES) + " a map needs",
                         true, Name());
    return;
  }
  _attributesLoaded = true;

  // Replay what waited, tile by tile in the order each tile was first queued.
  std::vector<std::uint32_t> order = std::move(_modifiedOrder);
  std::vector<PendingChange> changes = std::move(_modifiedAttributes);
  _modifiedOrder.clear();
  _modifiedAttributes.clear();
  // The index points into the two lists just emptied, so it has to go with them; this also frees
  // its 65536 four-byte entries.
  _modifiedIndex.reset();
  for (std::size_t k = 0; k < order.size(); ++k) {
    // Undoes the x * 256 + z numbering used when queuing: 770 gives x = 3, z = 2.
    const int tx = static_cast<int>(order[k] / MAP_SIZE);
    const int tz = static_cast<int>(order[k] % MAP_SIZE);
    ApplyToGrid(tx, tz, static_cast<float>(tx), static_cast<float>(tz), changes[k].set, changes[k].clear);
  }
}

// ---- queries -------------------------------------------------------------------

bool MapEditor::IsWalkZone(float x, float z, int type) const {
  if (type == 0) return IsWalkZone(x, z);
  // The four corners are sampled as well as the centre. At (10.5, 10.5) type 1 samples 10.0 and
  // 11.0 on each axis, so tiles 10 and 11 count but 9 does not; type 2 samples 10.25 and 10.75 and
  // stays within tile 10.
  const float d = type == 1 ? 0.5f : 0.25f;
  return IsWalkZone(x, z) && IsWalkZone(x + d, z + d) && IsWalkZone(x + d, z - d) && IsWalkZone(x - d, z + d) &&
         IsWalkZone(x - d, z - d);
}

// Steps through tiles with integer error, Bresenham style: the longer axis moves on each pass, the
// shorter one when e exceeds n / 2. From (0,0) to (5,2), n = 5 and m = 2, and the tiles tested are
// (0,0), (1,0), (2,1), (3,1), (4,2), (5,2).
bool MapEditor::IsWall(glm::vec3 coord1, glm::vec3 coord2, bool target) const {
  if (!std::isfinite(coord1.x) || !std::isfinite(coord1.z) || !std::isfinite(coord2.x) || !std::isfinite(coord2.z))
    return true;
  const auto floorClamped = [](float v) { return static_cast<int>(std::floor(std::clamp(v, -FAR, FAR))); };
  const int x1 = floorClamped(coord1.x);
  const int z1 = floorClamped(coord1.z);
  const int x2 = floorClamped(coord2.x);
  const int z2 = floorClamped(coord2.z);
  const int dx = x2 - x1;
  const int dz = z2 - z1;
  const int xStep = dx < 0 ? -1 : 1;
  const int zStep = dz < 0 ? -1 : 1;
  const bool xMajor = std::abs(dx) > std::abs(dz);
  const int n = xMajor ? std::abs(dx) : std::abs(dz);
  const int m = xMajor ? std::abs(dz) : std::abs(dx);
  int x = x1;
  int z = z1;
  int e = 0;
  // Makes up to n + 1 passes so that both end tiles are visited; with equal ends, n = 0 and the
  // single tile is tested once.
  for (int i = 0;;) {
    // Walked as a pair, so a line past the end of a row leaves the map
    // instead of going on in the next row.
    if (x < 0 || x >= MAP_SIZE || z < 0 || z >= MAP_SIZE) return true;
    // The bounds test above comes first, so even an exempt end tile must lie on the map.
    const bool isTarget = target && x == x2 && z == z2;
    if (!isTarget && _attributes && (CellAt(x, z) & TileType::NotWalk) != 0) return true;
    if (!_attributes && !isTarget) return true;  // no grid: every tile reads NotWalk
    e += m;
    if (e > n / 2) {
      e -= n;
      if (xMajor) {
        z += zStep;
      } else {
        x += xStep;
      }
    }
    if (xMajor) {
      x += xStep;
    } else {
      z += zStep;
    }
    ++i;
    if (i > n) return false;
  }
}

glm::vec3 MapEditor::GetHeight(glm::vec3 position) const {
  if (!std::isfinite(position.x) || !std::isfinite(position.z)) return position;
  // The ray covers y = 100 down to y = -900; ground above its start is not met.
  const engine::Ray ray{glm::vec3(position.x, HEIGHT_RAY_TOP, position.z), glm::vec3(0.0f, -1.0f, 0.0f)};
  engine::RaycastHit hit;
  for (const auto& ref : _colliders) {
    const engine::MeshCollider* collider = ref.Get();
    // The first collider hit decides, even if a later one or the chunk lies higher, so the order
    // given to SetColliders matters.
    if (collider && collider->Raycast(ray, HEIGHT_RAY_LENGTH, hit)) return {position.x, hit.point.y, position.z};
  }
  if (!_mapChunks.empty()) {
    if (const Chunk* chunk = GetChunk(position.x, position.z)) {
      const engine::Collider* collider = chunk->collider.Get();
      if (collider && collider->Raycast(ray, HEIGHT_RAY_LENGTH, hit)) position.y = hit.point.y;
    }
  }
  return position;
}

// Chunks are stored x first: (35.5, 70.2) gives 35 / 16 = 2 and 70 / 16 = 4, so index 2 * 16 + 4 =
// 36. SetChunks must supply the list in that order, and the returned pointer lasts only until the
// list is replaced or resized.
Chunk* MapEditor::GetChunk(float x, float z) {
  if (_mapChunks.empty() || !std::isfinite(x) || !std::isfinite(z)) return nullptr;
  const int fx = static_cast<int>(std::floor(std::clamp(x, -FAR, FAR)));
  const int fz = static_cast<int>(std::floor(std::clamp(z, -FAR, FAR)));
  // Divisions truncate toward zero, so tiles -15..-1 fall in chunk row or column 0.
  const long long index = static_cast<long long>(fx / TERRAIN_CHUNK_TILES) * CHUNKS_PER_SIDE + fz / TERRAIN_CHUNK_TILES;
  if (index < 0 || index >= static_cast<long long>(_mapChunks.size())) return nullptr;
  return &_mapChunks[static_cast<std::size_t>(index)];
}

bool MapEditor::IsGrass(float x, float z) const {
  const Chunk* chunk = GetChunk(x, z);
  if (!chunk) return false;
  const int tx = static_cast<int>(std::floor(x));
  const int tz = static_cast<int>(std::floor(z));
  // IsValid is not consulted; DestroyObjectsInCoordinate leaves grass records alone.
  return std::any_of(chunk->Grass.begin(), chunk->Grass.end(),
                     [&](const MapGrassTransform& grass) { return grass.X == tx && grass.Z == tz; });
}

// ---- changes -------------------------------------------------------------------

void MapEditor::UpdateAttribute(float x, float z, std::uint8_t attribute, bool apply) {
  const int tx = TileOf(x);
  const int tz = TileOf(z);
  if (tx < 0 || tz < 0) return;
  // One of the two masks is always zero, so a single call never sets and clears the same bit.
  const std::uint8_t set = apply ? attribute : 0;
  const std::uint8_t clear = apply ? 0 : attribute;
  if (!_attributesLoaded) {
    if (!_modifiedIndex) {
      _modifiedIndex = std::make_unique<std::array<std::uint32_t, TILE_COUNT>>();
      _modifiedIndex->fill(NO_PENDING);
    }
    const std::size_t tile = static_cast<std::size_t>(tx * MAP_SIZE + tz);
    std::uint32_t& slot = (*_modifiedIndex)[tile];
    // A tile gets one entry however often it changes; its slot is the shared position in both
    // lists, which must grow together.
    if (slot == NO_PENDING) {
      slot = static_cast<std::uint32_t>(_modifiedOrder.size());
      _modifiedOrder.push_back(static_cast<std::uint32_t>(tile));
      _modifiedAttributes.push_back({});
    }
    PendingChange& pending = _modifiedAttributes[slot];
    // Each new bit is removed from the opposite mask, so set and clear never overlap. Setting
    // 0x01, clearing 0x01, then setting 0x08 ends as set = 0x08, clear = 0x01.
    pending.set = static_cast<std::uint8_t>((pending.set & ~clear) | set);
    pending.clear = static_cast<std::uint8_t>((pending.clear & ~set) | clear);
    return;
  }
  ApplyToGrid(tx, tz, x, z, set, clear);
}

void MapEditor::ApplyToGrid(int tx, int tz, float x, float z, std::uint8_t set, std::uint8_t clear) {
  if (!_attributes) return;
  std::uint8_t& cell = Cell(tx, tz);
  // Must be read before the write below, because cell refers to the grid byte itself.
  const bool wasHole = (cell & TileType::Hole) != 0;
  const std::uint8_t before = cell;
  cell = static_cast<std::uint8_t>((cell & ~clear) | set);
  // Rewriting the same value leaves the version alone and spares users of GridVersion needless
  // work.
  if (cell != before) ++_gridVersion;
  // Comes after the write, since UpdateHoles reads the tile back from the grid.
  if (wasHole != ((cell & TileType::Hole) != 0)) UpdateHoles(x, z);
}

void MapEditor::UpdateHoles(float x, float z) {
  if (_mapChunks.empty() || !_maskHolesTexture) return;
  const int tx = TileOf(x);
  const int tz = TileOf(z);
  if (tx < 0 || tz < 0) return;
  // Hole tiles are painted 0, ground 1. From x or z = 253 on the pixel stays 0 even when the Hole
  // bit is cleared.
  const float v = IsApplyHole(x, z) ? 0.0f : 1.0f;
  _maskHolesTexture->SetPixel(tx, tz, engine::Color{v, v, v, 1.0f});
  _holesDirty = true;
}

void MapEditor::DestroyObjectsInCoordinate(glm::vec3 position) {
  Chunk* chunk = GetChunk(position.x, position.z);
  if (!chunk) return;
  const int tx = static_cast<int>(std::floor(position.x));
  const int tz = static_cast<int>(std::floor(position.z));
  // Generic because the two lists hold different record types that share the MapPropTransform
  // fields.
  const auto destroy = [&](auto& records) {
    for (MapPropTransform& record : records) {
      if (record.X != tx || record.Z != tz) continue;
      // Props are not pooled: the live instance goes with the record.
      if (record.PoolData) {
        if (engine::GameObject* instance = record.PoolData->Instance.Get()) engine::Destroy(instance);
        record.PoolData.reset();
      }
      // The record is flagged, not erased, so the list keeps its size and positions while it is
      // being walked.
      record.IsValid = false;
    }
  };
  destroy(chunk->Objects);
  destroy(chunk->Effects);
}
