#pragma once
// ScreenshotSimple: a developer tool that saves what its camera sees as a PNG
// under "<data folder>/screenshots" when the K key goes down (not while the
// HTML interface has the input) or TakeHiResShot() was called.
//
// The picture is rendered at resWidth x resHeight with only `_layerMask`
// drawn; the camera's own layer set is restored afterwards.

#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/presentation/camera.h"
#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/objects/ref.h"

class ScreenshotSimple : public engine::Component {
 public:
  int resWidth = 1920;
  int resHeight = 1080;

  // Asks for a picture at the next check (after this frame's updates).
  void TakeHiResShot() { takeHiResShot = true; }
  bool IsShotRequested() const { return takeHiResShot; }
  void SetLayerMask(std::uint32_t mask) { _layerMask = mask; }
  // Where the last picture went; empty before the first.
  const std::filesystem::path& LastPath() const { return _lastPath; }

  // "<folder>/screenshots/screen_<w>x<h>_<yyyy-MM-dd_HH-mm-ss>.png" for the local time now.
  static std::filesystem::path ScreenShotName(const std::filesystem::path& folder, int width, int height);

  static void Describe(engine::TypeBuilder<ScreenshotSimple>& type) {
    type.Field("resWidth", &ScreenshotSimple::resWidth)
        .Field("resHeight", &ScreenshotSimple::resHeight)
        .Field("_layerMask", &ScreenshotSimple::_layerMask);
  }

 protected:
  void Awake() override;
  void LateUpdate() override;

 private:
  void Shoot();

  std::uint32_t _layerMask = engine::Camera::EVERYTHING;
  bool takeHiResShot = false;
  std::uint32_t _oldLayerMask = 0;
  engine::Ref<engine::Camera> _camera;
  std::filesystem::path _lastPath;
};
