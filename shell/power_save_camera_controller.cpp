/*
 * Blanks a camera by swapping its culling mask for 0 and back, driven by a subscription held from
 * Awake to OnDestroy.
 */
#include "shell/power_save_camera_controller.h"

#include "engine/presentation/camera.h"
#include "shell/world_scene.h"

PowerSaveCameraController::PowerSaveCameraController(engine::Camera* camera) : _camera(camera) {}

void PowerSaveCameraController::Describe(engine::TypeBuilder<PowerSaveCameraController>& type) {
  type.Field("_camera", &PowerSaveCameraController::_camera);
}

void PowerSaveCameraController::Awake() {
  if (!_camera.Get()) _camera = engine::Ref<engine::Camera>(GetComponent<engine::Camera>());
  // Read before subscribing, so a notice cannot zero the mask first. The casts keep the bits:
  // 0xFFFFFFFF is stored as -1 and restored as 0xFFFFFFFF.
  if (engine::Camera* camera = _camera.Get()) _maskValue = static_cast<std::int32_t>(camera->CullingMask());
  _powerSave = WorldScene::OnPowerSave().Add([this](bool value) { HandlePowerSaveRequest(value); });
}

// The callback captures this, so it must not outlive the component.
void PowerSaveCameraController::OnDestroy() { _powerSave.Reset(); }

void PowerSaveCameraController::HandlePowerSaveRequest(bool value) {
  engine::Camera* camera = _camera.Get();
  if (!camera) return;
  camera->SetCullingMask(value ? 0u : static_cast<std::uint32_t>(_maskValue));
}
