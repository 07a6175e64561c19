// The page data store under a burst: every write the page asks to save in
// one frame shares one write of the preference file, at the end of that
// frame, and that write holds them all.

#include <gtest/gtest.h>

#include <string>

#include "core/config/app_helper.h"
#include "engine/time/main_thread_queue.h"
#include "engine/platform/preferences.h"
#include "tests/shell/support/common_scene_fixture.h"

namespace {

using common_scene_test::SceneFixture;

class PageDataSavesTest : public SceneFixture {};

std::string Write(int i) {
  return R"({"key":"page.k)" + std::to_string(i) + R"(","value":"v)" + std::to_string(i) + R"("})";
}

TEST_F(PageDataSavesTest, ThousandsOfWritesInOneFrameAreSavedOnceAtItsEnd) {
  constexpr int WRITES = 3000;
  Make();
  Up();
  env.engine.pump.Frame();
  engine::PreferenceStore& store = AppHelper::Preferences();
  const std::size_t before = store.WriteCount();

  std::size_t savedDuringTheFrame = 0;
  env.engine.context.MainThread().Post([&] {
    for (int i = 0; i < WRITES; ++i) page->Raise("client:zn.data_update.request", Write(i));
    savedDuringTheFrame = store.WriteCount() - before;
  });
  env.engine.pump.Frame();
  EXPECT_EQ(savedDuringTheFrame, 0u);
  EXPECT_EQ(store.WriteCount() - before, 1u);
  EXPECT_FALSE(store.IsDirty());
  engine::PreferenceStore reread(env.app.PersistentDataFolder());
  EXPECT_EQ(reread.GetString("page.k0"), "v0");
  EXPECT_EQ(reread.GetString("page.k" + std::to_string(WRITES - 1)), "v" + std::to_string(WRITES - 1));

  // A frame without writes writes nothing; a write outside any frame is saved at once.
  env.engine.pump.Frame();
  EXPECT_EQ(store.WriteCount() - before, 1u);
  page->Raise("client:zn.data_update.request", Write(WRITES));
  EXPECT_EQ(store.WriteCount() - before, 2u);
}

}  // namespace
