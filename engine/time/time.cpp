/*
 * Reads and changes the timing state of the current context. Every call looks that context up
 * afresh, so nothing is cached here. Setters that take a number check it before storing, so a
 * throw leaves the old value in place.
 */
#include "engine/time/time.h"

#include <cmath>
#include <string>

#include "engine/objects/context.h"

namespace engine {

namespace {
TimeState& T() { return Context::Current().Timing(); }
}  // namespace

double Time::GameTime() {
  const TimeState& t = T();
  // During a physics step callers see the step's clock: with fixedTime 1.02 and gameTime 1.035
  // they get 1.02.
  return t.inPhysicsStep ? t.fixedTime : t.gameTime;
}
double Time::UnscaledTime() { return T().unscaledTime; }
double Time::RealTime() {
  Context& ctx = Context::Current();
  // Asks the clock on each call, so the result can advance within one frame.
  return ctx.GetClock().Now() - ctx.Timing().realStart;
}
double Time::DeltaTime() { return T().FrameDelta(); }
double Time::UnscaledDeltaTime() { return T().unscaledDeltaTime; }
double Time::FixedDeltaTime() { return T().fixedDeltaTime; }
void Time::SetFixedDeltaTime(double seconds) {
  // The negated comparison also catches NaN, which fails every ordering test; infinity needs
  // isfinite.
  if (!(seconds > 0) || !std::isfinite(seconds))
    throw Error(ErrorKind::Argument, "the physics step must be a positive number of seconds");
  T().fixedDeltaTime = seconds;
}
double Time::FixedTime() { return T().fixedTime; }
std::int64_t Time::FrameCount() { return T().frameCount; }
double Time::TimeScale() { return T().timeScale; }
void Time::SetTimeScale(double scale) {
  if (!(scale >= 0) || !std::isfinite(scale))
    throw Error(ErrorKind::Argument, "the time scale must be 0 or more (got " + std::to_string(scale) + ")");
  T().timeScale = scale;
}
bool Time::Paused() { return T().paused; }
void Time::SetPaused(bool paused) { T().paused = paused; }
double Time::MaximumDeltaTime() { return T().maximumDeltaTime; }
void Time::SetMaximumDeltaTime(double seconds) {
  // Infinity is accepted here; zero, negatives and NaN throw.
  if (!(seconds > 0)) throw Error(ErrorKind::Argument, "the maximum frame time must be positive");
  T().maximumDeltaTime = seconds;
}
bool Time::InPhysicsStep() { return T().inPhysicsStep; }

}  // namespace engine
