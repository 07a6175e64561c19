/*
 * Builds the parts of an engine context, advances them one frame at a time and takes them down in
 * a fixed order. Step runs a frame: time, queued main-thread work, scenes, physics, updates,
 * coroutines, late updates and the end of the frame, then it flushes destroyed objects. Run
 * repeats Step and sleeps between frames until a quit is requested. A thread-local pointer names
 * the current context; the constructor, Step and the destructor set it, so code they call can
 * reach the context through Current.
 */
#include "engine/objects/context.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "engine/platform/application.h"
#include "engine/objects/component_type.h"
#include "engine/objects/data_asset.h"
#include "engine/io/files.h"
#include "engine/platform/input.h"
#include "engine/platform/preferences.h"
#include "engine/time/main_thread_queue.h"
#include "engine/scenes/scene.h"
#include "engine/time/scheduler.h"
#include "engine/time/worker_pool.h"
#include "engine/objects/world.h"

namespace engine {

namespace {
// Contexts belong to the thread that made them: other threads see none.
// Initial-exec: one load from the thread block, no lookup call. The engine
// library is loaded with the program, never opened later.
thread_local Context* t_current __attribute__((tls_model("initial-exec"))) = nullptr;
std::atomic<std::size_t> g_nextSlotType{0};

// Catches what a handler throws and passes it to ReportException, so the frame goes on to its next
// phase.
template <typename... Args>
void RaiseReported(const Event<Args...>& event, const char* what, Args... args) {
  try {
    event.Raise(args...);
  } catch (...) {
    ReportException(std::current_exception(), what);
  }
}
}  // namespace

// Relaxed order is enough, since callers need distinct numbers and no other data is published with
// them.
std::size_t detail::NextSlotTypeId() { return g_nextSlotType.fetch_add(1, std::memory_order_relaxed); }

Context::Context(std::shared_ptr<Clock> clock)
    : _mainThread(std::this_thread::get_id()),
      _clock(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      _errorSink(PrintToStderr) {
  RegisterEngineComponents();  // templates and copies find the engine's types by name
  _time.realStart = _clock->Now();
  _time.lastFrameReal = _time.realStart;
  _queue = std::make_shared<MainThreadQueue>();
  _workers = std::make_unique<WorkerPool>();
  _scheduler = std::make_unique<detail::Scheduler>(*this);
  _world = std::make_unique<detail::World>(*this);
  _scenes = std::make_unique<SceneManager>(*this);
  _assets = std::make_unique<DataAssetRegistry>(*this);
  _input = std::make_unique<Input>();
  // The end-frame event fires after all update phases, so they run before the input moves on to a
  // new frame.
  _inputFrame = OnEndFrame.Add([this] { _input->NewFrame(); });
  // Done last, so a constructor that throws earlier leaves the thread's current context untouched.
  _previous = t_current;
  t_current = this;
}

Context::~Context() {
  Context* saved = t_current;
  t_current = this;  // hooks that run during teardown still find their context
  TearDown();
  // If this context was the current one, the context it displaced comes back; otherwise the
  // current one stays.
  t_current = saved == this ? _previous : saved;
}

void Context::TearDown() {
  _tearingDown = true;
  _world->DestroyAll();
  _assets->DestroyAll();
  _world->DestroyAll();  // in case a data asset's OnDestroy made objects
  // Work in flight: finish running jobs, then drop every waiting coroutine.
  // Dropping a task frame may release more; repeat until quiet.
  for (int round = 0; round < 8; ++round) {
    // Each part may hand work to another as it closes, so all four are shut down again until no
    // waits or queued items remain. The limit of eight rounds keeps teardown finite.
    _workers->Shutdown();
    _queue->Close();
    _scheduler->Shutdown();
    _scenes->Shutdown();
    if (_scheduler->PendingWaitCount() == 0 && _queue->Size() == 0) break;
  }
  // Reverse order lets a slot's destructor still use slots listed before it.
  for (auto it = _slotOrder.rbegin(); it != _slotOrder.rend(); ++it) _slots[*it].reset();
  _slots.clear();
  _slotOrder.clear();
  _world->DestroyAll();  // anything a slot's destructor created
  _scheduler->Shutdown();
  // The preferences were opened in the application's folder and the quit subscription hangs on its
  // event, so both go before the application.
  _prefs.reset();
  _appQuit.Reset();
  _app.reset();
  // Set only when App made a temporary folder. The error_code overload keeps a failed removal from
  // throwing out of the destructor.
  if (!_scratchDataFolder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(_scratchDataFolder, ignored);
  }
}

void Context::InstallApplication(std::unique_ptr<Application> app) {
  if (!app) throw Error(ErrorKind::ArgumentNull, "InstallApplication: no application");
  // An open store is tied to the folder of the application it was opened with, so the application
  // can no longer change.
  if (_prefs) throw Error(ErrorKind::InvalidOperation, "InstallApplication after the preferences were opened");
  // Dropped before the assignment below destroys the old application and its event.
  _appQuit.Reset();
  _app = std::move(app);
  _appQuit = _app->OnQuitting.Add([this] { RequestQuit(); });
}

Application& Context::App() {
  if (!_app) {
    // mkdtemp overwrites the six X characters in place, so afterwards pattern holds the real
    // folder name.
    std::string pattern = (std::filesystem::temp_directory_path() / "rpg-client-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw Error(ErrorKind::InvalidOperation, "cannot make a temporary data folder");
    _scratchDataFolder = pattern;
    InstallApplication(std::make_unique<Application>(_scratchDataFolder));
  }
  return *_app;
}

// Opened on first use. This also creates the temporary application if none is installed, and from
// then on InstallApplication refuses.
PreferenceStore& Context::Preferences() {
  if (!_prefs) {
    _prefs = std::make_unique<PreferenceStore>(App().PersistentDataFolder(), [this](const std::string& message) {
      ReportError(std::make_exception_ptr(Error(ErrorKind::InvalidOperation, message)), "preferences");
    });
  }
  return *_prefs;
}

int Context::TargetFrameRate() const noexcept { return _app ? _app->EffectiveFrameRate() : _targetFrameRate; }

Context& Context::Current() {
  if (!t_current) throw Error(ErrorKind::InvalidOperation, "there is no engine context on this thread");
  return *t_current;
}

Context* Context::TryCurrent() noexcept { return t_current; }

void Context::SetTargetFrameRate(int framesPerSecond) {
  // Zero or a negative rate selects the default here, while the application receives the number as
  // given. Once installed, its effective rate is the one Run follows.
  _targetFrameRate = framesPerSecond > 0 ? framesPerSecond : DEFAULT_FRAME_RATE;
  if (_app) _app->SetTargetFrameRate(framesPerSecond);
}

// An empty sink restores the stderr printer, so ReportError can call the sink without a test.
void Context::SetErrorSink(ErrorSink sink) { _errorSink = sink ? std::move(sink) : ErrorSink(PrintToStderr); }

void Context::ReportError(std::exception_ptr error, std::string_view where) {
  ErrorSink sink = _errorSink;  // the sink may replace itself
  try {
    sink(std::move(error), where);
  } catch (...) {
    std::fprintf(stderr, "[engine] the error sink threw while reporting '%.*s'\n", static_cast<int>(where.size()),
                 where.data());
  }
}

void Context::BeginFrame() {
  _phase = FramePhase::BeginFrame;
  const double now = _clock->Now();
  // A clock that steps backwards counts as no time passed, not as a negative delta.
  const double unscaled = std::max(0.0, now - _time.lastFrameReal);
  _time.lastFrameReal = now;
  _time.unscaledDeltaTime = unscaled;
  _time.unscaledTime += unscaled;
  // Only game time is capped and scaled: a 2 s stall with a cap of 0.1 and a scale of 0.5 gives a
  // delta of 0.05, while unscaled time grows by 2.
  const double capped = std::min(unscaled, _time.maximumDeltaTime);
  _time.deltaTime = _time.paused ? 0.0 : capped * _time.timeScale;
  _time.gameTime += _time.deltaTime;
  ++_time.frameCount;
  RaiseReported(OnBeginFrame, "begin-frame handler");
}

void Context::RunPhysics() {
  _phase = FramePhase::Physics;
  const double step = _time.fixedDeltaTime;
  int steps = 0;
  // Fixed time chases game time: at a step of 0.02 and a game time of 0.05, steps end at 0.02 and
  // 0.04 and the rest waits for a later frame. The small tolerance stops rounding from delaying a
  // step that is due. While paused, game time stands still and no new steps fall due.
  while (_time.fixedTime + step <= _time.gameTime + 1e-9) {
    if (steps == MAX_PHYSICS_STEPS) {
      _time.fixedTime = _time.gameTime;  // too far behind: drop the backlog
      break;
    }
    _time.fixedTime += step;
    ++steps;
    _time.inPhysicsStep = true;
    _world->RunPendingStarts();
    _world->RunFixedUpdate();
    RaiseReported(OnPhysicsStep, "physics-step handler");
    _scheduler->AfterPhysicsStep();
    _time.inPhysicsStep = false;
  }
}

void Context::Step() {
  if (!IsMainThread()) throw Error(ErrorKind::InvalidOperation, "frames run on the thread that made the context");
  if (_stepping) throw Error(ErrorKind::InvalidOperation, "Step was called from inside a frame");
  if (_tearingDown) throw Error(ErrorKind::InvalidOperation, "the context is being torn down");
  Context* saved = t_current;
  t_current = this;
  _stepping = true;
  // A destructor does the reset, so an exception that leaves the frame still clears the stepping
  // flag and restores the caller's context.
  struct Restore {
    Context& ctx;
    Context* saved;
    ~Restore() {
      ctx._stepping = false;
      ctx._phase = FramePhase::Idle;
      ctx._time.inPhysicsStep = false;
      t_current = saved;
    }
  } restore{*this, saved};

  BeginFrame();
  _phase = FramePhase::MainThreadQueue;
  _queue->Drain();
  _phase = FramePhase::Scenes;
  _scenes->RunPending();
  RunPhysics();
  _phase = FramePhase::Update;
  // Needed besides the call in RunPhysics, because a frame can have no physics step and a step can
  // leave new objects waiting to start.
  _world->RunPendingStarts();
  _world->RunUpdate();
  _phase = FramePhase::Routines;
  _scheduler->RunRoutinePhase();
  _phase = FramePhase::LateUpdate;
  _world->RunLateUpdate();
  _phase = FramePhase::EndOfFrame;
  _scheduler->RunEndOfFrame();
  RaiseReported(OnEndFrame, "end-frame handler");
  // Comes after the end-frame handlers, so objects they destroy are included.
  _world->FlushDestroyed();
  _assets->FlushDestroyed();
}

void Context::Run(int framesPerSecond) {
  SetTargetFrameRate(framesPerSecond);
  Run();
}

void Context::Run() {
  double next = _clock->Now();
  while (!_quitRequested) {
    Step();
    // A quit requested during the frame ends the loop without a last sleep.
    if (_quitRequested) break;
    // Read again each frame, so a changed rate takes effect at once. The lower bound of 1 prevents
    // a division by zero.
    const double interval = 1.0 / std::max(1, TargetFrameRate());
    next += interval;
    const double now = _clock->Now();
    // Deadlines follow one another rather than the time now, so a small delay is made up. At 50
    // frames a second with a deadline of 1.02, a time of 1.03 keeps the schedule, while 1.10 is
    // over one interval late and moves the deadline to 1.10.
    if (next < now - interval) next = now;  // fell behind: carry on at the rate, no catch-up burst
    _clock->SleepUntil(next);
  }
}

}  // namespace engine
