/*
 * Counts failed attempts and turns them into a pause, with Begin and End bracketing each attempt
 * and Up marking its connection.
 */
#include "network/reconnect_back_off.h"

#include <algorithm>
#include <cmath>

double ReconnectBackOff::Delay(int failures) {
  if (failures <= 1) return 0;
  // Failure 2 gives 0.5 s, 3 gives 1 s and 6 gives 8 s; 7 would give 16 s and is capped.
  const double delay = FIRST_DELAY_SECONDS * std::ldexp(1.0, std::min(failures - 2, 16));
  return std::min(delay, MAX_DELAY_SECONDS);
}

void ReconnectBackOff::Begin(double now) {
  if (_running) return;
  _running = true;
  _begun = now;
  _up.reset();
}

void ReconnectBackOff::Up(double now) {
  if (_running && !_up) _up = now;
}

std::optional<double> ReconnectBackOff::End(double now, double stableSeconds) {
  if (!_running) return std::nullopt;
  _running = false;
  // The increment below still makes this end failure one, which has no delay.
  if (_up && now - *_up >= stableSeconds) _failures = 0;
  _up.reset();
  ++_failures;
  const double pause = std::max(0.0, Delay(_failures) - std::max(0.0, now - _begun));
  _nextAttempt = now + pause;
  return pause;
}

double ReconnectBackOff::Remaining(double now) const { return std::max(0.0, _nextAttempt - now); }

void ReconnectBackOff::Reset() {
  _failures = 0;
  _nextAttempt = 0;
}
