#pragma once
// IoService: the one I/O thread that both server links share. Socket state
// lives on this thread only; results reach the main thread as posted
// messages (NetworkDispatcher).
//
// The thread is process-wide: the first Start() creates it, later calls do
// nothing while it runs. Stop() lets the thread finish the handler it is in,
// ends it and joins it; pending operations are dropped with it. The service
// stops on its own at process exit. Start() after Stop() starts a new thread
// on the same io_context.

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

class IoService {
 public:
  // The process's service (not started until Start()).
  static IoService& Instance();
  // Instance(), started.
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
