#include "network/io_service.h"

#include "engine/objects/context.h"

#include <exception>
#include <memory>
#include <stdexcept>

namespace {

struct RunIoService {
  std::unique_ptr<IoService> service = std::make_unique<IoService>();
};

}  // namespace

IoService& IoService::Current() { return *engine::Context::Current().Slot<RunIoService>().service; }

IoService& IoService::Shared() {
  IoService& service = Current();
  service.Start();
  return service;
}

IoService::IoService() = default;

IoService::~IoService() {
  try {
    Stop();
  } catch (...) {
    // Destroyed from the I/O thread itself: nothing sound left to do.
  }
}

void IoService::Start() {
  std::lock_guard guard(_lifecycle);
  if (_running.load()) return;
  if (_io.stopped()) _io.restart();
  _work.emplace(asio::make_work_guard(_io));
  _running.store(true);
  _thread = std::thread([this] {
    _threadId.store(std::this_thread::get_id());
    for (;;) {
      try {
        _io.run();
        break;
      } catch (...) {
        // Handlers catch their own failures; one that still escapes must not
        // take the process down with it, so the loop goes on.
      }
    }
  });
}

void IoService::Stop() {
  std::lock_guard guard(_lifecycle);
  if (!_running.load()) return;
  if (OnIoThread()) throw std::logic_error("the I/O thread cannot stop itself");
  _work.reset();
  _io.stop();
  if (_thread.joinable()) _thread.join();
  _threadId.store(std::thread::id{});
  _running.store(false);
}
