/*
 * Checks the static WorldManager interface against small fixture maps: queries with and without a
 * map scene, zone packets, position events, type registration, and an object that follows the
 * terrain height. Each test starts its own TestEngine, directly or inside MapScene, which also
 * creates the map and runs a frame so that its attributes are read. Calls then go through
 * WorldManager to whichever map scene is current. The zone tests build a packet body with
 * ZonePacket and read the whole grid back with TilesWith.
 */
#include "world/world_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "core/packets/in_packet.h"
#include "engine/objects/component_type.h"
#include "engine/objects/game_object.h"
#include "engine/objects/transform.h"
#include "tests/world/support/world_fixture.h"
#include "world/keep_above_terrain.h"
#include "world/path_finder.h"

namespace {

using testkit::FixtureMap;
using world_test::MapScene;

// With no map the answers lean towards blocked: the tile is NotWalk and even a line of no length
// is a wall. Heights fall back to the input, or to y 0 when only x and z are given. The calls that
// change something must simply return.
TEST(WorldManagerQueries, WithoutAMapSceneEachQueryHasItsFixedAnswer) {
  testkit::TestEngine engine;
  ASSERT_EQ(WorldManager::MapScene(), nullptr);
  EXPECT_EQ(WorldManager::GetHeight(glm::vec3(3, 4, 5)), glm::vec3(3, 4, 5));
  EXPECT_EQ(WorldManager::GetHeight(3.0f, 5.0f), glm::vec3(3, 0, 5));
  EXPECT_EQ(WorldManager::GetAttribute(10, 10), TileType::NotWalk);
  EXPECT_FALSE(WorldManager::IsGrassFloor(10, 10));
  EXPECT_FALSE(WorldManager::IsSafeZone(10, 10));
  EXPECT_FALSE(WorldManager::IsHoleZone(10, 10));
  EXPECT_FALSE(WorldManager::IsWalkZone(10, 10, 0));
  EXPECT_TRUE(WorldManager::IsWall(glm::vec3(10, 0, 10), glm::vec3(10, 0, 10), true));
  engine::GameObject* a = engine::GameObject::Create("A");
  engine::GameObject* b = engine::GameObject::Create("B");
  EXPECT_TRUE(WorldManager::IsWall(a, b));
  WorldManager::UpdateAttribute(10, 10, TileType::Safe, true);
  WorldManager::DestroyObjectsInCoordinate(10, 10);
  WorldManager::PlayBackground(3, true);
  EXPECT_EQ(WorldManager::World(), WorldManager::NO_WORLD);
  // The target is four tiles away because a neighbouring one is entered without asking whether it
  // is walkable, and would be found even with no map.
  EXPECT_FALSE(PathFinder::FindPath(10, 10, 14, 10, true));
}

// A new map scene becomes current on creation, before any frame runs. Destroying the current one
// leaves none: the older scene is not picked up again until SetMapScene names it, and it then
// still answers from its own attributes.
TEST(WorldManagerQueries, TheLastMapSceneCreatedAnswersUntilItIsGone) {
  testkit::TestEngine engine;
  FixtureMap first = FixtureMap::Blank();
  first.At(5, 5) = TileType::Safe;
  FixtureMap second = FixtureMap::Blank();
  second.At(5, 5) = TileType::Hole;
  MapEditor* one = first.CreateScene();
  EXPECT_EQ(WorldManager::MapScene(), one);
  MapEditor* two = second.CreateScene();
  EXPECT_EQ(WorldManager::MapScene(), two);
  // One frame after both scenes exist lets both read their attributes, so the first can also
  // answer at the end.
  engine.pump.Frame();
  EXPECT_TRUE(WorldManager::IsHoleZone(5.5f, 5.5f));
  EXPECT_FALSE(WorldManager::IsSafeZone(5.5f, 5.5f));
  engine::DestroyImmediate(two->GetGameObject());
  EXPECT_EQ(WorldManager::MapScene(), nullptr);
  EXPECT_EQ(WorldManager::GetAttribute(5.5f, 5.5f), TileType::NotWalk);
  WorldManager::SetMapScene(one);
  EXPECT_TRUE(WorldManager::IsSafeZone(5.5f, 5.5f));
}

TEST(WorldManagerQueries, EveryQueryReachesTheMapScene) {
  MapScene scene;
  // The ground rises with x, here 0.1 per unit: 50.5 gives 5.05.
  EXPECT_NEAR(WorldManager::GetHeight(50.5f, 30.0f).y, 5.05f, 1e-4f);
  // The y passed in, 99, does not come back; the bridge's height replaces it.
  EXPECT_NEAR(WorldManager::GetHeight(glm::vec3(105, 99, 52)).y, FixtureMap::BRIDGE_Y, 1e-4f);
  EXPECT_EQ(WorldManager::GetAttribute(128.5f, 5.5f), TileType::NotWalk);
  EXPECT_TRUE(WorldManager::IsSafeZone(22, 22));
  EXPECT_TRUE(WorldManager::IsHoleZone(61, 61));
  EXPECT_TRUE(WorldManager::IsGrassFloor(32.5f, 48.5f));
  EXPECT_TRUE(WorldManager::IsWalkZone(100.5f, 100.5f, 1));
  // 127.9 + 0.5 = 128.4 lies in tile 128, which is NotWalk, though the point itself is in tile
  // 127.
  EXPECT_FALSE(WorldManager::IsWalkZone(127.9f, 100.5f, 1));  // the half-tile reaches the wall
  // Both lines span x 120 to 130; only z differs, so the second one shows that the wall does not
  // reach z 200.
  EXPECT_TRUE(WorldManager::IsWall(glm::vec3(120, 0, 100), glm::vec3(130, 0, 100), false));
  EXPECT_FALSE(WorldManager::IsWall(glm::vec3(120, 0, 200), glm::vec3(130, 0, 200), false));
  WorldManager::UpdateAttribute(100, 100, TileType::NotWalk2, true);
  EXPECT_FALSE(WorldManager::IsWalkZone(100.5f, 100.5f, 0));

  // Between two objects the end tile is spared.
  engine::GameObject* a = engine::GameObject::Create("A");
  engine::GameObject* b = engine::GameObject::Create("B");
  a->GetTransform()->SetPosition(glm::vec3(120.5f, 3, 100.5f));
  // This end point is inside wall tile 128, the last tile of the line, so it doesn't count. At
  // 129.5 the same tile lies between the two objects and blocks.
  b->GetTransform()->SetPosition(glm::vec3(128.5f, 0, 100.5f));
  EXPECT_FALSE(WorldManager::IsWall(a, b));
  b->GetTransform()->SetPosition(glm::vec3(129.5f, 0, 100.5f));
  EXPECT_TRUE(WorldManager::IsWall(a, b));
  EXPECT_TRUE(WorldManager::IsWall(a, nullptr));
}

// Lays out the body as the handler reads it: the attribute byte, the apply byte, then x1, z1, x2,
// z2 at four bytes each, 18 bytes in all.
std::vector<std::uint8_t> ZonePacket(std::uint8_t attribute, bool apply, std::int32_t x1, std::int32_t z1,
                                     std::int32_t x2, std::int32_t z2) {
  std::vector<std::uint8_t> body{attribute, static_cast<std::uint8_t>(apply)};
  for (std::int32_t v : {x1, z1, x2, z2}) {
    std::uint8_t bytes[4];
    std::memcpy(bytes, &v, 4);  // little-endian on every target we build for
    body.insert(body.end(), bytes, bytes + 4);
  }
  return body;
}

// Asks at the centre of each of the 65536 tiles, so the size of the set is the number of tiles
// changed. A mask of several bits would match a tile holding any one of them.
std::set<std::pair<int, int>> TilesWith(std::uint8_t bit) {
  std::set<std::pair<int, int>> tiles;
  for (int x = 0; x < 256; ++x)
    for (int z = 0; z < 256; ++z)
      if (WorldManager::GetAttribute(x + 0.5f, z + 0.5f) & bit) tiles.insert({x, z});
  return tiles;
}

TEST(WorldManagerZones, AZonePacketChangesItsRectangleClampedToTheMap) {
  MapScene scene(FixtureMap::Blank());
  const std::vector<std::uint8_t> body = ZonePacket(TileType::Safe, true, 10, 20, 11, 21);
  InPacket packet(56, body);
  WorldManager::HandleZoneAttribute(packet);
  // Both corners belong to the rectangle: x 10 to 11 and z 20 to 21 make four tiles.
  EXPECT_EQ(TilesWith(TileType::Safe), (std::set<std::pair<int, int>>{{10, 20}, {10, 21}, {11, 20}, {11, 21}}));

  struct Case {
    std::int32_t x1, z1, x2, z2;
    std::size_t tiles;
  };
  // Reversed corners change nothing; they are not swapped. For the fourth case x is cut to
  // 250..255 and z to 255, so 6 x 1 = 6 tiles. A rectangle wholly off the map must give 0: pulling
  // both its corners to 255 would wrongly mark the corner tile.
  const Case cases[] = {
      {11, 20, 10, 21, 0},                            // x1 > x2
      {10, 21, 11, 20, 0},                            // z1 > z2
      {-5, -5, 1, 0, 2},                              // only (0, 0) and (1, 0) are on the map
      {250, 255, 300, 400, 6},                        // the last row
      {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 65536},  // the whole map, not 2^64 calls
      {300, 300, 400, 400, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x1 << "," << c.z1 << " .. " << c.x2 << "," << c.z2);
    // Clears what the previous case left, so each count is the case's own. Only NotWalk2 is
    // cleared, since the Safe tiles from the first packet are checked again at the end.
    WorldManager::UpdateAttributeArea(0, 0, 255, 255, TileType::NotWalk2, false);
    const std::vector<std::uint8_t> b = ZonePacket(TileType::NotWalk2, true, c.x1, c.z1, c.x2, c.z2);
    InPacket p(56, b);
    WorldManager::HandleZoneAttribute(p);
    EXPECT_EQ(TilesWith(TileType::NotWalk2).size(), c.tiles);
  }
  // Clearing leaves the other bits.
  WorldManager::UpdateAttributeArea(10, 20, 10, 20, TileType::Safe | TileType::NotWalk2, false);
  EXPECT_EQ(WorldManager::GetAttribute(10, 20), TileType::Walk);
  // This tile got Safe from the first packet and keeps it, as the last clearing covered only (10,
  // 20).
  EXPECT_TRUE(WorldManager::IsSafeZone(11, 21));
}

TEST(WorldManagerPosition, SafeZoneChangesAreAnnouncedOnceAndEveryMoveIsRaised) {
  MapScene scene;
  std::vector<std::pair<bool, std::uint16_t>> safe;
  std::vector<glm::vec2> moves;
  engine::Subscription s1 = WorldManager::OnUpdateSafeZone().Add([&](bool v, std::uint16_t map) { safe.push_back({v, map}); });
  engine::Subscription s2 = WorldManager::OnUpdateCoordinate().Add([&](glm::vec2 p) { moves.push_back(p); });
  WorldManager::ChangeCoordinate({10.5f, 10.5f});
  WorldManager::ChangeCoordinate({21.5f, 21.5f});
  WorldManager::ChangeCoordinate({22.5f, 21.5f});
  WorldManager::ChangeCoordinate({35.5f, 21.5f});
  // The first move is outside the zone and announces nothing, the second enters it, the third
  // stays inside, and the fourth leaves. That makes two announcements for four moves. The map id
  // is NO_WORLD because no world was set.
  EXPECT_EQ(safe, (std::vector<std::pair<bool, std::uint16_t>>{{true, WorldManager::NO_WORLD},
                                                                {false, WorldManager::NO_WORLD}}));
  EXPECT_EQ(moves.size(), 4u);
  EXPECT_EQ(moves[1], glm::vec2(21.5f, 21.5f));
  EXPECT_FALSE(WorldManager::IsSafe());
}

TEST(WorldComponents, TheMapTypesAreRegisteredByName) {
  testkit::TestEngine engine;
  for (const char* name : {"MapEditor", "WorldManager", "BoxCollider", "HeightfieldCollider", "MeshCollider"}) {
    SCOPED_TRACE(name);
    const engine::ComponentType* type = engine::ComponentTypes::Find(name);
    // Stops this test on an unknown name, since the next line dereferences the type.
    ASSERT_NE(type, nullptr);
    EXPECT_NE(type->Create(), nullptr);
  }
  EXPECT_NE(WorldManager::Instance(), nullptr);
}

}  // namespace

namespace {

// The component acts on the coordinate event, not on a frame: no frame is run between adding it
// and checking the height. The ground is taken at the lamp's own x of 30, and the old height of 50
// is replaced, not added to.
TEST(KeepAboveTerrainTest, EachMoveOfTheOwnPlayerPutsTheObjectOnTheGroundUnderItWhileEnabled) {
  world_test::MapScene scene;
  engine::GameObject* lamp = engine::GameObject::Create("Lamp");
  lamp->GetTransform()->SetPosition(glm::vec3(30.0f, 50.0f, 80.0f));
  auto* keep = lamp->AddComponent<KeepAboveTerrain>();
  // The event's own coordinates play no part.
  WorldManager::ChangeCoordinate(glm::vec2(200.0f, 200.0f));
  EXPECT_NEAR(lamp->GetTransform()->Position().y, FixtureMap::SLOPE * 30.0f, 1e-4f);
  keep->SetEnabled(false);
  // Puts the height back to 50, so that any move made by the disabled component would show. The
  // value must stay untouched, hence the exact comparison.
  lamp->GetTransform()->SetPosition(glm::vec3(30.0f, 50.0f, 80.0f));
  WorldManager::ChangeCoordinate(glm::vec2(31.0f, 80.0f));
  EXPECT_EQ(lamp->GetTransform()->Position().y, 50.0f);
}

}  // namespace
