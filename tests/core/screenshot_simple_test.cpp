/*
 * Runs the screenshot component through whole engine frames and checks the picture file, the
 * camera and the log it leaves behind. The fixture puts a camera and the component on one object,
 * with small sizes and a layer mask that differs from the camera's own. A test asks for a picture
 * by key or by call, pumps a frame so that the component acts, and then looks in the screenshots
 * folder of the app's data folder.
 */
#include "core/scenes/screenshot_simple.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "engine/io/files.h"
#include "engine/objects/game_object.h"
#include "tests/core/support/utilities_env.h"
#include "core/events/input_gate.h"

namespace {

namespace fs = std::filesystem;
using utilities_test::Env;

class ScreenshotTest : public ::testing::Test {
 protected:
  ScreenshotTest() {
    engine::GameObject* go = engine::GameObject::Create("Main Camera");
    camera = go->AddComponent<engine::Camera>();
    camera->SetCullingMask(0xFFu);
    shot = go->AddComponent<ScreenshotSimple>();
    shot->resWidth = 64;
    shot->resHeight = 32;
    // Layer 3 alone, value 8, against the camera's 0xFF, so a borrowed mask and a restored one can
    // be told apart.
    shot->SetLayerMask(1u << 3);
  }
  std::vector<fs::path> Pictures() const {
    std::vector<fs::path> out;
    const fs::path folder = env.app.PersistentDataFolder() / "screenshots";
    // directory_iterator throws on a missing folder, so a run without pictures has to return the
    // empty list here.
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path());
    return out;
  }
  Env env;
  engine::Camera* camera = nullptr;
  ScreenshotSimple* shot = nullptr;
};

TEST_F(ScreenshotTest, TheKeyTakesOnePictureWithOnlyTheChosenLayers) {
  env.input.PressKey(engine::Key::K);
  env.engine.pump.Frame();
  const auto pictures = Pictures();
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_TRUE(std::regex_match(pictures[0].filename().string(),
                               std::regex(R"(screen_64x32_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.png)")))
      << pictures[0];
  EXPECT_EQ(shot->LastPath(), pictures[0]);
  EXPECT_EQ(camera->RenderCount(), 1);
  EXPECT_EQ(camera->LastRender().cullingMask, 1u << 3);
  EXPECT_EQ(camera->LastRender().width, 64);
  EXPECT_EQ(camera->LastRender().depthBits, 24);
  EXPECT_EQ(camera->CullingMask(), 0xFFu) << "the camera's layers are restored";
  EXPECT_FALSE(shot->IsShotRequested());
  ASSERT_FALSE(env.log.empty());
  EXPECT_EQ(env.log.back(), "Took screenshot to: " + pictures[0].string());

  const auto bytes = engine::Files::ReadBytes(pictures[0]);
  // A PNG signature takes eight bytes, so more than eight means that something follows it.
  ASSERT_GT(bytes.size(), 8u);
  EXPECT_EQ(bytes[1], 'P');
  EXPECT_EQ(bytes[2], 'N');

  env.engine.pump.Frame();  // the key stays held: no new press
  EXPECT_EQ(camera->RenderCount(), 1);
}

TEST_F(ScreenshotTest, NotWhileTheInterfaceHasTheInputButOnRequest) {
  InputGate::SetInterfaceFocused(true);
  env.input.PressKey(engine::Key::K);
  env.engine.pump.Frame();
  EXPECT_EQ(camera->RenderCount(), 0);

  // The key is still held and the gate still closed, so this picture can come from the request
  // alone.
  shot->TakeHiResShot();
  env.engine.pump.Frame();
  EXPECT_EQ(camera->RenderCount(), 1);
  EXPECT_EQ(Pictures().size(), 1u);
}

TEST_F(ScreenshotTest, AFailedShotIsLoggedAndNotRetried) {
  // A zero width is what makes this shot fail.
  shot->resWidth = 0;
  shot->TakeHiResShot();
  env.engine.pump.Frame();
  EXPECT_TRUE(Pictures().empty());
  ASSERT_FALSE(env.log.empty());
  EXPECT_NE(env.log.back().find("Screenshot failed"), std::string::npos);
  EXPECT_EQ(camera->CullingMask(), 0xFFu);
  EXPECT_FALSE(shot->IsShotRequested());
}

}  // namespace
