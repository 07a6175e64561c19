// Frame overhead of the engine's object model and routine scheduler.

#include <benchmark/benchmark.h>

#include <memory>

#include "engine/engine.h"
#include "testing/frame_pump.h"

namespace {

class Spinner : public engine::Component {
 public:
  float angle = 0;

 protected:
  void Update() override { angle += static_cast<float>(engine::Time::DeltaTime()); }
};

class Host : public engine::Component {};

// One frame with 10,000 components updating (one per object).
void BM_FrameWithUpdatingComponents(benchmark::State& state) {
  testkit::TestEngine engine;
  engine::Time::SetFixedDeltaTime(1e6);  // no physics steps: measure the update passes
  const int count = static_cast<int>(state.range(0));
  for (int i = 0; i < count; ++i) engine::GameObject::Create("spinner")->AddComponent<Spinner>();
  engine.pump.Frame();  // Start
  for (auto _ : state) engine.pump.Frame();
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_FrameWithUpdatingComponents)->Arg(10000)->Unit(benchmark::kMicrosecond);

// One frame resuming 100,000 routines that each wait one frame at a time.
void BM_RoutineResumptions(benchmark::State& state) {
  testkit::TestEngine engine;
  engine::Time::SetFixedDeltaTime(1e6);
  const int routines = static_cast<int>(state.range(0));
  const int hosts = 1000;
  std::int64_t resumed = 0;
  for (int h = 0; h < hosts; ++h) {
    Host* host = engine::GameObject::Create("host")->AddComponent<Host>();
    for (int r = 0; r < routines / hosts; ++r) {
      host->StartRoutine([&resumed]() -> engine::Routine {
        for (;;) {
          co_await engine::NextFrame();
          ++resumed;
        }
      });
    }
  }
  engine.pump.Frame();
  for (auto _ : state) engine.pump.Frame();
  state.SetItemsProcessed(state.iterations() * routines);
  benchmark::DoNotOptimize(resumed);
}
BENCHMARK(BM_RoutineResumptions)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Timed waits through one cached wait object: the heap path of the scheduler.
void BM_TimedWaitResumptions(benchmark::State& state) {
  testkit::TestEngine engine;
  engine::Time::SetFixedDeltaTime(1e6);
  const int routines = static_cast<int>(state.range(0));
  static const engine::WaitForSeconds WAIT(0.0);
  Host* host = engine::GameObject::Create("host")->AddComponent<Host>();
  for (int r = 0; r < routines; ++r) {
    host->StartRoutine([]() -> engine::Routine {
      for (;;) co_await WAIT;
    });
  }
  engine.pump.Frame();
  for (auto _ : state) engine.pump.Frame();
  state.SetItemsProcessed(state.iterations() * routines);
}
BENCHMARK(BM_TimedWaitResumptions)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Creating and destroying objects with a component, as pools and effects do.
void BM_CreateAndDestroyObjects(benchmark::State& state) {
  testkit::TestEngine engine;
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) engine::Destroy(engine::GameObject::Create("fx")->AddComponent<Spinner>()->GetGameObject());
    engine.pump.Frame();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_CreateAndDestroyObjects)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
