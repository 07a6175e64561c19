/*
 * Runs an A*-like search over the 256 x 256 tile grid and returns the tile centres to walk,
 * without the start. FindPath turns every out-of-range throw into "no path", Search does the work,
 * and the small checked helpers Floor, Grid and Open guard each conversion and index. The open
 * list is a binary heap of item ids, while parents, costs and open or closed marks are kept per
 * tile. Answers are compared point for point, so the neighbour order and the handling of equal
 * costs are part of the result.
 */
#pragma once
// The path finder written out as plainly as it can be: nine work arrays
// cleared in full before every search, item ids, a linear scan of the heap
// for a lowered cost, every index checked (an index outside the arrays
// ends the search with no path). Tests and benchmarks hold the client's
// PathFinder against it answer for answer.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <vector>

#include <glm/glm.hpp>

#include "world/world_manager.h"

namespace testkit {

// The work arrays belong to the instance and are overwritten by each search, so one instance can't
// run two searches at once. The map is not stored: walkability is asked of WorldManager during the
// search.
class LiteralPathFinder {
 public:
  // A tile gets an id at most once, so 65536 tiles need no id above 65536; slot 0 stays unused
  // because the heap starts at 1.
  static constexpr int OPEN_LIST_SIZE = 65538;
  // One more than the map's 256, so index 256 is valid in the arrays although the search never
  // opens a tile there.
  static constexpr int LIST_SIZE = 257;
  static constexpr int OPEN_PATH = 1;
  static constexpr int CLOSED_PATH = 2;
  static constexpr int GCOST_LOW = 10;
  // A diagonal costs less than the two straight steps it replaces (18 against 20) but more than
  // one.
  static constexpr int GCOST_HIGH = 18;

  LiteralPathFinder()
      : _openList(OPEN_LIST_SIZE),
        _openX(OPEN_LIST_SIZE),
        _openY(OPEN_LIST_SIZE),
        _fCost(OPEN_LIST_SIZE),
        _hCost(OPEN_LIST_SIZE),
        _whichList(LIST_SIZE * LIST_SIZE),
        _parentX(LIST_SIZE * LIST_SIZE),
        _parentY(LIST_SIZE * LIST_SIZE),
        _gCost(LIST_SIZE * LIST_SIZE) {}

  static bool isWay(int x, int y) {
    return WorldManager::IsWalkZone(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, 0);
  }

  std::optional<std::vector<glm::vec2>> FindPath(float sX, float sY, float tX, float tY) {
    try {
      return Search(sX, sY, tX, tY);
    } catch (const std::out_of_range&) {
      return std::nullopt;
    }
  }

 private:
  // NaN, infinities and huge values are refused before the cast, which would be undefined for
  // them. Floor, not truncation, sends -0.5 to -1, off the map.
  static int Floor(float v) {
    if (!std::isfinite(v) || v < -2.0e9f || v > 2.0e9f) throw std::out_of_range("coordinate");
    return static_cast<int>(std::floor(v));
  }
  static std::size_t Grid(int x, int z) {
    if (x < 0 || x >= LIST_SIZE || z < 0 || z >= LIST_SIZE) throw std::out_of_range("grid");
    return static_cast<std::size_t>(x) * LIST_SIZE + static_cast<std::size_t>(z);
  }
  static std::size_t Open(int i) {
    if (i < 0 || i >= OPEN_LIST_SIZE) throw std::out_of_range("open list");
    return static_cast<std::size_t>(i);
  }
  // Takes a heap position, not an id: the position gives the id, and the id gives the cost.
  int F(int position) const { return _fCost[Open(_openList[Open(position)])]; }
  void SwapPositions(int a, int b) { std::swap(_openList[Open(a)], _openList[Open(b)]); }

  std::optional<std::vector<glm::vec2>> Search(float sX, float sY, float tX, float tY) {
    const int startX = Floor(sX);
    const int startZ = Floor(sY);
    const int targetX = Floor(tX);
    const int targetZ = Floor(tY);
    // Start and target in one tile count as no path, unlike a neighbouring unwalkable target,
    // which gives an empty one.
    if (startX == targetX && startZ == targetZ) return std::nullopt;

    for (auto* list : {&_openList, &_openX, &_openY, &_fCost, &_hCost}) std::fill(list->begin(), list->end(), 0);
    for (auto* grid : {&_whichList, &_parentX, &_parentY, &_gCost}) std::fill(grid->begin(), grid->end(), 0);

    int n = 1;
    _openList[1] = 1;
    _openX[1] = startX;
    _openY[1] = startZ;
    // The start uses id 1 without counting it. It has left the heap before the first neighbour
    // takes id 1 again.
    int lastId = 0;

    for (;;) {
      if (n == 0) return std::nullopt;
      const int px = _openX[Open(_openList[1])];
      const int pz = _openY[Open(_openList[1])];
      _whichList[Grid(px, pz)] = CLOSED_PATH;
      // The last item fills the root and sinks. On equal costs it still goes down, and of two
      // equal children the right one rises; changing either >= would change which path is found.
      _openList[1] = _openList[Open(n)];
      --n;
      int u = 1;
      for (;;) {
        int v = u;
        if (2 * u + 1 <= n) {
          if (F(u) >= F(2 * u)) v = 2 * u;
          if (F(v) >= F(2 * u + 1)) v = 2 * u + 1;
        } else if (2 * u <= n) {
          if (F(u) >= F(2 * u)) v = 2 * u;
        }
        if (v == u) break;
        SwapPositions(u, v);
        u = v;
      }

      for (int z = pz - 1; z <= pz + 1; ++z) {
        for (int x = px - 1; x <= px + 1; ++x) {
          // Skips the tiles just off the map. A start at x 256 still fails, since its neighbour at
          // 257 makes Grid throw.
          if (x == -1 || z == -1 || x == 256 || z == 256) continue;
          if (_whichList[Grid(x, z)] == CLOSED_PATH) continue;
          // The target may be entered even if it is not walkable; it is then left off the path
          // below.
          if (!isWay(x, z) && !(x == targetX && z == targetZ)) continue;
          const int step = (std::abs(x - px) == 1 && std::abs(z - pz) == 1) ? GCOST_HIGH : GCOST_LOW;
          if (_whichList[Grid(x, z)] != OPEN_PATH) {
            const int id = ++lastId;
            const int m0 = n + 1;
            _openList[Open(m0)] = id;
            _openX[Open(id)] = x;
            _openY[Open(id)] = z;
            _gCost[Grid(x, z)] = _gCost[Grid(px, pz)] + step;
            _hCost[Open(id)] = GCOST_LOW * (std::abs(x - targetX) + std::abs(z - targetZ));
            // From (10, 10) to (12, 10), tile (11, 10) gets 10 + 10 = 20 and tile (11, 11) gets 18
            // + 20 = 38, so the straight step is taken first.
            _fCost[Open(id)] = _gCost[Grid(x, z)] + _hCost[Open(id)];
            _parentX[Grid(x, z)] = px;
            _parentY[Grid(x, z)] = pz;
            int m = m0;
            // A new item rises past equal costs, so the newest of equals comes out first here; a
            // lowered item further down uses < and stops below its equal.
            while (m != 1 && F(m) <= F(m / 2)) {
              SwapPositions(m, m / 2);
              m /= 2;
            }
            ++n;
            _whichList[Grid(x, z)] = OPEN_PATH;
          } else {
            const int g = _gCost[Grid(px, pz)] + step;
            // An equal cost keeps the old parent. Closed tiles were skipped above and are never
            // reopened.
            if (g < _gCost[Grid(x, z)]) {
              _parentX[Grid(x, z)] = px;
              _parentY[Grid(x, z)] = pz;
              _gCost[Grid(x, z)] = g;
              for (int i = 1; i <= n; ++i) {
                const int id = _openList[Open(i)];
                if (_openX[Open(id)] == x && _openY[Open(id)] == z) {
                  _fCost[Open(id)] = g + _hCost[Open(id)];
                  int m = i;
                  while (m != 1 && F(m) < F(m / 2)) {
                    SwapPositions(m, m / 2);
                    m /= 2;
                  }
                  break;
                }
              }
            }
          }
        }
      }
      // Ends as soon as the target is opened, not when it is taken from the heap, so the path need
      // not be the cheapest.
      if (_whichList[Grid(targetX, targetZ)] == OPEN_PATH) break;
    }

    std::vector<glm::vec2> path;
    if (isWay(targetX, targetZ)) path.emplace_back(targetX + 0.5f, targetZ + 0.5f);
    int x = targetX;
    int z = targetZ;
    for (;;) {
      const int qx = _parentX[Grid(x, z)];
      const int qz = _parentY[Grid(x, z)];
      // Parents are followed back from the target until the start, which is not added. If the
      // target is next to the start and unwalkable, the path stays empty.
      if (qx == startX && qz == startZ) break;
      if (!(qx == targetX && qz == targetZ)) path.emplace_back(qx + 0.5f, qz + 0.5f);
      x = qx;
      z = qz;
    }
    std::vector<glm::vec2> reversed(path.rbegin(), path.rend());
    return reversed;
  }

  // _openList is indexed by heap position and the other four by item id; the next line's arrays
  // are indexed by tile through Grid.
  std::vector<int> _openList, _openX, _openY, _fCost, _hCost;
  std::vector<int> _whichList, _parentX, _parentY, _gCost;
};

}  // namespace testkit
