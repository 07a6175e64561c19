#pragma once
// engine::Context: all process-wide state of one run.
//
// The object registry, clock and time, frame loop, main-thread queue, worker
// threads, scenes, data assets, routine scheduler, error sink and a typed
// slot store live here. Creating a context makes it current (Current());
// destroying it tears down everything it holds, running the destroy hooks of
// its objects, and makes the previous one current again. Tests create one
// each, so no test sees another's state. Game code that keeps static
// registries or singleton flags stores them in Slot<T>() so they reset with
// the context while the call shapes stay static. Making a context registers
// the engine's component types; the game's are registered by the program
// (RegisterGameComponents) before it makes one.
//
// One frame (Step) runs, in this order:
//   1. Begin: the clock is read. Unscaled delta = real time since the last
//      frame; delta = that capped at MaximumDeltaTime, times the time scale
//      (0 while paused). Game time advances, the frame count goes up by one,
//      OnBeginFrame is raised.
//   2. Main-thread queue: the actions posted before this drain began run.
//   3. Scenes: at most one pending scene load or unload runs (its builder
//      runs here), then the scene events.
//   4. Physics: one step per FixedDeltaTime of game time accumulated (at
//      most MAX_PHYSICS_STEPS a frame; beyond that the backlog is dropped).
//      Each step: pending Starts, FixedUpdate, OnPhysicsStep, then the
//      routines waiting for the physics step.
//   5. Update: pending Starts, then Update.
//   6. Routines and delayed calls: next-frame waits, game-time waits,
//      real-time waits, conditions, delayed calls, delayed destroys, then the
//      routines woken by ended routines and finished operations.
//   7. LateUpdate.
//   8. End of frame: end-of-frame waits, OnEndFrame, then deferred
//      destruction (OnDestroy hooks, memory freed).
// Hook order within a pass is the order components became enabled. A pass
// calls only the components whose class overrides its hook.
//
// Entry points for the program: Run(fps) runs frames at that rate until
// RequestQuit(); Step() runs one frame; QuitRequested() tells the loop to end.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/time/clock.h"
#include "engine/base/error.h"
#include "engine/base/event.h"
#include "engine/time/time.h"

namespace engine {

class SceneManager;
class DataAssetRegistry;
class MainThreadQueue;
class WorkerPool;
class Application;
class Input;
class PreferenceStore;

namespace detail {
class World;
class Scheduler;

struct SlotBase {
  virtual ~SlotBase() = default;
};
template <typename T>
struct SlotHolder final : SlotBase {
  T value{};
};
std::size_t NextSlotTypeId();
template <typename T>
std::size_t SlotTypeId() {
  static const std::size_t id = NextSlotTypeId();
  return id;
}
}  // namespace detail

enum class FramePhase { Idle, BeginFrame, MainThreadQueue, Scenes, Physics, Update, Routines, LateUpdate, EndOfFrame };

class Context {
 public:
  static constexpr int MAX_PHYSICS_STEPS = 50;
  static constexpr int DEFAULT_FRAME_RATE = 60;

  // A null clock means the system clock.
  explicit Context(std::shared_ptr<Clock> clock = nullptr);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // The current context; throws invalid-operation when there is none (for
  // example on a worker thread: contexts belong to the main thread).
  static Context& Current();
  static Context* TryCurrent() noexcept;

  // ---- frame loop ----
  // One frame; not re-entrant (invalid-operation from inside a frame).
  void Step();
  // Frames at TargetFrameRate until RequestQuit(); the frame in which quit is
  // requested finishes first.
  void Run();
  void Run(int framesPerSecond);
  void RequestQuit() noexcept { _quitRequested = true; }
  bool QuitRequested() const noexcept { return _quitRequested; }
  // The application's effective rate once one is installed, else our own.
  int TargetFrameRate() const noexcept;
  // 0 or less means DEFAULT_FRAME_RATE.
  void SetTargetFrameRate(int framesPerSecond);
  FramePhase Phase() const noexcept { return _phase; }
  bool IsTearingDown() const noexcept { return _tearingDown; }
  bool IsMainThread() const noexcept { return std::this_thread::get_id() == _mainThread; }

  // Raised at step 1, after each physics step's FixedUpdate, and at step 8.
  // Engine services (input, presentation, physics) hook in here.
  Event<> OnBeginFrame;
  Event<> OnPhysicsStep;
  Event<> OnEndFrame;

  // ---- services ----
  Clock& GetClock() const noexcept { return *_clock; }
  TimeState& Timing() noexcept { return _time; }
  const TimeState& Timing() const noexcept { return _time; }
  SceneManager& Scenes() noexcept { return *_scenes; }
  DataAssetRegistry& Assets() noexcept { return *_assets; }
  MainThreadQueue& MainThread() noexcept { return *_queue; }
  // For services on other threads: post completions through this handle.
  std::shared_ptr<MainThreadQueue> MainThreadHandle() const noexcept { return _queue; }
  WorkerPool& Workers() noexcept { return *_workers; }

  // ---- platform services ----
  // The program installs its Application (data folder, device, headless
  // flag); without one, first use makes a headless one whose data folder is
  // a fresh temporary folder removed with the context, so tests need no set-up.
  // Quitting the application asks the frame loop to stop.
  void InstallApplication(std::unique_ptr<Application> app);
  Application& App();
  bool HasApplication() const noexcept { return _app != nullptr; }
  // Input edges (pressed/released this frame) are cleared at the end of each
  // frame, so input injected before Step() is seen during that frame.
  Input& GetInput() noexcept { return *_input; }
  // Opened on first use in the application's data folder; load errors and
  // failed writes go to the error sink.
  PreferenceStore& Preferences();

  // ---- per-context storage ----
  // The one T of this context, created (value-initialised) on first use and
  // destroyed with the context, after its objects, in reverse creation order.
  template <typename T>
  T& Slot();
  template <typename T>
  T* FindSlot() noexcept;

  // ---- errors ----
  // Replaces the sink (null restores the default, which prints to stderr).
  void SetErrorSink(ErrorSink sink);
  void ReportError(std::exception_ptr error, std::string_view where);

  // ---- internals, for the engine's own classes ----
  int NextInstanceId() noexcept { return ++_lastInstanceId; }
  detail::World& WorldInternal() noexcept { return *_world; }
  detail::Scheduler& SchedulerInternal() noexcept { return *_scheduler; }

 private:
  void BeginFrame();
  void RunPhysics();
  void TearDown();

  Context* _previous = nullptr;
  std::thread::id _mainThread;
  std::shared_ptr<Clock> _clock;
  TimeState _time;
  ErrorSink _errorSink;
  int _lastInstanceId = 0;
  int _targetFrameRate = DEFAULT_FRAME_RATE;
  bool _quitRequested = false;
  bool _stepping = false;
  bool _tearingDown = false;
  FramePhase _phase = FramePhase::Idle;

  std::vector<std::unique_ptr<detail::SlotBase>> _slots;
  std::vector<std::size_t> _slotOrder;

  std::shared_ptr<MainThreadQueue> _queue;
  std::unique_ptr<WorkerPool> _workers;
  std::unique_ptr<detail::Scheduler> _scheduler;
  std::unique_ptr<detail::World> _world;
  std::unique_ptr<SceneManager> _scenes;
  std::unique_ptr<DataAssetRegistry> _assets;
  std::unique_ptr<Application> _app;
  std::unique_ptr<Input> _input;
  std::unique_ptr<PreferenceStore> _prefs;
  std::string _scratchDataFolder;  // removed at teardown when we made it
  Subscription _appQuit;
  Subscription _inputFrame;
};

template <typename T>
T& Context::Slot() {
  const std::size_t id = detail::SlotTypeId<T>();
  if (id < _slots.size() && _slots[id]) return static_cast<detail::SlotHolder<T>*>(_slots[id].get())->value;
  auto holder = std::make_unique<detail::SlotHolder<T>>();
  T& value = holder->value;
  if (id >= _slots.size()) _slots.resize(id + 1);
  _slots[id] = std::move(holder);
  _slotOrder.push_back(id);
  return value;
}

template <typename T>
T* Context::FindSlot() noexcept {
  const std::size_t id = detail::SlotTypeId<T>();
  if (id < _slots.size() && _slots[id]) return &static_cast<detail::SlotHolder<T>*>(_slots[id].get())->value;
  return nullptr;
}

}  // namespace engine
