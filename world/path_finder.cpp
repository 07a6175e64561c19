#include "world/path_finder.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "engine/objects/context.h"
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
    : _nodes(std::make_unique<std::array<Node, TILE_COUNT>>()),
      _heap(std::make_unique<std::array<std::int32_t, TILE_COUNT + 2>>()) {}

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

PathFinder::Node& PathFinder::At(int tile) {
  Node& node = (*_nodes)[static_cast<std::size_t>(tile)];
  if (node.stamp != _stamp) {
    node.stamp = _stamp;
    node.list = NONE;
    node.g = 0;
  }
  return node;
}

bool PathFinder::Walkable(int tile) {
  Node& node = (*_nodes)[static_cast<std::size_t>(tile)];
  if (node.walkStamp != _stamp) {
    node.walkStamp = _stamp;
    node.walkable = IsWay(tile % MAP_SIZE, tile / MAP_SIZE, false) ? 1 : 0;
  }
  return node.walkable != 0;
}

void PathFinder::Swap(int a, int b) {
  auto& heap = *_heap;
  std::swap(heap[a], heap[b]);
  (*_nodes)[static_cast<std::size_t>(heap[a])].heapPos = a;
  (*_nodes)[static_cast<std::size_t>(heap[b])].heapPos = b;
}

void PathFinder::SiftUp(int m, bool moveOnEqual) {
  auto& heap = *_heap;
  auto& nodes = *_nodes;
  while (m != 1) {
    const int fm = nodes[static_cast<std::size_t>(heap[m])].f;
    const int fp = nodes[static_cast<std::size_t>(heap[m / 2])].f;
    if (moveOnEqual ? fm > fp : fm >= fp) break;
    Swap(m, m / 2);
    m /= 2;
  }
}

void PathFinder::SiftDown() {
  auto& heap = *_heap;
  auto& nodes = *_nodes;
  const auto F = [&](int position) { return nodes[static_cast<std::size_t>(heap[position])].f; };
  int u = 1;
  for (;;) {
    int v = u;
    if (2 * u + 1 <= _count) {
      if (F(u) >= F(2 * u)) v = 2 * u;
      if (F(v) >= F(2 * u + 1)) v = 2 * u + 1;
    } else if (2 * u <= _count) {
      if (F(u) >= F(2 * u)) v = 2 * u;
    }
    if (v == u) return;
    Swap(u, v);
    u = v;
  }
}

std::optional<PathFinder::Path> PathFinder::Find(float sX, float sY, float tX, float tY) {
  const int startX = TileOf(sX);
  const int startZ = TileOf(sY);
  const int targetX = TileOf(tX);
  const int targetZ = TileOf(tY);
  _closedCount = 0;
  if (startX < 0 || startZ < 0 || targetX < 0 || targetZ < 0) return std::nullopt;
  if (startX == targetX && startZ == targetZ) return std::nullopt;

  if (++_stamp == 0) {
    // After four billion searches the stamps wrap: start the arrays afresh.
    _nodes->fill(Node{});
    _stamp = 1;
  }
  auto& heap = *_heap;
  const int start = Tile(startX, startZ);
  const int target = Tile(targetX, targetZ);
  _count = 1;
  heap[1] = start;
  {
    Node& node = At(start);
    node.heapPos = 1;
    node.f = 0;
  }

  bool found = false;
  while (!found) {
    if (_count == 0) return std::nullopt;
    const int current = heap[1];
    const int px = current % MAP_SIZE;
    const int pz = current / MAP_SIZE;
    Node& closing = At(current);
    closing.list = CLOSED_PATH;
    ++_closedCount;
    heap[1] = heap[_count];
    (*_nodes)[static_cast<std::size_t>(heap[1])].heapPos = 1;
    --_count;
    SiftDown();
    const int pg = closing.g;

    for (int z = pz - 1; z <= pz + 1; ++z) {
      if (z < 0 || z >= MAP_SIZE) continue;
      for (int x = px - 1; x <= px + 1; ++x) {
        if (x < 0 || x >= MAP_SIZE) continue;
        const int tile = Tile(x, z);
        Node& node = At(tile);
        if (node.list == CLOSED_PATH) continue;
        if (tile != target && !Walkable(tile)) continue;
        const int step = (x != px && z != pz) ? GCOST_HIGH : GCOST_LOW;
        const int g = pg + step;
        if (node.list != OPEN_PATH) {
          node.g = g;
          node.f = g + GCOST_LOW * (std::abs(x - targetX) + std::abs(z - targetZ));
          node.parent = static_cast<std::uint16_t>(current);
          const int m = _count + 1;
          heap[m] = tile;
          node.heapPos = m;
          SiftUp(m, true);
          ++_count;
          node.list = OPEN_PATH;
        } else if (g < node.g) {
          const int h = node.f - node.g;
          node.parent = static_cast<std::uint16_t>(current);
          node.g = g;
          node.f = g + h;
          SiftUp(node.heapPos, false);
        }
      }
    }
    found = At(target).list == OPEN_PATH;
  }

  // Count first, so the result is the only allocation.
  const bool targetWalkable = Walkable(target);
  std::size_t length = targetWalkable ? 1 : 0;
  for (int tile = (*_nodes)[static_cast<std::size_t>(target)].parent; tile != start;
       tile = (*_nodes)[static_cast<std::size_t>(tile)].parent)
    ++length;
  Path path(length);
  std::size_t k = length;
  const auto centre = [](int tile) {
    return glm::vec2(static_cast<float>(tile % MAP_SIZE) + 0.5f, static_cast<float>(tile / MAP_SIZE) + 0.5f);
  };
  if (targetWalkable) path[--k] = centre(target);
  for (int tile = (*_nodes)[static_cast<std::size_t>(target)].parent; tile != start;
       tile = (*_nodes)[static_cast<std::size_t>(tile)].parent)
    path[--k] = centre(tile);
  return path;
}
