#pragma once
// A few worker threads for blocking work (hashing, unpacking) that must not
// stall the frame. Jobs never touch game state: they hand their results to
// the main thread through the main-thread queue (RunOnWorker does this).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/base/unique_function.h"

namespace engine {

class WorkerPool {
 public:
  // 0 threads: the hardware's concurrency, clamped to 2..4. Threads start on first use.
  explicit WorkerPool(std::size_t threads = 0);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False (the job is dropped here) once shut down.
  bool Submit(UniqueFunction<void()> job);
  bool Accepting() const;
  // Stops accepting, lets the running jobs finish, joins the threads and
  // drops the jobs not started, on the calling thread.
  void Shutdown();
  std::size_t ThreadCount() const noexcept { return _threadCount; }

 private:
  void Loop();

  std::size_t _threadCount;
  mutable std::mutex _mutex;
  std::condition_variable _wake;
  std::deque<UniqueFunction<void()>> _jobs;
  std::vector<std::thread> _threads;
  bool _stopping = false;
};

}  // namespace engine
