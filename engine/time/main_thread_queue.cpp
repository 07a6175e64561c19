/*
 * A mutex guards the list of posted actions and the closed flag. Drain swaps the list out under
 * the lock and runs it unlocked, so actions may post while they run; Close swaps it out and
 * destroys it instead.
 */
#include "engine/time/main_thread_queue.h"

#include "engine/base/error.h"

namespace engine {

MainThreadQueue::~MainThreadQueue() { Close(); }

bool MainThreadQueue::Post(UniqueFunction<void()> action) {
  if (!action) return false;
  std::lock_guard lock(_mutex);
  if (_closed) return false;
  _items.push_back(std::move(action));
  return true;
}

std::size_t MainThreadQueue::Drain() {
  {
    std::lock_guard lock(_mutex);
    if (_items.empty()) return 0;
    _running.clear();
    _running.swap(_items);
  }
  std::size_t count = 0;
  for (auto& action : _running) {
    ++count;
    try {
      action();
    } catch (...) {
      ReportException(std::current_exception(), "main-thread action");
    }
    // Frees the action's captures as soon as it has run, not when the whole batch is done.
    action = nullptr;
  }
  _running.clear();
  return count;
}

std::size_t MainThreadQueue::Size() const {
  std::lock_guard lock(_mutex);
  return _items.size();
}

void MainThreadQueue::Close() {
  std::vector<UniqueFunction<void()>> dropped;
  {
    std::lock_guard lock(_mutex);
    _closed = true;
    dropped.swap(_items);
  }
  // Destroyed here, outside the lock: a dropped action may post again.
}

bool MainThreadQueue::Closed() const {
  std::lock_guard lock(_mutex);
  return _closed;
}

}  // namespace engine
