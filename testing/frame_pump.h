#pragma once
// Driving the engine by hand in tests.
//
//   testkit::TestEngine engine;            // fresh current context on a manual clock
//   engine.pump.Frame();                   // one frame of 1/60 s
//   engine.pump.RunFor(2.0);               // frames until 2 s have passed
//   engine.pump.RunUntil([&] { return done; });
//   engine.pump.RunUntilReal([&] { return done; }, 5s);   // bounded in real time
//   engine.errors.Messages()               // what reached the error sink
//
// Time only moves when a frame is pumped; nothing ever sleeps. The real-time
// bounds are for work of other threads (sockets, workers), which ends on its
// own time: they only keep a broken test from hanging.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/time/clock.h"
#include "core/packets/out_packet.h"
#include "engine/objects/context.h"

namespace testkit {

class FramePump {
 public:
  static constexpr double DEFAULT_DT = 1.0 / 60.0;

  FramePump(engine::Context& context, engine::ManualClock& clock) : _context(context), _clock(clock) {}

  // Moves the clock by dt, then runs one frame.
  void Frame(double dt = DEFAULT_DT);
  void Frames(int count, double dt = DEFAULT_DT);
  // Frames of dt until at least `seconds` of clock time have passed.
  void RunFor(double seconds, double dt = DEFAULT_DT);
  // Runs frames until the predicate holds (checked before each frame);
  // false when it still does not after maxFrames.
  bool RunUntil(const std::function<bool()>& predicate, int maxFrames = 1000, double dt = DEFAULT_DT);
  // Frames of dt until the predicate holds (checked before each frame);
  // false once `limit` of real time has passed with it still false.
  bool RunUntilReal(const std::function<bool()>& predicate, std::chrono::milliseconds limit, double dt = 0);
  // The same with each frame's dt asked for just before the frame.
  bool RunUntilReal(const std::function<bool()>& predicate, std::chrono::milliseconds limit,
                    const std::function<double()>& dtOf);
  // Frames of dt for `limit` of real time.
  void RunForReal(std::chrono::milliseconds limit, double dt = 0);
  // Waits for another thread without running frames, up to `limit` of real time.
  static bool WaitUntilReal(const std::function<bool()>& predicate, std::chrono::milliseconds limit);
  int FramesRun() const noexcept { return _framesRun; }

 private:
  engine::Context& _context;
  engine::ManualClock& _clock;
  int _framesRun = 0;
};

// Collects what reaches a context's error sink.
class ErrorCapture {
 public:
  struct Entry {
    std::string where;
    std::string message;
    std::exception_ptr error;
  };
  explicit ErrorCapture(engine::Context& context);
  ~ErrorCapture();
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;

  const std::vector<Entry>& Entries() const noexcept { return *_entries; }
  std::vector<std::string> Messages() const;
  std::size_t Count() const noexcept { return _entries->size(); }
  bool Empty() const noexcept { return _entries->empty(); }
  void Clear() { _entries->clear(); }

 private:
  engine::Context& _context;
  std::shared_ptr<std::vector<Entry>> _entries;
};

// A fresh context on a manual clock, current while it lives, with a pump
// and captured errors. Every component type of the game is registered
// first, as the program does at start, and sends to the connect server go
// to its link's queue, as they do once the program's first scene holds the
// link (so reports made without a link component still reach it).
class TestEngine {
 public:
  TestEngine();
  ~TestEngine();

  // Registers that connect-server send seam again (after a test replaced
  // it).
  void ServeConnectServerSends();
  // Leaves the seam to the link component (tests of that component).
  void DropConnectServerSends() { _connectServerSends.Reset(); }

  std::shared_ptr<engine::ManualClock> clockHandle;
  engine::ManualClock& clock;
  engine::Context context;
  FramePump pump;
  ErrorCapture errors;

 private:
  OutPacket::SinkRegistration _connectServerSends;
};

}  // namespace testkit
