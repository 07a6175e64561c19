#pragma once
// The world camera's beat and shake, and the two trigger components that
// effect templates carry to start them.
//
// CameraBeat pulses the field of view: a single beat is +0.1, -0.1, +0.1,
// -0.1 degrees a quarter second apart, a one-second pause, then -0.1, +0.1,
// -0.1; a continuous beat goes on until cancelled. At its end the beat takes
// back exactly what it added, so the camera keeps the field of view it had
// (a zoom in between included). Overlay cameras copy every change.
//
// CameraShake jitters its object's local position (the camera under the
// rig that follows the own unit) in a random walk every 0.005 s, at most
// once a frame, and puts it back after the shake time. A shake during a
// shake only moves the stop time, so the place it returns to is always the
// one before the first shake.
//
// Both register with ViewportManager while enabled; disabling one stops it
// and puts the camera back. Main thread only.

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/objects/ref.h"
#include "engine/time/routine.h"

namespace engine {
class Camera;
}  // namespace engine

class CameraBeat : public engine::Component {
 public:
  static constexpr float BEAT_STEP = 0.1f;
  static constexpr double BEAT_INTERVAL = 0.25;
  static constexpr double BEAT_PAUSE = 1.0;
  // Steps of one beat that is not continuous; every fourth is the pause.
  static constexpr int BEAT_STEPS = 8;

  explicit CameraBeat(engine::Camera* camera = nullptr);

  // Nothing without a camera. `cancel` ends the running beat at its next
  // step; otherwise a beat starts unless one is running already.
  void Beat(bool continuous, bool cancel);

  bool IsBeating() const noexcept { return _isBeating; }
  bool IsContinuous() const noexcept { return _isContinuous; }
  engine::Camera* Camera() const { return _camera.Get(); }
  void SetOverlayCameras(std::vector<engine::Ref<engine::Camera>> cameras) { _overlayCameras = std::move(cameras); }

  static void Describe(engine::TypeBuilder<CameraBeat>& type);

 protected:
  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;

 private:
  engine::Routine BeatRoutine();
  void Shift(float degrees);
  // Takes back what the beat added and ends it.
  void EndBeat();
  // The camera and its overlays.
  void ApplyFieldOfView(float degrees);

  engine::Ref<engine::Camera> _camera;
  std::vector<engine::Ref<engine::Camera>> _overlayCameras;
  bool _isBeating = false;
  bool _isContinuous = false;
  float _beatOffset = 0.0f;
  engine::RoutineHandle _routine;
};

class CameraShake : public engine::Component {
 public:
  static constexpr double SHAKE_INTERVAL = 0.005;

  // Starts a shake, or makes the running one last `shakeTime` from now.
  void Shake();
  bool IsShaking() const { return _shaking; }

  glm::vec3 cameraInitialPosition{0.0f};
  float shakeMagnetude = 0.05f;
  float shakeTime = 0.5f;

  static void Describe(engine::TypeBuilder<CameraShake>& type);

 protected:
  void OnEnable() override;
  void OnDisable() override;

 private:
  void StartCameraShaking();
  void StopCameraShaking();

  bool _shaking = false;
};

// Shakes the world camera when enabled: once, or every RepeatTime seconds
// (RepeatCount of 1 or more) until RepeatTime × RepeatCount seconds have
// passed; from Delay seconds on when Delay is above 0.
class ShakeIt : public engine::Component {
 public:
  void Shake();
  void StopShake();

  float Delay = 0.0f;
  float RepeatTime = 0.0f;
  std::int32_t RepeatCount = 0;

  static void Describe(engine::TypeBuilder<ShakeIt>& type);

 protected:
  void OnEnable() override;

 private:
  double _stopAt = 0.0;  // game time
};

// Asks for one beat of the world camera when enabled.
class BeatIt : public engine::Component {
 public:
  static void Describe(engine::TypeBuilder<BeatIt>&) {}

 protected:
  void OnEnable() override;
};
