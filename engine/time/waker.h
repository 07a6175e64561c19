#pragma once
// Internal: what a wait keeps in order to resume its coroutine later.
//
// A routine is woken by identity (slot, ticket): if the routine was stopped
// or has moved on to another wait in the meantime, waking it does nothing.
// The ticket of a slot only grows, also from one routine in it to the next.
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
  static Waker ForRoutine(Scheduler* scheduler, std::uint32_t slot, std::uint32_t ticket) noexcept {
    Waker w;
    w._target = scheduler;
    w._slot = slot;
    w._ticket = ticket;
    return w;
  }
  static Waker ForFrame(std::coroutine_handle<> frame) noexcept {
    Waker w;
    w._target = frame.address();
    w._slot = FRAME;
    return w;
  }
  Waker(Waker&& other) noexcept
      : _target(std::exchange(other._target, nullptr)), _slot(other._slot), _ticket(other._ticket) {}
  Waker& operator=(Waker&& other) noexcept {
    if (this != &other) {
      Drop();
      _target = std::exchange(other._target, nullptr);
      _slot = other._slot;
      _ticket = other._ticket;
    }
    return *this;
  }
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  ~Waker() { Drop(); }

  bool Empty() const noexcept { return _target == nullptr; }
  // Whether it wakes the routine that runs in `slot` now.
  bool IsRoutine(std::uint32_t slot) const noexcept { return _target != nullptr && _slot != FRAME && _slot == slot; }
  // False once a routine has been stopped or woken by another path.
  bool Alive() const noexcept;
  // Resumes the coroutine now, on the calling (main) thread.
  void Wake();
  // Gives up without resuming.
  void Drop() noexcept {
    void* target = std::exchange(_target, nullptr);
    if (target && _slot == FRAME) std::coroutine_handle<>::from_address(target).destroy();
  }
  // Forgets the coroutine without resuming or destroying it (it is still
  // running and will carry on by itself).
  void Release() noexcept { _target = nullptr; }

 private:
  friend class Scheduler;
  // _slot of a waker that owns a task frame; routines are known by slot and
  // ticket (each wait of the routine in a slot has its own ticket).
  static constexpr std::uint32_t FRAME = 0xFFFFFFFFu;
  void* _target = nullptr;  // the scheduler, or the frame's address
  std::uint32_t _slot = 0;
  std::uint32_t _ticket = 0;
};

// Promise types that our awaitables can suspend: routines and tasks.
template <typename P>
concept WakeablePromise = requires(P& p) {
  { p.MakeWaker() } -> std::same_as<Waker>;
};

}  // namespace engine::detail
