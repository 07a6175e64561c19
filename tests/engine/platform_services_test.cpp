// The platform services as the context hands them out.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/platform/application.h"
#include "engine/objects/context.h"
#include "engine/platform/input.h"
#include "engine/platform/preferences.h"
#include "testing/frame_pump.h"

namespace {

// The folder path is copied out of the block because the engine, its context and the application
// all end at the inner brace. The preference file is written first, so the removal has to cope
// with a folder that is not empty.
TEST(PlatformServices, DefaultApplicationUsesAScratchFolderRemovedWithTheContext) {
  std::filesystem::path folder;
  {
    testkit::TestEngine t;
    folder = t.context.App().PersistentDataFolder();
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    t.context.Preferences().SetInt("k", 7);
    t.context.Preferences().Save();
    EXPECT_TRUE(std::filesystem::exists(folder / engine::PreferenceStore::FILE_NAME));
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(PlatformServices, InstalledApplicationKeepsItsFolderAndQuitStopsTheLoop) {
  // The process id in the name keeps test processes running side by side out of each other's
  // folder.
  auto folder = std::filesystem::temp_directory_path() / ("ps-test-" + std::to_string(::getpid()));
  {
    testkit::TestEngine t;
    t.context.InstallApplication(std::make_unique<engine::Application>(folder));
    EXPECT_EQ(t.context.App().PersistentDataFolder(), folder);
    int frames = 0;
    auto s = t.context.OnEndFrame.Add([&] {
      // Quit comes from inside the third frame's end event, so Run has to return without starting
      // a fourth frame.
      if (++frames == 3) t.context.App().Quit();
    });
    t.context.Run();  // the manual clock makes the waits instant
    EXPECT_EQ(frames, 3);
    EXPECT_TRUE(t.context.QuitRequested());
    // The preferences are bound to the data folder once opened.
    t.context.Preferences();
    EXPECT_THROW(t.context.InstallApplication(std::make_unique<engine::Application>(folder)), engine::Error);
  }
  // Unlike the scratch folder, an installed one outlives its context, so the test has to delete it
  // itself.
  EXPECT_TRUE(std::filesystem::exists(folder));
  std::filesystem::remove_all(folder);
}

TEST(PlatformServices, InputEdgesLastForTheFrameTheyWereInjectedBefore) {
  testkit::TestEngine t;
  auto& input = t.context.GetInput();
  bool seenDown = false;
  // The handler writes the flag anew in each frame, so the false after the second frame is a fresh
  // reading and not a leftover.
  auto s = t.context.OnBeginFrame.Add([&] { seenDown = input.GetKeyDown(engine::Key::Space); });
  input.PressKey(engine::Key::Space);
  t.pump.Frame();
  EXPECT_TRUE(seenDown);
  t.pump.Frame();
  EXPECT_FALSE(seenDown);
  EXPECT_TRUE(input.GetKey(engine::Key::Space));  // still held
}

TEST(PlatformServices, FrameRateFollowsTheApplication) {
  testkit::TestEngine t;
  t.context.SetTargetFrameRate(30);
  EXPECT_EQ(t.context.TargetFrameRate(), 30);
  // Setting the rate on the application shows up in the context, so the two cannot drift apart.
  t.context.App().SetTargetFrameRate(45);  // as the settings do later
  EXPECT_EQ(t.context.TargetFrameRate(), 45);
}

}  // namespace
