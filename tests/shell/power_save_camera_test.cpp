// Power save blanks the camera: the controller keeps the culling mask it
// found when it woke, sets 0 while power save is on and puts exactly that
// mask back when it ends. In the program the world scene's own camera
// carries it and hears the world scene's power-save signal.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "app/client_scenes.h"
#include "core/scenes/scene_loader.h"
#include "engine/objects/game_object.h"
#include "engine/presentation/camera.h"
#include "shell/power_save_camera_controller.h"
#include "shell/world_scene.h"
#include "tests/shell/support/common_scene_fixture.h"

namespace {

using common_scene_test::SceneFixture;

class PowerSaveCamera : public SceneFixture {};

TEST_F(PowerSaveCamera, OnBlanksTheCameraAndOffRestoresTheMaskSavedWhenItWoke) {
  engine::GameObject* object = engine::GameObject::Create("Camera");
  auto* camera = object->AddComponent<engine::Camera>();
  constexpr std::uint32_t SAVED = 0x80000501u;  // the sign bit must survive the signed field
  camera->SetCullingMask(SAVED);
  auto* controller = object->AddComponent<PowerSaveCameraController>();
  EXPECT_EQ(controller->Camera(), camera) << "the object's own camera";
  // Later changes of the mask are not what power save restores.
  camera->SetCullingMask(0x1u);

  struct Step {
    bool on;
    std::uint32_t mask;
  };
  for (const Step& step : {Step{true, 0u}, Step{true, 0u}, Step{false, SAVED}, Step{false, SAVED}, Step{true, 0u}}) {
    WorldScene::OnPowerSave().Raise(step.on);
    EXPECT_EQ(camera->CullingMask(), step.mask) << step.on;
  }

  const std::size_t listeners = WorldScene::OnPowerSave().Count();
  engine::Destroy(object);
  env.engine.pump.Frame();
  EXPECT_EQ(WorldScene::OnPowerSave().Count(), listeners - 1);
  WorldScene::OnPowerSave().Raise(false);  // nothing left to call
}

TEST_F(PowerSaveCamera, TheWorldScenesCameraIsBlankWhileTheWorldLoadsAndOnThePagesRequest) {
  const std::size_t before = WorldScene::OnPowerSave().Count();
  ASSERT_NE(LoadProgramScene<WorldScene>(SceneID::Gameplay), nullptr);
  env.engine.pump.Frame();
  Up();
  auto* controller = engine::FindObjectOfType<PowerSaveCameraController>();
  ASSERT_NE(controller, nullptr);
  engine::Camera* camera = controller->Camera();
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->GetGameObject()->Name(), WORLD_CAMERA_OBJECT);
  EXPECT_EQ(static_cast<std::uint32_t>(controller->SavedMask()), engine::Camera::EVERYTHING);
  EXPECT_EQ(camera->CullingMask(), 0u) << "the world is loading";

  ASSERT_TRUE(page->Raise("client:zn.power_save.request", R"({"Status":false})"));
  EXPECT_EQ(camera->CullingMask(), engine::Camera::EVERYTHING);
  ASSERT_TRUE(page->Raise("client:zn.power_save.request", R"({"Status":true})"));
  EXPECT_EQ(camera->CullingMask(), 0u);
  ASSERT_TRUE(page->Raise("client:zn.power_save.request", R"({"Status":false})"));
  EXPECT_EQ(camera->CullingMask(), engine::Camera::EVERYTHING);

  // The camera goes with the world scene, and its controller stops listening.
  LoadProgramScene(SceneID::CharacterSelect);
  env.engine.pump.Frame();
  EXPECT_EQ(engine::FindObjectOfType<PowerSaveCameraController>(true), nullptr);
  EXPECT_EQ(WorldScene::OnPowerSave().Count(), before);
}

}  // namespace
