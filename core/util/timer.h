#pragma once
// Timers on game time (scaled by the time scale, stopped while paused).
//
// Timer: an interval timer. Elapsed(time) is true once more than `time`
// seconds have passed since the last tick, and then restarts the tick, so
// the next interval counts from that moment.
// SimpleTimer: a countdown in whole seconds.

#include <cstdint>

class Timer {
 public:
  // Unset: tick and interval 0.
  Timer() = default;
  explicit Timer(float time) { Set(time); }

  void Set(float time);
  bool Elapsed(float time);
  bool Elapsed() { return Elapsed(_waitTime); }
  // The interval minus the time since the tick; negative once passed.
  float RemainingTime() const;
  float ElapsedTime() const;

 private:
  static float Now();

  float _tick = 0.0f;
  float _waitTime = 0.0f;
};

class SimpleTimer {
 public:
  void SetTime(std::int64_t time);
  // The seconds set minus the whole seconds elapsed, never below 0.
  std::int64_t GetRemainingTime() const;

 private:
  std::int64_t _time = 0;
  float _tick = 0.0f;
};
