#include "world/path_finder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "engine/objects/context.h"
#include "world/map_editor.h"
#include "world/world_manager.h"

namespace {

struct PathFinderSlot {
  std::unique_ptr<PathFinder> finder;
};

// The tile of a coordinate, or -1 when it is not finite or off the map.
int TileOf(float v) {
  if (!std::isfinite(v)) return -1;
  const float f = std::floor(v);
  if (f < 0.0f || f >= static_cast<float>(PathFinder::MAP_SIZE)) return -1;
  return static_cast<int>(f);
}

}  // namespace

PathFinder::PathFinder()
    : _tag(std::make_unique<Tag[]>(TILE_COUNT)),
      _g(std::make_unique<std::int32_t[]>(TILE_COUNT)),
      _heapPos(std::make_unique<std::int32_t[]>(TILE_COUNT)),
      _parent(std::make_unique<std::uint16_t[]>(TILE_COUNT)),
      _heap(std::make_unique<HeapItem[]>(TILE_COUNT + 2)),
      _region(std::make_unique<std::uint32_t[]>(TILE_COUNT)),
      _regionQueue(std::make_unique<std::int32_t[]>(TILE_COUNT)) {}

PathFinder::~PathFinder() = default;

std::optional<PathFinder::Path> PathFinder::Get(glm::vec3 start, glm::vec3 end, bool me) {
  return FindPath(start.x, start.z, end.x, end.z, me);
}

std::optional<PathFinder::Path> PathFinder::FindPath(float sX, float sY, float tX, float tY, bool me) {
  PathFinderSlot& slot = engine::Context::Current().Slot<PathFinderSlot>();
  if (!slot.finder) slot.finder = std::make_unique<PathFinder>();
  return slot.finder->Find(sX, sY, tX, tY);
}

bool PathFinder::IsWay(int x, int y, bool me) {
  return WorldManager::IsWalkZone(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, 0);
}

inline PathFinder::Tag PathFinder::WalkTag(int tile) {
  Tag tag = _tag[tile];
  if ((tag >> TAG_BITS) != _stamp) tag = static_cast<Tag>(_stamp << TAG_BITS);
  if ((tag & WALK_KNOWN) == 0) {
    // As IsWay: the point test at the tile's centre.
    const float x = static_cast<float>(tile % MAP_SIZE) + 0.5f;
    const float z = static_cast<float>(tile / MAP_SIZE) + 0.5f;
    tag = static_cast<Tag>(tag | WALK_KNOWN | ((_map && _map->IsWalkZone(x, z)) ? WALKABLE : 0));
    _tag[tile] = tag;
  }
  return tag;
}

// Moves the item at m up: past costs it is at most (on equal costs it moves
// up) or, for a lowered cost, only past greater ones. Moving a hole up and
// dropping the item in at the end leaves the same order as pairwise swaps.
inline void PathFinder::SiftUp(int m, bool moveOnEqual) {
  const HeapItem item = _heap[m];
  while (m != 1) {
    const int parent = m / 2;
    const HeapItem above = _heap[parent];
    if (moveOnEqual ? item.f > above.f : item.f >= above.f) break;
    _heap[m] = above;
    _heapPos[above.tile] = m;
    m = parent;
  }
  _heap[m] = item;
  _heapPos[item.tile] = m;
}

// From the root down. The rule: the item at u gives way to its left child
// when its cost is at least the child's, then to the right child when that
// one's cost is at most the chosen one's. Along the way the child that moves
// up is the one that rule picks among the two children alone (right on
// equal costs), so the hole goes down that path to the bottom first, and the
// item then comes back up past the costs above it that are greater: the same
// order with half the comparisons.
inline void PathFinder::SiftDown() {
  if (_count == 0) return;
  const HeapItem item = _heap[1];
  const int n = _count;
  int u = 1;
  for (int left = 2; left <= n; left = 2 * u) {
    int c = left;
    if (left < n) c += _heap[left + 1].f <= _heap[left].f ? 1 : 0;
    _heap[u] = _heap[c];
    _heapPos[_heap[u].tile] = u;
    u = c;
  }
  while (u != 1 && _heap[u / 2].f > item.f) {
    _heap[u] = _heap[u / 2];
    _heapPos[_heap[u].tile] = u;
    u /= 2;
  }
  _heap[u] = item;
  _heapPos[item.tile] = u;
}

void PathFinder::LabelRegions() {
  std::fill(_region.get(), _region.get() + TILE_COUNT, 0u);
  const auto walkable = [this](int tile) {
    return _map->IsWalkZone(static_cast<float>(tile % MAP_SIZE) + 0.5f, static_cast<float>(tile / MAP_SIZE) + 0.5f);
  };
  constexpr std::uint32_t UNWALKABLE = ~0u;
  std::uint32_t next = 0;
  for (int seed = 0; seed < TILE_COUNT; ++seed) {
    if (_region[seed] != 0) continue;
    if (!walkable(seed)) {
      _region[seed] = UNWALKABLE;
      continue;
    }
    const std::uint32_t label = ++next;
    int head = 0;
    int tail = 0;
    _region[seed] = label;
    _regionQueue[tail++] = seed;
    while (head < tail) {
      const int tile = _regionQueue[head++];
      const int x = tile % MAP_SIZE;
      const int z = tile / MAP_SIZE;
      for (int nz = z - 1; nz <= z + 1; ++nz) {
        if (nz < 0 || nz >= MAP_SIZE) continue;
        for (int nx = x - 1; nx <= x + 1; ++nx) {
          if (nx < 0 || nx >= MAP_SIZE) continue;
          const int n = Tile(nx, nz);
          if (_region[n] != 0) continue;
          if (!walkable(n)) {
            _region[n] = UNWALKABLE;
            continue;
          }
          _region[n] = label;
          _regionQueue[tail++] = n;
        }
      }
    }
  }
  for (int tile = 0; tile < TILE_COUNT; ++tile)
    if (_region[tile] == UNWALKABLE) _region[tile] = 0;
}

bool PathFinder::CanReach(int start, int target) {
  if (!_map) return true;  // nothing is walkable: the search ends at once anyway
  if (_regionMap != _map->GetInstanceID() || _regionVersion != _map->GridVersion()) {
    LabelRegions();
    _regionMap = _map->GetInstanceID();
    _regionVersion = _map->GridVersion();
  }
  const auto neighbours = [](int tile, auto&& each) {
    const int x = tile % MAP_SIZE;
    const int z = tile / MAP_SIZE;
    for (int nz = z - 1; nz <= z + 1; ++nz)
      for (int nx = x - 1; nx <= x + 1; ++nx)
        if ((nx != x || nz != z) && nx >= 0 && nx < MAP_SIZE && nz >= 0 && nz < MAP_SIZE) each(Tile(nx, nz));
  };
  // The regions the search spreads into from the start (a start that is not
  // walkable joins those of its walkable neighbours).
  std::uint32_t reached[9];
  int count = 0;
  if (_region[start] != 0) reached[count++] = _region[start];
  neighbours(start, [&](int n) {
    if (_region[n] != 0) reached[count++] = _region[n];
  });
  bool touches = false;
  neighbours(target, [&](int n) {
    if (n == start) touches = true;
    for (int i = 0; i < count && !touches; ++i) touches = _region[n] == reached[i];
  });
  return touches;
}

std::optional<PathFinder::Path> PathFinder::Find(float sX, float sY, float tX, float tY) {
  const int startX = TileOf(sX);
  const int startZ = TileOf(sY);
  const int targetX = TileOf(tX);
  const int targetZ = TileOf(tY);
  _closedCount = 0;
  if (startX < 0 || startZ < 0 || targetX < 0 || targetZ < 0) return std::nullopt;
  if (startX == targetX && startZ == targetZ) return std::nullopt;

  if (++_stamp > MAX_STAMP) {
    // The stamps wrap after many millions of searches: start the tags afresh.
    std::fill(_tag.get(), _tag.get() + TILE_COUNT, Tag{0});
    _stamp = 1;
  }
  // Locals: the compiler need not reload them after every store to the arrays.
  const std::uint32_t stamp = _stamp;
  const Tag fresh = static_cast<Tag>(stamp << TAG_BITS);
  _map = WorldManager::MapScene();
  const int start = Tile(startX, startZ);
  const int target = Tile(targetX, targetZ);
  _count = 1;
  _heap[1] = HeapItem{0, start};
  _heapPos[start] = 1;
  _g[start] = 0;
  if ((_tag[start] >> TAG_BITS) != _stamp) _tag[start] = fresh;

  for (;;) {
    if (_count == 0) return std::nullopt;
    const int current = _heap[1].tile;
    const int px = current % MAP_SIZE;
    const int pz = current / MAP_SIZE;
    _tag[current] = static_cast<Tag>((_tag[current] & ~LIST_MASK) | CLOSED_PATH);
    ++_closedCount;
    // A long search asks once whether the target can be opened at all: an
    // unreachable one would otherwise close every tile it can reach first.
    if (_closedCount == REACH_CHECK_AFTER && !CanReach(start, target)) return std::nullopt;
    _heap[1] = _heap[_count];
    --_count;
    SiftDown();
    const int pg = _g[current];

    bool targetOpen = false;
    const auto visit = [&](int x, int z, int step) {
      const int tile = Tile(x, z);
      Tag tag = _tag[tile];
      if ((tag >> TAG_BITS) != stamp) tag = fresh;
      if ((tag & LIST_MASK) == CLOSED_PATH) return;
      if (tile != target) {
        tag = WalkTag(tile);
        if ((tag & WALKABLE) == 0) return;
      } else {
        targetOpen = true;  // open now, whichever branch below runs
      }
      const int g = pg + step;
      const int h = GCOST_LOW * (std::abs(x - targetX) + std::abs(z - targetZ));
      if ((tag & LIST_MASK) != OPEN_PATH) {
        _g[tile] = g;
        _parent[tile] = static_cast<std::uint16_t>(current);
        const int m = _count + 1;
        _heap[m] = HeapItem{g + h, tile};
        SiftUp(m, true);
        ++_count;
        _tag[tile] = static_cast<Tag>((tag & ~LIST_MASK) | OPEN_PATH);
      } else if (g < _g[tile]) {
        _parent[tile] = static_cast<std::uint16_t>(current);
        _g[tile] = g;
        const int m = _heapPos[tile];
        _heap[m].f = g + h;
        SiftUp(m, false);
      }
    };
    if (px > 0 && px < MAP_SIZE - 1 && pz > 0 && pz < MAP_SIZE - 1) {
      // Away from the edges, written out in the visiting order (the tile
      // itself is closed).
      visit(px - 1, pz - 1, GCOST_HIGH);
      visit(px, pz - 1, GCOST_LOW);
      visit(px + 1, pz - 1, GCOST_HIGH);
      visit(px - 1, pz, GCOST_LOW);
      visit(px + 1, pz, GCOST_LOW);
      visit(px - 1, pz + 1, GCOST_HIGH);
      visit(px, pz + 1, GCOST_LOW);
      visit(px + 1, pz + 1, GCOST_HIGH);
    } else {
      const int z0 = pz > 0 ? pz - 1 : 0;
      const int z1 = pz < MAP_SIZE - 1 ? pz + 1 : MAP_SIZE - 1;
      const int x0 = px > 0 ? px - 1 : 0;
      const int x1 = px < MAP_SIZE - 1 ? px + 1 : MAP_SIZE - 1;
      for (int z = z0; z <= z1; ++z)
        for (int x = x0; x <= x1; ++x)
          if (x != px || z != pz) visit(x, z, (x != px && z != pz) ? GCOST_HIGH : GCOST_LOW);
    }
    if (targetOpen) break;
  }

  // Count first, so the result is the only allocation.
  const bool targetWalkable = (WalkTag(target) & WALKABLE) != 0;
  std::size_t length = targetWalkable ? 1 : 0;
  for (int tile = _parent[target]; tile != start; tile = _parent[tile]) ++length;
  Path path(length);
  std::size_t k = length;
  const auto centre = [](int tile) {
    return glm::vec2(static_cast<float>(tile % MAP_SIZE) + 0.5f, static_cast<float>(tile / MAP_SIZE) + 0.5f);
  };
  if (targetWalkable) path[--k] = centre(target);
  for (int tile = _parent[target]; tile != start; tile = _parent[tile]) path[--k] = centre(tile);
  return path;
}
