/*
 * Checks that PlatformContent destroys its object, children included, unless its mask contains
 * Android, and that templates accept the mask as names or as a number. Each test creates the
 * objects, runs one frame and then asks Refs whether they still exist.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/scenes/platform_content.h"
#include "engine/objects/game_object.h"
#include "engine/objects/ref.h"
#include "engine/scenes/template.h"
#include "testing/frame_pump.h"

namespace {

TEST(PlatformContentTest, OnlyContentForAndroidSurvivesCreation) {
  struct Case {
    PlatformMask platforms;
    bool kept;
  };
  const Case cases[] = {
      {PlatformMask::None, false},
      {PlatformMask::Android, true},
      {PlatformMask::Desktop, false},
      {PlatformMask::iOS | PlatformMask::WebGL | PlatformMask::Editor, false},
      {PlatformMask::Desktop | PlatformMask::Android, true},
      {static_cast<PlatformMask>(31), true},
  };
  testkit::TestEngine engine;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.platforms));
    auto* object = engine::GameObject::Create("content");
    auto* child = engine::GameObject::Create("child");
    child->GetTransform()->SetParent(object->GetTransform());
    // Raw pointers would dangle once the frame has destroyed the objects; a Ref turns false
    // instead.
    engine::Ref<engine::GameObject> objectRef(object);
    engine::Ref<engine::GameObject> childRef(child);
    object->AddComponent<PlatformContent>(c.platforms);
    engine.pump.Frame();
    EXPECT_EQ(static_cast<bool>(objectRef), c.kept);
    EXPECT_EQ(static_cast<bool>(childRef), c.kept);
  }
}

TEST(PlatformContentTest, TemplatesNameThePlatforms) {
  testkit::TestEngine engine;
  // The argument is pasted into the JSON as it stands, so it must be valid JSON itself: an array,
  // a number or a string with its quotes.
  const auto make = [](const std::string& platforms) {
    return engine::Ref<engine::GameObject>(
        engine::Template::Parse("t", R"({"components": [{"type": "PlatformContent", "fields": {"_platforms": )" +
                                         platforms + "}}]}")
            .Instantiate());
  };
  auto desktopOnly = make(R"(["Desktop", "Editor"])");
  auto mobile = make(R"(["iOS", "Android"])");
  auto byNumber = make("2");
  engine.pump.Frame();
  EXPECT_FALSE(desktopOnly);
  ASSERT_TRUE(mobile);
  EXPECT_EQ(mobile->GetComponent<PlatformContent>()->Platforms(), PlatformMask::iOS | PlatformMask::Android);
  EXPECT_TRUE(byNumber);
  // An unknown name and the number 64 are errors, not an empty mask that would silently remove the
  // content.
  EXPECT_THROW(make(R"("Amiga")"), std::exception);
  EXPECT_THROW(make("64"), std::exception);
}

}  // namespace
