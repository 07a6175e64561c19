/*
 * Drives a MapEditor through small generated maps and checks what it reports about tiles, walls,
 * chunks and heights. Tests of the loading step build the engine and the map by hand and pump the
 * first frame themselves, because that frame reads the attribute file; the others start from a
 * MapScene that is already past it. Tile bits are changed through UpdateAttribute and read back
 * through the queries. The hole mask is a second copy of the hole bits: once the grid is loaded
 * its pixels change at once, but their upload waits for a frame.
 */
#include "world/map_editor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/objects/game_object.h"
#include "network/network_manager_css.h"
#include "tests/world/support/world_fixture.h"

namespace {

using testkit::FixtureMap;
using world_test::MapScene;
using world_test::VisitedTiles;
using Tiles = std::set<std::pair<int, int>>;

// NaN fails every ordered comparison, so a check that rejects x < 0 or x >= 256 lets it through;
// the bounds test has to ask for x inside the range.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

TEST(MapEditorGrid, ReadsTheFileRowByRowWithXAlongEachRow) {
  MapScene scene;
  MapEditor& map = *scene.editor;
  ASSERT_TRUE(map.AttributesLoaded());
  // The wall runs along z at x = 128: a swap of the axes would put it at z = 128.
  EXPECT_EQ(map.GetAttribute(128.5f, 50.5f), TileType::NotWalk);
  EXPECT_EQ(map.GetAttribute(50.5f, 128.5f), TileType::Walk);
  EXPECT_EQ(map.GetAttribute(128.2f, FixtureMap::WALL_GAP_Z + 0.9f), TileType::Walk);
  EXPECT_TRUE(map.IsSafeZone(25.9f, 20.0f));
  EXPECT_FALSE(map.IsSafeZone(30.0f, 25.0f));
  EXPECT_TRUE(map.IsHoleZone(63.99f, 60.0f));
  EXPECT_FALSE(map.IsWalkZone(61.0f, 61.0f));
  EXPECT_FALSE(map.IsWalkZone(91.0f, 90.5f));  // NotWalk2 around the pocket
  EXPECT_TRUE(map.IsWalkZone(90.5f, 90.5f));
}

TEST(MapEditorGrid, TilesOffTheMapOrNotFiniteReadNotWalk) {
  MapScene scene;
  MapEditor& map = *scene.editor;
  // A plain cast to int turns -0.5 and -0.01 into tile 0, so the sign must be tested before the
  // cast. 1e30, NaN and the infinities do not fit an int, and casting them is undefined in C++.
  const std::pair<float, float> cases[] = {
      {-0.5f, 10.0f}, {10.0f, -0.01f}, {256.0f, 10.0f}, {10.0f, 256.0f}, {1e30f, 10.0f},
      {-1e30f, 10.0f}, {NaN, 10.0f},   {10.0f, NaN},    {INF, 10.0f},    {10.0f, -INF},
      {300.0f, 5.0f},  {5.0f, 300.0f},
  };
  for (const auto& [x, z] : cases) {
    SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(z));
    EXPECT_EQ(map.GetAttribute(x, z), TileType::NotWalk);
    EXPECT_FALSE(map.IsWalkZone(x, z, 0));
    EXPECT_FALSE(map.IsSafeZone(x, z));
    map.UpdateAttribute(x, z, TileType::Safe, true);  // ignored, not a crash
  }
  // Nothing landed on a tile of the map instead, such as (44, 6) for (300, 5).
  int safe = 0;
  // Offsets run z * 256 + x, so (300, 5) without a bounds check per axis is 1580, which is 6 * 256
  // + 44.
  for (int x = 0; x < 256; ++x)
    for (int z = 0; z < 256; ++z) safe += map.IsSafeZone(x + 0.5f, z + 0.5f) ? 1 : 0;
  // The fixture has 100 safe tiles of its own; a stray Safe write on another tile would raise the
  // count.
  EXPECT_EQ(safe, 100);
  EXPECT_EQ(map.GetAttribute(255.99f, 255.99f), TileType::NotWalk);  // the border, on the map
  // Off the map also reads NotWalk, so the read above cannot tell the corner from the outside.
  // Clearing the bit can: it takes effect only if (255, 255) is accepted as a tile of the map.
  map.UpdateAttribute(255.5f, 255.5f, TileType::NotWalk, false);
  EXPECT_EQ(map.GetAttribute(255.5f, 255.5f), TileType::Walk);
}

TEST(MapEditorGrid, BeforeStartEveryTileIsNotWalkAndChangesWaitForTheFile) {
  testkit::TestEngine engine;
  const FixtureMap fixture = FixtureMap::Build();
  MapEditor* map = fixture.CreateScene();
  // Awake has run, Start not yet.
  EXPECT_FALSE(map->HasGrid());
  EXPECT_EQ(map->GetAttribute(50.0f, 50.0f), TileType::NotWalk);
  EXPECT_TRUE(map->IsWall(glm::vec3(50, 0, 50), glm::vec3(51, 0, 50), false));
  const int appliedBefore = map->MaskHolesTexture()->ApplyCount();
  map->UpdateAttribute(10.0f, 10.0f, TileType::Hole, true);
  map->UpdateAttribute(300.0f, 5.0f, TileType::Safe, true);  // off the map: not even queued
  EXPECT_EQ(map->PendingTileCount(), 1u);
  EXPECT_EQ(map->GetAttribute(10.0f, 10.0f), TileType::NotWalk);
  EXPECT_EQ(map->MaskHolesTexture()->GetPixel(10, 10), engine::Color::White());

  // The first frame reads the file and then applies the queue; in the other order the file's byte
  // would overwrite the queued hole.
  engine.pump.Frame();
  EXPECT_TRUE(map->AttributesLoaded());
  EXPECT_EQ(map->PendingTileCount(), 0u);
  EXPECT_TRUE(map->IsHoleZone(10.5f, 10.5f));
  EXPECT_FALSE(map->IsWalkZone(10.5f, 10.5f));
  EXPECT_EQ(map->MaskHolesTexture()->GetPixel(10, 10), (engine::Color{0, 0, 0, 1}));
  EXPECT_EQ(map->MaskHolesTexture()->ApplyCount(), appliedBefore + 1);
}

// The queue keeps one state per tile; it must end where replaying every
// change in order would.
TEST(MapEditorGrid, QueuedChangesEndAsTheirReplayInOrderWould) {
  struct Change {
    std::uint8_t bits;
    bool apply;
  };
  struct Case {
    const char* name;
    std::uint8_t before;
    std::vector<Change> changes;
  };
  // In the overlapping case, setting Safe and Hole, clearing Hole and NotWalk, then setting
  // NotWalk2 leaves Safe and NotWalk2. Clearing NotWalk on a tile the file gives NotWalk and Safe
  // must leave Safe, so the queue has to remember which bits to change, not a finished byte.
  const Case cases[] = {
      {"set", 0, {{TileType::Safe, true}}},
      {"set then clear", 0, {{TileType::Safe, true}, {TileType::Safe, false}}},
      {"clear then set", TileType::Safe, {{TileType::Safe, false}, {TileType::Safe, true}}},
      {"clear a bit the file has", TileType::NotWalk | TileType::Safe, {{TileType::NotWalk, false}}},
      {"overlapping masks, last word per bit",
       0,
       {{TileType::Safe | TileType::Hole, true}, {TileType::Hole | TileType::NotWalk, false}, {TileType::NotWalk2, true}}},
      {"many toggles", 0, {{8, true}, {8, false}, {8, true}, {8, false}, {8, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureMap fixture = FixtureMap::Blank();
    fixture.At(70, 80) = c.before;
    std::uint8_t expected = c.before;
    for (const Change& change : c.changes)
      expected = change.apply ? (expected | change.bits) : (expected & ~change.bits);

    testkit::TestEngine engine;
    MapEditor* map = fixture.CreateScene();
    for (const Change& change : c.changes) map->UpdateAttribute(70.4f, 80.6f, change.bits, change.apply);
    // (70.4, 80.6) is tile (70, 80) each time, so even five toggles make one entry.
    EXPECT_EQ(map->PendingTileCount(), 1u);
    engine.pump.Frame();
    EXPECT_EQ(map->GetAttribute(70.0f, 80.0f), expected);
    const float v = (expected & TileType::Hole) ? 0.0f : 1.0f;
    EXPECT_EQ(map->MaskHolesTexture()->GetPixel(70, 80), (engine::Color{v, v, v, 1}));
  }
}

TEST(MapEditorGrid, TheHoleMaskGoesUpOnceAFrameHoweverManyTilesChange) {
  MapScene scene;
  MapEditor& map = *scene.editor;
  const auto& mask = map.MaskHolesTexture();
  const int before = mask->ApplyCount();
  for (int x = 100; x < 110; ++x) map.UpdateAttribute(static_cast<float>(x), 30.0f, TileType::Hole, true);
  EXPECT_EQ(mask->GetPixel(105, 30), (engine::Color{0, 0, 0, 1}));  // written at once
  EXPECT_EQ(mask->ApplyCount(), before);
  scene.engine.pump.Frame();
  EXPECT_EQ(mask->ApplyCount(), before + 1);
  // A change that leaves the hole state alone uploads nothing.
  map.UpdateAttribute(105.0f, 30.0f, TileType::Safe, true);
  scene.engine.pump.Frame();
  EXPECT_EQ(mask->ApplyCount(), before + 1);
  // Filling a hole whitens the pixel, except at the map's far edge where
  // the terrain is never drawn.
  map.UpdateAttribute(105.0f, 30.0f, TileType::Hole, false);
  map.UpdateAttribute(254.0f, 30.0f, TileType::Hole, true);
  map.UpdateAttribute(254.0f, 30.0f, TileType::Hole, false);
  scene.engine.pump.Frame();
  EXPECT_EQ(mask->GetPixel(105, 30), engine::Color::White());
  EXPECT_EQ(mask->GetPixel(254, 30), (engine::Color{0, 0, 0, 1}));
  // Uploads so far: one for the ten holes, none for the Safe bit, one for the frame that filled
  // (105, 30) and opened and filled (254, 30).
  EXPECT_EQ(mask->ApplyCount(), before + 2);
  EXPECT_TRUE(map.IsApplyHole(253.0f, 10.0f));
  EXPECT_TRUE(map.IsApplyHole(10.0f, 253.0f));
  EXPECT_FALSE(map.IsApplyHole(252.99f, 10.0f));
}

TEST(MapEditorGrid, AShortFileKeepsTheTilesReadAndIsReportedWithoutItsBytes) {
  testkit::TestEngine engine;
  FixtureMap fixture = FixtureMap::Blank();
  fixture.At(5, 0) = TileType::Safe;    // offset 3 + 5: read
  fixture.At(5, 2) = TileType::Safe;    // offset 3 + 517: past the end
  std::string bytes = fixture.AttributeFileBytes();
  bytes.replace(3 + 256 + 10, 6, "SECRET");  // tiles (10..15, 1): read, never quoted
  // 515 bytes hold the three leading bytes and the rows z = 0 and z = 1 whole; a full file has 3 +
  // 256 * 256 = 65539.
  bytes.resize(3 + 2 * 256);

  // With false the scene gets no attribute file, and the cut copy is handed over before the first
  // frame reads it.
  MapEditor* map = fixture.CreateScene(false);
  map->SetAttributesAsset(std::make_shared<const std::string>(bytes));
  map->UpdateAttribute(7.0f, 7.0f, TileType::Safe, true);
  engine.pump.Frame();

  EXPECT_FALSE(map->AttributesLoaded());
  EXPECT_TRUE(map->IsSafeZone(5.5f, 0.5f));
  EXPECT_EQ(map->GetAttribute(10.0f, 1.0f), static_cast<std::uint8_t>('S'));
  EXPECT_FALSE(map->IsSafeZone(5.5f, 2.5f));
  // Changes keep waiting: the grid was never complete.
  EXPECT_FALSE(map->IsSafeZone(7.0f, 7.0f));
  EXPECT_EQ(map->PendingTileCount(), 1u);

  // The failure goes out as a single queued message. This is an ASSERT because the next line takes
  // the front of the queue.
  ASSERT_EQ(NetworkManagerCSS::QueuedCodes(), (std::vector<std::uint16_t>{13}));
  const auto frame = NetworkManagerCSS::SendQueue().front().AsSegment();
  const std::string report(frame.begin(), frame.end());
  EXPECT_NE(report.find("515 bytes"), std::string::npos);
  EXPECT_EQ(report.find("SECRET"), std::string::npos);
}

TEST(MapEditorGrid, WithoutAFileTheGridIsWalkableAndChangesNeverApply) {
  MapScene scene(FixtureMap::Build(), false);
  MapEditor& map = *scene.editor;
  EXPECT_TRUE(map.HasGrid());
  EXPECT_FALSE(map.AttributesLoaded());
  // (128, 50) is wall in the fixture's file, so Walk here shows the grid did not come from it.
  EXPECT_EQ(map.GetAttribute(128.0f, 50.0f), TileType::Walk);
  map.UpdateAttribute(3.0f, 3.0f, TileType::NotWalk, true);
  scene.engine.pump.Frames(3);
  EXPECT_EQ(map.GetAttribute(3.0f, 3.0f), TileType::Walk);
}

TEST(MapEditorWalk, FootprintsTestFourCornersBesideTheCentre) {
  MapScene scene(FixtureMap::Blank());
  MapEditor& map = *scene.editor;
  map.UpdateAttribute(6.0f, 6.0f, TileType::NotWalk, true);
  // The corners sit 0.5 from the centre at size 1 and 0.25 at size 2, so a larger size reaches
  // less far. From (5.9, 5.5) it takes an offset of 0.5 for z to reach tile 6, and size 7 must
  // stay below that too.
  EXPECT_TRUE(map.IsWalkZone(5.9f, 5.5f, 0));
  EXPECT_FALSE(map.IsWalkZone(5.9f, 5.5f, 1));  // (6.4, 6.0) is on the blocked tile
  EXPECT_TRUE(map.IsWalkZone(5.9f, 5.5f, 2));   // (6.15, 5.75) is not
  EXPECT_TRUE(map.IsWalkZone(5.9f, 5.5f, 7));
  EXPECT_FALSE(map.IsWalkZone(5.9f, 5.8f, 2));  // (6.15, 6.05)
  // Each bit that stops walking, alone.
  for (std::uint8_t bit : {TileType::NotWalk, TileType::Hole, TileType::NotWalk2}) {
    map.UpdateAttribute(20.0f, 20.0f, bit, true);
    EXPECT_FALSE(map.IsWalkZone(20.5f, 20.5f)) << int(bit);
    map.UpdateAttribute(20.0f, 20.0f, bit, false);
  }
  for (std::uint8_t bit : {TileType::Safe, TileType::Stand, TileType::BCBridgeMiddle}) {
    map.UpdateAttribute(20.0f, 20.0f, bit, true);
    EXPECT_TRUE(map.IsWalkZone(20.5f, 20.5f)) << int(bit);
    map.UpdateAttribute(20.0f, 20.0f, bit, false);
  }
}

TEST(MapEditorWall, TheLineVisitsTheTilesOfItsMajorAxis) {
  MapScene scene(FixtureMap::Blank());
  MapEditor& map = *scene.editor;
  struct Case {
    glm::vec3 a, b;
    Tiles tiles;
  };
  // Both ends are cut to tiles, then the longer axis advances one tile a step and the other
  // follows to the nearest tile. From (50, 50) to (51, 54) x runs 50, 50.25, 50.5, 50.75, 51; the
  // half stays on 50, which gives three tiles in column 50 and two in column 51. The heights 5 and
  // -3 play no part.
  const Case cases[] = {
      {{10.5f, 0, 10.5f}, {10.9f, 0, 10.2f}, {{10, 10}}},
      {{0, 0, 0}, {3, 0, 1}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {{0, 0, 0}, {2, 0, 2}, {{0, 0}, {1, 1}, {2, 2}}},
      // Backwards, and z as the major axis (equal lengths included above).
      {{103, 0, 101}, {100, 0, 100}, {{103, 101}, {102, 101}, {101, 100}, {100, 100}}},
      {{50.2f, 5, 50.7f}, {51.9f, -3, 54.1f}, {{50, 50}, {50, 51}, {50, 52}, {51, 53}, {51, 54}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a.x << "," << c.a.z << " -> " << c.b.x << "," << c.b.z);
    EXPECT_FALSE(map.IsWall(c.a, c.b, false));
    EXPECT_EQ(VisitedTiles(map, c.a, c.b), c.tiles);
  }
}

TEST(MapEditorWall, OnlyNotWalkMakesAWallAndTargetSparesTheEndTile) {
  MapScene scene(FixtureMap::Blank());
  MapEditor& map = *scene.editor;
  const glm::vec3 from(30.5f, 0, 30.5f);
  const glm::vec3 to(34.5f, 0, 30.5f);
  map.UpdateAttribute(34.0f, 30.0f, TileType::NotWalk, true);
  EXPECT_TRUE(map.IsWall(from, to, false));
  // With target set the end tile is not tested, so a line can reach a goal that stands on a
  // blocked tile.
  EXPECT_FALSE(map.IsWall(from, to, true));
  map.UpdateAttribute(34.0f, 30.0f, TileType::NotWalk, false);
  map.UpdateAttribute(32.0f, 30.0f, TileType::Hole | TileType::NotWalk2, true);
  EXPECT_FALSE(map.IsWall(from, to, false));
  // The same tile stops walking, so a clear line does not mean that the way can be walked.
  EXPECT_FALSE(map.IsWalkZone(32.5f, 30.5f));
  map.UpdateAttribute(32.0f, 30.0f, TileType::NotWalk, true);
  EXPECT_TRUE(map.IsWall(from, to, true));  // target spares the end only
}

TEST(MapEditorWall, ALineThatLeavesTheMapIsAWall) {
  MapScene scene(FixtureMap::Blank());
  MapEditor& map = *scene.editor;
  // From (254, 10) to (257, 11) the line steps on (256, 11), whose offset 11 * 256 + 256 = 3072 is
  // also that of tile (0, 12). The bounds have to be checked per axis, not on the offset.
  const std::pair<glm::vec3, glm::vec3> cases[] = {
      // Past the end of a row: the next row's first tiles are open ground.
      {{254.5f, 0, 10.5f}, {257.5f, 0, 11.5f}},
      {{1.5f, 0, 10.5f}, {-2.5f, 0, 9.5f}},
      {{10.5f, 0, 254.5f}, {10.5f, 0, 256.5f}},
      {{-0.5f, 0, 10.5f}, {3.5f, 0, 10.5f}},
      {{10.5f, 0, 10.5f}, {1e30f, 0, 10.5f}},
      {{NaN, 0, 10.5f}, {3.5f, 0, 10.5f}},
      {{10.5f, 0, 10.5f}, {3.5f, 0, INF}},
  };
  for (const auto& [a, b] : cases) {
    SCOPED_TRACE(testing::Message() << a.x << "," << a.z << " -> " << b.x << "," << b.z);
    EXPECT_TRUE(map.IsWall(a, b, false));
    // The end tile is spared for being blocked, not for being off the map: in the third case the
    // end, (10, 256), is the one tile outside.
    EXPECT_TRUE(map.IsWall(a, b, true));
  }
  // Row and column 255 are on the map.
  EXPECT_FALSE(map.IsWall(glm::vec3(250.5f, 0, 255.5f), glm::vec3(255.5f, 0, 255.5f), false));
}

TEST(MapEditorChunks, TheChunkIndexTruncatesTowardZero) {
  MapScene scene;
  MapEditor& map = *scene.editor;
  const auto index = [&](float x, float z) -> int {
    const Chunk* chunk = map.GetChunk(x, z);
    return chunk ? static_cast<int>(chunk - map.Chunks().data()) : -1;
  };
  // The index is (x / 16) * 16 + z / 16 with both quotients cut toward zero: -3 / 16 gives 0 and
  // 20 / 16 gives 1, so index 1. A floor would give column -1 and no chunk.
  EXPECT_EQ(index(-3.0f, 20.0f), 1);
  EXPECT_EQ(index(0.0f, 0.0f), 0);
  EXPECT_EQ(index(15.99f, 16.0f), 1);
  EXPECT_EQ(index(16.0f, 0.0f), 16);
  EXPECT_EQ(index(255.9f, 255.9f), 255);
  EXPECT_EQ(index(-16.0f, 0.0f), -1);
  EXPECT_EQ(index(256.0f, 0.0f), -1);
  EXPECT_EQ(index(NaN, 0.0f), -1);
  EXPECT_EQ(index(1e30f, 1e30f), -1);
}

TEST(MapEditorChunks, GrassIsFoundOnItsOwnTileOnly) {
  MapScene scene;
  MapEditor& map = *scene.editor;
  // Chunk (2, 3) has grass on its first tile (32, 48) and on (37, 53).
  EXPECT_TRUE(map.IsGrass(32.0f, 48.0f));
  EXPECT_TRUE(map.IsGrass(37.99f, 53.5f));
  EXPECT_FALSE(map.IsGrass(33.0f, 48.0f));
  EXPECT_FALSE(map.IsGrass(-1.0f, 48.0f));
  EXPECT_FALSE(map.IsGrass(NaN, 48.0f));
}

TEST(MapEditorChunks, DestroyingATileRemovesItsObjectsAndEffectsForGood) {
  MapScene scene;
  MapEditor& map = *scene.editor;
  Chunk& chunk = map.Chunks()[2 * 16 + 3];
  ASSERT_EQ(chunk.Objects.size(), 2u);
  // The Refs are taken now because a destroyed entry drops its PoolData; each one turns false once
  // its object is gone.
  engine::Ref<engine::GameObject> object = chunk.Objects[0].PoolData->Instance;
  engine::Ref<engine::GameObject> effect = chunk.Effects[0].PoolData->Instance;
  engine::Ref<engine::GameObject> other = chunk.Objects[1].PoolData->Instance;

  map.DestroyObjectsInCoordinate(glm::vec3(37.3f, 9.0f, 53.8f));
  scene.engine.pump.Frame();
  EXPECT_FALSE(chunk.Objects[0].IsValid);
  EXPECT_FALSE(chunk.Effects[0].IsValid);
  EXPECT_EQ(chunk.Objects[0].PoolData, nullptr);
  EXPECT_FALSE(object);
  EXPECT_FALSE(effect);
  // Destroyed entries are marked invalid and stay in the vector, so the second object is still at
  // index 1.
  EXPECT_TRUE(chunk.Objects[1].IsValid);
  EXPECT_TRUE(other);
  EXPECT_TRUE(chunk.Grass[1].IsValid);  // grass on the same tile stays
  EXPECT_TRUE(map.IsGrass(37.0f, 53.0f));
  // Off the map: nothing, and no crash.
  map.DestroyObjectsInCoordinate(glm::vec3(NaN, 0, 0));
  map.DestroyObjectsInCoordinate(glm::vec3(-500, 0, 0));
}

TEST(MapEditorHeight, CollidersComeBeforeTheChunkAndAMissKeepsY) {
  MapScene scene;
  MapEditor& map = *scene.editor;
  struct Case {
    glm::vec3 in;
    float y;
  };
  // The slope alone would give 10.5 at x = 105, so 15 there shows that the bridge's collider
  // answered before the chunk. At x = 112 the bridge has ended and the slope's 11.2 returns.
  const Case cases[] = {
      {{50.5f, 0, 30.25f}, 5.05f},     // the slope: 0.1 x
      {{0.0f, -7, 0.0f}, 0.0f},        // the map's corner
      {{255.75f, 0, 200.0f}, 25.575f}, // the last chunk's far side
      {{105.0f, 0, 52.0f}, 15.0f},     // the bridge over the slope
      {{112.0f, 0, 52.0f}, 11.2f},     // beside the bridge
      {{300.0f, 7, 20.0f}, 7.0f},      // no chunk: unchanged
      {{-0.5f, 7, 20.0f}, 7.0f},       // chunk 1 under it, but its heightfield is not
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in.x << "," << c.in.z);
    const glm::vec3 out = map.GetHeight(c.in);
    EXPECT_EQ(out.x, c.in.x);
    EXPECT_EQ(out.z, c.in.z);
    EXPECT_NEAR(out.y, c.y, 1e-4f);
  }
  EXPECT_NEAR(map.GetHeight(50.5f, 30.25f).y, 5.05f, 1e-4f);
  // A NaN point comes back as it went in. NaN is unequal to itself, hence isnan instead of a
  // comparison.
  const glm::vec3 odd = map.GetHeight(glm::vec3(NaN, 3, 4));
  EXPECT_TRUE(std::isnan(odd.x));
  EXPECT_EQ(odd.y, 3.0f);
}

TEST(MapEditorEvents, CreatingTheComponentAnnouncesIt) {
  testkit::TestEngine engine;
  std::vector<MapEditor*> heard;
  // The listener is added before CreateScene because the event fires while the scene is being
  // made.
  engine::Subscription s = MapEditor::OnLoadMap().Add([&](MapEditor* map) { heard.push_back(map); });
  MapEditor* map = FixtureMap::Blank().CreateScene();
  EXPECT_EQ(heard, std::vector<MapEditor*>{map});
  EXPECT_EQ(map->GetBackground(), (engine::Color{0.2f, 0.3f, 0.4f, 1.0f}));
}

}  // namespace
