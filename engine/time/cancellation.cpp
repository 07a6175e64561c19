/*
 * Callbacks live in a state shared by the source, its tokens and its registrations, and one mutex
 * guards the list. Register adds to it, Reset takes one entry out by id, and Cancel sets the flag
 * and takes the whole list. Callbacks run with the mutex released, so they may use the same token
 * or registration.
 */
#include "engine/time/cancellation.h"

#include "engine/base/error.h"

namespace engine {

CancellationRegistration& CancellationRegistration::operator=(CancellationRegistration&& other) noexcept {
  if (this != &other) {
    // Without this, overwriting _id would leave the old callback registered with nothing able to
    // remove it.
    Reset();
    _state = std::move(other._state);
    _id = std::exchange(other._id, 0);
  }
  return *this;
}

void CancellationRegistration::Reset() noexcept {
  if (_id == 0) return;
  if (auto state = _state.lock()) {
    UniqueFunction<void()> removed;  // destroyed outside the lock
    {
      std::lock_guard lock(state->mutex);
      for (auto it = state->callbacks.begin(); it != state->callbacks.end(); ++it) {
        if (it->first == _id) {
          removed = std::move(it->second);
          state->callbacks.erase(it);
          break;
        }
      }
    }
  }
  _id = 0;
  _state.reset();
}

void CancellationToken::ThrowIfCancellationRequested() const {
  if (IsCancellationRequested()) throw Error(ErrorKind::Cancelled, "the operation was cancelled");
}

CancellationRegistration CancellationToken::Register(UniqueFunction<void()> callback) const {
  if (!_state || !callback) return {};
  {
    std::lock_guard lock(_state->mutex);
    // Cancel sets the flag under this mutex, so a callback either gets into the list Cancel takes
    // or runs below.
    if (!_state->cancelled.load(std::memory_order_acquire)) {
      std::uint64_t id = _state->nextId++;
      _state->callbacks.emplace_back(id, std::move(callback));
      return CancellationRegistration(_state, id);
    }
  }
  callback();
  return {};
}

void CancellationSource::Cancel() {
  std::vector<std::pair<std::uint64_t, UniqueFunction<void()>>> callbacks;
  {
    std::lock_guard lock(_state->mutex);
    if (_state->cancelled.exchange(true, std::memory_order_acq_rel)) return;
    callbacks.swap(_state->callbacks);
  }
  for (auto& [id, callback] : callbacks) {
    try {
      callback();
    } catch (...) {
      ReportException(std::current_exception(), "cancellation callback");
    }
  }
}

}  // namespace engine
