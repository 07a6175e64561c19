/*
 * Pulses the world camera's field of view and jitters its position, and lets effect objects
 * trigger both when they are enabled. The triggers go through ViewportManager, with which the beat
 * and shake components register while enabled. Each effect remembers what it needs to undo itself:
 * the beat keeps the sum of its changes, the shake the position before its first jitter. Both undo
 * on their normal end and also when disabled, since the engine stops their timers then.
 */
#include "units/camera_effects.h"

#include <cmath>
#include <utility>

#include "engine/base/random.h"
#include "engine/objects/transform.h"
#include "engine/presentation/camera.h"
#include "engine/time/time.h"
#include "units/viewport_manager.h"

namespace {

constexpr const char* SHAKING_CALL = "StartCameraShaking";
constexpr const char* STOP_CALL = "StopCameraShaking";
constexpr const char* SHAKE_CALL = "Shake";
constexpr const char* STOP_SHAKE_CALL = "StopShake";
// Slack in seconds, so that a repeat a rounding error before the stop time still counts as due
// with it.
constexpr double STOP_TIE = 1e-4;

// Template values are content: a time that is not a number or below 0 counts as 0.
double Seconds(float value) { return std::isfinite(value) && value > 0.0f ? value : 0.0; }

}  // namespace

// ---- CameraBeat ----

CameraBeat::CameraBeat(engine::Camera* camera) : _camera(camera) {}

void CameraBeat::Describe(engine::TypeBuilder<CameraBeat>& type) {
  type.Field("_camera", &CameraBeat::_camera).Field("_overlayCameras", &CameraBeat::_overlayCameras);
}

void CameraBeat::Awake() {
  // A camera given earlier wins; the one on the same object is only the fallback.
  if (!_camera.Get()) _camera = engine::Ref<engine::Camera>(GetComponent<engine::Camera>());
}

void CameraBeat::OnEnable() { ViewportManager::SetCameraBeat(this); }

void CameraBeat::OnDisable() {
  // The engine has stopped the routine already; its offset must not stay.
  if (_isBeating || _beatOffset != 0.0f) EndBeat();
  // Clears the registration only if it is still this one, so a beat that registered later is kept.
  if (ViewportManager::CameraBeat() == this) ViewportManager::SetCameraBeat(nullptr);
}

void CameraBeat::Beat(bool continuous, bool cancel) {
  if (!_camera.Get()) return;
  if (cancel) {
    // Only the flag changes here. The routine notices when its current wait ends, up to a second
    // later during the pause, and then takes its offset back.
    _isBeating = false;
    return;
  }
  if (_isBeating || !IsActiveAndEnabled()) return;
  // A cancelled beat still waiting for its next step ends here, so that
  // only one routine ever moves the field of view.
  if (_routine.IsRunning()) {
    StopRoutine(_routine);
    EndBeat();
  }
  _isBeating = true;
  _isContinuous = continuous;
  _routine = StartRoutine([this]() { return BeatRoutine(); });
}

engine::Routine CameraBeat::BeatRoutine() {
  static const engine::WaitForSeconds STEP_WAIT(BEAT_INTERVAL);
  static const engine::WaitForSeconds PAUSE_WAIT(BEAT_PAUSE);
  // The steps 0 to 7 add +, -, +, -, pause, -, +, -, which leaves an offset of -0.1. From 60
  // degrees the camera stands at 59.9, and EndBeat brings it back to 60.
  int step = 0;
  while (_isBeating) {
    if (step >= 1 && step % 4 == 0) {
      co_await PAUSE_WAIT;
    } else {
      Shift(step % 2 == 0 ? BEAT_STEP : -BEAT_STEP);
      co_await STEP_WAIT;
    }
    ++step;
    if (!_isContinuous && step >= BEAT_STEPS) break;
  }
  EndBeat();
}

void CameraBeat::Shift(float degrees) {
  engine::Camera* camera = _camera.Get();
  if (!camera) return;
  // The sum is kept apart from the camera's own value, so a change made by others during the beat
  // survives the undo.
  _beatOffset += degrees;
  ApplyFieldOfView(camera->FieldOfView() + degrees);
}

void CameraBeat::EndBeat() {
  _isBeating = false;
  // Taking the sum and zeroing it in one step makes a second call change nothing.
  const float offset = std::exchange(_beatOffset, 0.0f);
  engine::Camera* camera = _camera.Get();
  if (camera && offset != 0.0f) ApplyFieldOfView(camera->FieldOfView() - offset);
}

void CameraBeat::ApplyFieldOfView(float degrees) {
  // Callers have already checked that the camera exists.
  _camera->SetFieldOfView(degrees);
  for (const auto& overlay : _overlayCameras)
    if (engine::Camera* other = overlay.Get()) other->SetFieldOfView(degrees);
}

// ---- CameraShake ----

void CameraShake::Describe(engine::TypeBuilder<CameraShake>& type) {
  type.Field("cameraInitialPosition", &CameraShake::cameraInitialPosition)
      .Field("shakeMagnetude", &CameraShake::shakeMagnetude)
      .Field("shakeTime", &CameraShake::shakeTime);
}

void CameraShake::OnEnable() { ViewportManager::SetCameraShake(this); }

void CameraShake::OnDisable() {
  // The engine has cancelled the repeats and the stop; the place must come back.
  if (_shaking) {
    _shaking = false;
    GetTransform()->SetLocalPosition(cameraInitialPosition);
  }
  if (ViewportManager::CameraShake() == this) ViewportManager::SetCameraShake(nullptr);
}

void CameraShake::Shake() {
  if (!IsActiveAndEnabled()) return;
  if (!_shaking) {
    _shaking = true;
    // Must be read before the first jitter, and only when no shake is running, or the camera would
    // return to a displaced position.
    cameraInitialPosition = GetTransform()->LocalPosition();
    StartCameraShaking();
    InvokeRepeating(SHAKING_CALL, [this] { StartCameraShaking(); }, SHAKE_INTERVAL, SHAKE_INTERVAL);
  }
  // Without this, the earlier stop would cut the longer shake short. With a time of 0.5, a second
  // call at 0.3 moves the stop from 0.5 to 0.8.
  CancelInvoke(STOP_CALL);
  Invoke(STOP_CALL, [this] { StopCameraShaking(); }, Seconds(shakeTime));
}

void CameraShake::StartCameraShaking() {
  const float magnitude = std::isfinite(shakeMagnetude) ? shakeMagnetude : 0.0f;
  // A random value from 0 to 1 becomes -1 to 1: with magnitude 0.05, a draw of 0.75 moves the
  // camera by 0.025.
  const float x = magnitude * (2.0f * engine::Random::Value() - 1.0f);
  const float y = magnitude * (2.0f * engine::Random::Value() - 1.0f);
  engine::Transform* transform = GetTransform();
  // Added to the current position, so offsets build up over a shake; the depth stays unchanged.
  transform->SetLocalPosition(transform->LocalPosition() + glm::vec3(x, y, 0.0f));
}

void CameraShake::StopCameraShaking() {
  CancelInvoke(SHAKING_CALL);
  _shaking = false;
  GetTransform()->SetLocalPosition(cameraInitialPosition);
}

// ---- ShakeIt, BeatIt ----

void ShakeIt::Describe(engine::TypeBuilder<ShakeIt>& type) {
  type.Field("Delay", &ShakeIt::Delay).Field("RepeatTime", &ShakeIt::RepeatTime).Field("RepeatCount", &ShakeIt::RepeatCount);
}

void ShakeIt::OnEnable() {
  const bool repeats = RepeatCount >= 1;
  const double repeatTime = Seconds(RepeatTime);
  const double delay = Seconds(Delay);
  if (repeats) {
    // The window starts at enabling, not at the first shake. With RepeatTime 0.5, RepeatCount 3
    // and no delay, shakes are due at 0, 0.5 and 1.0, and the call due at 1.5 stops instead.
    _stopAt = engine::Time::GameTime() + repeatTime * RepeatCount;
    // A repeat due together with the stop does not shake: RepeatCount
    // repeats from now, not one more.
    InvokeRepeating(SHAKE_CALL, [this] {
      if (engine::Time::GameTime() >= _stopAt - STOP_TIE) {
        StopShake();
        return;
      }
      Shake();
    }, delay, repeatTime);
    Invoke(STOP_SHAKE_CALL, [this] { StopShake(); }, repeatTime * RepeatCount);
  } else if (delay > 0.0) {
    Invoke(SHAKE_CALL, [this] { Shake(); }, delay);
  } else {
    Shake();
  }
}

void ShakeIt::Shake() { ViewportManager::ShakeCamera(); }

// The repeated and the delayed single shake share this name, so either is cancelled; a camera
// shake already started runs on to its own end.
void ShakeIt::StopShake() { CancelInvoke(SHAKE_CALL); }

void BeatIt::OnEnable() { ViewportManager::BeatCamera(false, false); }
