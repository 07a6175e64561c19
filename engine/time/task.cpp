/*
 * Ends a task's shared state, waking its waiters on completion or dropping them on abandonment,
 * and reports an unobserved failure when that state is destroyed.
 */
#include "engine/time/task.h"

namespace engine::detail {

TaskStateBase::~TaskStateBase() {
  if (error && !observed && !IsCancelledFailure()) ReportException(error, "task failed and nobody awaited it");
}

bool TaskStateBase::IsCancelledFailure() const noexcept {
  if (!error) return false;
  try {
    // An exception_ptr cannot be inspected directly, so the failure is rethrown and caught by
    // type.
    std::rethrow_exception(error);
  } catch (const Error& e) {
    return e.IsCancelled();
  } catch (...) {
    return false;
  }
}

void TaskStateBase::Complete() noexcept {
  done = true;
  // Emptied before anyone wakes; with `done` already set, a coroutine that awaits the task now
  // continues at once instead of joining the list.
  std::vector<Waker> waiting = std::move(continuations);
  continuations.clear();
  for (Waker& w : waiting) {
    try {
      w.Wake();
    } catch (...) {
      ReportException(std::current_exception(), "task continuation");
    }
  }
}

void TaskStateBase::Abandon() noexcept {
  if (done) return;
  done = true;
  observed = true;
  try {
    error = std::make_exception_ptr(Error(ErrorKind::Cancelled, "the task was dropped when its engine context ended"));
  } catch (...) {
  }
  std::vector<Waker> waiting = std::move(continuations);
  continuations.clear();
  // `waiting` drops here: awaiting task frames are destroyed in turn.
}

}  // namespace engine::detail
