#pragma once
// A fresh engine holding the fixture map's scene, started (its attributes read).

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <utility>

#include "testing/fixture_map.h"
#include "testing/frame_pump.h"
#include "world/map_editor.h"
#include "world/world_manager.h"

namespace world_test {

struct MapScene {
  explicit MapScene(testkit::FixtureMap fixture = testkit::FixtureMap::Build(), bool withAttributes = true)
      : map(std::move(fixture)) {
    editor = map.CreateScene(withAttributes);
    engine.pump.Frame();
  }
  testkit::TestEngine engine;
  testkit::FixtureMap map;
  MapEditor* editor = nullptr;
};

// The tiles an IsWall line visits: each tile of the box around the line is
// made NotWalk alone and the line asked again.
inline std::set<std::pair<int, int>> VisitedTiles(MapEditor& editor, glm::vec3 a, glm::vec3 b) {
  std::set<std::pair<int, int>> visited;
  const int x0 = static_cast<int>(std::floor(std::min(a.x, b.x))) - 1;
  const int x1 = static_cast<int>(std::floor(std::max(a.x, b.x))) + 1;
  const int z0 = static_cast<int>(std::floor(std::min(a.z, b.z))) - 1;
  const int z1 = static_cast<int>(std::floor(std::max(a.z, b.z))) + 1;
  for (int x = x0; x <= x1; ++x) {
    for (int z = z0; z <= z1; ++z) {
      const float fx = static_cast<float>(x);
      const float fz = static_cast<float>(z);
      if ((editor.GetAttribute(fx, fz) & TileType::NotWalk) != 0) continue;
      editor.UpdateAttribute(fx, fz, TileType::NotWalk, true);
      if (editor.IsWall(a, b, false)) visited.insert({x, z});
      editor.UpdateAttribute(fx, fz, TileType::NotWalk, false);
    }
  }
  return visited;
}

}  // namespace world_test
