#pragma once
// The pause before a link's next connection attempt, shared by both server
// links.
//
// Failed attempts in a row make the back-off grow: none after the first,
// then 0.5 s doubling up to 10 s. The pause is the back-off less the time
// the failed attempt itself already took, so an attempt that ran into a
// 10 s time-out is followed by the next one at once, and a dead network is
// tried about once per back-off, not once per back-off plus time-out.
//
// An attempt whose connection was up (in the link's own sense: connected,
// handshaken) for at least the stable time counts as a success: its end
// starts the back-off afresh. One that was up for less, such as a server
// that drops every connection right after its handshake, is a failure like
// any other.
//
// Times are seconds of the engine's real-time clock (engine::Time::RealTime),
// the clock the links' timers wait on. Main thread only.

#include <optional>

class ReconnectBackOff {
 public:
  static constexpr double FIRST_DELAY_SECONDS = 0.5;
  static constexpr double MAX_DELAY_SECONDS = 10.0;

  // The back-off after `failures` failed attempts in a row.
  static double Delay(int failures);

  // An attempt starts; while one is under way, nothing changes.
  void Begin(double now);
  // The connection of the attempt under way is up from `now`.
  void Up(double now);
  // The attempt ends: gives the pause before the next attempt, or none when
  // no attempt was under way (its end was counted already).
  std::optional<double> End(double now, double stableSeconds);
  // What is left at `now` of the pause the last End gave.
  double Remaining(double now) const;
  // Forgets the failures and the pause; an attempt under way goes on.
  void Reset();

  int Failures() const { return _failures; }
  bool Running() const { return _running; }

 private:
  int _failures = 0;
  bool _running = false;
  double _begun = 0;
  std::optional<double> _up;
  double _nextAttempt = 0;
};
