// Scenes of loaded bundles in the scene manager: by name and path, beside
// the build list, and after their bundle goes.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/assets/bundle.h"
#include "engine/engine.h"
#include "testing/bundle_builder.h"
#include "testing/frame_pump.h"
#include "tests/engine/support/probe.h"

namespace {

using engine::LoadSceneMode;
using engine::SceneManager;
using Strings = std::vector<std::string>;

// Each test gets a fresh fixture from gtest, with an engine of its own and a build list that holds
// one scene, id 0 "World". The tests announce bundle scenes on top of it, queue loads and unloads,
// and then pump frames, because queued work takes effect in a frame and not in the call.
class BundleScenesTest : public ::testing::Test {
 protected:
  BundleScenesTest() {
    // The body runs after the members below are initialised, so the scene manager can already be
    // used here.
    scenes.AddScene(0, "World", [] { engine::GameObject::Create("the world scene"); });
  }
  // A scene whose builder makes one root object named `object`.
  static SceneManager::BundleScene Made(std::string path, std::string object) {
    // The object name is captured by value because the builder runs later, when the scene loads,
    // long after this call's parameters are gone.
    return {std::move(path), [object] { engine::GameObject::Create(object); }};
  }
  Strings Roots(int scene) {
    Strings out;
    // Names keep the order of RootObjects, so comparing the result with a list also checks the
    // order in which the roots were built.
    for (auto* go : scenes.RootObjects(scene)) out.push_back(go->Name());
    return out;
  }
  Strings AllRoots() {
    Strings out;
    // Joins the roots of the loaded scenes in load order. Comparing the result with a one-name
    // list therefore also shows that no other loaded scene has a root left.
    for (int id : scenes.LoadedScenes()) {
      for (const std::string& name : Roots(id)) out.push_back(name);
    }
    return out;
  }

  // Must stay above the reference below: members are initialised in declaration order, and that
  // reference is taken from this engine.
  testkit::TestEngine engine;
  SceneManager& scenes = engine.context.Scenes();
};

TEST_F(BundleScenesTest, LoadAndUnloadByNameOrPathBesideTheBuildList) {
  // The ids come back in the order of the list. The four paths cover a plain scene, one to be
  // found by path, one whose short name clashes with the build list's "World", and one with
  // neither folder nor extension.
  std::vector<int> ids = scenes.AddBundleScenes(
      "world4", {Made("Assets/Maps/World4.unity", "terrain"), Made("Assets/Maps/World4_Sky.unity", "sky"),
                 Made("Assets/Maps/World.unity", "impostor"), Made("NoFolder", "bare")});
  ASSERT_EQ(ids.size(), 4u);
  for (int id : ids) EXPECT_GE(id, SceneManager::FIRST_BUNDLE_SCENE_ID);
  EXPECT_EQ(scenes.SceneName(ids[0]), "World4");
  EXPECT_EQ(scenes.SceneIdByName("Assets/Maps/World4_Sky.unity"), ids[1]);
  EXPECT_EQ(scenes.SceneIdByName("NoFolder"), ids[3]);
  // The program's own scene keeps its name.
  EXPECT_EQ(scenes.SceneIdByName("World"), 0);
  // The clash costs the bundle's scene its short name only, as the full path still leads to it.
  EXPECT_EQ(scenes.SceneIdByName("Assets/Maps/World.unity"), ids[2]);
  // Ids from this constant upward belong to bundle scenes, so adding a build-list scene there is
  // refused.
  EXPECT_THROW(scenes.AddScene(SceneManager::FIRST_BUNDLE_SCENE_ID, "Late", {}), engine::Error);

  // The single load comes first and makes "World" the active scene. The additive loads queued
  // behind it then stack on top in the order they were asked for.
  scenes.LoadSceneAsync("World", LoadSceneMode::Single);
  engine::AsyncOperation terrain = scenes.LoadSceneAsync("World4", LoadSceneMode::Additive);
  scenes.LoadSceneAsync("Assets/Maps/World4_Sky.unity", LoadSceneMode::Additive);
  engine.pump.Frames(3);
  EXPECT_TRUE(terrain.IsDone() && !terrain.Failed());
  // The third and fourth bundle scenes are missing here because announcing a scene does not load
  // it.
  EXPECT_EQ(scenes.LoadedScenes(), (std::vector<int>{0, ids[0], ids[1]}));
  EXPECT_EQ(Roots(ids[0]), Strings{"terrain"});
  EXPECT_EQ(scenes.ActiveSceneId(), 0);  // additive loads leave the active scene

  engine::AsyncOperation unload = scenes.UnloadSceneAsync("World4");
  scenes.UnloadSceneAsync("Assets/Maps/World4_Sky.unity");
  engine.pump.Frames(2);
  EXPECT_TRUE(unload.IsDone() && !unload.Failed());
  EXPECT_EQ(AllRoots(), Strings{"the world scene"});
  // A name nobody announced throws from the call itself. That differs from a load that was
  // accepted and fails later, which reports through its operation.
  EXPECT_THROW(scenes.LoadSceneAsync("Nowhere", LoadSceneMode::Additive), engine::Error);
  EXPECT_THROW(scenes.UnloadSceneAsync("Nowhere"), engine::Error);
}

TEST_F(BundleScenesTest, TheLatestAnnouncementWinsAndReannouncingReplaces) {
  // Both bundles hold a scene with the short name "World4" but under different folders, so the
  // short name is ambiguous and the paths are not.
  const int first = scenes.AddBundleScenes("world4_c", {Made("Maps/World4.unity", "from c")})[0];
  const int second = scenes.AddBundleScenes("world4", {Made("Other/World4.unity", "plain")})[0];
  EXPECT_EQ(scenes.SceneIdByName("World4"), second);
  EXPECT_EQ(scenes.SceneIdByName("Maps/World4.unity"), first);  // the path still tells them apart
  // Removing the later bundle hands the short name back to the earlier one, so the lookup has to
  // keep the older claim and not overwrite it.
  scenes.RemoveBundleScenes("world4");
  EXPECT_EQ(scenes.SceneIdByName("World4"), first);

  // Announcing under a bundle name already in use replaces that bundle's list: the old id
  // disappears although the path is the same.
  const int again = scenes.AddBundleScenes("world4_c", {Made("Maps/World4.unity", "newer c")})[0];
  EXPECT_NE(again, first);  // ids are never given twice
  EXPECT_EQ(scenes.BundleSceneIds("world4_c"), std::vector<int>{again});
  EXPECT_FALSE(scenes.HasScene(first));
  EXPECT_THROW(scenes.LoadSceneAsync(first, LoadSceneMode::Additive), engine::Error);
  // The short name now leads to the replacement, which the root's name proves: the builder that
  // ran is the newer one.
  scenes.LoadSceneAsync("World4", LoadSceneMode::Additive);
  engine.pump.Frame();
  EXPECT_EQ(AllRoots(), Strings{"newer c"});
}

TEST_F(BundleScenesTest, ASceneWhoseBundleWentRunsUntilUnloadedAndQueuedLoadsFail) {
  const int map = scenes.AddBundleScenes("world4", {Made("Maps/World4.unity", "terrain")})[0];
  // This scene is queued but its bundle goes before the next frame, so its builder must not run.
  const int other = scenes.AddBundleScenes("world5", {Made("Maps/World5.unity", "never built")})[0];
  scenes.LoadSceneAsync("World4", LoadSceneMode::Additive);
  engine.pump.Frame();
  engine::AsyncOperation queued = scenes.LoadSceneAsync("World5", LoadSceneMode::Additive);
  // At this point the first scene is loaded and the second merely queued. The same removal must
  // leave the one running and make the other fail.
  scenes.RemoveBundleScenes("world4");
  scenes.RemoveBundleScenes("world5");

  engine.pump.Frame();
  // The load was accepted while the bundle was still announced, so the failure arrives through the
  // operation and not as an exception.
  EXPECT_TRUE(queued.Failed());
  EXPECT_FALSE(scenes.IsLoaded(other));
  EXPECT_TRUE(scenes.IsLoaded(map));
  EXPECT_EQ(Roots(map), Strings{"terrain"});
  // The name no longer resolves for lookups or new loads, while the loaded scene stays reachable
  // by its id.
  EXPECT_EQ(scenes.SceneIdByName("World4"), engine::NO_SCENE);
  EXPECT_THROW(scenes.LoadSceneAsync("World4", LoadSceneMode::Additive), engine::Error);
  EXPECT_TRUE(scenes.BundleSceneIds("world4").empty());

  // Unloading by name still works for a loaded scene whose bundle is gone, even though
  // SceneIdByName no longer finds it.
  engine::AsyncOperation unload = scenes.UnloadSceneAsync("World4");
  engine.pump.Frame();
  EXPECT_FALSE(unload.Failed());
  EXPECT_TRUE(AllRoots().empty());
  EXPECT_FALSE(scenes.HasScene(map));  // forgotten once unloaded
  EXPECT_THROW(scenes.UnloadSceneAsync("World4"), engine::Error);

  // A single load unloads a gone bundle's scene too, and forgets it.
  const int kept = scenes.AddBundleScenes("world6", {Made("Maps/World6.unity", "w6")})[0];
  scenes.LoadSceneAsync(kept, LoadSceneMode::Additive);
  engine.pump.Frame();
  scenes.RemoveBundleScenes("world6");
  scenes.LoadSceneAsync("World", LoadSceneMode::Single);
  engine.pump.Frame();
  EXPECT_FALSE(scenes.HasScene(kept));
  EXPECT_EQ(AllRoots(), Strings{"the world scene"});
}

TEST_F(BundleScenesTest, ABundlesScenesParseWhenBuiltAndFailOnceTheBundleIsGone) {
  auto bundle = testkit::BundleBuilder("world4")
                    .Scene("Assets/Maps/World4.unity", {R"({"name": "Terrain"})", R"({"name": "Props"})"})
                    .Scene("Assets/Maps/Broken.unity", {R"({"name": "Ok"})", R"({"name": 5})"})
                    .Open();
  // Ids follow the order of the Scene calls: ids[0] is World4 and ids[1] is Broken.
  std::vector<int> ids = scenes.AddBundleScenes("world4", bundle->BundleScenes());
  ASSERT_EQ(ids.size(), 2u);
  // The broken scene is queued first to show that its failure does not stop the load behind it.
  // Its first object is sound and its second has a number for a name, so a root "Ok" left behind
  // would reveal a half-built scene.
  engine::AsyncOperation broken = scenes.LoadSceneAsync("Broken", LoadSceneMode::Additive);
  scenes.LoadSceneAsync("World4", LoadSceneMode::Additive);
  engine.pump.Frames(2);
  EXPECT_TRUE(broken.Failed());
  EXPECT_TRUE(Roots(ids[1]).empty());  // nothing of a scene that does not parse
  EXPECT_EQ(Roots(ids[0]), (Strings{"Terrain", "Props"}));

  scenes.UnloadSceneAsync("World4");
  engine.pump.Frame();
  bundle.reset();  // the announcement does not keep the bundle alive
  // The name still resolves because the announcement was not removed, so the call returns an
  // operation. The failure comes when the frame tries to build from a bundle that no longer
  // exists.
  engine::AsyncOperation late = scenes.LoadSceneAsync("World4", LoadSceneMode::Additive);
  engine.pump.Frame();
  EXPECT_TRUE(late.Failed());
  EXPECT_TRUE(AllRoots().empty());
}

TEST_F(BundleScenesTest, ARoutineAwaitingALoadResumesAfterTheNewObjectsStart) {
  auto log = std::make_shared<enginetest::HookLog>();
  scenes.AddScene(1, "Probed", [log] { enginetest::AddProbe(log, "built"); });
  // The builders share ownership of the log, so it stays valid however long the scene manager
  // keeps them.
  scenes.AddBundleScenes("world4", {{"Maps/World4.unity", [log] { enginetest::AddProbe(log, "map"); }}});
  struct Case {
    const char* scene;
    LoadSceneMode mode;
    double dt;  // 0: no physics step in the loading frame
  };
  // Both kinds of scene run with and without time passing, as a physics step in the loading frame
  // must not change the order of the start hooks and the resume.
  const Case cases[] = {
      {"Probed", LoadSceneMode::Single, 0.0},
      {"Probed", LoadSceneMode::Single, 0.05},
      {"World4", LoadSceneMode::Additive, 0.0},
      {"World4", LoadSceneMode::Additive, 0.05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scene) + (c.dt > 0 ? " with physics" : ""));
    log->Clear();
    auto* loader = engine::GameObject::Create("loader")->AddComponent<enginetest::Probe>();
    // A single load clears out the scenes before it. Without this the object that runs the waiting
    // routine would go with them and the routine would not resume.
    loader->GetGameObject()->DontDestroyOnLoad();
    bool resumed = false;
    loader->StartRoutine([&]() -> engine::Routine {
      co_await engine::Scenes().LoadSceneAsync(c.scene, c.mode);
      log->Add("resumed");
      resumed = true;
    });
    ASSERT_TRUE(engine.pump.RunUntil([&] { return resumed; }, 5, c.dt));
    const std::string probe = c.mode == LoadSceneMode::Single ? "built" : "map";
    // How many update entries there are depends on the frames pumped and on the time step, so they
    // are dropped and only the order of the start hooks and the resume is compared.
    std::erase_if(log->entries, [](const std::string& e) { return e.find("Update") != std::string::npos; });
    EXPECT_EQ(log->entries, (Strings{probe + ":Awake", probe + ":OnEnable", probe + ":Start", "resumed"}));
    // Each scene is used by two cases, so it has to be unloaded, and the loader destroyed, before
    // the next case loads it again.
    scenes.UnloadSceneAsync(c.scene);
    engine::DestroyImmediate(loader->GetGameObject());
    engine.pump.Frame();
  }
}

}  // namespace
