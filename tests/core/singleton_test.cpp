/*
 * Exercises two singleton bases through small test types: SingletonScriptable, whose instance is a
 * data asset, and Singleton, whose instance is a component on a persistent game object. The types
 * count constructions, set-ups and destructions in globals, and the tests compare those counts
 * after reads, frames, destruction, quitting and thread races. Instances belong to an engine
 * context, so the TestEngine of a test bounds their lives, while the counters outlive it and must
 * be reset. Component set-up and deferred destroy hooks need a pumped frame before their counts
 * move.
 */
#include "core/util/singleton.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/platform/application.h"
#include "engine/objects/data_asset.h"
#include "engine/objects/game_object.h"
#include "engine/scenes/scene.h"
#include "testing/frame_pump.h"

namespace singleton_test {

// Counters live outside the instances so they survive destruction.
struct Counts {
  // Atomic because racing threads may run the constructors that count here.
  std::atomic<int> made{0};
  std::atomic<int> inits{0};
  std::atomic<int> destroys{0};
  void Reset() {
    made = 0;
    inits = 0;
    destroys = 0;
  }
};

Counts g_monsters;
Counts g_skills;

class MonsterRegistry : public SingletonScriptable<MonsterRegistry> {
 public:
  MonsterRegistry() {
    ++g_monsters.made;
    // Widen the window in which a second racing thread could slip through.
    for (int i = 0; i < 64; ++i) std::this_thread::yield();
  }
  void Init() override {
    ++g_monsters.inits;
    // MarkInitialized is true only on the first pass, so `subscriptions` stays at 1 however often
    // Init runs.
    if (MarkInitialized()) ++subscriptions;
  }
  int subscriptions = 0;

 protected:
  void DestroySingleton() override { ++g_monsters.destroys; }
};

// Has no hooks or counters; it stands beside MonsterRegistry to show that ending one type leaves
// another alone.
class LootRegistry : public SingletonScriptable<LootRegistry> {};

// Reads its own Instance while it is being made.
class Curious : public SingletonScriptable<Curious> {
 protected:
  void Awake() override { (void)Instance(); }
};

class SkillRunner : public Singleton<SkillRunner> {
 public:
  SkillRunner() { ++g_skills.made; }
  SkillRunner* seenInAwake = nullptr;

 protected:
  // Unlike the scriptable above, a component may read Instance in its own Awake, and it gets
  // itself back.
  void Awake() override { seenInAwake = Instance(); }
  void InitInstance() override { ++g_skills.inits; }
  void DestroySingleton() override { ++g_skills.destroys; }
};

class EffectRunner : public Singleton<EffectRunner> {};

// A folder of its own for the application's data.
class ScratchFolder {
 public:
  ScratchFolder() {
    // The process id keeps parallel test processes apart, and the counter separates folders within
    // one process.
    static std::atomic<int> next{0};
    _path = std::filesystem::temp_directory_path() /
            ("singleton_test_" + std::to_string(::getpid()) + "_" + std::to_string(next++));
    std::filesystem::create_directories(_path);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(_path, ignored);
  }
  const std::filesystem::path& Path() const { return _path; }

 private:
  std::filesystem::path _path;
};

class SingletonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Hooks that ran while an earlier test's engine was torn down have also counted, so the
    // counters start again from zero here.
    g_monsters.Reset();
    g_skills.Reset();
  }
  testkit::TestEngine engine;
};

TEST_F(SingletonTest, ScriptableIsMadeOnceAndNamedAfterItsType) {
  EXPECT_FALSE(MonsterRegistry::Loaded());
  MonsterRegistry* first = MonsterRegistry::Instance();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(MonsterRegistry::Instance(), first);
  EXPECT_EQ(first->Name(), "singleton_test::MonsterRegistry (Scriptable)");
  EXPECT_EQ(engine::Assets().Find<MonsterRegistry>(first->Name()), first);
  EXPECT_TRUE(MonsterRegistry::Loaded());
  EXPECT_EQ(g_monsters.made, 1);
  // Making the instance is not its set-up.
  EXPECT_EQ(g_monsters.inits, 0);
}

TEST_F(SingletonTest, ScriptableInitHelperMarksOnlyTheFirstPass) {
  MonsterRegistry* registry = MonsterRegistry::Instance();
  EXPECT_FALSE(registry->IsInitialized());
  registry->Init();
  // The second pass does run, which is why inits reaches 2, but the guard inside Init keeps the
  // subscription at one.
  registry->Init();
  EXPECT_TRUE(registry->IsInitialized());
  EXPECT_EQ(g_monsters.inits, 2);
  EXPECT_EQ(registry->subscriptions, 1);
}

TEST_F(SingletonTest, ScriptableAdoptsAnAssetThatSceneDataMadeFirst) {
  // The asset is created under the name Instance would use itself, so the first read finds it and
  // makes no second one.
  auto* made = engine::Assets().Create<LootRegistry>(Singletons::AssetName(typeid(LootRegistry)));
  EXPECT_EQ(LootRegistry::Instance(), made);
  EXPECT_EQ(engine::Assets().FindAll<LootRegistry>().size(), 1u);
}

TEST_F(SingletonTest, ScriptableReadDuringItsOwnCreationIsRefusedNotDoubled) {
  // The read nested in Awake is turned down with one error report, while the outer call still
  // completes and returns the instance.
  Curious* instance = Curious::Instance();
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(engine::Assets().FindAll<Curious>().size(), 1u);
  ASSERT_EQ(engine.errors.Count(), 1u);
  EXPECT_NE(engine.errors.Messages()[0].find("while the instance was being made"), std::string::npos);
}

TEST_F(SingletonTest, ComponentIsMadeOnceOnAPersistentObject) {
  engine::Scenes().AddScene(0, "first", {});
  // The second scene is there to replace the first, which shows whether the component's object
  // outlives a scene change.
  engine::Scenes().AddScene(1, "next", {});
  engine::Scenes().LoadSceneAsync(0);
  // The scene load is asynchronous and needs a frame to take effect.
  engine.pump.Frame();

  SkillRunner* runner = SkillRunner::Instance();
  ASSERT_NE(runner, nullptr);
  EXPECT_EQ(SkillRunner::Instance(), runner);
  EXPECT_EQ(runner->seenInAwake, runner);
  engine::GameObject* object = runner->GetGameObject();
  EXPECT_EQ(object->Name(), "singleton_test::SkillRunner (Singleton)");
  EXPECT_EQ(object->SceneId(), engine::PERSISTENT_SCENE);
  EXPECT_EQ(g_skills.made, 1);

  engine::Scenes().LoadSceneAsync(1);
  engine.pump.Frames(2);
  EXPECT_EQ(SkillRunner::Instance(), runner);
  EXPECT_FALSE(runner->IsDestroyed());
  EXPECT_EQ(engine::GameObject::All().size(), 1u);
}

TEST_F(SingletonTest, ComponentInitRunsOnceAfterTheReadThatMadeIt) {
  SkillRunner* runner = SkillRunner::Instance();
  ASSERT_NE(runner, nullptr);
  // Reading Instance creates the component and runs Awake, but InitInstance waits for the next
  // frame.
  EXPECT_EQ(g_skills.inits, 0);
  engine.pump.Frame();
  EXPECT_EQ(g_skills.inits, 1);
  (void)SkillRunner::Instance();
  engine.pump.Frames(5);
  EXPECT_EQ(g_skills.inits, 1);
}

TEST_F(SingletonTest, DestroyedInstanceIsNeverReplaced) {
  MonsterRegistry* registry = MonsterRegistry::Instance();
  SkillRunner* runner = SkillRunner::Instance();
  engine::Destroy(registry);
  engine::Destroy(runner->GetGameObject());
  EXPECT_EQ(MonsterRegistry::Instance(), nullptr);
  // Gone from the destroy call on, before its hooks have run.
  EXPECT_EQ(SkillRunner::Instance(), nullptr);
  engine.pump.Frame();  // the component's destroy hook runs at the end of the frame
  EXPECT_EQ(g_monsters.destroys, 1);
  EXPECT_EQ(g_skills.destroys, 1);
  EXPECT_EQ(SkillRunner::Instance(), nullptr);
  EXPECT_EQ(MonsterRegistry::Instance(), nullptr);
  // Both types have been read again since their destruction, and the counts still stand at one:
  // the null result is final for this context.
  EXPECT_EQ(g_monsters.made, 1);
  EXPECT_EQ(g_skills.made, 1);
  EXPECT_TRUE(engine::GameObject::All().empty());
  EXPECT_TRUE(engine::Assets().FindAll<MonsterRegistry>().empty());
}

TEST_F(SingletonTest, TypesKeepTheirOwnInstanceAndShutdown) {
  MonsterRegistry* monsters = MonsterRegistry::Instance();
  LootRegistry* loot = LootRegistry::Instance();
  SkillRunner* skills = SkillRunner::Instance();
  EffectRunner* effects = EffectRunner::Instance();
  // The two types are unrelated classes, so their pointers can be compared only through the common
  // base.
  EXPECT_NE(static_cast<engine::DataAsset*>(monsters), static_cast<engine::DataAsset*>(loot));
  EXPECT_NE(skills->GetGameObject(), effects->GetGameObject());

  engine::Destroy(monsters);
  // The immediate form needs no frame, so the reads below can follow directly.
  engine::DestroyImmediate(skills->GetGameObject());
  EXPECT_EQ(MonsterRegistry::Instance(), nullptr);
  EXPECT_EQ(SkillRunner::Instance(), nullptr);
  EXPECT_EQ(LootRegistry::Instance(), loot);
  EXPECT_EQ(EffectRunner::Instance(), effects);
}

TEST_F(SingletonTest, NothingIsMadeOnceTheApplicationQuits) {
  ScratchFolder folder;
  // Declared after the folder, so the application is destroyed first and its data path exists for
  // as long as it does.
  engine::Application app(folder.Path());
  Singletons::WatchApplication(app);
  MonsterRegistry* monsters = MonsterRegistry::Instance();
  ASSERT_NE(monsters, nullptr);
  EXPECT_FALSE(Singletons::IsQuitting());

  app.Quit();
  EXPECT_TRUE(Singletons::IsQuitting());
  // Existing instances read as gone; types never used make nothing.
  EXPECT_EQ(MonsterRegistry::Instance(), nullptr);
  EXPECT_EQ(LootRegistry::Instance(), nullptr);
  EXPECT_EQ(SkillRunner::Instance(), nullptr);
  EXPECT_TRUE(engine::Assets().FindAll<LootRegistry>().empty());
  EXPECT_TRUE(engine::GameObject::All().empty());
  // Quitting only hides the instance from Instance(); the object itself is still alive.
  EXPECT_FALSE(monsters->IsDestroyed());
}

TEST_F(SingletonTest, WatchingAnApplicationThatAlreadyQuitClosesAtOnce) {
  ScratchFolder folder;
  engine::Application app(folder.Path());
  app.Quit();
  // The quit has already happened and will not be signalled again, so the watch has to look at the
  // application's present state.
  Singletons::WatchApplication(app);
  EXPECT_EQ(EffectRunner::Instance(), nullptr);
  EXPECT_EQ(LootRegistry::Instance(), nullptr);
}

TEST(SingletonContext, EachContextStartsClean) {
  MonsterRegistry* first = nullptr;
  {
    testkit::TestEngine engine;
    first = MonsterRegistry::Instance();
    ASSERT_NE(first, nullptr);
    // The quitting mark belongs to this context and ends with the block; the engine made below
    // starts without it.
    Singletons::MarkQuitting();
    EXPECT_EQ(MonsterRegistry::Instance(), nullptr);
  }
  // Runs after the first engine is gone, so `made` counts only what the second context creates.
  g_monsters.Reset();
  testkit::TestEngine engine;
  EXPECT_FALSE(Singletons::IsQuitting());
  EXPECT_FALSE(MonsterRegistry::Loaded());
  MonsterRegistry* second = MonsterRegistry::Instance();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(g_monsters.made, 1);
  EXPECT_EQ(SkillRunner::Instance()->GetGameObject()->Name(), "singleton_test::SkillRunner (Singleton)");
}

TEST(SingletonContext, TeardownRunsTheTearDownHooks) {
  g_monsters.Reset();
  g_skills.Reset();
  {
    testkit::TestEngine engine;
    ASSERT_NE(MonsterRegistry::Instance(), nullptr);
    ASSERT_NE(SkillRunner::Instance(), nullptr);
  }
  // Nothing was destroyed by hand and no frame was pumped; the hooks ran because the block's
  // engine went out of scope.
  EXPECT_EQ(g_monsters.destroys, 1);
  EXPECT_EQ(g_skills.destroys, 1);
}

// Threads that start together and each read Instance once. A read that
// throws counts as the address 1, so it can never pass for the instance.
template <typename Read>
std::vector<void*> Race(int threads, Read read) {
  // Sized up front so that each thread writes only its own slot, which needs no lock.
  std::vector<void*> seen(static_cast<std::size_t>(threads), nullptr);
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) {
    // `i` is copied because the loop goes on changing it. The other locals can be captured by
    // reference, since all threads are joined before the function returns.
    pool.emplace_back([&, i] {
      ++ready;
      while (!go.load()) std::this_thread::yield();
      try {
        seen[static_cast<std::size_t>(i)] = read();
      } catch (...) {
        seen[static_cast<std::size_t>(i)] = reinterpret_cast<void*>(1);
      }
    });
  }
  while (ready.load() < threads) std::this_thread::yield();
  // Released only after every thread has reported ready, so that the reads overlap as closely as
  // possible.
  go = true;
  for (auto& t : pool) t.join();
  return seen;
}

TEST(SingletonRace, RacingFirstUsesMakeOneScriptable) {
  // A race may not show in a single attempt, so the check is repeated, each time in a context that
  // has no instance yet.
  for (int round = 0; round < 20; ++round) {
    g_monsters.Reset();
    testkit::TestEngine fresh;  // a clean context per round
    engine::Context& ctx = fresh.context;
    std::vector<void*> seen = Race(8, [&ctx] { return static_cast<void*>(MonsterRegistry::Instance(ctx)); });
    std::set<void*> distinct(seen.begin(), seen.end());
    // Eight equal addresses leave a set of one. If some reads succeeded while another threw or
    // returned null, there would be a second member.
    ASSERT_EQ(distinct.size(), 1u) << "round " << round;
    ASSERT_NE(*distinct.begin(), nullptr);
    ASSERT_EQ(g_monsters.made, 1) << "round " << round;
    ASSERT_EQ(ctx.Assets().FindAll<MonsterRegistry>().size(), 1u);
    ASSERT_TRUE(fresh.errors.Empty());
  }
}

TEST_F(SingletonTest, ComponentReadsFromOtherThreadsShareTheOneInstance) {
  engine::Context& ctx = engine.context;
  // Off the main thread a component singleton cannot be made.
  std::vector<void*> early = Race(4, [&ctx]() -> void* {
    try {
      return SkillRunner::Instance(ctx);
    } catch (const engine::Error& e) {
      // Only the expected refusal, InvalidOperation, maps to null; another engine error becomes
      // address 1 and fails the check below.
      return e.Kind() == engine::ErrorKind::InvalidOperation ? nullptr : reinterpret_cast<void*>(1);
    }
  });
  for (void* p : early) EXPECT_EQ(p, nullptr);
  // The refused attempts must leave no half-made object behind.
  EXPECT_TRUE(engine::GameObject::All().empty());

  // Made on the main thread first; from then on, other threads may read the instance freely.
  SkillRunner* runner = SkillRunner::Instance();
  std::vector<void*> seen = Race(8, [&ctx] { return static_cast<void*>(SkillRunner::Instance(ctx)); });
  for (void* p : seen) EXPECT_EQ(p, runner);
  EXPECT_EQ(g_skills.made, 1);
}

}  // namespace singleton_test
