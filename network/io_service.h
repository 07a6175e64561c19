#pragma once
// IoService: the one I/O thread that both server links share. Socket state
// lives on this thread only; results reach the main thread as posted
// messages (NetworkDispatcher).
//
// The run's service lives in its engine context (Shared()) and is stopped
// and joined when the context tears down, so no run shares another's I/O
// thread. Start() creates the thread, later calls do nothing while it runs.
// Stop() lets the thread finish the handler it is in, ends it and joins it;
// pending operations are dropped with it. Start() after Stop() starts a new
// thread on the same io_context.

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

class IoService {
 public:
  // The current run's service, not started; main thread only. Connections
  // keep a reference to it, so owners that keep connections in a context
  // slot call this before making their own slot (slots end in reverse order).
  static IoService& Current();
  // Current(), started.
  static IoService& Shared();

  IoService();
  ~IoService();
  IoService(const IoService&) = delete;
  IoService& operator=(const IoService&) = delete;

  // Any thread; idempotent.
  void Start();
  // Any thread but the I/O thread itself (that would join itself: refused
  // with std::logic_error).
  void Stop();
  bool Running() const { return _running.load(); }
  // True on the I/O thread.
  bool OnIoThread() const { return std::this_thread::get_id() == _threadId.load(); }

  asio::io_context& Context() { return _io; }

 private:
  asio::io_context _io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> _work;
  std::thread _thread;
  std::atomic<std::thread::id> _threadId{};
  std::atomic<bool> _running{false};
  std::mutex _lifecycle;
};
