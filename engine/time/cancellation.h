#pragma once
// Cooperative cancellation: a CancellationSource hands out tokens; work
// checks its token (or registers a callback) and ends as cancelled.
// Thread-safe: tokens may be checked and sources cancelled on any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/base/unique_function.h"

namespace engine {

namespace detail {
struct CancelState {
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  std::uint64_t nextId = 1;
  std::vector<std::pair<std::uint64_t, UniqueFunction<void()>>> callbacks;
};
}  // namespace detail

// Removes its callback when dropped.
class CancellationRegistration {
 public:
  CancellationRegistration() = default;
  CancellationRegistration(std::weak_ptr<detail::CancelState> state, std::uint64_t id)
      : _state(std::move(state)), _id(id) {}
  CancellationRegistration(CancellationRegistration&& other) noexcept
      : _state(std::move(other._state)), _id(std::exchange(other._id, 0)) {}
  CancellationRegistration& operator=(CancellationRegistration&& other) noexcept;
  CancellationRegistration(const CancellationRegistration&) = delete;
  CancellationRegistration& operator=(const CancellationRegistration&) = delete;
  ~CancellationRegistration() { Reset(); }
  void Reset() noexcept;

 private:
  std::weak_ptr<detail::CancelState> _state;
  std::uint64_t _id = 0;
};

class CancellationToken {
 public:
  // A token that is never cancelled.
  CancellationToken() = default;
  static CancellationToken None() { return {}; }

  bool IsCancellationRequested() const noexcept {
    return _state && _state->cancelled.load(std::memory_order_acquire);
  }
  bool CanBeCancelled() const noexcept { return static_cast<bool>(_state); }
  // Throws a cancelled error once cancellation was requested.
  void ThrowIfCancellationRequested() const;
  // Runs `callback` on the cancelling thread when cancellation is requested,
  // or at once when it already was.
  [[nodiscard]] CancellationRegistration Register(UniqueFunction<void()> callback) const;

 private:
  friend class CancellationSource;
  explicit CancellationToken(std::shared_ptr<detail::CancelState> state) : _state(std::move(state)) {}
  std::shared_ptr<detail::CancelState> _state;
};

class CancellationSource {
 public:
  CancellationSource() : _state(std::make_shared<detail::CancelState>()) {}
  CancellationToken Token() const { return CancellationToken(_state); }
  // Idempotent; callbacks run here, on the calling thread.
  void Cancel();
  bool IsCancellationRequested() const noexcept { return _state->cancelled.load(std::memory_order_acquire); }

 private:
  std::shared_ptr<detail::CancelState> _state;
};

}  // namespace engine
