/*
 * Two time sources in seconds: one counts from its own construction on the steady clock and really
 * sleeps, the other holds a number that changes when told to, so its SleepUntil returns at once.
 */
#include "engine/time/clock.h"

#include <cmath>
#include <string>
#include <thread>

#include "engine/base/error.h"

namespace engine {

SystemClock::SystemClock() : _origin(std::chrono::steady_clock::now()) {}

double SystemClock::Now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - _origin).count();
}

void SystemClock::SleepUntil(double t) {
  double wait = t - Now();
  if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
}

void ManualClock::SleepUntil(double t) {
  if (t > _now) _now = t;
}

void ManualClock::Advance(double seconds) {
  // NaN fails every comparison, so the negated form refuses it too; a step of zero passes.
  if (!(seconds >= 0) || !std::isfinite(seconds))
    throw Error(ErrorKind::Argument, "a manual clock only moves forward, by a finite step (got " +
                                         std::to_string(seconds) + ")");
  _now += seconds;
}

void ManualClock::Set(double t) {
  if (!(t >= _now) || !std::isfinite(t)) throw Error(ErrorKind::Argument, "a manual clock cannot go back in time");
  _now = t;
}

}  // namespace engine
