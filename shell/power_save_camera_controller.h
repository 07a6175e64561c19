#pragma once
// PowerSaveCameraController: makes a camera draw nothing while the world
// scene's power save is on. The camera's culling mask is saved when the
// component wakes; power save on sets the mask to 0, off puts back exactly
// the saved mask. The camera is the `_camera` field, or the camera on the
// component's own object when the field is empty. Main thread only.

#include <cstdint>

#include "engine/base/event.h"
#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/objects/ref.h"

namespace engine {
class Camera;
}  // namespace engine

class PowerSaveCameraController : public engine::Component {
 public:
  explicit PowerSaveCameraController(engine::Camera* camera = nullptr);

  void HandlePowerSaveRequest(bool value);

  engine::Camera* Camera() const { return _camera.Get(); }
  std::int32_t SavedMask() const { return _maskValue; }

  static void Describe(engine::TypeBuilder<PowerSaveCameraController>& type);

 protected:
  void Awake() override;
  void OnDestroy() override;

 private:
  engine::Ref<engine::Camera> _camera;
  std::int32_t _maskValue = -1;
  engine::Subscription _powerSave;
};
