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
// what WorldManager::IsWalkZone would ask it, once per tile while the map's
// grid is unchanged (the answers are kept until its version moves).
//
// The work arrays are made once per finder and not cleared in full between
// searches: a search leaves its closed tiles and its open list behind, and
// the next one resets just those. Nothing is allocated during a search but
// the result. One search at a time (main thread).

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
  // A finite ground point on the 256 x 256 map (x and z in [0, 256)).
  static bool IsOnMap(float x, float z);
  // The tile's centre passes WorldManager's point walk test.
  static bool IsWay(int x, int y, bool me);

  std::optional<Path> Find(float sX, float sY, float tX, float tY);

  // Tiles taken from the open list by the last search (for measurements).
  int LastClosedCount() const noexcept { return _closedCount; }

 private:
  static constexpr int TILE_COUNT = MAP_SIZE * MAP_SIZE;
  static constexpr int REACH_CHECK_AFTER = 1024;
  // The per-tile arrays run over the map with a ring of one tile around it
  // that reads as closed, so a step needs no test for the map's edges.
  static constexpr int STRIDE = MAP_SIZE + 2;
  static constexpr int CELL_COUNT = STRIDE * STRIDE;
  // A cell's state: its list, what is known of its walkability, and for an
  // opened cell the direction (0-7 in the visiting order) it was reached in.
  using State = std::uint8_t;
  static constexpr State LIST_MASK = 0x3;
  static constexpr State OPEN_PATH = 1;
  static constexpr State CLOSED_PATH = 2;
  static constexpr State WALK_MASK = 0xC;
  static constexpr State WALKABLE = 0x4;
  static constexpr State BLOCKED = 0x8;
  static constexpr int DIRECTION_SHIFT = 4;
  // An open list item: the cost in the high half, the cell in the low one,
  // so one load moves an item and comparing with the high half of another
  // compares costs alone. The item past the last one reads as NO_ITEM,
  // dearer than any, so the sift down can compare a missing right child.
  using Item = std::uint64_t;
  static constexpr Item LOW_HALF = 0xffffffffu;
  static constexpr Item NO_ITEM = ~Item{0};
  static constexpr Item MakeItem(std::int32_t cost, int cell) {
    return (static_cast<Item>(static_cast<std::uint32_t>(cost)) << 32) | static_cast<std::uint32_t>(cell);
  }

  static constexpr int Tile(int x, int z) { return z * MAP_SIZE + x; }
  static constexpr int Cell(int x, int z) { return (z + 1) * STRIDE + (x + 1); }
  // From a cell to its neighbour in each direction, in the visiting order.
  static constexpr int STEP[8] = {-STRIDE - 1, -STRIDE, -STRIDE + 1, -1, 1, STRIDE - 1, STRIDE, STRIDE + 1};
  static constexpr int STEP_COST[8] = {GCOST_HIGH, GCOST_LOW, GCOST_HIGH, GCOST_LOW,
                                       GCOST_LOW,  GCOST_HIGH, GCOST_LOW, GCOST_HIGH};
  // The step's x and z, plus one.
  static constexpr int STEP_X[8] = {0, 1, 2, 0, 2, 0, 1, 2};
  static constexpr int STEP_Z[8] = {0, 0, 0, 1, 1, 2, 2, 2};
  // The cell's state with its walkability known.
  State Walk(int cell);
  void Forget();
  struct Neighbours {
    unsigned change;
    std::uint64_t unknownHigh;  // bit 7 of byte d
  };
  static Neighbours Look(const State* here, const std::int32_t* g, std::int32_t pg);
  // The heap position of an open cell.
  static int Lookup(const Item* heap, const std::uint16_t* pos, int cell);
  void SiftDown(Item item);
  // Whether the search can ever open the target: the tiles it can close are
  // the start and the walkable tiles joined to its walkable neighbours, so
  // the answer is none exactly when no such tile touches the target. Asked
  // only by a search that has already closed many tiles.
  bool CanReach(int start, int target);
  void LabelRegions();

  // By cell: the state, the cost from the start, and for an open cell its
  // heap position as last recorded (positions fit 16 bits: the start leaves
  // the list before any other tile enters it, so at most 65535 are open).
  std::unique_ptr<State[]> _state;
  std::unique_ptr<std::int32_t[]> _g;
  std::unique_ptr<std::uint16_t[]> _heapPos;
  // The open list by heap position 1..n.
  std::unique_ptr<Item[]> _heap;
  int _count = 0;
  // The closed cells of the last search, to reset with its open list.
  std::unique_ptr<std::int32_t[]> _closed;
  int _closedCount = 0;
  // The cells whose walkability is known, to forget it when the grid changes.
  std::unique_ptr<std::int32_t[]> _known;
  int _knownCount = 0;
  // The target of the last search, entered as walkable whatever it is.
  int _targetCell = -1;
  State _targetWalk = 0;
  // The map scene WorldManager forwards walk tests to, for this search.
  const MapEditor* _map = nullptr;
  // The grid the walkability in the cells belongs to.
  int _walkMap = -1;
  std::uint64_t _walkVersion = 0;
  // Walkable regions (8-connected) of the grid labelled from 1, 0 for tiles
  // not walkable; kept while the same map's grid is unchanged.
  std::unique_ptr<std::uint32_t[]> _region;
  std::unique_ptr<std::int32_t[]> _regionQueue;
  int _regionMap = 0;  // instance id of the map labelled, 0 for none
  std::uint64_t _regionVersion = 0;
};
