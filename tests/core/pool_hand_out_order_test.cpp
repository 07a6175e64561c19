// Which copy a pool hands out: always the first free one in list order, also
// after returns in any order, deactivations by hand, destroyed copies and
// pruning, which the pool's index of free positions has to follow.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/scenes/pool_manager.h"
#include "engine/objects/game_object.h"
#include "engine/scenes/template.h"
#include "engine/time/time.h"
#include "testing/frame_pump.h"

namespace {

constexpr const char* KEY = "Fx/Spark";

class PoolOrderTest : public ::testing::Test {
 protected:
  PoolOrderTest() : spark(engine::Template::Parse("Spark", R"({"name": "Spark"})")) {}

  PoolObject* MakePool(int amount) {
    PoolManager::CreatePool("effect", KEY, spark, amount, -1);
    return PoolManager::Exist(KEY);
  }
  // The rule itself: the first member in list order that is free, or none.
  static engine::GameObject* FirstFree(const PoolObject& pool) {
    for (const auto& entry : pool.PoolList()) {
      if (pool.IsFree(entry.Get())) return entry->GetGameObject();
    }
    return nullptr;
  }
  static std::vector<engine::GameObject*> Members(const PoolObject& pool) {
    std::vector<engine::GameObject*> out;
    for (const auto& r : pool.PoolList()) out.push_back(r ? r->GetGameObject() : nullptr);
    return out;
  }

  testkit::TestEngine engine;
  engine::Template spark;
};

TEST_F(PoolOrderTest, ReturnsInAnyOrderAreHandedOutInListOrder) {
  PoolObject* pool = MakePool(6);
  const std::vector<engine::GameObject*> c = Members(*pool);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(PoolManager::Spawn(KEY), c[i]);
  for (int i : {4, 1, 5, 2}) PoolManager::Despawn(c[i]);
  for (int i : {1, 2, 4, 5}) EXPECT_EQ(PoolManager::Spawn(KEY), c[i]);
  EXPECT_EQ(pool->PoolList().size(), 6u);
  // Nothing free: a seventh copy joins at the end.
  engine::GameObject* seventh = PoolManager::Spawn(KEY);
  EXPECT_EQ(pool->PoolList().size(), 7u);
  EXPECT_EQ(Members(*pool).back(), seventh);
}

TEST_F(PoolOrderTest, WaysACopyBecomesFreeOrStopsBeing) {
  PoolObject* pool = MakePool(3);
  const std::vector<engine::GameObject*> c = Members(*pool);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(PoolManager::Spawn(KEY), c[i]);
  ASSERT_NE(PoolManager::Spawn(KEY), nullptr);  // a fourth: the pool has looked past all three
  engine::GameObject* unit = engine::GameObject::Create("Unit");

  // Deactivated by hand under the holder, it is free by the rule.
  c[2]->SetActive(false);
  EXPECT_EQ(PoolManager::Spawn(KEY), c[2]);
  // Taken by a caller and hidden there: not free until given back.
  c[0]->GetTransform()->SetParent(unit->GetTransform());
  c[0]->SetActive(false);
  engine::GameObject* made = pool->GetObject()->GetGameObject();
  EXPECT_EQ(made, Members(*pool).back()) << "nothing is free: a new copy";
  const std::size_t size = pool->PoolList().size();
  PoolManager::Despawn(c[0]);
  EXPECT_EQ(PoolManager::Spawn(KEY), c[0]) << "an inactive copy given back is free at once";

  // GetObject only finds: the copy it names stays free until handed out.
  PoolManager::Despawn(c[1]);
  EXPECT_EQ(pool->GetObject()->GetGameObject(), c[1]);
  EXPECT_EQ(pool->GetObject()->GetGameObject(), c[1]);
  EXPECT_EQ(PoolManager::Spawn(KEY), c[1]);
  EXPECT_EQ(pool->PoolList().size(), size) << "the copy made while c[0] was away is the only extra";
  EXPECT_EQ(PoolManager::Spawn(KEY), made);
}

TEST_F(PoolOrderTest, PruningKeepsTheOrderOfWhatIsLeft) {
  PoolObject* pool = MakePool(6);
  const std::vector<engine::GameObject*> c = Members(*pool);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(PoolManager::Spawn(KEY), c[i]);
  engine::DestroyImmediate(c[0]);
  engine::DestroyImmediate(c[3]);
  pool->RemoveNulledReferences();
  ASSERT_EQ(Members(*pool), (std::vector<engine::GameObject*>{c[1], c[2], c[4], c[5]}));
  for (int i : {5, 2, 4}) PoolManager::Despawn(c[i]);
  EXPECT_EQ(PoolManager::Spawn(KEY), c[2]);
  EXPECT_EQ(PoolManager::Spawn(KEY), c[4]);

  // RemoveAll drops the free ones; positions after it are those of the new list.
  EXPECT_FALSE(pool->RemoveAll());
  ASSERT_EQ(Members(*pool), (std::vector<engine::GameObject*>{c[1], c[2], c[4]}));
  engine.pump.Frame();  // the destroyed copy goes at the end of the frame
  for (int i : {4, 1}) PoolManager::Despawn(c[i]);
  EXPECT_EQ(PoolManager::Spawn(KEY), c[1]);
  EXPECT_EQ(PoolManager::Spawn(KEY), c[4]);
  EXPECT_EQ(pool->PoolList().size(), 3u);
}

TEST_F(PoolOrderTest, AddedCopiesAreFreeWhenInactiveAndCountedOnce) {
  PoolObject* pool = MakePool(0);
  engine::GameObject* unit = engine::GameObject::Create("Unit");
  engine::GameObject* idle = spark.Instantiate();
  idle->SetActive(false);
  PoolManager::AddToPool(KEY, idle);
  EXPECT_EQ(PoolManager::Spawn(KEY), idle) << "added inactive, it joins free";

  // Taken away and hidden, looked past, then added again: one member, free.
  idle->GetTransform()->SetParent(unit->GetTransform());
  idle->SetActive(false);
  engine::GameObject* second = PoolManager::Spawn(KEY);
  ASSERT_NE(second, idle);
  PoolManager::AddToPool(KEY, idle);
  EXPECT_EQ(pool->PoolList().size(), 2u);
  EXPECT_EQ(PoolManager::Spawn(KEY), idle);
}

TEST_F(PoolOrderTest, ACopyAddedAgainOrMovedToAnotherPoolIsCountedOnce) {
  PoolObject* pool = MakePool(0);
  PoolManager::CreatePool("effect", "Fx/Other", spark, 0, -1);
  PoolObject* other = PoolManager::Exist("Fx/Other");
  engine::GameObject* copy = spark.Instantiate();
  PoolManager::AddToPool(KEY, copy);
  PoolManager::AddToPool(KEY, copy);
  ASSERT_EQ(pool->PoolList().size(), 1u);

  PoolManager::AddToPool("Fx/Other", copy);
  EXPECT_EQ(other->PoolList().size(), 1u);
  EXPECT_EQ(copy->GetComponent<PoolReference>()->Parent(), other->Holder());
  PoolManager::Despawn(copy);
  EXPECT_EQ(other->GetObject()->GetGameObject(), copy);
  EXPECT_NE(pool->GetObject()->GetGameObject(), copy) << "it is under the other holder now";
  pool->RemoveNulledReferences();  // the old entry learns nothing it may not
  EXPECT_EQ(PoolManager::Spawn("Fx/Other"), copy);
}

// A long random run of everything that changes what is free, checked
// against the rule at every hand-out.
TEST_F(PoolOrderTest, EveryHandOutOfARandomRunFollowsTheRule) {
  PoolObject* pool = MakePool(8);
  engine::GameObject* unit = engine::GameObject::Create("Unit");
  // One copy stays in use elsewhere, so pruning never empties the pool.
  engine::GameObject* anchor = PoolManager::Spawn(KEY);
  anchor->GetTransform()->SetParent(unit->GetTransform());

  std::mt19937 random(20261227);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  auto members = [&] {
    std::vector<engine::GameObject*> out;
    for (const auto& r : pool->PoolList()) {
      if (r && r->GetGameObject() != anchor) out.push_back(r->GetGameObject());
    }
    return out;
  };
  int handOuts = 0;
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const std::vector<engine::GameObject*> all = members();
    engine::GameObject* some = all.empty() ? nullptr : all[pick(all.size())];
    switch (pick(10)) {
      case 0:
      case 1:
      case 2: {
        engine::GameObject* expected = FirstFree(*pool);
        const std::size_t size = pool->PoolList().size();
        engine::GameObject* got = PoolManager::Spawn(KEY);
        ASSERT_NE(got, nullptr);
        if (expected) {
          ASSERT_EQ(got, expected);
        } else {
          ASSERT_EQ(pool->PoolList().size(), size + 1);
          ASSERT_EQ(pool->PoolList().back()->GetGameObject(), got);
        }
        ++handOuts;
        break;
      }
      case 3:
        if (some) PoolManager::Despawn(some, 0.0f);
        break;
      case 4:
        if (some) PoolManager::Despawn(some, 0.5f);
        break;
      case 5:
        if (some) some->SetActive(!some->ActiveSelf());
        break;
      case 6:
        if (some) some->GetTransform()->SetParent(unit->GetTransform());
        break;
      case 7:
        if (some && pick(4) == 0) engine::DestroyImmediate(some);
        break;
      case 8:
        if (pick(8) == 0) pool->RemoveNulledReferences();
        if (pick(20) == 0) pool->RemoveAll();
        break;
      default:
        engine.pump.Frame(0.25);  // delayed returns come due
        break;
    }
  }
  EXPECT_GT(handOuts, 500);
}

}  // namespace
