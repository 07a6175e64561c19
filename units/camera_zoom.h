#pragma once
// CameraZoom: the two-finger pinch of the world camera's field of view.
//
// On creation it gives the camera (and every overlay camera that is not
// orthographic) the world's field of view, near and far planes, and aims
// the zoom at that field of view, so the first pinch moves from where the
// camera is. Setting 2 (ZoomEnabled) switches it; while the page holds the
// focus, the attack button or the joystick is held, a cinematic runs, or
// not exactly two fingers are down, the pinch starts over. A change of the
// fingers' distance by more than 0.01 pixels in a frame moves the aim by
// _zoomSpeed degrees per pixel (spreading zooms in), kept within
// [_minFOV, _maxFOV], and the field of view eases towards it in that frame.
// Main thread only.

#include <vector>

#include "engine/base/event.h"
#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/objects/ref.h"

namespace engine {
class Camera;
}  // namespace engine

class BoolEventChannelSO;
struct SettingsData;

class CameraZoom : public engine::Component {
 public:
  static constexpr float NO_PINCH = -1.0f;
  static constexpr float PINCH_THRESHOLD = 0.01f;

  explicit CameraZoom(engine::Camera* camera = nullptr);

  // Moves the aim by the pinch change (pixels) and the field of view towards it.
  void ApplyZoom(float pinchDelta);
  void ResetPinchState() noexcept { _previousPinchDistance = NO_PINCH; }

  void SetCinematicChannel(engine::Ref<BoolEventChannelSO> channel) { _cinematicStateEvent = std::move(channel); }
  void SetOverlayCameras(std::vector<engine::Ref<engine::Camera>> cameras) { _overlayCameras = std::move(cameras); }

  engine::Camera* Camera() const { return _camera.Get(); }
  bool ZoomEnabled() const noexcept { return _zoomEnabled; }
  bool IsCinematic() const noexcept { return _isCinematic; }
  float TargetFOV() const noexcept { return _targetFOV; }
  float PreviousPinchDistance() const noexcept { return _previousPinchDistance; }
  float MinFOV() const noexcept { return _minFOV; }
  float MaxFOV() const noexcept { return _maxFOV; }

  static void Describe(engine::TypeBuilder<CameraZoom>& type);

 protected:
  void Awake() override;
  void Update() override;
  void OnDestroy() override;

 private:
  void HandleSettingChanged(const SettingsData& data);
  bool PinchBlocked() const;

  engine::Ref<engine::Camera> _camera;
  std::vector<engine::Ref<engine::Camera>> _overlayCameras;
  float _minFOV = 17.0f;
  float _maxFOV = 35.0f;
  float _zoomSpeed = 0.03f;
  float _zoomSmoothing = 12.0f;
  engine::Ref<BoolEventChannelSO> _cinematicStateEvent;
  bool _isCinematic = false;
  bool _zoomEnabled = false;
  float _targetFOV = 0.0f;
  float _previousPinchDistance = NO_PINCH;
  engine::Subscription _settings;
  engine::Subscription _cinematic;
};
