#pragma once
// Actions that other threads hand to the main thread. Any thread may post;
// the frame loop drains the queue once a frame (step 2 of the frame order):
// the actions posted before the drain started run in order, later ones wait
// for the next frame. An action that throws is reported; the rest still run.

#include <cstddef>
#include <mutex>
#include <vector>

#include "engine/base/unique_function.h"

namespace engine {

class MainThreadQueue {
 public:
  MainThreadQueue() = default;
  MainThreadQueue(const MainThreadQueue&) = delete;
  MainThreadQueue& operator=(const MainThreadQueue&) = delete;
  ~MainThreadQueue();

  // False once the queue is closed; the action is then dropped on the posting thread.
  bool Post(UniqueFunction<void()> action);
  // Main thread only. Returns how many actions ran.
  std::size_t Drain();
  std::size_t Size() const;
  // Stops accepting and drops what is pending (on the calling thread).
  void Close();
  bool Closed() const;

 private:
  mutable std::mutex _mutex;
  std::vector<UniqueFunction<void()>> _items;
  std::vector<UniqueFunction<void()>> _running;
  bool _closed = false;
};

}  // namespace engine
