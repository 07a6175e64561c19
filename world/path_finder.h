#pragma once
// The tile path finder: A* over the 256 x 256 grid of the loaded map with
// eight neighbours, walkability from WorldManager::IsWalkZone at each tile's
// centre. The server receives the points, so the order of the search is
// fixed to the last tie:
//   - the open list is an array heap (children of position i at 2i and
//     2i + 1): a new item moves up past costs it is at most; the item moved
//     from the bottom to the top sinks below children whose cost is at most
//     its own (the right one when the two are equal); a lowered cost moves
//     an item up only past strictly greater ones;
//   - neighbours are visited z outer from pz - 1, x inner from px - 1;
//     steps cost 10, diagonals 18 (no corner test), the heuristic is
//     10 x the Manhattan distance;
//   - the search ends as soon as the target tile is on the open list; the
//     target enters it even when it is not walkable.
// The path runs from the first tile after the start to the target (the
// target only when it is walkable), as tile centres; none for the same
// tile, for no path and for tiles off the map; an empty path for an
// unwalkable target next to the start.
//
// WorldManager's map scene is looked up once per search and asked exactly
// what WorldManager::IsWalkZone would ask it, once per tile.
//
// The work arrays are made once per finder and not cleared between
// searches: a search stamp in each tile's tag tells this search's tiles from
// older ones (the tags are cleared once each time the stamp wraps). Nothing is allocated
// during a search but the result. One search at a time (main thread).

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <glm/glm.hpp>

class MapEditor;

class PathFinder {
 public:
  using Path = std::vector<glm::vec2>;

  static constexpr int MAP_SIZE = 256;
  static constexpr int GCOST_LOW = 10;   // an orthogonal step
  static constexpr int GCOST_HIGH = 18;  // a diagonal step

  PathFinder();
  ~PathFinder();
  PathFinder(const PathFinder&) = delete;
  PathFinder& operator=(const PathFinder&) = delete;

  // The current context's finder; start and end are world positions (x, z used).
  static std::optional<Path> Get(glm::vec3 start, glm::vec3 end, bool me);
  // From the tile under (sX, sY) to the tile under (tX, tY); the second of
  // each pair is the world z. `me` does not change the search.
  static std::optional<Path> FindPath(float sX, float sY, float tX, float tY, bool me);
  // The tile's centre passes WorldManager's point walk test.
  static bool IsWay(int x, int y, bool me);

  std::optional<Path> Find(float sX, float sY, float tX, float tY);

  // Tiles taken from the open list by the last search (for measurements).
  int LastClosedCount() const noexcept { return _closedCount; }

 private:
  static constexpr int TILE_COUNT = MAP_SIZE * MAP_SIZE;
  static constexpr int REACH_CHECK_AFTER = 1024;
  // A tile's tag: the search stamp above TAG_BITS, then its state bits; a
  // tag with another stamp reads as a tile this search has not touched.
  // Small tags keep the tiles a step reads close together in the caches.
  using Tag = std::uint16_t;
  static constexpr int TAG_BITS = 4;
  static constexpr Tag LIST_MASK = 0x3;
  static constexpr Tag OPEN_PATH = 1;
  static constexpr Tag CLOSED_PATH = 2;
  static constexpr Tag WALK_KNOWN = 0x4;
  static constexpr Tag WALKABLE = 0x8;
  static constexpr std::uint32_t MAX_STAMP = (1u << (16 - TAG_BITS)) - 1;

  static constexpr int Tile(int x, int z) { return z * MAP_SIZE + x; }
  // The tile's tag for this search, its walkability filled in.
  Tag WalkTag(int tile);
  void SiftUp(int m, bool moveOnEqual);
  void SiftDown();
  // Whether the search can ever open the target: the tiles it can close are
  // the start and the walkable tiles joined to its walkable neighbours, so
  // the answer is none exactly when no such tile touches the target. Asked
  // only by a search that has already closed many tiles.
  bool CanReach(int start, int target);
  void LabelRegions();

  // By tile.
  std::unique_ptr<Tag[]> _tag;
  std::unique_ptr<std::int32_t[]> _g;
  std::unique_ptr<std::int32_t[]> _heapPos;
  std::unique_ptr<std::uint16_t[]> _parent;
  // The open list by heap position 1..n.
  struct HeapItem {
    std::int32_t f;
    std::int32_t tile;
  };
  std::unique_ptr<HeapItem[]> _heap;
  // The map scene WorldManager forwards walk tests to, for this search.
  const MapEditor* _map = nullptr;
  int _count = 0;
  std::uint32_t _stamp = 0;
  int _closedCount = 0;
  // Walkable regions (8-connected) of the grid labelled from 1, 0 for tiles
  // not walkable; kept while the same map's grid is unchanged.
  std::unique_ptr<std::uint32_t[]> _region;
  std::unique_ptr<std::int32_t[]> _regionQueue;
  int _regionMap = 0;  // instance id of the map labelled, 0 for none
  std::uint64_t _regionVersion = 0;
};
