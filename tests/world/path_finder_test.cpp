#include "world/path_finder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "testing/frame_pump.h"
#include "tests/world/support/literal_path_finder.h"
#include "tests/world/support/world_fixture.h"

namespace {

using testkit::FixtureMap;
using world_test::MapScene;
using Path = std::vector<glm::vec2>;

std::optional<Path> Find(float sx, float sz, float tx, float tz) { return PathFinder::FindPath(sx, sz, tx, tz, true); }

// Every step of a path goes to one of the eight neighbours.
void ExpectConnected(glm::vec2 start, const Path& path) {
  glm::vec2 at(std::floor(start.x) + 0.5f, std::floor(start.y) + 0.5f);
  for (const glm::vec2& p : path) {
    EXPECT_LE(std::fabs(p.x - at.x), 1.0f);
    EXPECT_LE(std::fabs(p.y - at.y), 1.0f);
    EXPECT_NE(p, at);
    at = p;
  }
}

TEST(PathFinder, ShortPathsOnOpenGround) {
  MapScene scene(FixtureMap::Blank());
  EXPECT_FALSE(Find(10.2f, 10.8f, 10.9f, 10.1f));  // the same tile
  EXPECT_EQ(Find(10, 10, 12, 10), (Path{{11.5f, 10.5f}, {12.5f, 10.5f}}));
  EXPECT_EQ(PathFinder::Get(glm::vec3(10, 7, 10), glm::vec3(12.9f, -3, 10.1f), false),
            (Path{{11.5f, 10.5f}, {12.5f, 10.5f}}));
  EXPECT_EQ(Find(10, 10, 11, 11), (Path{{11.5f, 11.5f}}));
}

TEST(PathFinder, AnUnwalkableTargetEndsThePathBeforeIt) {
  MapScene scene(FixtureMap::Blank());
  MapEditor& map = *scene.editor;
  map.UpdateAttribute(15, 10, TileType::NotWalk, true);
  const std::optional<Path> path = Find(10.5f, 10.5f, 15.5f, 10.5f);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, (Path{{11.5f, 10.5f}, {12.5f, 10.5f}, {13.5f, 10.5f}, {14.5f, 10.5f}}));
  // Next to the start: found, and nothing to walk.
  const std::optional<Path> next = Find(14.5f, 10.5f, 15.5f, 10.5f);
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->empty());
  // The start itself need not be walkable.
  map.UpdateAttribute(13, 10, TileType::Hole, true);
  EXPECT_EQ(Find(13.5f, 10.5f, 13.5f, 12.5f), (Path{{13.5f, 11.5f}, {13.5f, 12.5f}}));
}

TEST(PathFinder, AnEnclosedTargetHasNoPath) {
  MapScene scene;
  EXPECT_FALSE(Find(80.5f, 80.5f, FixtureMap::POCKET.x + 0.5f, FixtureMap::POCKET.y + 0.5f));
  // From inside the pocket nothing is reachable either.
  EXPECT_FALSE(Find(FixtureMap::POCKET.x + 0.5f, FixtureMap::POCKET.y + 0.5f, 80.5f, 80.5f));
}

TEST(PathFinder, DiagonalsCutBetweenCornerTouchingTiles) {
  MapScene scene;
  const glm::ivec2 a = FixtureMap::DIAGONAL_A;  // (40, 40) and (41, 41) are NotWalk
  EXPECT_EQ(Find(a.x + 0.5f, a.y + 1.5f, a.x + 1.5f, a.y + 0.5f), (Path{{a.x + 1.5f, a.y + 0.5f}}));
}

TEST(PathFinder, TheLongWallIsPassedThroughItsGap) {
  MapScene scene;
  const std::optional<Path> path = Find(100.5f, 100.5f, 150.5f, 100.5f);
  ASSERT_TRUE(path);
  ExpectConnected({100.5f, 100.5f}, *path);
  EXPECT_EQ(path->back(), glm::vec2(150.5f, 100.5f));
  bool throughGap = false;
  for (const glm::vec2& p : *path) {
    EXPECT_TRUE(WorldManager::IsWalkZone(p.x, p.y, 0));
    throughGap = throughGap || p == glm::vec2(FixtureMap::WALL_X + 0.5f, FixtureMap::WALL_GAP_Z + 0.5f);
  }
  EXPECT_TRUE(throughGap);
  // Closing the gap at run time closes the way.
  WorldManager::UpdateAttribute(FixtureMap::WALL_X, FixtureMap::WALL_GAP_Z, TileType::NotWalk, true);
  EXPECT_FALSE(Find(100.5f, 100.5f, 150.5f, 100.5f));
}

TEST(PathFinder, TheMapEdgesAreReachableAndNothingBeyondThem) {
  MapScene scene(FixtureMap::Blank());
  const std::optional<Path> corner = Find(250.5f, 250.5f, 255.5f, 255.5f);
  ASSERT_TRUE(corner);
  EXPECT_EQ(corner->back(), glm::vec2(255.5f, 255.5f));
  EXPECT_EQ(Find(1.5f, 0.5f, 0.5f, 0.5f), (Path{{0.5f, 0.5f}}));
  constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
  const float offMap[][4] = {
      {10.5f, 10.5f, -0.5f, 10.5f}, {10.5f, 10.5f, 256.0f, 10.5f}, {10.5f, 10.5f, 10.5f, 256.5f},
      {-1.0f, 10.5f, 10.5f, 10.5f}, {256.5f, 10.5f, 254.5f, 10.5f}, {10.5f, 1e30f, 10.5f, 10.5f},
      {NaN, 10.5f, 10.5f, 10.5f},   {10.5f, 10.5f, 10.5f, NaN},
  };
  testkit::LiteralPathFinder literal;
  for (const auto& q : offMap) {
    SCOPED_TRACE(testing::Message() << q[0] << "," << q[1] << " -> " << q[2] << "," << q[3]);
    EXPECT_FALSE(Find(q[0], q[1], q[2], q[3]));
    EXPECT_FALSE(literal.FindPath(q[0], q[1], q[2], q[3]));
  }
}

// A grid of random blocks (some clustered into walls), with queries between
// random tiles: the finder and the literal one must agree to the last point.
TEST(PathFinder, AnswersAsTheLiteralSearchOnRandomGrids) {
  std::mt19937 random(20261227);
  testkit::LiteralPathFinder literal;
  int found = 0;
  int none = 0;
  for (int grid = 0; grid < 24; ++grid) {
    FixtureMap fixture = FixtureMap::Blank();
    std::uniform_int_distribution<int> tile(0, 255);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float density = 0.05f + 0.4f * unit(random);
    const std::uint8_t bits[] = {TileType::NotWalk, TileType::Hole, TileType::NotWalk2, TileType::Safe};
    for (int x = 0; x < 256; ++x)
      for (int z = 0; z < 256; ++z)
        if (unit(random) < density) fixture.At(x, z) = bits[tile(random) % 4];
    for (int wall = 0; wall < 6; ++wall) {
      const int x = tile(random);
      const int z0 = tile(random);
      for (int z = z0; z < std::min(256, z0 + 80); ++z) fixture.At(x, z) = TileType::NotWalk;
    }
    // Enclosed tiles, so some searches exhaust everything they reach.
    std::vector<glm::ivec2> pockets;
    for (int k = 0; k < 3; ++k) {
      const glm::ivec2 p(1 + tile(random) % 254, 1 + tile(random) % 254);
      for (int dz = -1; dz <= 1; ++dz)
        for (int dx = -1; dx <= 1; ++dx)
          fixture.At(p.x + dx, p.y + dz) = (dx || dz) ? TileType::NotWalk : TileType::Walk;
      pockets.push_back(p);
    }
    MapScene scene(std::move(fixture));
    for (int query = 0; query < 12; ++query) {
      // Near pairs find paths on dense grids; far pairs explore.
      const float sx = tile(random) + unit(random);
      const float sz = tile(random) + unit(random);
      const bool near = query % 2 == 0;
      const float tx = near ? std::clamp(sx + (tile(random) % 21) - 10, 0.0f, 255.9f) : tile(random) + unit(random);
      const float tz = near ? std::clamp(sz + (tile(random) % 21) - 10, 0.0f, 255.9f) : tile(random) + unit(random);
      const glm::ivec2 pocket = pockets[static_cast<std::size_t>(query % 3)];
      const bool enclosed = query % 4 == 3;
      const float ex = enclosed ? pocket.x + 0.5f : tx;
      const float ez = enclosed ? pocket.y + 0.5f : tz;
      SCOPED_TRACE(testing::Message() << "grid " << grid << ": " << sx << "," << sz << " -> " << ex << "," << ez);
      const std::optional<Path> expected = literal.FindPath(sx, sz, ex, ez);
      const std::optional<Path> actual = Find(sx, sz, ex, ez);
      ASSERT_EQ(actual.has_value(), expected.has_value());
      if (expected) {
        ASSERT_EQ(*actual, *expected);
        ++found;
      } else {
        ++none;
      }
    }
  }
  // The grids exercise both outcomes.
  EXPECT_GT(found, 50);
  EXPECT_GT(none, 10);
}

TEST(PathFinder, AnswersAsTheLiteralSearchOnTheFixtureMap) {
  MapScene scene;
  testkit::LiteralPathFinder literal;
  std::mt19937 random(7);
  std::uniform_real_distribution<float> coordinate(0.0f, 256.0f);
  std::vector<std::array<float, 4>> queries = {
      {100.5f, 100.5f, 150.5f, 100.5f},  // through the gap
      {80.5f, 80.5f, 90.5f, 90.5f},      // into the pocket
      {61.5f, 58.5f, 61.5f, 66.5f},      // across the hole
      {40.5f, 41.5f, 41.5f, 40.5f},      // the diagonal pair
      {21.5f, 21.5f, 3.5f, 250.5f},
  };
  for (int i = 0; i < 40; ++i)
    queries.push_back({coordinate(random), coordinate(random), coordinate(random), coordinate(random)});
  for (const auto& [sx, sz, tx, tz] : queries) {
    SCOPED_TRACE(testing::Message() << sx << "," << sz << " -> " << tx << "," << tz);
    const std::optional<Path> expected = literal.FindPath(sx, sz, tx, tz);
    const std::optional<Path> actual = Find(sx, sz, tx, tz);
    ASSERT_EQ(actual.has_value(), expected.has_value());
    if (expected) {
      EXPECT_EQ(*actual, *expected);
    }
  }
}

TEST(PathFinder, ASearchLeavesNothingBehindForTheNext) {
  MapScene scene(FixtureMap::Blank());
  const std::optional<Path> first = Find(10.5f, 10.5f, 30.5f, 20.5f);
  // A search that explores everything in between.
  for (int dx = -1; dx <= 1; ++dx)
    for (int dz = -1; dz <= 1; ++dz) scene.editor->UpdateAttribute(150 + dx, 150 + dz, TileType::NotWalk, true);
  EXPECT_FALSE(Find(10.5f, 10.5f, 150.5f, 150.5f));
  EXPECT_EQ(Find(10.5f, 10.5f, 30.5f, 20.5f), first);
}

// What the finder knows of the grid between searches must follow every
// change, also for short searches, and the target's own walkability must
// not outlive the search that entered it regardless. Each step changes the
// grid (or not) and asks again; the answer must be the literal search's.
TEST(PathFinder, ShortSearchesFollowEachChangeOfTheGrid) {
  MapScene scene(FixtureMap::Blank());
  testkit::LiteralPathFinder literal;
  struct Step {
    const char* what;
    int x, z;  // the tile changed, x < 0 for none
    std::uint8_t bit;
    bool apply;
    glm::vec4 query;  // start x, z, target x, z
  };
  const glm::vec4 across(10.5f, 10.5f, 16.5f, 10.5f);
  const Step steps[] = {
      {"open ground", -1, 0, 0, false, across},
      {"a wall tile on the line", 13, 10, TileType::NotWalk, true, across},
      {"the tile open again", 13, 10, TileType::NotWalk, false, across},
      {"a hole on the line", 12, 10, TileType::Hole, true, across},
      {"the second block bit beside it", 12, 11, TileType::NotWalk2, true, across},
      {"a safe-zone bit does not block", 14, 10, TileType::Safe, true, across},
      {"the hole filled", 12, 10, TileType::Hole, false, across},
      // A target that is not walkable, then a search that passes it by.
      {"an unwalkable target", 20, 10, TileType::NotWalk, true, {17.5f, 10.5f, 20.5f, 10.5f}},
      {"the same tile on the way", -1, 0, 0, false, {18.5f, 10.5f, 22.5f, 10.5f}},
      {"and as the start", -1, 0, 0, false, {20.5f, 10.5f, 23.5f, 10.5f}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.x >= 0) WorldManager::UpdateAttribute(step.x + 0.5f, step.z + 0.5f, step.bit, step.apply);
    const glm::vec4 q = step.query;
    const std::optional<Path> expected = literal.FindPath(q.x, q.y, q.z, q.w);
    ASSERT_TRUE(expected);
    EXPECT_EQ(Find(q.x, q.y, q.z, q.w), expected);
  }
  // The tile entered as the target is passed around, not through.
  const std::optional<Path> by = Find(18.5f, 10.5f, 22.5f, 10.5f);
  ASSERT_TRUE(by);
  for (const glm::vec2& p : *by) EXPECT_NE(p, glm::vec2(20.5f, 10.5f));
}

// Another map scene in the same run: nothing known of the first grid is
// used on the second, and going back reads the first as it is.
TEST(PathFinder, AnotherMapSceneIsSearchedOnItsOwnGrid) {
  testkit::TestEngine engine;
  FixtureMap walled = FixtureMap::Blank();
  for (int z = 0; z < 20; ++z) walled.At(12, z) = TileType::NotWalk;
  FixtureMap open = FixtureMap::Blank();
  MapEditor* first = walled.CreateScene();
  engine.pump.Frame();
  testkit::LiteralPathFinder literal;
  const auto both = [&] {
    const std::optional<Path> expected = literal.FindPath(10.5f, 10.5f, 14.5f, 10.5f);
    EXPECT_EQ(Find(10.5f, 10.5f, 14.5f, 10.5f), expected);
    return expected ? expected->size() : 0u;
  };
  const std::size_t around = both();
  EXPECT_GT(around, 4u);
  open.CreateScene();
  engine.pump.Frame();
  EXPECT_EQ(both(), 4u);  // straight across
  WorldManager::SetMapScene(first);
  EXPECT_EQ(both(), around);
  WorldManager::SetMapScene(nullptr);
  EXPECT_FALSE(Find(10.5f, 10.5f, 14.5f, 10.5f));
  // Without a map only a target next to the start is entered, with nothing to walk.
  const std::optional<Path> next = Find(10.5f, 10.5f, 11.5f, 10.5f);
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->empty());
  EXPECT_EQ(next, literal.FindPath(10.5f, 10.5f, 11.5f, 10.5f));
}

// A long search first asks which tiles can reach the target at all; what it
// knows of the grid must follow every change of the grid. The target stands
// behind the long wall, so each search closes many tiles before it ends.
TEST(PathFinder, ATargetOpenedOrClosedAgainIsSearchedOnTheGridAsItIsNow) {
  MapScene scene;
  testkit::LiteralPathFinder literal;
  const glm::ivec2 target(150, 100);
  const float sx = 100.5f, sz = 100.5f, tx = target.x + 0.5f, tz = target.y + 0.5f;
  const auto ring = [&](bool closed) {
    for (int dz = -1; dz <= 1; ++dz)
      for (int dx = -1; dx <= 1; ++dx)
        if (dx || dz) WorldManager::UpdateAttribute(target.x + dx, target.y + dz, TileType::NotWalk, closed);
  };
  const auto both = [&] {
    const std::optional<Path> expected = literal.FindPath(sx, sz, tx, tz);
    EXPECT_EQ(Find(sx, sz, tx, tz), expected);
    return expected.has_value();
  };
  ring(true);
  EXPECT_FALSE(both());
  // A gap in the ring: the target is reached through it.
  WorldManager::UpdateAttribute(target.x - 1, target.y, TileType::NotWalk, false);
  EXPECT_TRUE(both());
  WorldManager::UpdateAttribute(target.x - 1, target.y, TileType::NotWalk, true);
  EXPECT_FALSE(both());
  ring(false);
  EXPECT_TRUE(both());
}

}  // namespace
