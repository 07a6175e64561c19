#pragma once
// Where the engine reads the time from. The program uses SystemClock; tests
// use ManualClock and move it by hand, so nothing in a test ever sleeps.

#include <chrono>

namespace engine {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds on a monotonic scale; only differences matter.
  virtual double Now() const = 0;
  // Blocks (or, for a manual clock, moves time) until Now() >= t.
  virtual void SleepUntil(double t) = 0;
};

class SystemClock final : public Clock {
 public:
  SystemClock();
  double Now() const override;
  void SleepUntil(double t) override;

 private:
  std::chrono::steady_clock::time_point _origin;
};

class ManualClock final : public Clock {
 public:
  explicit ManualClock(double start = 0.0) : _now(start) {}
  double Now() const override { return _now; }
  void SleepUntil(double t) override;
  // Moves time forward; negative steps are refused (time is monotonic).
  void Advance(double seconds);
  void Set(double t);

 private:
  double _now;
};

}  // namespace engine
