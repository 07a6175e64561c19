// Frame overhead of the engine's object model and routine scheduler.
//
// Each project benchmark that has an anchor (a plain hand-written version of
// the same work) also times both itself and the anchor in alternating rounds
// and prints the ratio of the best rounds as the counter "x_anchor".

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine/engine.h"
#include "testing/frame_pump.h"

namespace {

// ---- ratio against an anchor ----------------------------------------------

double SecondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best of `rounds` alternating runs of each, so load from other processes
// on the machine hits both alike.
void ReportRatio(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& anchor,
                 int rounds = 15) {
  double bestOurs = 1e30;
  double bestAnchor = 1e30;
  for (int i = 0; i < rounds; ++i) {
    bestOurs = std::min(bestOurs, SecondsOf(ours));
    bestAnchor = std::min(bestAnchor, SecondsOf(anchor));
  }
  state.counters["x_anchor"] = bestOurs / bestAnchor;
  state.counters["anchor_us"] = bestAnchor * 1e6;
}

// ---- components ------------------------------------------------------------

class Spinner : public engine::Component {
 public:
  float angle = 0;

 protected:
  void Update() override { angle += static_cast<float>(DeltaTime()); }
};

class Host : public engine::Component {};

// ---- anchors: plain virtual calls ------------------------------------------

struct PlainBehaviour {
  virtual ~PlainBehaviour() = default;
  virtual void Update(double dt) = 0;
  virtual void LateUpdate() = 0;
};

struct PlainSpinner final : PlainBehaviour {
  float angle = 0;
  void Update(double dt) override { angle += static_cast<float>(dt); }
  void LateUpdate() override {}
};

struct PlainFrame {
  explicit PlainFrame(int count) {
    for (int i = 0; i < count; ++i) items.push_back(std::make_unique<PlainSpinner>());
  }
  // Real indirect calls, as a loop over components of many types makes:
  // the compiler sees every type of this file and would otherwise inline them.
  __attribute__((optimize("no-devirtualize", "no-devirtualize-speculatively"))) void Run() {
    for (auto& item : items) item->Update(dt);
    for (auto& item : items) item->LateUpdate();
    benchmark::ClobberMemory();
  }
  std::vector<std::unique_ptr<PlainBehaviour>> items;
  double dt = 1.0 / 60.0;
};

// ---- anchors: bare coroutines ----------------------------------------------

struct BareRoutine {
  struct promise_type {
    BareRoutine get_return_object() noexcept { return {std::coroutine_handle<promise_type>::from_promise(*this)}; }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept {}
  };
  std::coroutine_handle<promise_type> handle;
};

// Resume and requeue: each waiter goes back on a list resumed next frame.
struct BareFrameQueue {
  std::vector<std::coroutine_handle<>> waiting;
  std::vector<std::coroutine_handle<>> running;

  struct Awaiter {
    BareFrameQueue& queue;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { queue.waiting.push_back(h); }
    void await_resume() const noexcept {}
  };
  Awaiter Next() { return Awaiter{*this}; }
  void Run() {
    running.clear();
    running.swap(waiting);
    for (auto h : running) h.resume();
  }
  ~BareFrameQueue() {
    for (auto h : waiting) h.destroy();
  }
};

BareRoutine BareFrameLoop(BareFrameQueue& queue, std::int64_t& resumed) {
  for (;;) {
    co_await queue.Next();
    ++resumed;
  }
}

// A plain binary heap of timed waits: due time, then order of arrival.
struct BareTimerHeap {
  struct Entry {
    double due;
    std::uint64_t seq;
    std::coroutine_handle<> handle;
  };
  struct Later {
    bool operator()(const Entry& a, const Entry& b) const { return a.due > b.due || (a.due == b.due && a.seq > b.seq); }
  };

  std::vector<Entry> heap;
  std::vector<std::coroutine_handle<>> due;
  double now = 0;
  std::uint64_t seq = 0;

  struct Awaiter {
    BareTimerHeap& timers;
    double seconds;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
      timers.heap.push_back(Entry{timers.now + seconds, ++timers.seq, h});
      std::push_heap(timers.heap.begin(), timers.heap.end(), Later{});
    }
    void await_resume() const noexcept {}
  };
  Awaiter Wait(double s) { return Awaiter{*this, s}; }
  // The waits due now resume; the ones they start wait for a later frame.
  void Run(double dt) {
    now += dt;
    due.clear();
    while (!heap.empty() && heap.front().due <= now) {
      std::pop_heap(heap.begin(), heap.end(), Later{});
      due.push_back(heap.back().handle);
      heap.pop_back();
    }
    for (auto h : due) h.resume();
  }
  ~BareTimerHeap() {
    for (auto& e : heap) e.handle.destroy();
  }
};

BareRoutine BareTimedLoop(BareTimerHeap& timers, double seconds) {
  for (;;) co_await timers.Wait(seconds);
}

// ---- frames ----------------------------------------------------------------

// One frame with 10,000 components updating (one per object).
void BM_FrameWithUpdatingComponents(benchmark::State& state) {
  testkit::TestEngine engine;
  engine::Time::SetFixedDeltaTime(1e6);  // no physics steps: measure the update passes
  const int count = static_cast<int>(state.range(0));
  for (int i = 0; i < count; ++i) engine::GameObject::Create("spinner")->AddComponent<Spinner>();
  engine.pump.Frame();  // Start
  for (auto _ : state) engine.pump.Frame();
  state.SetItemsProcessed(state.iterations() * count);
  PlainFrame plain(count);
  ReportRatio(state, [&] { engine.pump.Frame(); }, [&] { plain.Run(); });
}
BENCHMARK(BM_FrameWithUpdatingComponents)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_AnchorVirtualUpdateAndLateUpdate(benchmark::State& state) {
  PlainFrame plain(static_cast<int>(state.range(0)));
  for (auto _ : state) plain.Run();
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AnchorVirtualUpdateAndLateUpdate)->Arg(10000)->Unit(benchmark::kMicrosecond);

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

  BareFrameQueue bare;
  std::int64_t bareResumed = 0;
  for (int r = 0; r < routines; ++r) BareFrameLoop(bare, bareResumed).handle.resume();
  ReportRatio(state, [&] { engine.pump.Frame(); }, [&] { bare.Run(); });
}
BENCHMARK(BM_RoutineResumptions)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_AnchorBareCoroutineResume(benchmark::State& state) {
  BareFrameQueue bare;
  std::int64_t resumed = 0;
  for (int r = 0; r < state.range(0); ++r) BareFrameLoop(bare, resumed).handle.resume();
  for (auto _ : state) bare.Run();
  state.SetItemsProcessed(state.iterations() * state.range(0));
  benchmark::DoNotOptimize(resumed);
}
BENCHMARK(BM_AnchorBareCoroutineResume)->Arg(100000)->Unit(benchmark::kMicrosecond);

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

  BareTimerHeap bare;
  for (int r = 0; r < routines; ++r) BareTimedLoop(bare, 0.0).handle.resume();
  ReportRatio(state, [&] { engine.pump.Frame(); }, [&] { bare.Run(1.0 / 60.0); });
}
BENCHMARK(BM_TimedWaitResumptions)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_AnchorPlainTimerHeap(benchmark::State& state) {
  BareTimerHeap bare;
  for (int r = 0; r < state.range(0); ++r) BareTimedLoop(bare, 0.0).handle.resume();
  for (auto _ : state) bare.Run(1.0 / 60.0);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AnchorPlainTimerHeap)->Arg(100000)->Unit(benchmark::kMicrosecond);

// ---- scaling: cost per item as the number of live things grows -------------

// Live objects per frame: N updating components, 1% of the objects replaced
// each frame (destroyed, and as many made), so the live lists get holes to
// compact every frame. Items: live objects.
void BM_ScalingLiveObjects(benchmark::State& state) {
  testkit::TestEngine engine;
  engine::Time::SetFixedDeltaTime(1e6);
  const int count = static_cast<int>(state.range(0));
  const int churn = std::max(1, count / 100);
  std::deque<engine::GameObject*> objects;
  for (int i = 0; i < count; ++i) objects.push_back(engine::GameObject::Create("spinner"));
  for (engine::GameObject* go : objects) go->AddComponent<Spinner>();
  engine.pump.Frame();
  for (auto _ : state) {
    for (int i = 0; i < churn; ++i) {
      engine::Destroy(objects.front());
      objects.pop_front();
      engine::GameObject* go = engine::GameObject::Create("spinner");
      go->AddComponent<Spinner>();
      objects.push_back(go);
    }
    engine.pump.Frame();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ScalingLiveObjects)->RangeMultiplier(10)->Range(100, 100000)->Unit(benchmark::kMicrosecond);

// Idle live objects (components with no per-frame hooks) while 100 objects
// are replaced each frame. Items: replaced objects; the idle ones should
// cost the frame nothing.
void BM_ScalingIdleLiveObjects(benchmark::State& state) {
  testkit::TestEngine engine;
  engine::Time::SetFixedDeltaTime(1e6);
  const int count = static_cast<int>(state.range(0));
  const int churn = 100;
  for (int i = 0; i < count; ++i) engine::GameObject::Create("idle")->AddComponent<Host>();
  std::deque<engine::GameObject*> churned;
  for (int i = 0; i < churn; ++i) {
    churned.push_back(engine::GameObject::Create("fx"));
    churned.back()->AddComponent<Host>();
  }
  engine.pump.Frame();
  for (auto _ : state) {
    for (int i = 0; i < churn; ++i) {
      engine::Destroy(churned.front());
      churned.pop_front();
      engine::GameObject* go = engine::GameObject::Create("fx");
      go->AddComponent<Host>();
      churned.push_back(go);
    }
    engine.pump.Frame();
  }
  state.SetItemsProcessed(state.iterations() * churn);
}
BENCHMARK(BM_ScalingIdleLiveObjects)->RangeMultiplier(10)->Range(100, 100000)->Unit(benchmark::kMicrosecond);

// Waiting routines: N routines on game-time waits of 1 to 64 frames, so
// about 1/32 of them come due each frame. Items: resumptions.
void BM_ScalingWaitingRoutines(benchmark::State& state) {
  testkit::TestEngine engine;
  engine::Time::SetFixedDeltaTime(1e6);
  const int routines = static_cast<int>(state.range(0));
  const int hosts = std::max(1, routines / 100);
  std::int64_t resumed = 0;
  std::vector<Host*> owners;
  for (int h = 0; h < hosts; ++h) owners.push_back(engine::GameObject::Create("host")->AddComponent<Host>());
  for (int r = 0; r < routines; ++r) {
    const double seconds = (1 + r % 64) / 60.0;
    owners[r % hosts]->StartRoutine([&resumed, seconds]() -> engine::Routine {
      for (;;) {
        co_await engine::WaitForSeconds(seconds);
        ++resumed;
      }
    });
  }
  engine.pump.Frames(70);
  const std::int64_t before = resumed;
  for (auto _ : state) engine.pump.Frame();
  state.SetItemsProcessed(resumed - before);
  state.counters["waiting"] = routines;
}
BENCHMARK(BM_ScalingWaitingRoutines)->RangeMultiplier(10)->Range(100, 100000)->Unit(benchmark::kMicrosecond);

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
