/*
 * Checks how scene loads and unloads are requested, queued and completed, with frames pumped by
 * hand. The fixture registers scenes 0 to 3, whose builders note their id and create one named
 * object, and it logs loaded events as text. Tests queue requests, pump frames, then compare those
 * two logs, the surviving objects and the returned operations with what they expect. A request
 * does its work in a later frame and each frame completes one, so a test must pump at least as
 * many frames as it has queued requests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "testing/frame_pump.h"
#include "tests/engine/support/probe.h"

namespace {

using Strings = std::vector<std::string>;

class ScenesTest : public ::testing::Test {
 protected:
  ScenesTest() {
    for (int id = 0; id <= 3; ++id) {
      scenes.AddScene(id, "scene" + std::to_string(id), [this, id] {
        // Captures id by value, because the builder runs long after this loop has ended.
        built.push_back(id);
        engine::GameObject::Create("object of " + std::to_string(id));
      });
    }
    loadedSub = scenes.OnSceneLoaded.Add([this](int id, engine::LoadSceneMode mode) {
      loaded.push_back(std::to_string(id) + (mode == engine::LoadSceneMode::Single ? " single" : " additive"));
    });
  }
  // Lists root objects only, so a parented object such as "keeper child" does not show up.
  std::vector<std::string> Names(int scene) {
    std::vector<std::string> out;
    for (auto* go : scenes.RootObjects(scene)) out.push_back(go->Name());
    return out;
  }

  // Order matters here: scenes refers into engine, so engine must be built first, and loadedSub is
  // destroyed before the list its handler writes to.
  testkit::TestEngine engine;
  engine::SceneManager& scenes = engine.context.Scenes();
  std::vector<int> built;
  Strings loaded;
  engine::Subscription loadedSub;
};

TEST_F(ScenesTest, BuilderRunsInALaterFrameNotInsideTheRequest) {
  engine::AsyncOperation op = scenes.LoadSceneAsync(1);
  EXPECT_TRUE(built.empty());
  EXPECT_FALSE(op.IsDone());
  EXPECT_EQ(op.Progress(), 0.0f);
  engine.pump.Frame();
  EXPECT_EQ(built, (std::vector<int>{1}));
  EXPECT_TRUE(op.IsDone());
  EXPECT_FALSE(op.Failed());
  EXPECT_EQ(op.Progress(), 1.0f);
  EXPECT_EQ(scenes.ActiveSceneId(), 1);
  EXPECT_EQ(loaded, (Strings{"1 single"}));
  EXPECT_EQ(Names(1), (Strings{"object of 1"}));
}

TEST_F(ScenesTest, SingleLoadReplacesEverySceneButKeepsSurvivors) {
  auto log = std::make_shared<enginetest::HookLog>();
  auto* early = engine::GameObject::Create("before any scene");
  EXPECT_EQ(early->SceneId(), engine::NO_SCENE);
  auto* keeper = engine::GameObject::Create("keeper");
  auto* keeperChild = engine::GameObject::Create("keeper child");
  keeperChild->GetTransform()->SetParent(keeper->GetTransform());
  keeperChild->DontDestroyOnLoad();  // keeps the whole hierarchy
  enginetest::AddProbe(log, "gone", early);

  scenes.LoadSceneAsync(1);
  scenes.LoadSceneAsync(2, engine::LoadSceneMode::Additive);
  engine.pump.Frames(2);
  EXPECT_EQ(scenes.LoadedScenes(), (std::vector<int>{1, 2}));
  EXPECT_EQ(scenes.ActiveSceneId(), 1);  // additive loads keep the active scene
  EXPECT_EQ(log->Count("gone:OnDestroy"), 1u);

  // Refs turn false when their object is destroyed, which a raw pointer could not show.
  engine::Ref<engine::GameObject> fromOne(engine::GameObject::Find("object of 1"));
  engine::Ref<engine::GameObject> fromTwo(engine::GameObject::Find("object of 2"));
  scenes.LoadSceneAsync(3);
  engine.pump.Frame();
  EXPECT_FALSE(fromOne);
  EXPECT_FALSE(fromTwo);
  EXPECT_EQ(scenes.LoadedScenes(), (std::vector<int>{3}));
  EXPECT_EQ(Names(engine::PERSISTENT_SCENE), (Strings{"keeper"}));
  EXPECT_EQ(keeper->GetTransform()->ChildCount(), 1u);
  EXPECT_EQ(loaded, (Strings{"1 single", "2 additive", "3 single"}));
}

TEST_F(ScenesTest, ObjectsJoinTheActiveSceneAndUnloadTakesThemAway) {
  scenes.LoadSceneAsync(1);
  engine.pump.Frame();
  auto* made = engine::GameObject::Create("made in 1");
  EXPECT_EQ(made->SceneId(), 1);
  scenes.LoadSceneAsync(2, engine::LoadSceneMode::Additive);
  engine.pump.Frame();
  // The additive load left scene 1 active, so scene 2 has to be chosen before new objects join it.
  scenes.SetActiveScene(2);
  EXPECT_EQ(engine::GameObject::Create("made in 2")->SceneId(), 2);
  // Scene 3 is registered but not loaded, which is not enough to make it active.
  EXPECT_THROW(scenes.SetActiveScene(3), engine::Error);

  engine::Ref<engine::GameObject> ref(made);
  scenes.UnloadSceneAsync(1);
  engine.pump.Frame();
  EXPECT_FALSE(ref);
  EXPECT_EQ(scenes.LoadedScenes(), (std::vector<int>{2}));
  EXPECT_EQ(Names(2), (Strings{"object of 2", "made in 2"}));
}

TEST_F(ScenesTest, RequestsQueueAndEachCompletesInOrder) {
  // A request for B while A is loading: both complete, each raising the event.
  engine::AsyncOperation a = scenes.LoadSceneAsync(1);
  engine::AsyncOperation b = scenes.LoadSceneAsync(2);
  EXPECT_EQ(scenes.PendingOperations(), 2u);
  engine.pump.Frame();
  EXPECT_TRUE(a.IsDone());
  EXPECT_FALSE(b.IsDone());
  engine.pump.Frame();
  EXPECT_TRUE(b.IsDone());
  EXPECT_EQ(loaded, (Strings{"1 single", "2 single"}));
  EXPECT_EQ(scenes.ActiveSceneId(), 2);
}

TEST_F(ScenesTest, BadRequestsFailClearly) {
  // These mistakes are known at the call, so they throw at once: an unregistered id, an unknown
  // name, an id in use, a name in use and a negative id.
  EXPECT_THROW(scenes.LoadSceneAsync(42), engine::Error);
  EXPECT_THROW(scenes.LoadSceneAsync("nowhere"), engine::Error);
  EXPECT_THROW(scenes.AddScene(1, "again", nullptr), engine::Error);
  EXPECT_THROW(scenes.AddScene(9, "scene1", nullptr), engine::Error);
  EXPECT_THROW(scenes.AddScene(-3, "negative", nullptr), engine::Error);

  engine::AsyncOperation unload = scenes.UnloadSceneAsync(2);  // not loaded when it runs
  engine.pump.Frame();
  EXPECT_TRUE(unload.Failed());
  EXPECT_EQ(unload.Error(), "scene 2 is not loaded");

  scenes.LoadSceneAsync("scene1");
  // Valid when queued, but scene 1 is already loaded by the time this second request runs, so it
  // fails in its own operation rather than by throwing.
  engine::AsyncOperation twice = scenes.LoadSceneAsync(1, engine::LoadSceneMode::Additive);
  engine.pump.Frames(2);
  EXPECT_TRUE(twice.Failed());
  // Counts the failed unload and the failed second load; the throwing calls above add nothing.
  EXPECT_EQ(engine.errors.Count(), 2u);
}

TEST_F(ScenesTest, FailingBuilderIsReportedAndTheOperationSaysSo) {
  scenes.AddScene(7, "broken", [] {
    engine::GameObject::Create("half built");
    throw std::runtime_error("asset missing");
  });
  engine::AsyncOperation op = scenes.LoadSceneAsync(7);
  engine.pump.Frame();
  EXPECT_TRUE(op.IsDone());
  EXPECT_TRUE(op.Failed());
  EXPECT_EQ(op.Error(), "asset missing");
  ASSERT_EQ(engine.errors.Count(), 1u);
  EXPECT_EQ(engine.errors.Entries()[0].where, "building scene 7 'broken'");
  // The scene still becomes active although its builder threw.
  EXPECT_EQ(scenes.ActiveSceneId(), 7);
}

TEST_F(ScenesTest, SceneObjectsStartInTheFrameTheyWereBuilt) {
  auto log = std::make_shared<enginetest::HookLog>();
  scenes.AddScene(5, "probed", [log] { enginetest::AddProbe(log, "p"); });
  int sawLoaded = -1;
  auto sub = scenes.OnSceneLoaded.Add([&](int, engine::LoadSceneMode) { sawLoaded = static_cast<int>(log->entries.size()); });
  scenes.LoadSceneAsync(5);
  engine.pump.Frame();
  EXPECT_EQ(sawLoaded, 2);  // after Awake and OnEnable, before Start
  EXPECT_EQ(log->Count("p:Start"), 1u);
}

TEST_F(ScenesTest, ALoaderRoutineWaitsForTheOperation) {
  class Loader : public engine::Component {};
  Loader* loader = engine::GameObject::Create("loader")->AddComponent<Loader>();
  // Both loads below are single, so without this they would destroy the object that runs the
  // routine.
  loader->GetGameObject()->DontDestroyOnLoad();
  std::vector<std::int64_t> doneAt;
  loader->StartRoutine([&]() -> engine::Routine {
    engine::AsyncOperation op = engine::Scenes().LoadSceneAsync(3);
    while (!op.IsDone()) co_await engine::NextFrame();
    doneAt.push_back(engine::Time::FrameCount());
    co_await engine::Scenes().LoadSceneAsync(2);
    doneAt.push_back(engine::Time::FrameCount());
  });
  engine.pump.Frames(3);
  // Scene 3 is requested before frame 1 and seen done in it; scene 2 is requested during frame 1
  // and so completes in frame 2.
  EXPECT_EQ(doneAt, (std::vector<std::int64_t>{1, 2}));
  EXPECT_TRUE(engine::GameObject::Find("loader"));
}

}  // namespace
