/*
 * Steps an engine context by hand on a manual clock and records the errors it reports. The
 * frame-running loops of FramePump all go through Frame, so clock, context and frame count move
 * together; the real-time variants only add a steady_clock deadline. TestEngine ties clock,
 * context, pump and error capture together and relies on their declaration order.
 */
#include "testing/frame_pump.h"

#include "network/network_manager_css.h"

#include <cmath>
#include <thread>

#include "shell/game_components.h"

namespace testkit {

// The clock moves first, so the step already sees the new time.
void FramePump::Frame(double dt) {
  _clock.Advance(dt);
  _context.Step();
  ++_framesRun;
}

void FramePump::Frames(int count, double dt) {
  for (int i = 0; i < count; ++i) Frame(dt);
}

void FramePump::RunFor(double seconds, double dt) {
  // Written as a negation so that NaN is refused too; with a zero dt the loop below would never
  // end.
  if (!(dt > 0)) throw engine::Error(engine::ErrorKind::Argument, "RunFor needs a positive frame time");
  // The 1e-9 slack absorbs rounding in the summed dt, which could otherwise add a frame beyond the
  // 120 that 2 s at 1/60 needs.
  const double until = _clock.Now() + seconds;
  while (_clock.Now() < until - 1e-9) Frame(dt);
}

bool FramePump::RunUntil(const std::function<bool()>& predicate, int maxFrames, double dt) {
  for (int i = 0; i < maxFrames; ++i) {
    if (predicate()) return true;
    Frame(dt);
  }
  // One last check, so the effect of the final frame counts.
  return predicate();
}

bool FramePump::RunUntilReal(const std::function<bool()>& predicate, std::chrono::milliseconds limit, double dt) {
  return RunUntilReal(predicate, limit, [dt] { return dt; });
}

bool FramePump::RunUntilReal(const std::function<bool()>& predicate, std::chrono::milliseconds limit,
                             const std::function<double()>& dtOf) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    // Tested after the predicate, so a condition that already holds wins even past the deadline.
    if (std::chrono::steady_clock::now() > deadline) return false;
    Frame(dtOf());
    std::this_thread::yield();
  }
  return true;
}

void FramePump::RunForReal(std::chrono::milliseconds limit, double dt) {
  RunUntilReal([] { return false; }, limit, dt);
}

bool FramePump::WaitUntilReal(const std::function<bool()>& predicate, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

ErrorCapture::ErrorCapture(engine::Context& context)
    : _context(context), _entries(std::make_shared<std::vector<Entry>>()) {
  // The sink captures the shared list, not this, so the entries stay valid for as long as the sink
  // exists.
  auto entries = _entries;
  _context.SetErrorSink([entries](std::exception_ptr error, std::string_view where) {
    entries->push_back(Entry{std::string(where), engine::DescribeException(error), error});
  });
}

ErrorCapture::~ErrorCapture() { _context.SetErrorSink(nullptr); }

std::vector<std::string> ErrorCapture::Messages() const {
  std::vector<std::string> out;
  for (const Entry& e : *_entries) out.push_back(e.where + ": " + e.message);
  return out;
}

namespace {
// Runs before the context is made, as the program does.
std::shared_ptr<engine::ManualClock> RegisteredClock() {
  // clockHandle is TestEngine's first member, which puts this call ahead of the context's
  // construction.
  RegisterGameComponents();
  return std::make_shared<engine::ManualClock>();
}
}  // namespace

TestEngine::TestEngine()
    : clockHandle(RegisteredClock()),
      clock(*clockHandle),
      context(clockHandle),
      pump(context, clock),
      errors(context) {
  ServeConnectServerSends();
}

void TestEngine::ServeConnectServerSends() {
  _connectServerSends =
      OutPacket::SetConnectServerSink([](OutPacket&& packet) { NetworkManagerCSS::SendPacket(std::move(packet)); });
}

TestEngine::~TestEngine() = default;

}  // namespace testkit
