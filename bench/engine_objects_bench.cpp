// Costs of the object model that must stay flat per item as counts grow:
// dropping subscriptions, re-parenting children, pooled copies placed under
// a parent and given back, and object churn among many live objects. Each
// runs at 100, 1,000, 10,000 and 100,000 items; compare items per second
// across the steps.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/scenes/pool_manager.h"
#include "engine/engine.h"
#include "engine/objects/world.h"
#include "testing/frame_pump.h"

namespace {

void Steps(benchmark::internal::Benchmark* b) {
  for (int n = 100; n <= 100000; n *= 10) b->Arg(n);
  b->Unit(benchmark::kMicrosecond);
}

class Host : public engine::Component {};

// N handlers subscribed to one event, then dropped in the order they were added.
void BM_SubscriptionsDropped(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  engine::Event<int> event;
  std::vector<engine::Subscription> subscriptions;
  subscriptions.reserve(count);
  int calls = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < count; ++i) subscriptions.push_back(event.Add([&calls](int) { ++calls; }));
    for (auto& s : subscriptions) s.Reset();
    subscriptions.clear();
  }
  if (!event.Empty()) state.SkipWithError("handlers were left behind");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SubscriptionsDropped)->Apply(Steps);

// N children of one parent moved, first child first, to another parent and back.
void BM_ChildrenReparented(benchmark::State& state) {
  testkit::TestEngine engine;
  const int count = static_cast<int>(state.range(0));
  engine::Transform* from = engine::GameObject::Create("from")->GetTransform();
  engine::Transform* to = engine::GameObject::Create("to")->GetTransform();
  for (int i = 0; i < count; ++i) engine::GameObject::Create("child")->GetTransform()->SetParent(from, false);
  std::vector<engine::Transform*> order;
  order.reserve(static_cast<std::size_t>(count));
  for (auto _ : state) {
    order.assign(from->Children().begin(), from->Children().end());
    for (engine::Transform* child : order) child->SetParent(to, false);
    std::swap(from, to);
  }
  if (from->ChildCount() != static_cast<std::size_t>(count)) state.SkipWithError("children were lost");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChildrenReparented)->Apply(Steps);

// A pool of N copies: every copy handed out and placed under one parent,
// then every copy given back in the order it was handed out.
void BM_PooledCopiesUnderAParent(benchmark::State& state) {
  testkit::TestEngine engine;
  const int count = static_cast<int>(state.range(0));
  const engine::Template goblin =
      engine::Template::Parse("Goblin", R"({"name": "Goblin", "children": [{"name": "Body"}]})");
  PoolManager::CreatePool("monster_1", "Monster/Goblin", goblin, count, -1);
  engine::Transform* unit = engine::GameObject::Create("unit")->GetTransform();
  std::vector<engine::GameObject*> out;
  out.reserve(static_cast<std::size_t>(count));
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) {
      engine::GameObject* copy = PoolManager::Spawn("Monster/Goblin");
      copy->GetTransform()->SetParent(unit, false);
      out.push_back(copy);
    }
    for (engine::GameObject* copy : out) PoolManager::Despawn(copy, 0.0f);
    out.clear();
  }
  if (PoolManager::Exist("Monster/Goblin")->PoolList().size() != static_cast<std::size_t>(count))
    state.SkipWithError("the pool grew");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PooledCopiesUnderAParent)->Apply(Steps);

// Objects with a component made and destroyed (freed at the end of the
// frame) while N other objects live, half of them as children.
void BM_ChurnAmongLiveObjects(benchmark::State& state) {
  constexpr int BATCH = 1000;
  testkit::TestEngine engine;
  const int live = static_cast<int>(state.range(0));
  engine::Transform* parent = nullptr;
  for (int i = 0; i < live; ++i) {
    engine::GameObject* go = engine::GameObject::Create("resident");
    if (i % 2 == 0) {
      parent = go->GetTransform();
    } else {
      go->GetTransform()->SetParent(parent, false);
    }
  }
  engine.pump.Frame();
  std::vector<engine::GameObject*> batch;
  batch.reserve(BATCH);
  for (auto _ : state) {
    for (int i = 0; i < BATCH; ++i) {
      engine::GameObject* go = engine::GameObject::Create("fx");
      go->AddComponent<Host>();
      batch.push_back(go);
    }
    for (engine::GameObject* go : batch) engine::Destroy(go);
    batch.clear();
    engine.pump.Frame();
  }
  if (engine.context.WorldInternal().ObjectCount() != static_cast<std::size_t>(live))
    state.SkipWithError("objects were left behind");
  state.SetItemsProcessed(state.iterations() * BATCH);
}
BENCHMARK(BM_ChurnAmongLiveObjects)->Apply(Steps);

}  // namespace
