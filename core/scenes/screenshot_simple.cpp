/*
 * A request flag becomes a PNG on disk here. LateUpdate raises the flag on the K key,
 * TakeHiResShot can raise it too, and Shoot then swaps the camera's culling mask, renders,
 * restores the mask, encodes and writes. The camera is looked up once in Awake and held in a Ref,
 * so Shoot checks it before use.
 */
#include "core/scenes/screenshot_simple.h"

#include <ctime>

#include "core/util/my_util.h"
#include "core/config/platform_access.h"
#include "engine/platform/application.h"
#include "engine/io/files.h"
#include "engine/objects/game_object.h"
#include "engine/platform/input.h"

std::filesystem::path ScreenshotSimple::ScreenShotName(const std::filesystem::path& folder, int width, int height) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
  return folder / "screenshots" /
         ("screen_" + std::to_string(width) + "x" + std::to_string(height) + "_" + stamp + ".png");
}

void ScreenshotSimple::Awake() { _camera = engine::Ref<engine::Camera>(GetComponent<engine::Camera>()); }

void ScreenshotSimple::LateUpdate() {
  // The key press also asks for a shot.
  if (MyUtil::GetKeyDown(engine::Key::K)) takeHiResShot = true;
  if (!takeHiResShot) return;
  Shoot();
  // Cleared even when Shoot found no camera or caught an error, so a failed request is dropped
  // rather than retried next frame.
  takeHiResShot = false;
}

void ScreenshotSimple::Shoot() {
  engine::Camera* camera = _camera.Get();
  engine::Application* app = PlatformAccess::GetApplication();
  if (!camera || !app) return;
  _oldLayerMask = camera->CullingMask();
  camera->SetCullingMask(_layerMask);
  try {
    auto texture = camera->RenderToTexture(resWidth, resHeight, 24, engine::TextureFormat::RGB24);
    // Restored straight after rendering, so encoding and disk work run with the camera's own mask
    // back in place.
    camera->SetCullingMask(_oldLayerMask);
    const std::vector<std::uint8_t> png = texture->EncodeToPNG();
    const std::filesystem::path path = ScreenShotName(app->PersistentDataFolder(), resWidth, resHeight);
    MyUtil::CreateDirectory(path.parent_path());
    engine::Files::WriteBytesAtomic(path, png);
    _lastPath = path;
    app->DebugLog("Took screenshot to: " + path.string());
  } catch (const std::exception& e) {
    // Needed when the render itself threw; after a later failure it only repeats the restore.
    camera->SetCullingMask(_oldLayerMask);
    app->DebugLog(std::string("Screenshot failed: ") + e.what());
  }
}
