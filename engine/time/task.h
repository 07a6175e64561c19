#pragma once
// Task<T>: asynchronous work that ends with a value or a failure.
//
//   engine::Task<std::string> HashFile(std::string path, engine::CancellationToken token) {
//     token.ThrowIfCancellationRequested();
//     std::string digest = co_await engine::RunOnWorker([path] { return Sha256(path); }, token);
//     co_await engine::NextFrame();
//     co_return digest;
//   }
//
// A task starts running when called, synchronously up to its first wait,
// and always resumes on the main thread: RunOnWorker runs its body on a
// worker thread and comes back through the main-thread queue; every other
// wait resumes from the frame loop. A task is a shared handle: any number of
// routines and tasks may await it (co_await task); each gets the value or
// the failure rethrown. Failures are exceptions, engine::Error with a kind
// for the expected ones (argument, argument-null, invalid-operation,
// file-not-found, key-not-found, cancelled). A failure that nobody awaited
// or read is reported to the error sink when the last handle goes away
// (cancellations are not reported). Take coroutine parameters by value:
// references would dangle once the caller moves on. A lambda coroutine's
// captures die with the lambda object: start capturing lambdas through
// StartTask (below), which keeps the lambda alive until the task ends.

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/time/cancellation.h"
#include "engine/objects/context.h"
#include "engine/base/error.h"
#include "engine/time/main_thread_queue.h"
#include "engine/time/scheduler.h"
#include "engine/base/unique_function.h"
#include "engine/time/waker.h"
#include "engine/time/worker_pool.h"

namespace engine {

template <typename T = void>
class Task;

namespace detail {

struct TaskStateBase {
  TaskStateBase() = default;
  TaskStateBase(const TaskStateBase&) = delete;
  TaskStateBase& operator=(const TaskStateBase&) = delete;
  ~TaskStateBase();

  // Marks it done and resumes whoever waits.
  void Complete() noexcept;
  // The frame was destroyed before it finished (engine teardown): it ends as
  // cancelled and the coroutines waiting on it are dropped as well.
  void Abandon() noexcept;
  bool IsCancelledFailure() const noexcept;

  bool done = false;
  bool observed = false;
  std::exception_ptr error;
  std::vector<Waker> continuations;
};

template <typename T>
struct TaskState final : TaskStateBase {
  std::optional<T> value;
};
template <>
struct TaskState<void> final : TaskStateBase {};

template <typename T>
struct TaskPromiseBase {
  std::shared_ptr<TaskState<T>> state = std::make_shared<TaskState<T>>();

  std::suspend_never initial_suspend() noexcept { return {}; }
  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <typename P>
    void await_suspend(std::coroutine_handle<P> h) noexcept {
      std::shared_ptr<TaskState<T>> s = std::move(h.promise().state);
      h.destroy();  // nothing below touches the frame
      s->Complete();
    }
    void await_resume() const noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { state->error = std::current_exception(); }
  ~TaskPromiseBase() {
    if (state) state->Abandon();
  }
};

template <typename T>
struct TaskPromise final : TaskPromiseBase<T> {
  Task<T> get_return_object() noexcept;
  template <typename U>
  void return_value(U&& value) {
    this->state->value.emplace(std::forward<U>(value));
  }
  Waker MakeWaker() noexcept { return Waker::ForFrame(std::coroutine_handle<TaskPromise>::from_promise(*this)); }
};

template <>
struct TaskPromise<void> final : TaskPromiseBase<void> {
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
  Waker MakeWaker() noexcept { return Waker::ForFrame(std::coroutine_handle<TaskPromise>::from_promise(*this)); }
};

template <typename T, bool MOVE>
struct TaskAwaiter {
  std::shared_ptr<TaskState<T>> state;

  bool await_ready() const noexcept { return !state || state->done; }
  template <WakeablePromise P>
  void await_suspend(std::coroutine_handle<P> h) {
    state->continuations.push_back(h.promise().MakeWaker());
  }
  T await_resume() {
    if (!state) throw Error(ErrorKind::InvalidOperation, "awaiting an empty task");
    state->observed = true;
    if (state->error) std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>) {
      if constexpr (std::is_copy_constructible_v<T>) {
        // The last handle may give its value away; shared results are copied.
        if (MOVE && state.use_count() == 1) return std::move(*state->value);
        return *state->value;
      } else {
        if (!state->value) throw Error(ErrorKind::InvalidOperation, "the task's result was already taken");
        T value = std::move(*state->value);
        state->value.reset();
        return value;
      }
    }
  }
};

}  // namespace detail

template <typename T>
class Task {
 public:
  using promise_type = detail::TaskPromise<T>;

  Task() = default;
  bool Valid() const noexcept { return static_cast<bool>(_state); }
  bool IsDone() const noexcept { return _state && _state->done; }
  bool IsFaulted() const noexcept { return IsDone() && _state->error; }
  bool IsCancelled() const noexcept { return IsDone() && _state->IsCancelledFailure(); }
  bool IsCompletedSuccessfully() const noexcept { return IsDone() && !_state->error; }
  // The failure (marks it as seen), or null.
  std::exception_ptr Exception() const noexcept {
    if (!_state) return nullptr;
    _state->observed = true;
    return _state->error;
  }
  // The value once done; rethrows the failure; invalid-operation before the end.
  decltype(auto) Result() const {
    if (!IsDone()) throw Error(ErrorKind::InvalidOperation, "the task has not finished");
    _state->observed = true;
    if (_state->error) std::rethrow_exception(_state->error);
    if constexpr (!std::is_void_v<T>) {
      if (!_state->value) throw Error(ErrorKind::InvalidOperation, "the task's result was already taken");
      return static_cast<const T&>(*_state->value);
    }
  }

  detail::TaskAwaiter<T, false> operator co_await() const& noexcept { return {_state}; }
  detail::TaskAwaiter<T, true> operator co_await() && noexcept { return {std::move(_state)}; }

  template <typename U = T>
    requires(!std::is_void_v<U>)
  static Task FromResult(U value) {
    auto state = std::make_shared<detail::TaskState<T>>();
    state->value.emplace(std::move(value));
    state->done = true;
    return Task(std::move(state));
  }
  static Task FromException(std::exception_ptr error) {
    auto state = std::make_shared<detail::TaskState<T>>();
    state->error = std::move(error);
    state->done = true;
    return Task(std::move(state));
  }

 private:
  friend struct detail::TaskPromise<T>;
  explicit Task(std::shared_ptr<detail::TaskState<T>> state) noexcept : _state(std::move(state)) {}
  std::shared_ptr<detail::TaskState<T>> _state;
};

// A task that has already finished successfully.
inline Task<void> CompletedTask() { return Task<void>::FromException(nullptr); }

template <typename T>
Task<T> detail::TaskPromise<T>::get_return_object() noexcept {
  return Task<T>(this->state);
}
inline Task<void> detail::TaskPromise<void>::get_return_object() noexcept { return Task<void>(this->state); }

// ---- running work on a worker thread ---------------------------------------

namespace detail {

template <typename R>
struct WorkerJob {
  std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
  std::exception_ptr error;
  bool cancelled = false;
};

template <typename R>
class WorkerAwaiter {
 public:
  WorkerAwaiter(UniqueFunction<R()> fn, CancellationToken token)
      : _fn(std::move(fn)), _token(std::move(token)), _job(std::make_shared<WorkerJob<R>>()) {}

  bool await_ready() {
    if (_token.IsCancellationRequested()) {
      _job->cancelled = true;  // not started at all
      return true;
    }
    return false;
  }
  template <WakeablePromise P>
  void await_suspend(std::coroutine_handle<P> h) {
    static_assert(!std::is_same_v<P, RoutinePromise>,
                  "RunOnWorker is for tasks: do the work in a Task and let the routine await the task");
    Context& ctx = Context::Current();
    std::shared_ptr<MainThreadQueue> queue = ctx.MainThreadHandle();
    auto waker = std::make_shared<Waker>(h.promise().MakeWaker());
    bool accepted = ctx.Workers().Submit(
        [job = _job, fn = std::move(_fn), token = _token, queue, waker]() mutable {
          if (token.IsCancellationRequested()) {
            job->cancelled = true;
          } else {
            try {
              if constexpr (std::is_void_v<R>) {
                fn();
              } else {
                job->value.emplace(fn());
              }
            } catch (...) {
              job->error = std::current_exception();
            }
          }
          fn = nullptr;  // the callable's captures die on the worker, not later on the main thread
          queue->Post([waker = std::move(waker)]() mutable { waker->Wake(); });
        });
    if (!accepted) {
      waker->Release();  // the coroutine is running right here; it must not be destroyed
      throw Error(ErrorKind::InvalidOperation, "the worker pool has shut down");
    }
  }
  R await_resume() {
    if (_job->cancelled) throw Error(ErrorKind::Cancelled, "the operation was cancelled");
    if (_job->error) std::rethrow_exception(_job->error);
    if constexpr (!std::is_void_v<R>) return std::move(*_job->value);
  }

 private:
  UniqueFunction<R()> _fn;
  CancellationToken _token;
  std::shared_ptr<WorkerJob<R>> _job;
};

// Real-time delay that a token can end early.
class DelayAwaiter final : public ConditionWait {
 public:
  DelayAwaiter(double seconds, CancellationToken token) : _seconds(seconds > 0 ? seconds : 0), _token(std::move(token)) {}
  bool await_ready() const noexcept { return _token.IsCancellationRequested(); }
  template <WakeablePromise P>
  void await_suspend(std::coroutine_handle<P> h) {
    Context& ctx = Context::Current();
    _clock = &ctx.GetClock();
    _due = _clock->Now() + _seconds;
    if (_token.CanBeCancelled()) {
      ctx.SchedulerInternal().WaitCondition(this, h.promise().MakeWaker());
    } else {
      ctx.SchedulerInternal().WaitRealTime(_seconds, h.promise().MakeWaker());
    }
  }
  void await_resume() const { _token.ThrowIfCancellationRequested(); }
  bool Ready() noexcept override { return _token.IsCancellationRequested() || _clock->Now() >= _due - 1e-6; }

 private:
  double _seconds;
  CancellationToken _token;
  Clock* _clock = nullptr;
  double _due = 0;
};

template <typename X>
struct TaskValue;
template <typename X>
struct TaskValue<Task<X>> {
  using type = X;
};

template <typename F>
auto HoldAndRun(F f) -> std::invoke_result_t<F&> {
  if constexpr (std::is_void_v<typename TaskValue<std::invoke_result_t<F&>>::type>) {
    co_await f();
  } else {
    co_return co_await f();
  }
}

}  // namespace detail

namespace detail {
template <typename F>
inline constexpr bool IS_FUNCTION_OBJECT = false;
template <typename R, typename... A>
inline constexpr bool IS_FUNCTION_OBJECT<std::function<R(A...)>> = true;
template <typename R, typename... A>
inline constexpr bool IS_FUNCTION_OBJECT<UniqueFunction<R(A...)>> = true;

// GCC 12 destroys a lambda (or a braced aggregate) that is created inside a
// co_await expression twice, once through a stray copy: a lambda that owns
// strings or smart pointers then frees them twice. Such lambdas must be
// made into a variable first; lambdas that capture by reference are fine.
template <typename F>
inline constexpr bool SAFE_IN_CO_AWAIT = std::is_lvalue_reference_v<F> ||
                                         std::is_trivially_destructible_v<std::decay_t<F>> ||
                                         IS_FUNCTION_OBJECT<std::decay_t<F>>;
}  // namespace detail

// Runs `fn` on a worker thread and resumes with its result (or failure) on
// the main thread. With the token already cancelled when the wait starts, or
// when the worker picks the job up, `fn` does not run and the wait throws a
// cancelled error. `fn` must not touch game state. Only tasks may wait on it
// (a stopped routine would free what the worker still uses). A named
// callable is copied (moved when it cannot be copied).
//
//   auto hash = [path] { return Sha256(path); };       // owns a string: name it
//   std::string digest = co_await engine::RunOnWorker(hash, token);
template <typename F>
auto RunOnWorker(F&& fn, CancellationToken token = {}) {
  static_assert(detail::SAFE_IN_CO_AWAIT<F>,
                "RunOnWorker: put a lambda that owns its captures in a variable first and pass the variable "
                "(GCC 12 destroys lambdas made inside a co_await expression twice)");
  using Fn = std::decay_t<F>;
  using R = std::invoke_result_t<Fn&>;
  if constexpr (std::is_lvalue_reference_v<F> && !std::is_copy_constructible_v<Fn>) {
    return detail::WorkerAwaiter<R>(UniqueFunction<R()>(std::move(fn)), std::move(token));
  } else {
    return detail::WorkerAwaiter<R>(UniqueFunction<R()>(Fn(std::forward<F>(fn))), std::move(token));
  }
}

// Waits `seconds` of real time (never less than until the next frame); ends
// early with a cancelled error when the token is cancelled.
inline detail::DelayAwaiter Delay(double seconds, CancellationToken token = {}) {
  return detail::DelayAwaiter(seconds, std::move(token));
}

// Starts a task from a callable that returns one, keeping the callable (and
// its captures) alive until the task ends.
template <typename F>
auto StartTask(F f) {
  return detail::HoldAndRun(std::move(f));
}

}  // namespace engine
