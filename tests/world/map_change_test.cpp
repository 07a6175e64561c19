// The map change end to end on the world side: bundles of the fixture map
// stored as the download would store them, the routine's steps and the
// order of its events. The own character is a small record behind the
// world manager's hooks; the program's own hooks are tested with the
// gameplay scene.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "content/asset_manager.h"
#include "core/packets/in_packet.h"
#include "core/scenes/pool_manager.h"
#include "engine/assets/bundle.h"
#include "engine/objects/game_object.h"
#include "engine/scenes/scene.h"
#include "engine/scenes/template.h"
#include "testing/bundle_builder.h"
#include "testing/fixture_map.h"
#include "testing/frame_pump.h"
#include "world/map_editor.h"
#include "world/world_manager.h"

namespace {

using testkit::FixtureMap;

// Runs whole map loads on an in-memory fixture map and compares the events that WorldManager
// raises, in order, with the expected list. SetUp puts a UserRecord behind the player hooks and
// plays the part of the downloader, handing over the map's bundle a few frames after it is asked
// for. A test picks the target map in the record, calls Enter for a first load or StartLoading for
// a change, and then Settle, which pumps frames until the load is over. What happened is read from
// `log`. The two tests at the end need no map and check the music packet and the world tables.
struct UserRecord {
  std::uint16_t world = 0;
  glm::vec2 position{0.0f};
  bool loadingWorld = true;
};
// The player hooks capture nothing and read the character through this pointer. It is set before
// they are installed and cleared after the old ones are back, so no installed hook of the fixture
// sees it null.
UserRecord* g_user = nullptr;

class MapChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _saved = WorldManager::Hooks();
    g_user = &user;
    WorldManager::PlayerHooks hooks;
    hooks.world = [] { return g_user->world; };
    hooks.setWorld = [](std::uint16_t w) { g_user->world = w; };
    hooks.position = [] { return g_user->position; };
    hooks.isLoadingWorld = [] { return g_user->loadingWorld; };
    hooks.clearLoadingWorld = [] { g_user->loadingWorld = false; };
    WorldManager::SetPlayerHooks(hooks);
    ASSERT_NE(WorldManager::Instance(), nullptr);
    // This frame runs before Listen, so events it may raise stay out of the log.
    engine.pump.Frame();
    Listen();
    // The world scene's part of the change: the map's bundle is fetched
    // while the load waits (here it arrives `downloadFrames` frames later).
    _subs += WorldManager::OnBeginDownload().Add([this] {
      // The flag is set inside the event, so the load already finds it set when it goes on and
      // waits for the bundle.
      WorldManager::SetIsDownloading(true);
      _downloadAt = engine.pump.FramesRun() + downloadFrames;
    });
    _subs += engine.context.OnEndFrame.Add([this] {
      // Begun at frame 10 with downloadFrames 2, the bundle is due at the end of the first frame
      // where the count is 12 or more.
      if (WorldManager::IsDownloading() && engine.pump.FramesRun() >= _downloadAt) {
        const std::string id = FixtureMap::BundleName(WorldManager::GetDisplayWorld());
        if (!AssetManager::HasAssetBundle(id) && offered(WorldManager::GetDisplayWorld()))
          AssetManager::AddAssetBundle(id, engine::AssetBundle::LoadFromMemory(map.BundleBytes(WorldManager::GetDisplayWorld())));
        // Cleared even if no bundle was added; otherwise a map that is not offered would keep the
        // load waiting for good.
        WorldManager::SetIsDownloading(false);
      }
    });
  }
  void TearDown() override {
    // The listeners hold `this`, so they go first, before the hooks and the pointer they lead to.
    _subs.Clear();
    WorldManager::SetPlayerHooks(_saved);
    g_user = nullptr;
  }

  void Listen() {
    // Each listener keeps its own copy of `add`, which holds just `this`, so it stays valid after
    // Listen returns.
    const auto add = [this](std::string text) { log.push_back(std::move(text)); };
    _subs += WorldManager::OnDisplayLoading().Add([add](bool v) { add(std::string("display ") + (v ? "on" : "off")); });
    _subs += WorldManager::OnClearMap().Add([add](bool v) { add(std::string("clear ") + (v ? "change" : "leave")); });
    _subs += WorldManager::OnUnloadMap().Add([add](std::uint16_t m) { add("unload " + std::to_string(m)); });
    _subs += WorldManager::OnBeginDownload().Add([add] { add("download"); });
    _subs += MapEditor::OnLoadMap().Add([add](MapEditor*) { add("map scene"); });
    // Logs the blue channel in tenths, rounded: 0.4 becomes "background 4" and black "background
    // 0". Whole numbers keep float noise out of the comparison.
    _subs += WorldManager::OnSetBackgroundColor().Add([add](engine::Color c) {
      add("background " + std::to_string(static_cast<int>(c.b * 10 + 0.5f)));
    });
    _subs += WorldManager::OnLoadNewMapFinished().Add([add](std::uint16_t m) { add("new map " + std::to_string(m)); });
    _subs += WorldManager::OnUpdateSafeZone().Add([add](bool safe, std::uint16_t m) {
      add(std::string(safe ? "safe " : "unsafe ") + std::to_string(m));
    });
    // The attribute is read while the event runs, so the log also proves that it was set before
    // the listeners were called.
    _subs += WorldManager::OnLoadMapFinished().Add([add](std::uint16_t m) {
      add("finished " + std::to_string(m) + " attribute " + std::to_string(WorldManager::ElementalAttribute()));
    });
  }

  // As the world scene enters: no map, then the character's.
  void Enter(std::uint16_t world) {
    user.world = world;
    // With no map shown, the load that follows counts as a change whatever map it is for. NO_WORLD
    // appears in the log as "unload 65535".
    WorldManager::SetWorld(WorldManager::NO_WORLD);
    WorldManager::StartLoading();
  }
  // Gives up after 200 frames and returns false. On success one more frame runs, so work left to
  // the end of the load is done before the test looks; the comma makes that branch true.
  bool Settle() {
    return engine.pump.RunUntil([] { return !WorldManager::IsLoading() && !WorldManager::IsDownloading(); }, 200) &&
           (engine.pump.Frame(), true);
  }

  testkit::TestEngine engine;
  FixtureMap map = FixtureMap::Build();
  UserRecord user;
  // Read when the download begins, so a test has to change it before Enter.
  int downloadFrames = 2;
  std::function<bool(int)> offered = [](int) { return true; };
  std::vector<std::string> log;

 private:
  WorldManager::PlayerHooks _saved;
  engine::SubscriptionSet _subs;
  int _downloadAt = 0;
};

TEST_F(MapChangeTest, EnteringAMapRunsEveryStepInOrderAndTheFirstSafeZoneAnswerSeesTheGrid) {
  user.position = {25.5f, 25.5f};  // in the fixture's safe square
  Enter(5);
  // The first steps run inside the call; the assets of the old map get a frame to go.
  EXPECT_EQ(log, (std::vector<std::string>{"display on", "clear change", "unload 65535"}));
  ASSERT_TRUE(Settle());
  // "safe 5" comes after "map scene": the answer is taken from the grid that has just been loaded,
  // not from an empty one.
  EXPECT_EQ(log, (std::vector<std::string>{"display on", "clear change", "unload 65535", "download", "map scene",
                                           "background 4", "new map 5", "safe 5", "finished 5 attribute 0",
                                           "display off"}));
  EXPECT_EQ(WorldManager::World(), 5);
  // Scene and bundle names are one above the map number: map 5 is World6, map 9 is World10 and map
  // 123 is world124.
  EXPECT_EQ(WorldManager::MapSceneName(), "World6");
  ASSERT_NE(WorldManager::MapScene(), nullptr);
  // The grid, the hole mask and the bridge came from the bundle.
  EXPECT_TRUE(WorldManager::IsHoleZone(FixtureMap::HOLE_MIN + 0.5f, FixtureMap::HOLE_MIN + 0.5f));
  EXPECT_TRUE(WorldManager::IsWall(glm::vec3(120, 0, 100), glm::vec3(135, 0, 100), false));
  EXPECT_NEAR(WorldManager::GetHeight(105.0f, 52.0f).y, FixtureMap::BRIDGE_Y, 1e-4f);
  EXPECT_NEAR(WorldManager::GetHeight(30.0f, 80.0f).y, FixtureMap::SLOPE * 30.0f, 1e-4f);
  // Outside the gameplay scene no own unit is bound and packet 6 waits.
  EXPECT_TRUE(user.loadingWorld);
}

TEST_F(MapChangeTest, AnElementalVariantIsLoadedAsItsRealMapAndTheNextVariantOnlyFinishes) {
  Enter(5);
  ASSERT_TRUE(Settle());
  log.clear();
  user.world = 125;
  WorldManager::StartLoading();
  ASSERT_TRUE(Settle());
  // 125 is the third variant of map 123, so the character's map is written back as 123 through
  // setWorld and the 3 is kept as the attribute.
  EXPECT_EQ(user.world, 123);
  EXPECT_EQ(log, (std::vector<std::string>{"display on", "clear change", "unload 5", "download", "map scene",
                                           "background 4", "new map 123", "unsafe 123", "finished 123 attribute 3",
                                           "display off"}));
  // The old map's bundle went with it.
  EXPECT_FALSE(AssetManager::HasAssetBundle("world6"));
  EXPECT_TRUE(AssetManager::HasAssetBundle("world124"));

  log.clear();
  user.world = 124;
  WorldManager::StartLoading();
  ASSERT_TRUE(Settle());
  // 124 is also map 123, which is already shown, so nothing is cleared, unloaded or fetched. The
  // safe zone is still answered again, the attribute becomes 2 and the loading display is turned
  // off.
  EXPECT_EQ(log, (std::vector<std::string>{"unsafe 123", "finished 123 attribute 2", "display off"}));
  EXPECT_NE(WorldManager::MapScene(), nullptr);
}

TEST_F(MapChangeTest, ALoadStoppedForTheSameMapStillLoadsItsSceneOnce) {
  // Long enough that the load is still waiting after the two frames below.
  downloadFrames = 5;
  Enter(5);
  engine.pump.Frames(2);  // waiting for the bundle
  ASSERT_TRUE(WorldManager::IsDownloading());
  // The target is the same map, but its scene is not there yet. Treating this as a map already
  // shown would end the load without a scene.
  WorldManager::StartLoading();  // a respawn on the same map
  ASSERT_TRUE(Settle());
  ASSERT_NE(WorldManager::MapScene(), nullptr);
  // One editor means that the stopped load did not add a scene beside that of the second.
  EXPECT_EQ(engine::FindObjectsOfType<MapEditor>().size(), 1u);
  EXPECT_EQ(log.back(), "display off");
  EXPECT_EQ(WorldManager::MapSceneName(), "World6");
}

TEST_F(MapChangeTest, AStoppedUnloadForgetsOnlyItsOwnScene) {
  Enter(5);
  ASSERT_TRUE(Settle());
  user.world = 7;
  WorldManager::StartLoading();  // unloading map 5 ...
  user.world = 9;
  // No frame passes between the two calls, so the first change is stopped while it unloads map 5.
  // Its leftover work must not make the manager lose the scene of map 9.
  WorldManager::StartLoading();  // ... and at once another map
  ASSERT_TRUE(Settle());
  EXPECT_EQ(WorldManager::World(), 9);
  ASSERT_NE(WorldManager::MapScene(), nullptr);
  EXPECT_EQ(WorldManager::MapSceneName(), "World10");
  EXPECT_EQ(engine::FindObjectsOfType<MapEditor>().size(), 1u);
}

TEST_F(MapChangeTest, WithoutAnyBundleTheLoadEndsOnBlackWithTheAnswersOfNoMap) {
  // The download still ends, just without a bundle, so the load has to finish by itself.
  offered = [](int) { return false; };
  Enter(5);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(WorldManager::MapScene(), nullptr);
  // "map scene" is missing and the background is black, yet the finishing events all come, so
  // listeners that wait for them are not left hanging.
  EXPECT_EQ(log, (std::vector<std::string>{"display on", "clear change", "unload 65535", "download", "background 0",
                                           "new map 5", "unsafe 5", "finished 5 attribute 0", "display off"}));
  EXPECT_EQ(WorldManager::GetAttribute(30, 30), TileType::NotWalk);
}

TEST_F(MapChangeTest, AChangeEmptiesTheWorldsPoolsFirstThenEveryPoolAndKeepsCopiesInUse) {
  Enter(5);
  ASSERT_TRUE(Settle());
  const engine::Template tree = engine::Template::Parse("Tree", R"({"name": "Tree"})");
  // Two copies are made ahead, so one Spawn from each pool leaves one free and one in use.
  PoolManager::CreatePool("world6", "world6/Tree", tree, 2, 5);
  PoolManager::CreatePool("effect", "effect/Spark", tree, 2, 5);
  engine::GameObject* inUse = PoolManager::Spawn("world6/Tree");
  engine::GameObject* sparkInUse = PoolManager::Spawn("effect/Spark");
  ASSERT_TRUE(inUse && sparkInUse);
  // 99 is a count that neither check expects, so the test also fails if OnClearMap is not raised.
  std::size_t worldFreeAtClear = 99;
  std::size_t effectFreeAtClear = 99;
  engine::Subscription atClear = WorldManager::OnClearMap().Add([&](bool) {
    // The world's pool may be gone altogether by now, which counts as having no free copies.
    worldFreeAtClear = PoolManager::Exist("world6/Tree") ? PoolManager::Exist("world6/Tree")->FreeCount() : 0;
    effectFreeAtClear = PoolManager::Exist("effect/Spark")->FreeCount();
  });
  user.world = 7;
  WorldManager::StartLoading();
  ASSERT_TRUE(Settle());
  // The old world's pools go before OnClearMap; the rest with the unload.
  EXPECT_EQ(worldFreeAtClear, 0u);
  EXPECT_EQ(effectFreeAtClear, 1u);
  ASSERT_NE(PoolManager::Exist("effect/Spark"), nullptr);
  // The effect pool still had its free copy at OnClearMap and loses it with the unload, but the
  // pool itself remains.
  EXPECT_EQ(PoolManager::Exist("effect/Spark")->FreeCount(), 0u);
  EXPECT_TRUE(engine::Ref<engine::GameObject>(inUse).IsAlive());
  EXPECT_TRUE(engine::Ref<engine::GameObject>(sparkInUse).IsAlive());
}

TEST_F(MapChangeTest, TheScenesOfTheBundleLoadInListOrderAndTheLastNamesTheMap) {
  // Refuses the download, so the scenes can come just from the bundle put together here.
  offered = [](int) { return false; };
  const std::string first = R"({"name": "Sky"})";
  AssetManager::AddAssetBundle(
      "world6", testkit::BundleBuilder("world6")
                    .Text(FixtureMap::ATTRIBUTES_ASSET, map.AttributeFileBytes())
                    .Texture(FixtureMap::MASK_ASSET, *map.MaskTexture())
                    .Scene("Assets/Maps/World6_Sky.unity", {first})
                    .Scene(FixtureMap::ScenePath(6), {map.SceneObjectJson()})
                    .Open());
  std::vector<std::string> loaded;
  engine::Subscription scenes = engine::Scenes().OnSceneLoaded.Add(
      [&loaded](int id, engine::LoadSceneMode mode) {
        // Map scenes are loaded additively; a scene that replaces the others would not belong in
        // this list.
        if (mode == engine::LoadSceneMode::Additive) loaded.push_back(engine::Scenes().SceneName(id));
      });
  Enter(5);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(loaded, (std::vector<std::string>{"World6_Sky", "World6"}));
  EXPECT_EQ(WorldManager::MapSceneName(), "World6");
  EXPECT_NE(WorldManager::MapScene(), nullptr);
}

TEST_F(MapChangeTest, AnEmptyClassicBundleDoesNotHideTheNormalOne) {
  // This bundle is present but holds no scene, so the load must go on to "world6", which the
  // download brings.
  AssetManager::AddAssetBundle("world6_c", testkit::BundleBuilder("world6_c").Open());
  Enter(5);
  ASSERT_TRUE(Settle());
  EXPECT_NE(WorldManager::MapScene(), nullptr);
}

TEST_F(MapChangeTest, AFailingListenerIsReportedAndTheChangeGoesOn) {
  int after = 0;
  engine::Subscription failing =
      WorldManager::OnLoadNewMapFinished().Add([](std::uint16_t) { throw std::runtime_error("listener"); });
  // Added after the failing listener, so it counts up only if the exception does not end the event
  // for those behind it.
  engine::Subscription behind = WorldManager::OnLoadNewMapFinished().Add([&after](std::uint16_t) { ++after; });
  Enter(5);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(after, 1);
  EXPECT_EQ(log.back(), "display off");
}

TEST_F(MapChangeTest, LeavingTheWorldUnloadsTheMapScene) {
  Enter(5);
  ASSERT_TRUE(Settle());
  log.clear();
  WorldManager::ClearWorld(false);
  // The scene is unloaded over frames, so the checks wait for a few of them.
  engine.pump.Frames(3);
  // Leaving raises the clear event alone: no loading display, no unload event and no download.
  EXPECT_EQ(log, (std::vector<std::string>{"clear leave"}));
  EXPECT_EQ(WorldManager::MapScene(), nullptr);
  EXPECT_TRUE(WorldManager::MapSceneName().empty());
}

TEST(MapBackgroundMusic, OnlyKindZeroReadsAMusicId) {
  testkit::TestEngine engine;
  struct Case {
    std::vector<std::uint8_t> body;
    std::uint8_t next;  // the byte the handler leaves unread
  };
  // Both kinds read the first two bytes. Kind 0 also reads the 7 as the music id, so 9 is next;
  // kind 1 stops before it and leaves the 7.
  for (const Case& c : {Case{{0, 1, 7, 9}, 9}, Case{{1, 1, 7, 9}, 7}}) {
    std::vector<std::uint8_t> bytes(c.body);
    InPacket packet(79, bytes);
    WorldManager::HandleMapBackgroundMusic(packet);
    EXPECT_EQ(packet.GetUInt8(), c.next);
  }
}

TEST(WorldDataTables, MapNumbersSealAndDistances) {
  testkit::TestEngine engine;
  EXPECT_EQ(WorldData::GetRealMapID(122), (std::pair<std::uint16_t, std::uint8_t>{122, 0}));
  // Maps 123 to 127 are variants of 123, numbered from 1, so 127 gives 127 - 122 = 5. The
  // neighbours 122 and 128 stand for themselves with 0.
  EXPECT_EQ(WorldData::GetRealMapID(123), (std::pair<std::uint16_t, std::uint8_t>{123, 1}));
  EXPECT_EQ(WorldData::GetRealMapID(127), (std::pair<std::uint16_t, std::uint8_t>{123, 5}));
  EXPECT_EQ(WorldData::GetRealMapID(128), (std::pair<std::uint16_t, std::uint8_t>{128, 0}));
  WorldManager::SetWorld(30);
  EXPECT_TRUE(WorldData::IsVedereRuvudSeal(190.9f, 217.5f));
  EXPECT_FALSE(WorldData::IsVedereRuvudSeal(191.0f, 200.0f));
  EXPECT_FALSE(WorldData::IsVedereRuvudSeal(158.9f, 200.0f));
  WorldManager::SetWorld(31);
  // x and y would be inside the area, but the seal belongs to map 30 alone.
  EXPECT_FALSE(WorldData::IsVedereRuvudSeal(170.0f, 200.0f));
  for (std::uint16_t w : {2, 57, 58, 113}) {
    WorldManager::SetWorld(w);
    EXPECT_TRUE(WorldData::IsSnowFloor()) << w;
  }
  WorldManager::SetWorld(132);
  EXPECT_TRUE(WorldData::IsFlyZone());
  WorldManager::SetWorld(130);
  EXPECT_TRUE(WorldData::IsSwimZone());
  EXPECT_FALSE(WorldData::IsFlyZone());
  // Height is left out: the steps are 3 in x and 4 in z, which gives 5, although y differs by 7.
  EXPECT_FLOAT_EQ(WorldData::Distance2({0, 5, 0}, {3, -2, 4}), 5.0f);
  EXPECT_EQ(WorldData::DistanceToInt({0, 0, 0}, {2.9f, 0, 0}), 2);
  // Both points are floored before measuring: (0, 0) and (3, 4) are 5 apart.
  EXPECT_FLOAT_EQ(WorldData::DistanceFloor(glm::vec3(0.9f, 0, 0.9f), glm::vec3(3.1f, 0, 4.2f)), 5.0f);
  // Floor, not truncation, so -0.5 becomes -1; z ends up as the second component and the height 9
  // is dropped.
  EXPECT_EQ(WorldData::Vector3toVector2Floor({1.7f, 9, -0.5f}), glm::vec2(1, -1));
}

}  // namespace
