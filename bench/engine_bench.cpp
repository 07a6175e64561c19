// Frame overhead of the engine's object model and routine scheduler.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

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

// The same parts made and freed by hand: an object holding a transform and a
// component, with no registry, hooks or handles. The anchor of the next one.
struct PlainObject;
struct PlainPart {
  virtual ~PlainPart() = default;
  PlainObject* owner = nullptr;
  bool enabled = true;
};
struct PlainTransform final : PlainPart {
  PlainTransform* parent = nullptr;
  std::vector<PlainTransform*> children;
  glm::vec3 position{0.0f};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 scale{1.0f};
};
struct PlainComponent final : PlainPart {
  float angle = 0;
};
struct PlainObject {
  explicit PlainObject(std::string n) : name(std::move(n)) {
    auto t = std::make_unique<PlainTransform>();
    t->owner = this;
    transform = t.get();
    parts.push_back(std::move(t));
  }
  std::string name;
  PlainTransform* transform = nullptr;
  std::vector<std::unique_ptr<PlainPart>> parts;
};

// One round: `count` objects made, each given a component, then all freed.
void PlainRound(std::vector<PlainObject*>& made, int count) {
  for (int i = 0; i < count; ++i) {
    auto* go = new PlainObject("fx");
    auto c = std::make_unique<PlainComponent>();
    c->owner = go;
    go->parts.push_back(std::move(c));
    made.push_back(go);
  }
  for (PlainObject* go : made) delete go;
  made.clear();
  benchmark::ClobberMemory();
}

void BM_CreateAndDestroyPlainParts(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::vector<PlainObject*> made;
  made.reserve(static_cast<std::size_t>(count));
  for (auto _ : state) PlainRound(made, count);
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_CreateAndDestroyPlainParts)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Creating and destroying objects with a component, as pools and effects do.
// x_plain is its time over that of the plain anchor above, whose rounds run
// between this one's (outside its timing) so both see the same machine.
void BM_CreateAndDestroyObjects(benchmark::State& state) {
  testkit::TestEngine engine;
  const int count = static_cast<int>(state.range(0));
  std::vector<PlainObject*> made;
  made.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < 20; ++i) PlainRound(made, count);  // warm the allocator
  using Clock = std::chrono::steady_clock;
  Clock::duration spent{0}, plain{0};
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) engine::Destroy(engine::GameObject::Create("fx")->AddComponent<Spinner>()->GetGameObject());
    engine.pump.Frame();
    const auto mid = Clock::now();
    state.PauseTiming();
    const auto plainStart = Clock::now();
    PlainRound(made, count);
    plain += Clock::now() - plainStart;
    state.ResumeTiming();
    spent += mid - start;
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["x_plain"] = std::chrono::duration<double>(spent).count() / std::chrono::duration<double>(plain).count();
}
BENCHMARK(BM_CreateAndDestroyObjects)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
