#pragma once
// Routines: frame-driven C++20 coroutines started on a component.
//
//   engine::Routine Blink() {
//     while (true) {
//       co_await engine::WaitForSeconds(0.5);
//       ...
//     }
//   }
//   auto handle = StartRoutine(Blink());
//   StartRoutine([this, n = 3]() -> engine::Routine { ... });  // captures live as long as the routine
// Pass a lambda itself, not its call: the captures of a called lambda die
// with the temporary lambda object, while the coroutine still runs.
//
// A routine runs synchronously up to its first wait. It is stopped when its
// component is disabled or destroyed, by StopRoutine(handle) or by
// StopAllRoutines(); a stopped routine's frame is destroyed at once, so its
// locals' destructors run then (a routine that stops itself is destroyed at
// its next wait). An exception escaping a routine is reported to the error
// sink and ends only that routine.
//
// What a routine (or a task) can wait for, and when it resumes (see
// context.h for the frame order):
//   co_await engine::NextFrame();            the routine phase of the next frame
//   co_await engine::EndOfFrame();           the end of this frame (the next one if already there)
//   co_await engine::NextPhysicsStep();      right after the next physics step's FixedUpdate
//   co_await engine::WaitForSeconds(s);      s seconds of game time, never before the next frame
//   co_await engine::WaitForSecondsRealtime(s);  the same in real time
//   co_await engine::WaitUntil(pred);        first checked in the next frame's routine phase
//   co_await engine::WaitWhile(pred);
//   co_await OtherRoutine();                 starts it on the same component and waits for its end
//   co_await handle;                         waits for a running routine to end (or be stopped)
//   co_await task;                           see task.h
// WaitForSeconds objects are reusable and may be shared: cache them by duration.
//
// Compiler caveat (GCC 12): a lambda or a braced aggregate that owns
// resources (captures strings or smart pointers by value) and is created
// inside a co_await expression is destroyed twice. Create it in a variable
// first; lambdas capturing by reference and plain calls are fine. The
// engine's own awaitables refuse such lambdas at compile time.

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

#include "engine/time/scheduler.h"
#include "engine/time/waker.h"

namespace engine {

class Component;
class Routine;

namespace detail {

struct RoutinePromise {
  Scheduler* sched = nullptr;
  std::uint32_t slot = 0;
  std::exception_ptr error;

  Routine get_return_object() noexcept;
  std::suspend_always initial_suspend() noexcept { return {}; }
  std::suspend_always final_suspend() noexcept { return {}; }
  void return_void() noexcept {}
  void unhandled_exception() noexcept { error = std::current_exception(); }

  Waker MakeWaker() { return sched->MakeRoutineWaker(slot); }
  Scheduler& GetScheduler() { return *sched; }
  Component* Owner() const { return sched->OwnerOf(slot); }
};

template <typename P>
Scheduler& SchedulerOf(std::coroutine_handle<P> h) {
  if constexpr (requires { h.promise().GetScheduler(); }) {
    return h.promise().GetScheduler();
  } else {
    return CurrentScheduler();
  }
}

}  // namespace detail

class RoutineHandle {
 public:
  RoutineHandle() = default;
  // Whether the routine is still running in the current context.
  bool IsRunning() const;
  bool Valid() const noexcept { return _id != 0; }
  friend bool operator==(const RoutineHandle&, const RoutineHandle&) = default;

  struct Awaiter;
  Awaiter operator co_await() const noexcept;

 private:
  friend class detail::Scheduler;
  RoutineHandle(std::uint32_t slot, std::uint64_t id) : _slot(slot), _id(id) {}
  std::uint32_t _slot = 0;
  std::uint64_t _id = 0;
};

struct RoutineHandle::Awaiter {
  RoutineHandle handle;
  bool await_ready() const { return !handle.IsRunning(); }
  template <detail::WakeablePromise P>
  bool await_suspend(std::coroutine_handle<P> h) {
    return detail::SchedulerOf(h).AddRoutineWaiter(handle, h.promise().MakeWaker());
  }
  void await_resume() const noexcept {}
};
inline RoutineHandle::Awaiter RoutineHandle::operator co_await() const noexcept { return Awaiter{*this}; }

class [[nodiscard]] Routine {
 public:
  using promise_type = detail::RoutinePromise;

  Routine(Routine&& other) noexcept : _h(std::exchange(other._h, {})) {}
  Routine& operator=(Routine&& other) noexcept {
    if (this != &other) {
      if (_h) _h.destroy();
      _h = std::exchange(other._h, {});
    }
    return *this;
  }
  Routine(const Routine&) = delete;
  Routine& operator=(const Routine&) = delete;
  // A routine that was never started is simply discarded.
  ~Routine() {
    if (_h) _h.destroy();
  }
  bool Valid() const noexcept { return static_cast<bool>(_h); }

  // Awaited from inside a routine: starts on the same component, waits for its end.
  struct StartAwaiter {
    std::coroutine_handle<promise_type> inner;
    RoutineHandle started;
    ~StartAwaiter() {
      if (inner) inner.destroy();
    }
    bool await_ready() const noexcept { return false; }
    template <typename P>
    bool await_suspend(std::coroutine_handle<P> h) {
      static_assert(std::is_same_v<P, promise_type>,
                    "only a routine can start another routine; tasks wait on a RoutineHandle");
      detail::Scheduler& s = *h.promise().sched;
      started = s.Start(h.promise().Owner(), Routine(std::exchange(inner, {})), nullptr);
      return s.AddRoutineWaiter(started, h.promise().MakeWaker());
    }
    void await_resume() const noexcept {}
  };
  StartAwaiter operator co_await() && noexcept { return StartAwaiter{std::exchange(_h, {}), {}}; }

 private:
  friend struct detail::RoutinePromise;
  friend class detail::Scheduler;
  explicit Routine(std::coroutine_handle<promise_type> h) noexcept : _h(h) {}
  std::coroutine_handle<promise_type> Release() noexcept { return std::exchange(_h, {}); }

  std::coroutine_handle<promise_type> _h;
};

inline Routine detail::RoutinePromise::get_return_object() noexcept {
  return Routine(std::coroutine_handle<RoutinePromise>::from_promise(*this));
}

// ---- awaitables -----------------------------------------------------------

struct NextFrame {
  bool await_ready() const noexcept { return false; }
  template <detail::WakeablePromise P>
  void await_suspend(std::coroutine_handle<P> h) {
    if constexpr (std::is_same_v<P, detail::RoutinePromise>) {
      h.promise().sched->WaitNextFrame(h.promise().slot);
    } else {
      detail::SchedulerOf(h).WaitNextFrame(h.promise().MakeWaker());
    }
  }
  void await_resume() const noexcept {}
};

struct EndOfFrame {
  bool await_ready() const noexcept { return false; }
  template <detail::WakeablePromise P>
  void await_suspend(std::coroutine_handle<P> h) {
    detail::SchedulerOf(h).WaitEndOfFrame(h.promise().MakeWaker());
  }
  void await_resume() const noexcept {}
};

struct NextPhysicsStep {
  bool await_ready() const noexcept { return false; }
  template <detail::WakeablePromise P>
  void await_suspend(std::coroutine_handle<P> h) {
    detail::SchedulerOf(h).WaitPhysicsStep(h.promise().MakeWaker());
  }
  void await_resume() const noexcept {}
};

namespace detail {
template <bool REAL>
class SecondsWait {
 public:
  explicit SecondsWait(double seconds) noexcept : _seconds(seconds > 0 ? seconds : 0) {}
  double Seconds() const noexcept { return _seconds; }

  struct Awaiter {
    double seconds;
    bool await_ready() const noexcept { return false; }
    template <WakeablePromise P>
    void await_suspend(std::coroutine_handle<P> h) {
      if constexpr (REAL) {
        SchedulerOf(h).WaitRealTime(seconds, h.promise().MakeWaker());
      } else {
        SchedulerOf(h).WaitGameTime(seconds, h.promise().MakeWaker());
      }
    }
    void await_resume() const noexcept {}
  };
  Awaiter operator co_await() const noexcept { return Awaiter{_seconds}; }

 private:
  double _seconds;
};

template <typename F>
inline constexpr bool IS_STD_FUNCTION = false;
template <typename R, typename... A>
inline constexpr bool IS_STD_FUNCTION<std::function<R(A...)>> = true;

template <bool UNTIL>
class ConditionWaitObject {
 public:
  // GCC 12 destroys a lambda created inside a co_await expression twice;
  // reference captures are harmless, owning captures are refused here: make
  // such a predicate a variable first.
  template <typename F>
    requires std::is_invocable_r_v<bool, std::decay_t<F>&>
  explicit ConditionWaitObject(F&& predicate) : _predicate(std::forward<F>(predicate)) {
    static_assert(std::is_lvalue_reference_v<F> || std::is_trivially_destructible_v<std::decay_t<F>> ||
                      IS_STD_FUNCTION<std::decay_t<F>>,
                  "WaitUntil/WaitWhile: put a predicate that owns its captures in a variable first "
                  "(GCC 12 destroys lambdas made inside a co_await expression twice)");
  }

  // A failing predicate ends the wait and throws inside the waiting coroutine.
  class Awaiter final : public ConditionWait {
   public:
    Awaiter(std::function<bool()> owned) : _owned(std::move(owned)), _shared(nullptr) {}
    Awaiter(const std::function<bool()>* shared) : _shared(shared) {}
    bool await_ready() const noexcept { return false; }
    template <WakeablePromise P>
    void await_suspend(std::coroutine_handle<P> h) {
      SchedulerOf(h).WaitCondition(this, h.promise().MakeWaker());
    }
    void await_resume() const {
      if (_error) std::rethrow_exception(_error);
    }
    bool Ready() noexcept override {
      try {
        const std::function<bool()>& p = _shared ? *_shared : _owned;
        return static_cast<bool>(p()) == UNTIL;
      } catch (...) {
        _error = std::current_exception();
        return true;
      }
    }

   private:
    std::function<bool()> _owned;
    const std::function<bool()>* _shared;
    std::exception_ptr _error;
  };
  Awaiter operator co_await() const& { return Awaiter(&_predicate); }
  Awaiter operator co_await() && { return Awaiter(std::move(_predicate)); }

 private:
  std::function<bool()> _predicate;
};
}  // namespace detail

// Seconds of game time (scaled, stopped while paused).
using WaitForSeconds = detail::SecondsWait<false>;
// Seconds of real time.
using WaitForSecondsRealtime = detail::SecondsWait<true>;
// Resumes once the predicate is true / false.
using WaitUntil = detail::ConditionWaitObject<true>;
using WaitWhile = detail::ConditionWaitObject<false>;

}  // namespace engine
