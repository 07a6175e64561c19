/*
 * MainCamera publishes its camera through CameraManager and LookAtCamera reads it back from there,
 * so neither refers to the other. CameraFollow works apart from both and takes the own unit from
 * ViewportManager. The two LateUpdate methods do nothing in a frame where their target is missing.
 */
#include "units/camera_rig.h"

#include "engine/base/math.h"
#include "engine/objects/transform.h"
#include "engine/presentation/camera.h"
#include "engine/presentation/color.h"
#include "units/viewport_manager.h"
#include "units/world_player.h"
#include "world/camera_manager.h"
#include "world/world_manager.h"

// ---- MainCamera ----

MainCamera::MainCamera(engine::Camera* camera) : _camera(camera) {}

void MainCamera::Describe(engine::TypeBuilder<MainCamera>& type) { type.Field("_camera", &MainCamera::_camera); }

void MainCamera::Awake() {
  if (!_camera.Get()) _camera = engine::Ref<engine::Camera>(GetComponent<engine::Camera>());
  _background = WorldManager::OnSetBackgroundColor().Add([this](engine::Color color) {
    // The reference is resolved at each announcement, so an empty one just skips the colour.
    if (engine::Camera* camera = _camera.Get()) camera->SetBackgroundColor(color);
  });
  CameraManager::SetCamera(_camera.Get());
}

void MainCamera::OnDestroy() {
  // The handler captures this, so the subscription must end with the component.
  _background.Reset();
  CameraManager::RemoveCamera(_camera.Get());
}

// ---- CameraFollow ----

void CameraFollow::LateUpdate() {
  const WorldPlayer* me = ViewportManager::GetPlayerMine();
  if (!me) return;
  GetTransform()->SetLocalPositionAndRotation(me->GetTransform()->Position() + OFFSET, engine::Euler(ANGLES));
}

// ---- LookAtCamera ----

void LookAtCamera::LateUpdate() {
  const engine::Transform* camera = CameraManager::CameraTransform();
  if (!camera) return;
  GetTransform()->LookAt(camera->Position());
}
