#pragma once
// Time of the current context. Values are per frame: read at the start of
// the frame, so every hook of one frame sees the same game time. Inside a
// physics step (FixedUpdate and routines waiting for the step) GameTime and
// DeltaTime are the step's own.

#include <cstdint>

namespace engine {

struct TimeState {
  double gameTime = 0;           // scaled; stops while paused
  double unscaledTime = 0;       // sum of unscaled frame deltas
  double deltaTime = 0;          // game time of this frame
  double unscaledDeltaTime = 0;  // real time since the previous frame
  double fixedDeltaTime = 0.02;  // one physics step
  double fixedTime = 0;          // game time of the last physics step
  double timeScale = 1;
  double maximumDeltaTime = 1.0 / 3.0;  // longest frame the game time takes
  std::int64_t frameCount = 0;   // 1 in the first frame
  bool paused = false;
  bool inPhysicsStep = false;
  double realStart = 0;          // clock reading when the context started
  double lastFrameReal = 0;      // clock reading at the start of the last frame

  // Time::DeltaTime: the physics step's inside one, else the frame's.
  double FrameDelta() const noexcept { return inPhysicsStep ? (paused ? 0.0 : fixedDeltaTime) : deltaTime; }
};

class Time {
 public:
  static double GameTime();
  static double UnscaledTime();
  // Seconds since the context started, read from the clock now.
  static double RealTime();
  static double DeltaTime();
  static double UnscaledDeltaTime();
  static double FixedDeltaTime();
  // Must be positive and finite (argument error otherwise).
  static void SetFixedDeltaTime(double seconds);
  static double FixedTime();
  static std::int64_t FrameCount();
  static double TimeScale();
  // 0 or more, finite (argument error otherwise).
  static void SetTimeScale(double scale);
  static bool Paused();
  // While paused, game time and physics steps stop; unscaled and real time go on.
  static void SetPaused(bool paused);
  static double MaximumDeltaTime();
  static void SetMaximumDeltaTime(double seconds);
  static bool InPhysicsStep();
};

}  // namespace engine
