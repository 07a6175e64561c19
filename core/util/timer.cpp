/*
 * Measures intervals on the engine's game time by storing a start tick and subtracting it from the
 * current time.
 */
#include "core/util/timer.h"

#include <algorithm>
#include <cmath>

#include "engine/time/time.h"

float Timer::Now() { return static_cast<float>(engine::Time::GameTime()); }

void Timer::Set(float time) {
  _tick = Now();
  _waitTime = time;
}

bool Timer::Elapsed(float time) {
  const float now = Now();
  // Strictly greater, and restarting from now means any overshoot is not carried into the next
  // interval.
  if (now - _tick > time) {
    _tick = now;
    return true;
  }
  return false;
}

float Timer::RemainingTime() const { return _waitTime - (Now() - _tick); }

float Timer::ElapsedTime() const { return Now() - _tick; }

void SimpleTimer::SetTime(std::int64_t time) {
  _time = time;
  _tick = static_cast<float>(engine::Time::GameTime());
}

std::int64_t SimpleTimer::GetRemainingTime() const {
  double elapsed = std::floor(static_cast<double>(static_cast<float>(engine::Time::GameTime()) - _tick));
  // The negated test also turns NaN into 0.
  if (!(elapsed > 0)) elapsed = 0;
  if (_time <= 0 || elapsed >= static_cast<double>(_time)) return 0;
  // With 10 set and 2.7 elapsed, 8 remains.
  return _time - static_cast<std::int64_t>(elapsed);
}
