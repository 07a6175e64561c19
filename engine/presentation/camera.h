#pragma once
// A camera, headless: it keeps what a renderer needs (layers drawn,
// background, projection) and "renders" into a texture by clearing it to
// its background colour, since nothing is rasterised here. Every render is
// recorded (size and layer set), so tests can check what would have been drawn.
//
// The projection follows the object's transform (position and rotation;
// the camera looks along its forward axis, +z, with +y up) and the screen
// size of the application. Screen points are pixels from the bottom left.
//
// Registered for templates as "Camera".

#include <cstdint>
#include <glm/glm.hpp>
#include <memory>
#include <optional>

#include "engine/presentation/color.h"
#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/assets/texture.h"
#include "engine/physics/collider.h"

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

  bool Orthographic() const noexcept { return _orthographic; }
  void SetOrthographic(bool orthographic) noexcept { _orthographic = orthographic; }
  // Half the view's height in world units, for an orthographic camera.
  float OrthographicSize() const noexcept { return _orthographicSize; }
  void SetOrthographicSize(float size) noexcept { _orthographicSize = size; }

  // The screen the camera draws to, in pixels, and its width over height.
  int PixelWidth() const;
  int PixelHeight() const;
  float Aspect() const;

  // The projection (right-handed clip space of glm, looking along -z of the
  // view space) and world to view, which flips the camera's +z forward.
  glm::mat4 ProjectionMatrix() const;
  glm::mat4 WorldToCameraMatrix() const;

  // The ray from the near plane through a screen point, direction of unit
  // length. Points off the screen still give their ray; callers decide.
  Ray ScreenPointToRay(glm::vec2 point) const;
  // Where a world point lands on the screen (pixels) and its depth along
  // the forward axis; none for a point behind the camera or a degenerate
  // projection.
  std::optional<glm::vec3> WorldToScreenPoint(glm::vec3 world) const;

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
        .Field("_far", &Camera::_far)
        .Field("_orthographic", &Camera::_orthographic)
        .Field("_orthographicSize", &Camera::_orthographicSize);
  }

 protected:
  void OnEnable() override;
  void OnDisable() override;

 private:
  std::uint32_t _cullingMask = EVERYTHING;
  Color _backgroundColor{0.19f, 0.3f, 0.47f, 0.0f};
  float _fieldOfView = 60.0f;
  float _near = 0.3f;
  float _far = 1000.0f;
  bool _orthographic = false;
  float _orthographicSize = 5.0f;
  int _renderCount = 0;
  RenderRecord _lastRender;
};

}  // namespace engine
