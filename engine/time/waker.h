#pragma once
// Internal: what a wait keeps in order to resume its coroutine later.
//
// A routine is woken by identity (slot, id, ticket): if the routine was stopped
// or has moved on to another wait in the meantime, waking it does nothing.
// A task frame is owned by its waker until woken: a waker dropped without
// waking (engine teardown) destroys the frame, so nothing leaks.

#include <concepts>
#include <coroutine>
#include <cstdint>
#include <utility>

namespace engine::detail {

class Scheduler;

class Waker {
 public:
  Waker() noexcept = default;
  static Waker ForRoutine(Scheduler* scheduler, std::uint32_t slot, std::uint64_t id, std::uint32_t ticket) noexcept {
    Waker w;
    w._sched = scheduler;
    w._slot = slot;
    w._id = id;
    w._ticket = ticket;
    return w;
  }
  static Waker ForFrame(std::coroutine_handle<> frame) noexcept {
    Waker w;
    w._frame = frame;
    return w;
  }
  Waker(Waker&& other) noexcept
      : _sched(std::exchange(other._sched, nullptr)),
        _id(std::exchange(other._id, 0)),
        _slot(other._slot),
        _ticket(other._ticket),
        _frame(std::exchange(other._frame, {})) {}
  Waker& operator=(Waker&& other) noexcept {
    if (this != &other) {
      Drop();
      _sched = std::exchange(other._sched, nullptr);
      _id = std::exchange(other._id, 0);
      _slot = other._slot;
      _ticket = other._ticket;
      _frame = std::exchange(other._frame, {});
    }
    return *this;
  }
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  ~Waker() { Drop(); }

  bool Empty() const noexcept { return _sched == nullptr && !_frame; }
  bool IsRoutine(std::uint32_t slot, std::uint64_t id) const noexcept {
    return _sched != nullptr && _slot == slot && _id == id;
  }
  // False once a routine has been stopped or woken by another path.
  bool Alive() const noexcept;
  // Resumes the coroutine now, on the calling (main) thread.
  void Wake();
  // Gives up without resuming.
  void Drop() noexcept;
  // Forgets the coroutine without resuming or destroying it (it is still
  // running and will carry on by itself).
  void Release() noexcept {
    _sched = nullptr;
    _id = 0;
    _frame = {};
  }

 private:
  Scheduler* _sched = nullptr;
  std::uint64_t _id = 0;
  std::uint32_t _slot = 0;
  std::uint32_t _ticket = 0;
  std::coroutine_handle<> _frame;
};

// Promise types that our awaitables can suspend: routines and tasks.
template <typename P>
concept WakeablePromise = requires(P& p) {
  { p.MakeWaker() } -> std::same_as<Waker>;
};

}  // namespace engine::detail
