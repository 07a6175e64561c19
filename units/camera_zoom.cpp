/*
 * Turns the change in distance between two touches into a change of field of view. Awake sets up
 * the cameras and the subscriptions, then Update measures the distance each frame and hands the
 * change since the previous frame to ApplyZoom. The previous distance is the only pinch state, and
 * NO_PINCH in it means that the next measured distance becomes a baseline without zooming.
 */
#include "units/camera_zoom.h"

#include <algorithm>
#include <cmath>

#include <glm/glm.hpp>

#include "core/config/settings_manager.h"
#include "core/events/event_channels.h"
#include "core/records/game_defines.h"
#include "engine/objects/context.h"
#include "engine/platform/input.h"
#include "engine/presentation/camera.h"
#include "units/attack_manager.h"
#include "core/events/input_gate.h"

namespace {

bool Began(const engine::Touch& touch) { return touch.Phase == engine::TouchPhase::Began; }
bool Over(const engine::Touch& touch) {
  return touch.Phase == engine::TouchPhase::Ended || touch.Phase == engine::TouchPhase::Canceled;
}

}  // namespace

CameraZoom::CameraZoom(engine::Camera* camera) : _camera(camera) {}

void CameraZoom::Describe(engine::TypeBuilder<CameraZoom>& type) {
  type.Field("_camera", &CameraZoom::_camera)
      .Field("_overlayCameras", &CameraZoom::_overlayCameras)
      .Field("_minFOV", &CameraZoom::_minFOV)
      .Field("_maxFOV", &CameraZoom::_maxFOV)
      .Field("_zoomSpeed", &CameraZoom::_zoomSpeed)
      .Field("_zoomSmoothing", &CameraZoom::_zoomSmoothing)
      .Field("_cinematicStateEvent", &CameraZoom::_cinematicStateEvent);
}

void CameraZoom::Awake() {
  if (!_camera.Get()) _camera = engine::Ref<engine::Camera>(GetComponent<engine::Camera>());
  _settings = SettingsManager::OnValueChanged().Add([this](const SettingsData& data) { HandleSettingChanged(data); });
  // The setting may have been announced before this scene was built.
  bool enabled = false;
  // When the setting has no value yet, the zoom keeps its current state.
  if (SettingsManager::TryGetBool(SettingId::ZoomEnabled, enabled)) _zoomEnabled = enabled;
  if (engine::Camera* camera = _camera.Get()) {
    camera->SetFieldOfView(GameDefines::CAMERA_FOV);
    camera->SetNearClipPlane(GameDefines::CAMERA_NEAR);
    camera->SetFarClipPlane(GameDefines::CAMERA_FAR);
    for (const auto& overlay : _overlayCameras) {
      engine::Camera* other = overlay.Get();
      // An orthographic overlay keeps its clip planes too, since the whole entry is skipped.
      if (!other || other->Orthographic()) continue;
      other->SetFieldOfView(camera->FieldOfView());
      other->SetNearClipPlane(camera->NearClipPlane());
      other->SetFarClipPlane(camera->FarClipPlane());
    }
    // Without this the aim would start at 0, and the first pinch would clamp it to _minFOV and
    // pull the view there.
    _targetFOV = camera->FieldOfView();
  }
  if (BoolEventChannelSO* channel = _cinematicStateEvent.Get())
    _cinematic = channel->OnEventRaised.Add([this](bool on) { _isCinematic = on; });
}

void CameraZoom::OnDestroy() {
  _settings.Reset();
  _cinematic.Reset();
}

void CameraZoom::HandleSettingChanged(const SettingsData& data) {
  if (data.id != SettingId::ZoomEnabled) return;
  _zoomEnabled = data.Bool();
  // A pinch held while the zoom was off must not count its distance from then.
  if (!_zoomEnabled) ResetPinchState();
}

bool CameraZoom::PinchBlocked() const {
  return InputGate::IsInterfaceFocused() || AttackManager::IsAttackButton() || InputGate::IsUsingJoystick() ||
         _isCinematic;
}

void CameraZoom::Update() {
  if (!_zoomEnabled || !_camera.Get()) return;
  const auto touches = GetContext().GetInput().Touches();
  if (PinchBlocked() || touches.size() != 2) {
    ResetPinchState();
    return;
  }
  const engine::Touch& first = touches[0];
  const engine::Touch& second = touches[1];
  // A new finger sets a fresh baseline, so the jump from the old finger's place is not taken for a
  // pinch.
  if (Began(first) || Began(second)) {
    _previousPinchDistance = glm::distance(first.Position, second.Position);
    return;
  }
  if (Over(first) || Over(second)) {
    ResetPinchState();
    return;
  }
  const float distance = glm::distance(first.Position, second.Position);
  // A non-finite distance must not be stored, as it would spoil the next frame's difference.
  if (!std::isfinite(distance)) {
    ResetPinchState();
    return;
  }
  // The test above zero also rejects NO_PINCH. With 200 stored and 210 measured, ApplyZoom gets
  // 10.
  if (_previousPinchDistance > 0.0f && std::abs(distance - _previousPinchDistance) > PINCH_THRESHOLD)
    ApplyZoom(distance - _previousPinchDistance);
  // Stored even when the change was under the threshold, so tiny changes do not add up: 0.005
  // pixels in each frame never zooms.
  _previousPinchDistance = distance;
}

// With the default fields, a spread of 10 pixels moves an aim of 35 to 34.7. In a frame of 1/60
// second the fraction is 12/60 = 0.2, so a view at 35 goes to 34.94. The rest of the way is
// covered only by later calls.
void CameraZoom::ApplyZoom(float pinchDelta) {
  engine::Camera* camera = _camera.Get();
  if (!camera || !std::isfinite(pinchDelta)) return;
  // Not std::clamp: content may give bounds in the wrong order.
  _targetFOV = std::max(_minFOV, std::min(_targetFOV - _zoomSpeed * pinchDelta, _maxFOV));
  // The upper limit stops a long frame from overshooting the aim: 0.1 seconds at smoothing 12
  // would give 1.2.
  const float fraction = std::clamp(static_cast<float>(_zoomSmoothing * DeltaTime()), 0.0f, 1.0f);
  const float fov = camera->FieldOfView() + (_targetFOV - camera->FieldOfView()) * fraction;
  camera->SetFieldOfView(fov);
  for (const auto& overlay : _overlayCameras)
    if (engine::Camera* other = overlay.Get(); other) other->SetFieldOfView(fov);
}
