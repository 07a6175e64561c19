/*
 * Runs blocking jobs on a small set of threads that start with the first accepted job. Submit, the
 * workers in Loop and Shutdown share the queue and the stop flag under one mutex. Jobs run outside
 * that lock, so a long one holds up neither Submit nor the other workers.
 */
#include "engine/time/worker_pool.h"

#include <algorithm>
#include <cstdio>

namespace engine {

WorkerPool::WorkerPool(std::size_t threads) {
  if (threads == 0) threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4);
  _threadCount = threads;
}

WorkerPool::~WorkerPool() { Shutdown(); }

bool WorkerPool::Submit(UniqueFunction<void()> job) {
  if (!job) return false;
  {
    std::lock_guard lock(_mutex);
    if (_stopping) return false;
    if (_threads.empty()) {
      for (std::size_t i = 0; i < _threadCount; ++i) _threads.emplace_back([this] { Loop(); });
    }
    _jobs.push_back(std::move(job));
  }
  _wake.notify_one();
  return true;
}

bool WorkerPool::Accepting() const {
  std::lock_guard lock(_mutex);
  return !_stopping;
}

void WorkerPool::Shutdown() {
  std::deque<UniqueFunction<void()>> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(_mutex);
    _stopping = true;
    dropped.swap(_jobs);
    threads.swap(_threads);
  }
  _wake.notify_all();
  // Joined with the mutex released: a worker needs it to see the stop flag and leave its wait. A
  // second call finds both lists empty.
  for (auto& t : threads) t.join();
  // `dropped` is destroyed here, on the calling thread.
}

void WorkerPool::Loop() {
  for (;;) {
    UniqueFunction<void()> job;
    {
      std::unique_lock lock(_mutex);
      _wake.wait(lock, [this] { return _stopping || !_jobs.empty(); });
      // The wait ends with an empty queue only when stopping.
      if (_jobs.empty()) return;  // stopping
      job = std::move(_jobs.front());
      _jobs.pop_front();
    }
    try {
      job();
    } catch (...) {
      std::fprintf(stderr, "[engine] a worker job threw; jobs must catch their own failures\n");
    }
  }
}

}  // namespace engine
