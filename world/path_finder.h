#pragma once
// The tile path finder: A* over the 256 x 256 grid of the loaded map with
// eight neighbours, walkability from WorldManager::IsWalkZone at each tile's
// centre. The server receives the points, so the order of the search is
// fixed to the last tie:
//   - the open list is an array heap (children of position i at 2i and
//     2i + 1); on equal costs an item moves up, both when it is added and
//     when its parent is swapped down, and a lowered cost moves an item up
//     only past strictly greater ones;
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
// The work arrays are made once per finder and never cleared: a search
// stamp tells this search's tiles from older ones. Nothing is allocated
// during a search but the result. One search at a time (main thread).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <glm/glm.hpp>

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
  static constexpr std::uint8_t NONE = 0;
  static constexpr std::uint8_t OPEN_PATH = 1;
  static constexpr std::uint8_t CLOSED_PATH = 2;
  static constexpr int TILE_COUNT = MAP_SIZE * MAP_SIZE;

  struct Node {
    std::uint32_t stamp = 0;      // the search that last touched the tile
    std::uint32_t walkStamp = 0;  // the search that last asked whether it is walkable
    std::int32_t g = 0;
    std::int32_t f = 0;
    std::int32_t heapPos = 0;
    std::uint16_t parent = 0;
    std::uint8_t list = NONE;
    std::uint8_t walkable = 0;
  };

  static constexpr int Tile(int x, int z) { return z * MAP_SIZE + x; }
  Node& At(int tile);
  bool Walkable(int tile);
  void SiftUp(int m, bool moveOnEqual);
  void SiftDown();
  void Swap(int a, int b);

  std::unique_ptr<std::array<Node, TILE_COUNT>> _nodes;
  std::unique_ptr<std::array<std::int32_t, TILE_COUNT + 2>> _heap;  // tiles at positions 1..n
  int _count = 0;
  std::uint32_t _stamp = 0;
  int _closedCount = 0;
};
