// Object requests answered from pools by the asset loader: the path every
// effect, marker and unit model takes after its first load.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "content/asset_loader.h"
#include "content/asset_manager.h"
#include "content/rc_manager_async.h"
#include "core/scenes/pool_manager.h"
#include "engine/objects/game_object.h"
#include "testing/bundle_builder.h"
#include "testing/frame_pump.h"

namespace {

constexpr int REQUESTS = 10000;

struct LoaderFixture {
  LoaderFixture() {
    engine::GameObject::Create("Services")->AddComponent<AssetLoader>();
    AssetManager::AddAssetBundle(
        "effect", testkit::BundleBuilder("effect")
                      .Template("Spark", R"({"name": "Spark", "children": [{"name": "Glow"}, {"name": "Trail"}]})")
                      .Open());
    // The first request loads the template and makes the pool.
    engine::GameObject* first = nullptr;
    RCManagerAsync::LoadGameObjectAsset("effect", "Effect/", "Spark",
                                        [&first](engine::GameObject* go, const std::shared_ptr<AsyncData>&) { first = go; });
    engine.pump.RunUntil([&first] { return first != nullptr; }, 100000, 0.0);
    ok = first != nullptr;
    PoolManager::Despawn(first, 0.0f);
  }
  testkit::TestEngine engine;
  bool ok = false;
};

// Request, placement, callback and return, 10,000 times: the free copy is
// handed out again each time.
void BM_PooledRequest_ReturnEach(benchmark::State& state) {
  LoaderFixture f;
  if (!f.ok) state.SkipWithError("the first load failed");
  auto data = std::make_shared<AsyncData>(glm::vec3(1, 0, 1), glm::quat(1, 0, 0, 0));
  engine::GameObject* got = nullptr;
  auto callback = [&got](engine::GameObject* go, const std::shared_ptr<AsyncData>&) { got = go; };
  for (auto _ : state) {
    for (int i = 0; i < REQUESTS; ++i) {
      RCManagerAsync::LoadGameObjectAsset("effect", "Effect/", "Spark", callback, data);
      PoolManager::Despawn(got, 0.0f);
    }
  }
  state.SetItemsProcessed(state.iterations() * REQUESTS);
}
BENCHMARK(BM_PooledRequest_ReturnEach)->Unit(benchmark::kMillisecond);

// 10,000 requests held at once (the pool grows to 10,000 copies), then all
// returned; later rounds find every copy free.
void BM_PooledRequest_HoldAll(benchmark::State& state) {
  LoaderFixture f;
  if (!f.ok) state.SkipWithError("the first load failed");
  std::vector<engine::GameObject*> held;
  held.reserve(REQUESTS);
  auto callback = [&held](engine::GameObject* go, const std::shared_ptr<AsyncData>&) { held.push_back(go); };
  for (auto _ : state) {
    for (int i = 0; i < REQUESTS; ++i) RCManagerAsync::LoadGameObjectAsset("effect", "Effect/", "Spark", callback);
    for (engine::GameObject* go : held) PoolManager::Despawn(go, 0.0f);
    held.clear();
  }
  state.SetItemsProcessed(state.iterations() * REQUESTS);
}
BENCHMARK(BM_PooledRequest_HoldAll)->Unit(benchmark::kMillisecond);

}  // namespace
