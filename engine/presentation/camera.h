#pragma once
// A camera, headless: it keeps what a renderer needs (layers drawn,
// background, projection) and "renders" into a texture by clearing it to
// its background colour, since nothing is rasterised here. Every render is
// recorded (size and layer set), so tests can check what would have been drawn.
//
// Registered for templates as "Camera".

#include <cstdint>
#include <memory>

#include "engine/presentation/color.h"
#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/assets/texture.h"

namespace engine {

class Camera : public Component {
 public:
  static constexpr std::uint32_t EVERYTHING = 0xFFFFFFFFu;
  static constexpr const char* MAIN_CAMERA_TAG = "MainCamera";

  // The main camera: the first enabled camera on an active object tagged
  // MAIN_CAMERA_TAG in the current context; null when there is none.
  static Camera* Main();

  struct RenderRecord {
    int width = 0;
    int height = 0;
    int depthBits = 0;
    std::uint32_t cullingMask = 0;
  };

  // Bit n set: objects on layer n are drawn.
  std::uint32_t CullingMask() const noexcept { return _cullingMask; }
  void SetCullingMask(std::uint32_t mask) noexcept { _cullingMask = mask; }
  const Color& BackgroundColor() const noexcept { return _backgroundColor; }
  void SetBackgroundColor(const Color& color) noexcept { _backgroundColor = color; }
  float FieldOfView() const noexcept { return _fieldOfView; }
  void SetFieldOfView(float degrees) noexcept { _fieldOfView = degrees; }
  float NearClipPlane() const noexcept { return _near; }
  void SetNearClipPlane(float distance) noexcept { _near = distance; }
  float FarClipPlane() const noexcept { return _far; }
  void SetFarClipPlane(float distance) noexcept { _far = distance; }

  // Renders once into a new off-screen image of that size and depth buffer
  // and reads it back in the given format. Sizes outside 1..Texture2D::MAX_SIZE
  // are argument errors.
  std::shared_ptr<Texture2D> RenderToTexture(int width, int height, int depthBits,
                                             TextureFormat format = TextureFormat::RGB24);
  int RenderCount() const noexcept { return _renderCount; }
  const RenderRecord& LastRender() const noexcept { return _lastRender; }

  static void Describe(TypeBuilder<Camera>& type) {
    type.Field("_cullingMask", &Camera::_cullingMask)
        .Field("_backgroundColor", &Camera::_backgroundColor)
        .Field("_fieldOfView", &Camera::_fieldOfView)
        .Field("_near", &Camera::_near)
        .Field("_far", &Camera::_far);
  }

 private:
  std::uint32_t _cullingMask = EVERYTHING;
  Color _backgroundColor{0.19f, 0.3f, 0.47f, 0.0f};
  float _fieldOfView = 60.0f;
  float _near = 0.3f;
  float _far = 1000.0f;
  int _renderCount = 0;
  RenderRecord _lastRender;
};

}  // namespace engine
