/*
 * Exercises the object pools through PoolManager's static functions on a headless engine that each
 * test builds afresh. A pool is registered under a key with a type tag, a template or live
 * original, a prefill amount and a maximum; Spawn and Create hand copies out, and Despawn brings
 * them back at once or after a delay. The PoolReference on a copy ties it to its pool, whose
 * holder object is the parent of idle copies. Time moves only when a test pumps frames, so delayed
 * returns and the idle sweep happen at exact, repeatable moments.
 */
#include "core/scenes/pool_manager.h"

#include <gtest/gtest.h>

#include <glm/gtc/quaternion.hpp>
#include <set>
#include <string>
#include <vector>

#include "engine/objects/game_object.h"
#include "engine/scenes/scene.h"
#include "engine/scenes/template.h"
#include "engine/time/time.h"
#include "testing/frame_pump.h"

namespace {

// Frames of a quarter second: exact in binary, below the longest frame the
// game clock takes (1/3 s), so game time and clock time move together.
constexpr double DT = 0.25;

// glm's quaternion constructor takes w first, so the leading 1 is the real part and this is no
// rotation.
const glm::quat IDENTITY{1.0f, 0.0f, 0.0f, 0.0f};

// Shared setup for the pool tests. The template's scale of 2 differs from the default of 1, so a
// copy whose scale was not restored shows up in a comparison.
class PoolTest : public ::testing::Test {
 protected:
  PoolTest() : goblin(engine::Template::Parse("Goblin", R"({"name": "Goblin", "transform": {"scale": [2, 2, 2]}})")) {}

  // Frames until game time reaches `t`, running the world scene's per-frame sweep.
  void RunUntil(double t, bool sweep = false) {
    // Stops at the first frame at or past `t`; the small slack keeps a rounding error from adding
    // a frame. From 0, RunUntil(1.5) pumps six frames of 0.25 s. A time already reached pumps
    // none.
    while (engine::Time::GameTime() < t - 1e-9) {
      engine.pump.Frame(DT);
      // Swept after the frame, so the sweep sees the time the frame has just moved to.
      if (sweep) PoolManager::CleanUnusedPool();
    }
  }
  // Lists the pool's objects in pool order. An entry whose reference is dead becomes nullptr
  // rather than being left out, so indexes still match PoolList().
  static std::vector<engine::GameObject*> Members(const PoolObject& pool) {
    std::vector<engine::GameObject*> out;
    for (const auto& r : pool.PoolList()) out.push_back(r ? r->GetGameObject() : nullptr);
    return out;
  }

  // Declared before the template, so the engine exists when the constructor parses it and is still
  // there when the template is destroyed.
  testkit::TestEngine engine;
  engine::Template goblin;
};

// With a maximum of zero or more, the prefill is the smaller of amount and maximum; -1 means no
// bound.
TEST_F(PoolTest, PrefillIsBoundedByTheMaximum) {
  struct Case {
    int amount;
    int maxCount;
    std::size_t made;
  };
  // Each row is amount, maximum, copies made. {5, 2, 2} is cut to the maximum, {2, 5, 2} stays
  // below it, and {4, 0, 0} shows that 0 is a real bound and not another way to say unbounded.
  const std::vector<Case> cases = {{3, 2, 2}, {3, -1, 3}, {0, -1, 0}, {5, 2, 2}, {2, 5, 2}, {4, 0, 0}};
  int n = 0;
  for (const Case& c : cases) {
    // Each row needs its own key, because CreatePool keeps the pool already registered under a key
    // and would ignore the later rows.
    const std::string key = "Monster/Goblin" + std::to_string(n++);
    SCOPED_TRACE(key);
    PoolManager::CreatePool("monster_1", key, goblin, c.amount, c.maxCount);
    PoolObject* pool = PoolManager::Exist(key);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->PoolList().size(), c.made);
    EXPECT_EQ(pool->FreeCount(), c.made);
    EXPECT_EQ(pool->Type(), "monster_1");
    EXPECT_EQ(pool->MaxCount(), c.maxCount);
  }
}

TEST_F(PoolTest, PoolHolderAndCopiesAreLaidOutForReuse) {
  PoolManager::CreatePool("monster_1", "Monster/Goblin", goblin, 2, -1);
  PoolObject* pool = PoolManager::Exist("Monster/Goblin");
  engine::GameObject* holder = pool->Holder();
  ASSERT_NE(holder, nullptr);
  // The holder is named after the template, with " (Pool)" added.
  EXPECT_EQ(holder->Name(), "Goblin (Pool)");
  EXPECT_EQ(holder->SceneId(), engine::PERSISTENT_SCENE);
  EXPECT_EQ(holder->GetTransform()->LocalPosition(), glm::vec3(0.0f));
  for (engine::GameObject* copy : Members(*pool)) {
    EXPECT_FALSE(copy->ActiveSelf());
    EXPECT_EQ(copy->GetTransform()->Parent(), holder->GetTransform());
    auto* reference = copy->GetComponent<PoolReference>();
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(reference->Parent(), holder);
    // The scale recorded on the reference comes from the template; it is the one a reused copy
    // gets back.
    EXPECT_EQ(reference->Scale(), glm::vec3(2.0f));
  }

  // Pools live across scene changes, copies and holder alike.
  engine::Scenes().AddScene(0, "login", {});
  engine::Scenes().AddScene(1, "world", {});
  // The load completes in the pumped frame. Two loads in a row make sure that leaving a scene, and
  // not just entering the first one, spares the pool.
  engine::Scenes().LoadSceneAsync(0);
  engine.pump.Frame(DT);
  engine::Scenes().LoadSceneAsync(1);
  engine.pump.Frame(DT);
  EXPECT_EQ(pool->Holder(), holder);
  EXPECT_EQ(pool->FreeCount(), 2u);
}

TEST_F(PoolTest, RegistrationKeepsTheFirstPoolAndRefusesNoTemplate) {
  PoolManager::CreatePool("a", "Key", goblin, 1, -1);
  PoolObject* first = PoolManager::Exist("Key");
  // The same key with another type and amount changes nothing: the pool keeps type "a" and its
  // single copy instead of growing to three.
  PoolManager::CreatePool("b", "Key", goblin, 3, -1);
  EXPECT_EQ(PoolManager::Exist("Key"), first);
  EXPECT_EQ(first->Type(), "a");
  EXPECT_EQ(first->PoolList().size(), 1u);

  // An empty template and a null object reference are both refused before anything is registered,
  // so the count below is still 1, for "Key".
  PoolManager::CreatePool("a", "Nothing", PoolTemplate(), 1, -1);
  PoolManager::CreatePool("a", "Dead", engine::Ref<engine::GameObject>(), 1, -1);
  EXPECT_EQ(PoolManager::Exist("Nothing"), nullptr);
  EXPECT_EQ(PoolManager::Exist("Dead"), nullptr);
  EXPECT_EQ(PoolManager::PoolCount(), 1u);
}

TEST_F(PoolTest, UnknownKeyHandsOutNothingAndItsCopiesAreDestroyedOnReturn) {
  EXPECT_EQ(PoolManager::Spawn("Monster/None"), nullptr);
  // Spawn has only the key to go by, while Create is also given something to copy. For an unknown
  // key Create makes a plain copy without a PoolReference and registers no pool.
  engine::GameObject* loose = PoolManager::Create("Monster/None", goblin);
  ASSERT_NE(loose, nullptr);
  EXPECT_EQ(loose->GetComponent<PoolReference>(), nullptr);
  EXPECT_EQ(PoolManager::Exist("Monster/None"), nullptr);
  EXPECT_EQ(PoolManager::Create("Monster/None", PoolTemplate()), nullptr);

  // The Ref turns false once the object is destroyed, which the raw pointer cannot tell.
  engine::Ref<engine::GameObject> handle(loose);
  // Without a PoolReference there is no pool to return to, so the delay ends in destruction: alive
  // at 1.5 s, gone by 2.5 s.
  PoolManager::Despawn(loose, 2.0f);
  RunUntil(1.5);
  EXPECT_TRUE(handle);
  RunUntil(2.5);
  EXPECT_FALSE(handle);

  // Null and destroyed objects are ignored.
  PoolManager::Despawn(static_cast<engine::GameObject*>(nullptr));
  // The cast picks the Component overload, so both pointer overloads are tried with null.
  PoolManager::Despawn(static_cast<engine::Component*>(nullptr));
  EXPECT_TRUE(engine.errors.Empty());
}

// The maximum limits the prefill, not what can be in use: of the four copies handed out, two come
// from the prefill and two are made on demand.
TEST_F(PoolTest, SpawnHandsOutDistinctCopiesAndMakesMoreOnDemand) {
  PoolManager::CreatePool("monster_1", "Monster/Goblin", goblin, 5, 2);
  PoolObject* pool = PoolManager::Exist("Monster/Goblin");
  ASSERT_EQ(pool->PoolList().size(), 2u);
  std::set<engine::GameObject*> out;
  for (int i = 0; i < 4; ++i) {
    engine::GameObject* copy = PoolManager::Spawn("Monster/Goblin");
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->ActiveSelf());
    out.insert(copy);
  }
  // A set drops duplicates, so a size of 4 proves that no copy was handed out twice.
  EXPECT_EQ(out.size(), 4u);
  EXPECT_EQ(pool->PoolList().size(), 4u);
  EXPECT_EQ(pool->FreeCount(), 0u);
}

TEST_F(PoolTest, HandedOutCopyIsAtTheOriginWithItsPoolScale) {
  // Parented under an object away from the origin, a copy that was not fully reset would show a
  // position other than zero.
  engine::GameObject* elsewhere = engine::GameObject::Create("Unit");
  elsewhere->GetTransform()->SetPosition({10.0f, 0.0f, 4.0f});
  PoolManager::CreatePool("effect", "Fx/Hit", goblin, 1, -1);

  engine::GameObject* copy = PoolManager::Spawn("Fx/Hit");
  ASSERT_NE(copy, nullptr);
  engine::Transform* t = copy->GetTransform();
  EXPECT_EQ(t->Position(), glm::vec3(0.0f));
  EXPECT_EQ(t->Rotation(), IDENTITY);
  EXPECT_EQ(t->LocalScale(), glm::vec3(2.0f));

  // The caller places, turns, scales and parents it; back in the pool and
  // out again it is reset.
  t->SetParent(elsewhere->GetTransform(), false);
  t->SetLocalPosition({1.0f, 2.0f, 3.0f});
  t->SetLocalEulerAngles({0.0f, 90.0f, 0.0f});
  t->SetLocalScale(glm::vec3(0.5f));
  // Without a delay the copy is deactivated and moved back under the holder within the call; no
  // frame is needed.
  PoolManager::Despawn(copy);
  EXPECT_FALSE(copy->ActiveSelf());
  EXPECT_EQ(t->Parent(), PoolManager::Exist("Fx/Hit")->Holder()->GetTransform());
  // The pool holds one copy, so the same object must come back, and `t` still refers to it for the
  // checks below.
  EXPECT_EQ(PoolManager::Spawn("Fx/Hit"), copy);
  EXPECT_EQ(t->Position(), glm::vec3(0.0f));
  EXPECT_EQ(t->Rotation(), IDENTITY);
  EXPECT_EQ(t->LocalScale(), glm::vec3(2.0f));
}

// A copy waiting for its delayed return is still active and does not count as free. The next Spawn
// therefore makes a second copy rather than handing out one that would vanish 2 s later.
TEST_F(PoolTest, DelayedReturnIsNotHandedOutBeforeItDeactivates) {
  PoolManager::CreatePool("effect", "Fx/Hit", goblin, 1, -1);
  engine::GameObject* copy = PoolManager::Spawn("Fx/Hit");
  PoolManager::Despawn(copy, 2.0f);
  EXPECT_TRUE(copy->ActiveSelf());
  engine::GameObject* other = PoolManager::Spawn("Fx/Hit");
  EXPECT_NE(other, copy);
  // One frame short of the 2 s delay, so the copy must still be active; the next stop, 2.25 s, is
  // one frame past it.
  RunUntil(1.75);
  EXPECT_TRUE(copy->ActiveSelf());
  RunUntil(2.25);
  EXPECT_FALSE(copy->ActiveSelf());
  // `other` was never returned, which leaves `copy` as the free one.
  EXPECT_EQ(PoolManager::Spawn("Fx/Hit"), copy);
}

TEST_F(PoolTest, ImmediateReturnCancelsAPendingDelayedOne) {
  PoolManager::CreatePool("effect", "Fx/Hit", goblin, 1, -1);
  engine::GameObject* copy = PoolManager::Spawn("Fx/Hit");
  PoolManager::Despawn(copy, 5.0f);
  // The immediate return must also drop the 5 s one. If that stayed pending, it would deactivate
  // the copy in the middle of its next use.
  PoolManager::Despawn(copy, 0.0f);
  EXPECT_FALSE(copy->ActiveSelf());
  // Handed out again before the 5 s are up: the old deactivation never comes.
  RunUntil(1.0);
  ASSERT_EQ(PoolManager::Spawn("Fx/Hit"), copy);
  // 6 s is past the moment the cancelled return was due, so a forgotten one would have shown by
  // now.
  RunUntil(6.0);
  EXPECT_TRUE(copy->ActiveSelf());
}

TEST_F(PoolTest, CopyTakenBackWhilePendingKeepsItsNewUse) {
  // A full pool that can make nothing new (its original is gone) takes back
  // its oldest copy, even one whose delayed return is still pending.
  engine::GameObject* original = engine::GameObject::Create("Arrow");
  // One copy and a maximum of one: once it is handed out, the pool is full with nothing free.
  PoolManager::CreatePool("effect", "Fx/Arrow", original, 1, 1);
  engine::GameObject* copy = PoolManager::Spawn("Fx/Arrow");
  ASSERT_NE(copy, nullptr);
  PoolManager::Despawn(copy, 2.0f);
  engine::DestroyImmediate(original);

  RunUntil(1.0);
  ASSERT_EQ(PoolManager::Spawn("Fx/Arrow"), copy);
  // The old return was due at 2 s. Taking the copy back at 1 s has to cancel it, or the copy would
  // be inactive here.
  RunUntil(3.0);
  EXPECT_TRUE(copy->ActiveSelf());
}

// Taking back a copy in use belongs to pools that have reached a maximum. With -1 there is none to
// reach, so when the original is gone and nothing is free, Spawn gives null and leaves the copy in
// use alone.
TEST_F(PoolTest, UnboundedPoolThatCannotCopyHandsOutNothing) {
  engine::GameObject* original = engine::GameObject::Create("Arrow");
  PoolManager::CreatePool("effect", "Fx/Arrow", original, 1, -1);
  ASSERT_NE(PoolManager::Spawn("Fx/Arrow"), nullptr);
  engine::DestroyImmediate(original);
  EXPECT_EQ(PoolManager::Spawn("Fx/Arrow"), nullptr);
}

// Not registered with the engine, so objects holding it cannot be copied.
class Unregistered : public engine::Component {};

// A failed copy is turned into a null result instead of an exception. The pool is still
// registered, with an empty list, so callers must check what Spawn and Create return even for a
// known key.
TEST_F(PoolTest, CopyThatCannotBeMadeGivesNothingAndDoesNotThrow) {
  engine::GameObject* original = engine::GameObject::Create("Odd");
  original->AddComponent<Unregistered>();
  EXPECT_NO_THROW(PoolManager::CreatePool("effect", "Fx/Odd", original, 2, -1));
  PoolObject* pool = PoolManager::Exist("Fx/Odd");
  ASSERT_NE(pool, nullptr);
  EXPECT_TRUE(pool->PoolList().empty());
  EXPECT_EQ(PoolManager::Spawn("Fx/Odd"), nullptr);
  EXPECT_EQ(PoolManager::Create("Fx/Odd", original), nullptr);
}

TEST_F(PoolTest, AddedObjectsJoinAsTheyAre) {
  // Prefilled with nothing, so the list size below counts only what AddToPool put in.
  PoolManager::CreatePool("monster_1", "Monster/Goblin", goblin, 0, -1);
  PoolObject* pool = PoolManager::Exist("Monster/Goblin");
  engine::GameObject* active = goblin.Instantiate();
  active->GetTransform()->SetLocalPosition({3.0f, 0.0f, 3.0f});
  active->GetTransform()->SetLocalScale(glm::vec3(1.5f));
  // Joining neither moves nor deactivates the object. Its scale at this moment, 1.5 and not the
  // template's 2, becomes the scale stored for reuse.
  PoolManager::AddToPool("Monster/Goblin", active);
  PoolManager::AddToPool("Monster/Goblin", active);  // once is enough
  PoolManager::AddToPool("Monster/Other", active);   // no such pool: nothing
  ASSERT_EQ(pool->PoolList().size(), 1u);
  EXPECT_TRUE(active->ActiveSelf());
  // An active object counts as in use, so it is not free although it has just joined.
  EXPECT_FALSE(pool->IsFree(active->GetComponent<PoolReference>()));
  EXPECT_EQ(active->GetTransform()->LocalPosition(), glm::vec3(3.0f, 0.0f, 3.0f));
  EXPECT_EQ(active->GetComponent<PoolReference>()->Scale(), glm::vec3(1.5f));

  // In use, so Create makes a second copy for the caller.
  engine::GameObject* second = PoolManager::Create("Monster/Goblin", goblin);
  EXPECT_NE(second, active);
  EXPECT_EQ(pool->PoolList().size(), 2u);
}

// Sweeps come 30 s apart and destroy free copies that have been idle for at least 60 s. An idle
// copy can therefore outlive its 60 s until the next sweep, and copies in use are left alone. A
// pool without copies is dropped.
TEST_F(PoolTest, SweepDestroysOnlyLongIdleFreeCopiesEvery30Seconds) {
  PoolManager::CreatePool("monster_1", "Monster/Goblin", goblin, 4, -1);
  PoolManager::CreatePool("monster_1", "Monster/Empty", goblin, 0, -1);
  PoolObject* pool = PoolManager::Exist("Monster/Goblin");
  std::vector<engine::GameObject*> c = Members(*pool);
  // Refs taken up front, because the pointers in `c` may not be followed once a sweep has
  // destroyed their objects.
  std::vector<engine::Ref<engine::GameObject>> alive(c.begin(), c.end());
  ASSERT_EQ(c.size(), 4u);

  // Free copies are handed out in list order, which lets the test predict which one it gets.
  ASSERT_EQ(PoolManager::Spawn("Monster/Goblin"), c[0]);  // in use for the whole test
  std::vector<double> sweeps;
  // Unlike RunUntil, this sweeps after each frame and notes the time whenever LastCleanTime
  // changes, so the spacing of the real sweeps can be checked at the end.
  auto run = [&](double until) {
    while (engine::Time::GameTime() < until - 1e-9) {
      engine.pump.Frame(DT);
      const double before = PoolManager::LastCleanTime();
      PoolManager::CleanUnusedPool();
      if (PoolManager::LastCleanTime() != before) sweeps.push_back(PoolManager::LastCleanTime());
    }
  };

  run(30.0);
  // First sweep: the pool that never held a copy is dropped; 30 s idle stays.
  EXPECT_EQ(PoolManager::Exist("Monster/Empty"), nullptr);
  EXPECT_TRUE(alive[3]);
  ASSERT_EQ(PoolManager::Spawn("Monster/Goblin"), c[1]);
  run(31.0);
  PoolManager::Despawn(c[1]);  // returned at 31 s
  // Taken out again so that the next Spawn has to go on to c[2]; c[1] then stays in use until 75
  // s. c[3] is never handed out and has been idle since 0 s.
  ASSERT_EQ(PoolManager::Spawn("Monster/Goblin"), c[1]);
  ASSERT_EQ(PoolManager::Spawn("Monster/Goblin"), c[2]);
  PoolManager::Despawn(c[2]);  // returned at 31 s too
  run(59.75);
  EXPECT_TRUE(alive[3]);  // idle for 59.75 s, and no sweep since 30 s anyway
  run(60.0);
  // Exactly 60 s is enough: the limit itself counts as idle too long.
  EXPECT_FALSE(alive[3]);  // idle for 60 s at the sweep
  run(75.0);
  PoolManager::Despawn(c[1]);  // returned at 75 s
  run(90.0);
  EXPECT_TRUE(alive[2]);  // returned 59 s ago
  run(119.75);
  EXPECT_TRUE(alive[2]);  // idle long enough, but the next sweep is at 120 s
  run(120.0);
  EXPECT_FALSE(alive[2]);
  EXPECT_TRUE(alive[1]);  // returned 45 s ago
  EXPECT_TRUE(alive[0]);  // in use
  EXPECT_EQ(PoolManager::Exist("Monster/Goblin"), pool);
  // The times compare exactly because 0.25 s has an exact binary value and adding it up brings in
  // no rounding.
  EXPECT_EQ(sweeps, (std::vector<double>{30.0, 60.0, 90.0, 120.0}));

  // With only a copy in use left, the pool stays registered with its holder.
  run(180.0);
  EXPECT_FALSE(alive[1]);
  EXPECT_EQ(PoolManager::Exist("Monster/Goblin"), pool);
  EXPECT_NE(pool->Holder(), nullptr);
  PoolManager::Despawn(c[0]);  // returned at 180 s
  run(239.75);
  EXPECT_TRUE(alive[0]);
  // At 210 s c[0] has been idle for only 30 s; at 240 s it reaches 60 s. The sweep that destroys
  // this last copy also drops the pool.
  run(240.0);
  EXPECT_FALSE(alive[0]);
  EXPECT_EQ(PoolManager::Exist("Monster/Goblin"), nullptr);
  EXPECT_EQ(PoolManager::PoolCount(), 0u);
}

// Clearing destroys free copies and spares those in use. A pool left with nothing is removed along
// with its holder, while one with a copy in use stays registered so that the copy can still be
// returned.
TEST_F(PoolTest, ClearPoolEmptiesOnlyThePoolsOfThatTag) {
  PoolManager::CreatePool("world_1", "Map/Tree", goblin, 2, -1);
  PoolManager::CreatePool("world_1", "Map/Rock", goblin, 2, -1);
  PoolManager::CreatePool("world_2", "Map/Door", goblin, 2, -1);
  engine::GameObject* rockInUse = PoolManager::Spawn("Map/Rock");
  engine::Ref<engine::GameObject> treeHolder(PoolManager::Exist("Map/Tree")->Holder());
  PoolObject* rocks = PoolManager::Exist("Map/Rock");
  PoolObject* doors = PoolManager::Exist("Map/Door");

  PoolManager::ClearPool("world_1");
  EXPECT_EQ(PoolManager::Exist("Map/Tree"), nullptr);
  // The holder is gone as soon as the call returns, without a frame in between.
  EXPECT_FALSE(treeHolder);
  ASSERT_EQ(PoolManager::Exist("Map/Rock"), rocks);
  EXPECT_NE(rocks->Holder(), nullptr);
  EXPECT_EQ(Members(*rocks), (std::vector<engine::GameObject*>{rockInUse}));
  EXPECT_EQ(PoolManager::Exist("Map/Door"), doors);
  EXPECT_EQ(doors->FreeCount(), 2u);

  // Takes in every tag, yet keeps to the same rule: the rock in use holds its pool open until it
  // has been returned and the pools are cleared again.
  PoolManager::ClearAllPools();
  EXPECT_EQ(PoolManager::Exist("Map/Door"), nullptr);
  EXPECT_EQ(PoolManager::Exist("Map/Rock"), rocks);
  PoolManager::Despawn(rockInUse);
  PoolManager::ClearAllPools();
  EXPECT_EQ(PoolManager::PoolCount(), 0u);
}

TEST_F(PoolTest, CopiesDestroyedElsewhereArePassedOverAndPruned) {
  PoolManager::CreatePool("monster_1", "Monster/Goblin", goblin, 3, -1);
  PoolObject* pool = PoolManager::Exist("Monster/Goblin");
  std::vector<engine::GameObject*> c = Members(*pool);
  // The pool is not told about this, so its list keeps a dead entry that Spawn has to step over.
  engine::DestroyImmediate(c[0]);
  EXPECT_EQ(PoolManager::Spawn("Monster/Goblin"), c[1]);
  // Drops the dead entry: three become two, c[1] in use and c[2] free.
  pool->RemoveNulledReferences();
  EXPECT_EQ(pool->PoolList().size(), 2u);
  engine::Destroy(c[2]);
  // False means that the pool is not empty, here because c[1] is still in use.
  EXPECT_FALSE(pool->RemoveAll());
  EXPECT_EQ(Members(*pool), (std::vector<engine::GameObject*>{c[1]}));
}

TEST_F(PoolTest, PoolWhoseHolderIsGoneGivesNothingAndDestroysReturns) {
  PoolManager::CreatePool("monster_1", "Monster/Goblin", goblin, 1, -1);
  PoolObject* pool = PoolManager::Exist("Monster/Goblin");
  engine::GameObject* unit = engine::GameObject::Create("Unit");
  engine::GameObject* copy = PoolManager::Spawn("Monster/Goblin");
  // Moved under another object, so destroying the holder does not take the copy along as its
  // child.
  copy->GetTransform()->SetParent(unit->GetTransform());
  engine::DestroyImmediate(pool->Holder());

  EXPECT_EQ(pool->GetObject(), nullptr);
  EXPECT_EQ(pool->Create(), nullptr);
  EXPECT_EQ(PoolManager::Spawn("Monster/Goblin"), nullptr);
  engine::GameObject* stray = goblin.Instantiate();
  // Refused without a holder: the stray gets no PoolReference and stays an ordinary object.
  pool->Add(stray);
  EXPECT_EQ(stray->GetComponent<PoolReference>(), nullptr);

  engine::Ref<engine::GameObject> handle(copy);
  // With no holder to go back under, the returned copy is destroyed on the spot instead of being
  // deactivated.
  PoolManager::Despawn(copy);
  EXPECT_FALSE(handle);
  // Runs to the first sweep at 30 s, which drops a pool that has lost its holder.
  RunUntil(30.0, true);
  EXPECT_EQ(PoolManager::Exist("Monster/Goblin"), nullptr);
}

TEST_F(PoolTest, MaxCountRefillsAndKeepsThePoolWorking) {
  PoolManager::CreatePool("damage", "Damage/Normal", goblin, 2, 2);
  PoolObject* pool = PoolManager::Exist("Damage/Normal");
  std::vector<engine::Ref<engine::GameObject>> before;
  for (auto* go : Members(*pool)) before.emplace_back(go);

  // Changing the maximum also sets the amount and rebuilds the free copies: the two old ones are
  // destroyed and three new ones made, under a live holder.
  pool->SetMaxCount(3);
  EXPECT_EQ(pool->Amount(), 3);
  EXPECT_EQ(pool->MaxCount(), 3);
  EXPECT_FALSE(before[0]);
  EXPECT_FALSE(before[1]);
  ASSERT_NE(pool->Holder(), nullptr);
  EXPECT_EQ(pool->FreeCount(), 3u);

  engine::GameObject* shown = pool->Spawn();
  ASSERT_NE(shown, nullptr);
  pool->SetMaxCount(2);
  EXPECT_EQ(Members(*pool).front(), shown);  // in use: it stays
  // The copy in use is kept on top of the two fresh ones, so the list holds 1 + 2 = 3 entries
  // although the maximum is 2.
  EXPECT_EQ(pool->PoolList().size(), 3u);
  EXPECT_EQ(pool->FreeCount(), 2u);
}

TEST_F(PoolTest, ComponentReturnGivesItsObjectBack) {
  PoolManager::CreatePool("effect", "Fx/Hit", goblin, 1, -1);
  engine::GameObject* copy = PoolManager::Spawn("Fx/Hit");
  PoolManager::Despawn(copy->GetComponent<PoolReference>());
  EXPECT_FALSE(copy->ActiveSelf());
  EXPECT_EQ(PoolManager::Exist("Fx/Hit")->FreeCount(), 1u);
}

TEST_F(PoolTest, CopiesOfALiveOriginalKeepItsShape) {
  engine::GameObject* original = engine::GameObject::Create("Number");
  // A child gives the original a hierarchy, so the test sees whether copying takes the children
  // too.
  engine::GameObject::Create("Digit")->GetTransform()->SetParent(original->GetTransform());
  PoolManager::CreatePool("damage", "Damage/Critical", original, 2, 2);
  PoolObject* pool = PoolManager::Exist("Damage/Critical");
  EXPECT_EQ(pool->Holder()->Name(), "Number (Pool)");
  for (engine::GameObject* copy : Members(*pool)) {
    EXPECT_EQ(copy->GetTransform()->ChildCount(), 1u);
    // The original serves as the pattern and is not itself a member of the pool.
    EXPECT_NE(copy, original);
  }
}

}  // namespace
