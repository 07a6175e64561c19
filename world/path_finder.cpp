#include "world/path_finder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/objects/context.h"
#include "world/map_editor.h"
#include "world/world_manager.h"

namespace {

constexpr std::uint64_t BYTE_BITS = 0x0101010101010101u;
constexpr std::uint64_t HIGH_BITS = 0x80 * BYTE_BITS;

// Of a word of eight state bytes: bit 7 of each byte set where the byte has
// any of the bits (they are all below bit 7 and do not add up past it).
constexpr std::uint64_t Any(std::uint64_t w, std::uint8_t bits) {
  return ((w & (bits * BYTE_BITS)) + 0x7f * BYTE_BITS) & HIGH_BITS;
}

// Bit 7 of byte d to bit d.
constexpr unsigned Gather(std::uint64_t high) {
  return static_cast<unsigned>(((high >> 7) * 0x0102040810204080u) >> 56);
}

// An open list item's cost, read alone (a compare straight from memory).
inline std::uint32_t CostOf(const std::uint64_t* item) {
  constexpr std::size_t HIGH_HALF = std::endian::native == std::endian::little ? 4 : 0;
  std::uint32_t cost;
  std::memcpy(&cost, reinterpret_cast<const unsigned char*>(item) + HIGH_HALF, sizeof cost);
  return cost;
}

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
    : _state(std::make_unique<State[]>(CELL_COUNT + 8)),
      _g(std::make_unique<std::int32_t[]>(CELL_COUNT + 8)),
      _heapPos(std::make_unique<std::uint16_t[]>(CELL_COUNT)),
      _heap(std::make_unique<Item[]>(TILE_COUNT + 8)),
      _closed(std::make_unique<std::int32_t[]>(TILE_COUNT)),
      _known(std::make_unique<std::int32_t[]>(TILE_COUNT)),
      _region(std::make_unique<std::uint32_t[]>(TILE_COUNT)),
      _regionQueue(std::make_unique<std::int32_t[]>(TILE_COUNT)) {
  // The ring around the map is closed for good; inside, nothing is known.
  for (int cell = 0; cell < CELL_COUNT + 8; ++cell) {
    const int x = cell % STRIDE;
    const int z = cell / STRIDE;
    const bool ring = x == 0 || z == 0 || x == STRIDE - 1 || z >= STRIDE - 1;
    _state[cell] = ring ? static_cast<State>(CLOSED_PATH | BLOCKED) : State{0};
  }
  std::fill(_heap.get(), _heap.get() + TILE_COUNT + 8, NO_ITEM);
}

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

inline PathFinder::State PathFinder::Walk(int cell) {
  State state = _state[cell];
  if ((state & WALK_MASK) == 0) {
    // As IsWay: the point test at the tile's centre.
    const float x = static_cast<float>(cell % STRIDE - 1) + 0.5f;
    const float z = static_cast<float>(cell / STRIDE - 1) + 0.5f;
    state = static_cast<State>(state | ((_map && _map->IsWalkZone(x, z)) ? WALKABLE : BLOCKED));
    _state[cell] = state;
    _known[_knownCount++] = cell;
  }
  return state;
}

// Resets what the last search left: its closed cells, its open list and the
// walkability it gave its target.
void PathFinder::Forget() {
  for (int i = 0; i < _closedCount; ++i) _state[_closed[i]] &= WALK_MASK;
  for (int i = 1; i <= _count; ++i) {
    _state[static_cast<std::uint32_t>(_heap[i])] &= WALK_MASK;
    _heap[i] = NO_ITEM;
  }
  _closedCount = 0;
  _count = 0;
  if (_targetCell >= 0) _state[_targetCell] = static_cast<State>((_state[_targetCell] & ~WALK_MASK) | _targetWalk);
  _targetCell = -1;
}

// The eight neighbours' bits, neighbour d in bit d: `change` for those not
// closed, not the ring, not known to be blocked, and new or reached from
// here for less; `unknownHigh`, bit 7 of byte d, for those whose
// walkability is not known yet.
// The states are gathered into one word, a byte per neighbour, and tested
// together; the costs are compared a row at a time.
inline PathFinder::Neighbours PathFinder::Look(const State* here, const std::int32_t* g, std::int32_t pg) {
  const auto word = [](const State* at) {
    std::uint32_t w;
    std::memcpy(&w, at, sizeof w);
    return std::uint64_t{w};
  };
  const std::uint64_t up = word(here - STRIDE - 1);
  const std::uint64_t middle = word(here - 1);
  const std::uint64_t down = word(here + STRIDE - 1);
  const std::uint64_t states =
      (up & 0xffffff) | (middle & 0xff) << 24 | (middle & 0xff0000) << 16 | (down & 0xffffff) << 40;
  const std::uint64_t openHigh = ~Any(states, CLOSED_PATH | BLOCKED) & HIGH_BITS;
  const unsigned open = Gather(openHigh);
  const unsigned openFresh = Gather(openHigh & ~Any(states, OPEN_PATH));
  unsigned cheaper = 0;
#if defined(__SSE2__)
  // g > pg + step, by rows of four (of the row beside, the first and third;
  // the fourth of each row is past the neighbours).
  const __m128i base = _mm_set1_epi32(pg);
  const __m128i outer = _mm_add_epi32(base, _mm_setr_epi32(GCOST_HIGH, GCOST_LOW, GCOST_HIGH, 0));
  const __m128i inner = _mm_add_epi32(base, _mm_setr_epi32(GCOST_LOW, 0, GCOST_LOW, 0));
  const auto row = [](const std::int32_t* at, __m128i bounds) {
    const __m128i costs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(costs, bounds))));
  };
  const unsigned above = row(g - STRIDE - 1, outer) & 7u;
  const unsigned beside = row(g - 1, inner);
  const unsigned below = row(g + STRIDE - 1, outer) & 7u;
  cheaper = above | (beside & 1u) << 3 | (beside & 4u) << 2 | below << 5;
#else
  for (int d = 0; d < 8; ++d) cheaper |= (pg + STEP_COST[d] < g[STEP[d]] ? 1u : 0u) << d;
#endif
  return Neighbours{openFresh | (open & cheaper), ~Any(states, WALK_MASK) & HIGH_BITS};
}

// The heap position of an open cell. Positions are recorded wherever an
// item is put down, but not for the items the sift down moves up one level
// on its way, so the item is at the recorded position or above it.
inline int PathFinder::Lookup(const Item* heap, const std::uint16_t* pos, int cell) {
  int m = pos[cell];
  while (static_cast<std::uint32_t>(heap[m]) != static_cast<std::uint32_t>(cell)) m /= 2;
  return m;
}

// Puts the item taken from the bottom in at the root and sinks it. The rule:
// the item at u gives way to its left child when its cost is at least the
// child's, then to the right child when that one's cost is at most the
// chosen one's. Along the way the child that moves up is the one that rule
// picks among the two children alone (right on equal costs), so the hole
// goes down that path to the bottom first, and the item then comes back up
// past the costs above it that are greater: the same order with half the
// comparisons. Every level but the last two is full, so all but the last
// step need no bounds test; the item past the last reads as NO_ITEM, so a
// missing right child is never picked.
inline void PathFinder::SiftDown(Item item) {
  Item* const heap = _heap.get();
  std::uint16_t* const pos = _heapPos.get();
  const std::size_t n = static_cast<std::size_t>(_count);
  // An item the hole passes moves up one level, to its parent: its recorded
  // position is left as it was (see Lookup).
  const auto raise = [heap](std::size_t at, Item moved) { heap[at] = moved; };
  const auto place = [heap, pos](std::size_t at, Item moved) {
    heap[at] = moved;
    pos[static_cast<std::uint32_t>(moved)] = static_cast<std::uint16_t>(at);
  };
  // The child the hole goes to: the right one when its cost is at most the
  // left one's (computed, as a branch here would guess wrong half the time).
  const auto pick = [heap](std::size_t left) { return left + (CostOf(heap + left + 1) <= CostOf(heap + left) ? 1 : 0); };
  std::size_t u = 1;
  int full = std::bit_width(n) - 2;  // levels every path crosses below the root
  for (; full >= 2; full -= 2) {
    // Two levels at a time: the four grandchildren are read with the
    // children, so the way down waits for memory once per two levels.
    const std::size_t a = 2 * u;
    const std::size_t b = 4 * u;
    const std::size_t right1 = pick(a) - a;
    const std::size_t right2 = (pick(b) - b) | (pick(b + 2) - b - 2) << 1;
    const std::size_t c1 = a + right1;
    const std::size_t c2 = 2 * c1 + ((right2 >> right1) & 1);
    raise(u, heap[c1]);
    raise(c1, heap[c2]);
    u = c2;
  }
  if (full == 1) {
    const std::size_t c = pick(2 * u);
    raise(u, heap[c]);
    u = c;
  }
  if (2 * u <= n) {
    const std::size_t c = pick(2 * u);
    raise(u, heap[c]);
    u = c;
  }
  const Item greater = item | LOW_HALF;  // above this, a cost is greater than the item's
  while (u != 1 && heap[u / 2] > greater) {
    place(u, heap[u / 2]);
    u /= 2;
  }
  place(u, item);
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
  Forget();
  const int startX = TileOf(sX);
  const int startZ = TileOf(sY);
  const int targetX = TileOf(tX);
  const int targetZ = TileOf(tY);
  if (startX < 0 || startZ < 0 || targetX < 0 || targetZ < 0) return std::nullopt;
  if (startX == targetX && startZ == targetZ) return std::nullopt;

  _map = WorldManager::MapScene();
  const int mapId = _map ? _map->GetInstanceID() : 0;
  const std::uint64_t version = _map ? _map->GridVersion() : 0;
  if (mapId != _walkMap || version != _walkVersion) {
    // Another grid: what the cells know of walkability is void (the lists
    // are empty here). Only the cells that learnt it are reset, so a short
    // search after a change stays short.
    for (int i = 0; i < _knownCount; ++i) _state[_known[i]] = 0;
    _knownCount = 0;
    _walkMap = mapId;
    _walkVersion = version;
  }

  const int start = Cell(startX, startZ);
  const int target = Cell(targetX, targetZ);
  // The target enters the search whatever its walkability; Forget gives it
  // back its own.
  _targetWalk = static_cast<State>(Walk(target) & WALK_MASK);
  _targetCell = target;
  _state[target] = static_cast<State>((_state[target] & ~WALK_MASK) | WALKABLE);

  // Locals: the compiler need not reload them after every store to the arrays.
  State* const state = _state.get();
  std::int32_t* const gCost = _g.get();
  Item* const heap = _heap.get();
  std::uint16_t* const pos = _heapPos.get();
  std::int32_t* const closed = _closed.get();
  int n = 1;
  int closedCount = 0;
  heap[1] = MakeItem(0, start);
  pos[start] = 1;
  gCost[start] = 0;

  for (;;) {
    if (n == 0) {
      _count = 0;
      _closedCount = closedCount;
      return std::nullopt;
    }
    const int current = static_cast<int>(static_cast<std::uint32_t>(heap[1]));
    state[current] = static_cast<State>((state[current] & ~LIST_MASK) | CLOSED_PATH);
    closed[closedCount++] = current;
    // A long search asks once whether the target can be opened at all: an
    // unreachable one would otherwise close every tile it can reach first.
    if (closedCount == REACH_CHECK_AFTER &&
        !CanReach(Tile(startX, startZ), Tile(targetX, targetZ))) {
      _count = n;
      _closedCount = closedCount;
      return std::nullopt;
    }
    {
      const Item last = heap[n];
      heap[n] = NO_ITEM;
      _count = --n;
      if (n > 0) SiftDown(last);
    }
    const int px = current % STRIDE - 1;
    const int pz = current / STRIDE - 1;
    const int pg = gCost[current];
    const int fromX = px - 1 - targetX;  // from the column left of here to the target's
    const int fromZ = pz - 1 - targetZ;

    // Which neighbours this step opens or lowers, worked out for all eight
    // before any is changed (a change touches only its own cell) and
    // without branches, which would guess wrong often: the step then takes
    // one branch per change instead of a few per neighbour.
    const Neighbours near = Look(state + current, gCost + current, pg);
    unsigned change = near.change;
    if (near.unknownHigh != 0) [[unlikely]] {
      const unsigned unknown = Gather(near.unknownHigh);
      // Cells seen for the first time on this grid (never on a list but
      // the start): a new one is opened when it is walkable.
      for (int d = 0; d < 8; ++d) {
        if (((unknown >> d) & 1u) == 0) continue;
        const State s = Walk(current + STEP[d]);
        if ((s & (CLOSED_PATH | BLOCKED)) != 0) change &= ~(1u << d);
      }
    }
    while (change != 0) {
      const int d = std::countr_zero(change);
      change &= change - 1;
      const int cell = current + STEP[d];
      const State s = state[cell];
      const bool isNew = (s & OPEN_PATH) == 0;
      const int g = pg + STEP_COST[d];
      gCost[cell] = g;
      state[cell] = static_cast<State>((s & WALK_MASK) | OPEN_PATH | (d << DIRECTION_SHIFT));
      const Item item = MakeItem(g + GCOST_LOW * (std::abs(fromX + STEP_X[d]) + std::abs(fromZ + STEP_Z[d])), cell);
      // A new item moves up past costs it is at most, a lowered one only
      // past greater ones: past the items at or above `bound`.
      const Item bound = isNew ? item & ~LOW_HALF : (item | LOW_HALF) + 1;
      int m = isNew ? ++n : Lookup(heap, pos, cell);
      while (m != 1) {
        const Item above = heap[m / 2];
        if (above < bound) break;
        heap[m] = above;
        pos[static_cast<std::uint32_t>(above)] = static_cast<std::uint16_t>(m);
        m /= 2;
      }
      heap[m] = item;
      pos[cell] = static_cast<std::uint16_t>(m);
    }
    if ((state[target] & OPEN_PATH) != 0) break;
  }
  _count = n;
  _closedCount = closedCount;

  // Count first, so the result is the only allocation.
  const auto parent = [state](int cell) { return cell - STEP[(state[cell] >> DIRECTION_SHIFT) & 7]; };
  const bool targetWalkable = _targetWalk == WALKABLE;
  std::size_t length = targetWalkable ? 1 : 0;
  for (int cell = parent(target); cell != start; cell = parent(cell)) ++length;
  Path path(length);
  std::size_t k = length;
  const auto centre = [](int cell) {
    return glm::vec2(static_cast<float>(cell % STRIDE - 1) + 0.5f, static_cast<float>(cell / STRIDE - 1) + 0.5f);
  };
  if (targetWalkable) path[--k] = centre(target);
  for (int cell = parent(target); cell != start; cell = parent(cell)) path[--k] = centre(cell);
  return path;
}

bool PathFinder::IsOnMap(float x, float z) {
  const auto inside = [](float v) { return std::isfinite(v) && v >= 0.0f && v < static_cast<float>(MAP_SIZE); };
  return inside(x) && inside(z);
}
