#pragma once
// What the socket-layer and link tests share: the test key tables in the
// loopback servers' form, and waits bounded by wall time.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "testing/frame_pump.h"
#include "testing/loopback/key_tables.h"
#include "tests/network/support/frame_test_keys.h"

namespace link_test {

using namespace std::chrono_literals;

// Bounds for what must happen, and short ones for what must not.
constexpr auto WAIT = 5s;
constexpr auto QUIET = 200ms;

// The tests' frame keys as the loopback servers take them.
inline loopback::KeyTables TestKeyTables() {
  const FrameKeys keys = MakeTestFrameKeys();
  loopback::KeyTables tables;
  tables.key1 = keys.Key1;
  tables.key2 = keys.Key2;
  tables.finalKey = keys.FinalKey;
  return tables;
}

// Runs frames of `dt` (0: the clock stands still) until the predicate holds
// or `limit` of wall time has passed. Socket results arrive on their own
// time; the manual clock only moves as asked.
inline bool PumpUntil(testkit::FramePump& pump, const std::function<bool()>& predicate,
                      std::chrono::milliseconds limit = WAIT, double dt = 0) {
  pump.Frame(dt);
  return pump.RunUntilReal(predicate, limit, dt);
}

// Waits for the I/O thread without running frames (the main thread handles
// nothing meanwhile), up to `limit` of wall time.
inline bool PollUntil(const std::function<bool()>& predicate, std::chrono::milliseconds limit = WAIT) {
  return testkit::FramePump::WaitUntilReal(predicate, limit);
}

// Frames of `dt` with the clock moving, until the predicate holds after
// one, for at most `seconds` of clock time. For what a timer starts in the
// frame it fires: the clock then stands where it started.
inline bool AdvanceUntil(testkit::FramePump& pump, const std::function<bool()>& predicate, double seconds,
                         double dt = 0.05) {
  for (double passed = 0; passed < seconds - 1e-9; passed += dt) {
    pump.Frame(dt);
    if (predicate()) return true;
  }
  return false;
}

// Runs frames with the clock standing still for a wall-time while, for
// checking that something does not happen.
inline void PumpFor(testkit::FramePump& pump, std::chrono::milliseconds wall) {
  pump.Frame(0);
  pump.RunForReal(wall);
}

// Runs `release` on its own thread once `limit` of wall time has passed,
// unless it is destroyed first. A test that blocks on something a loopback
// server holds (a request it never answers) then ends with a failure of its
// own checks instead of hanging.
class Watchdog {
 public:
  Watchdog(std::chrono::milliseconds limit, std::function<void()> release)
      : _thread([this, limit, release = std::move(release)] {
          std::unique_lock lock(_mutex);
          if (_changed.wait_for(lock, limit, [this] { return _dismissed; })) return;
          _fired = true;
          lock.unlock();
          release();
        }) {}
  ~Watchdog() {
    {
      std::lock_guard guard(_mutex);
      _dismissed = true;
    }
    _changed.notify_all();
    _thread.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  bool Fired() const { return _fired.load(); }

 private:
  std::mutex _mutex;
  std::condition_variable _changed;
  bool _dismissed = false;
  std::atomic<bool> _fired{false};
  std::thread _thread;
};

}  // namespace link_test
