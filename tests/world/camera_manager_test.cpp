// The world's camera access: registration and rays through screen points.

#include "world/camera_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/engine.h"
#include "engine/platform/application.h"
#include "engine/platform/input.h"
#include "engine/presentation/camera.h"
#include "testing/frame_pump.h"

namespace {

// Checks how the world's camera is registered, replaced and dropped, and for which screen points a
// ray comes back. Each test starts its own TestEngine first, since objects, screen size and mouse
// state belong to the current engine context. MakeCamera turns each camera about two axes, so its
// forward vector differs from the default and a ray or forward that ignored the rotation would be
// noticed.
engine::Camera* MakeCamera(const char* name) {
  engine::GameObject* object = engine::GameObject::Create(name);
  object->GetTransform()->SetLocalEulerAngles({45.0f, -45.0f, 0.0f});
  return object->AddComponent<engine::Camera>();
}

TEST(CameraManager, RegistrationIsClearedOnlyByItsOwnCameraOrItsEnd) {
  testkit::TestEngine engine;
  EXPECT_EQ(CameraManager::Camera(), nullptr);
  EXPECT_EQ(CameraManager::CameraTransform(), nullptr);
  EXPECT_EQ(CameraManager::CameraForward(), glm::vec3(0.0f));
  engine::Camera* first = MakeCamera("First");
  engine::Camera* second = MakeCamera("Second");
  CameraManager::SetCamera(first);
  // Removing a camera that is not the registered one must leave `first` in place.
  CameraManager::RemoveCamera(second);
  EXPECT_EQ(CameraManager::Camera(), first);
  EXPECT_EQ(CameraManager::CameraForward(), first->GetTransform()->Forward());
  CameraManager::SetCamera(second);
  // `second` is destroyed while still registered, without RemoveCamera; the answer is then null,
  // not a return to `first`.
  engine::DestroyImmediate(second->GetGameObject());
  EXPECT_EQ(CameraManager::Camera(), nullptr) << "a destroyed camera is not handed out";
  CameraManager::SetCamera(first);
  CameraManager::RemoveCamera(first);
  EXPECT_EQ(CameraManager::Camera(), nullptr);
}

TEST(CameraManager, RaysOnlyForPointsOnTheScreen) {
  testkit::TestEngine engine;
  engine::Context::Current().App().SetScreenSize(800, 600);
  EXPECT_FALSE(CameraManager::ScreenToWorld(400.0f, 300.0f)) << "no camera";
  engine::Camera* camera = MakeCamera("Main");
  CameraManager::SetCamera(camera);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float x, y;
    bool ray;
  };
  // Both edges count as on the screen, so 0 and 800 by 600 give rays while 800.5 does not. NaN
  // compares false with everything, so a check that only looks for values outside the range would
  // let it pass.
  for (const Case& c : {Case{400, 300, true}, Case{0, 0, true}, Case{800, 600, true}, Case{-1, -1, false},
                        Case{800.5f, 10, false}, Case{10, 601, false}, Case{nan, 10, false}}) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(CameraManager::ScreenToWorld(c.x, c.y).has_value(), c.ray);
  }

  // The mouse pointer: without a mouse it reads as (-1, -1), so no ray.
  engine::Input& input = engine::Context::Current().GetInput();
  input.SetMousePresent(false);
  EXPECT_FALSE(CameraManager::ScreenToWorld());
  input.SetMousePresent(true);
  // (400, 300) is the middle of the 800 by 600 screen, so the ray must run along the camera's
  // forward.
  input.SetMousePosition({400.0f, 300.0f});
  const std::optional<engine::Ray> ray = CameraManager::ScreenToWorld();
  ASSERT_TRUE(ray);
  const glm::vec3 forward = camera->GetTransform()->Forward();
  EXPECT_NEAR(ray->direction.x, forward.x, 1e-5f);
  EXPECT_NEAR(ray->direction.y, forward.y, 1e-5f);
  EXPECT_NEAR(ray->direction.z, forward.z, 1e-5f);
}

}  // namespace
