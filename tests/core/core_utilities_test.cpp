// ObjectUtil, MathExension, Texture2D_Extension, WindowsUtil, the text
// lookup, StringBuilderManager and the timers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util/math_extension.h"
#include "core/util/object_util.h"
#include "core/util/text_manager.h"
#include "core/util/texture2d_extension.h"
#include "core/util/timer.h"
#include "core/report/windows_util.h"
#include "engine/objects/game_object.h"
#include "engine/time/time.h"
#include "tests/core/support/utilities_env.h"

namespace {

using engine::GameObject;

// The child keeps its local scale but loses its offset: from (3, 4, 5) it goes to local zero,
// which is world (10, 0, 0). Placing the parent away from the origin is what tells the two
// positions apart.
TEST(ObjectUtilTest, SetParentKeepsLocalValuesAndZeroesThePosition) {
  testkit::TestEngine engine;
  GameObject* parent = GameObject::Create("Parent");
  parent->GetTransform()->SetPosition({10, 0, 0});
  GameObject* child = GameObject::Create("Child");
  child->GetTransform()->SetPosition({3, 4, 5});
  child->GetTransform()->SetLocalScale({2, 2, 2});
  ObjectUtil::SetParent(child->GetTransform(), parent->GetTransform());
  EXPECT_EQ(child->GetTransform()->Parent(), parent->GetTransform());
  EXPECT_EQ(child->GetTransform()->LocalPosition(), glm::vec3(0.0f));
  EXPECT_EQ(child->GetTransform()->Position(), glm::vec3(10, 0, 0));
  EXPECT_EQ(child->GetTransform()->LocalScale(), glm::vec3(2.0f)) << "local values kept";
  ObjectUtil::SetParent(nullptr, parent->GetTransform());
}

// Spine's branch is finished before the root's second child is looked at, so the deeper Hand wins;
// a level-by-level search would return hand2. EngineExtensions::GetChild ranks namesakes the other
// way, so the two are not interchangeable.
TEST(ObjectUtilTest, FindChildNodeIsDepthFirstAndIncludesItself) {
  testkit::TestEngine engine;
  GameObject* root = GameObject::Create("Bip01");
  GameObject* spine = GameObject::Create("Spine");
  spine->GetTransform()->SetParent(root->GetTransform());
  GameObject* hand = GameObject::Create("Hand");
  hand->GetTransform()->SetParent(spine->GetTransform());
  GameObject* hand2 = GameObject::Create("Hand");
  hand2->GetTransform()->SetParent(root->GetTransform());
  EXPECT_EQ(ObjectUtil::FindChildNode(root->GetTransform(), "Bip01"), root->GetTransform());
  EXPECT_EQ(ObjectUtil::FindChildNode(root->GetTransform(), "Hand"), hand->GetTransform()) << "depth first";
  EXPECT_EQ(ObjectUtil::FindChildNode(root->GetTransform(), "Foot"), nullptr);
  EXPECT_EQ(ObjectUtil::FindChildNode(nullptr, "Hand"), nullptr);
}

// The value becomes a fraction of the input range, clamped to 0..1, and is then applied to the
// output range: 2.5 in 0..10 gives 100 + 0.25 * 100 = 125, and reversed (2.5 - 10) / (0 - 10) =
// 0.75.
TEST(MathExensionTest, LerpAndNormalizedValue) {
  struct Case {
    float inStart, inEnd, outStart, outEnd, value, expected;
  };
  const Case lerps[] = {
      {0, 10, 100, 200, 15, 200},  // clamped above
      {0, 10, 100, 200, -5, 100},  // clamped below
      {0, 10, 100, 200, 2.5f, 125},
      {5, 5, 0, 1, 7, 1},          // empty range: divisor 1, clamped
      {10, 0, 0, 1, 2.5f, 0.75f},  // reversed range
  };
  for (const Case& c : lerps) {
    EXPECT_FLOAT_EQ(MathExension::Lerp(c.inStart, c.inEnd, c.outStart, c.outEnd, c.value), c.expected) << c.value;
  }
  EXPECT_FLOAT_EQ(MathExension::GetNormalizedValue(0, 10, 15), 1.5f) << "not clamped";
  EXPECT_FLOAT_EQ(MathExension::GetNormalizedValue(4, 4, 6), 2.0f);
}

// A refused size comes back unchanged with one logged message, so the size alone does not tell it
// from a texture that already fits. The 2048x1024 row is divided by 4 on both sides.
TEST(Texture2DExtensionTest, GetNewSize) {
  utilities_test::Env env;
  struct Case {
    int w, h, size, ew, eh;
    bool invalid;
  };
  const Case cases[] = {
      {2048, 1024, 512, 512, 256, false},
      {1000, 512, 512, 1000, 512, true},
      {256, 256, 512, 256, 256, false},
      {512, 512, 512, 512, 512, false},
      {256, 1024, 512, 256, 1024, true},
      {100, 100, 0, 100, 100, true},
  };
  for (const Case& c : cases) {
    // The log gathers over calls; without clearing it, a message from one row would fail the rows
    // after it.
    env.log.clear();
    EXPECT_EQ(Texture2D_Extension::GetNewSize(c.w, c.h, c.size), std::make_pair(c.ew, c.eh)) << c.w << "x" << c.h;
    EXPECT_EQ(env.log, c.invalid ? std::vector<std::string>{"Invalid texture size"} : std::vector<std::string>{});
  }
}

TEST(Texture2DExtensionTest, HasAlphaAndResize) {
  const std::vector<engine::Color> opaque{{1, 0, 0, 1}, {0, 1, 0, 1}};
  const std::vector<engine::Color> seeThrough{{1, 0, 0, 1}, {0, 1, 0, 0.99f}};
  EXPECT_FALSE(Texture2D_Extension::HasAlpha(opaque));
  EXPECT_TRUE(Texture2D_Extension::HasAlpha(seeThrough));

  engine::Texture2D texture(2, 2);
  texture.Fill(engine::Color::White());
  EXPECT_FALSE(Texture2D_Extension::HasAlpha(texture));
  texture.SetPixel(1, 1, {1, 1, 1, 0.5f});
  EXPECT_TRUE(Texture2D_Extension::HasAlpha(texture));
  EXPECT_EQ(&Texture2D_Extension::Resize(texture, 1, engine::TextureFormat::RGB24), &texture);
  EXPECT_EQ(texture.Width(), 2);
}

TEST(WindowsUtilTest, TheWindowNameIsTheProductName) {
  utilities_test::Env env;
  // This is a local copy of the device record; the new product name reaches the application only
  // through SetDevice.
  engine::DeviceInfo device = env.app.Device();
  device.ProductName = "Ashen Reach";
  env.app.SetDevice(device);
  EXPECT_EQ(WindowsUtil::GetWindowName(), "Ashen Reach");
}

TEST(WindowsUtilTest, NoApplicationNoName) {
  testkit::TestEngine engine;
  EXPECT_EQ(WindowsUtil::GetWindowName(), "");
}

// TextManager answers an unknown id with its own marker, LanguageManager with an empty string; a
// fallback passed by the caller replaces either.
TEST(TextLookupTest, EveryLookupGivesItsFallback) {
  testkit::TestEngine engine;
  for (int id : {0, 1, 1271, -5}) {
    EXPECT_FALSE(TextManager::IsText(id));
    EXPECT_EQ(TextManager::GetText(id), "Error Text");
    EXPECT_EQ(TextManager::GetText(id, "fallback"), "fallback");
  }
  using File = LanguageManager::LanguageFile;
  EXPECT_EQ(LanguageManager::GetText(File::ItemName, 5), "");
  EXPECT_EQ(LanguageManager::GetText(File::Objectives, 5u), "");
  EXPECT_EQ(LanguageManager::GetText(File::Monster, 5, "Goblin"), "Goblin");
  EXPECT_EQ(LanguageManager::GetText(File::Monster, 5u, "Goblin"), "Goblin");
  EXPECT_EQ(static_cast<int>(File::Objectives), 19);

  int raised = 0;
  auto sub = LanguageManager::OnChangeLanguage().Add([&] { ++raised; });
  LanguageManager::OnChangeLanguage().Raise();
  EXPECT_EQ(raised, 1);
}

// The flag of ToString decides whether the shared buffer is emptied after reading: the first read
// leaves it, the second clears it, so the third finds nothing.
TEST(StringBuilderManagerTest, AppendsErrorTextWhateverTheId) {
  testkit::TestEngine engine;
  StringBuilderManager::AppendFormat(1271, {"ignored"});
  StringBuilderManager::AppendFormat(5, {});
  EXPECT_EQ(StringBuilderManager::ToString(false), "Error TextError Text");
  EXPECT_EQ(StringBuilderManager::ToString(true), "Error TextError Text");
  EXPECT_EQ(StringBuilderManager::ToString(false), "") << "cleaned after reading";
}

// Width and format after an index are parsed but not applied, so {0,5:N0} with x gives x unpadded.
// An index past the arguments, a non-numeric one and an unpaired brace all throw.
TEST(StringBuilderManagerTest, CompositeFormatting) {
  EXPECT_EQ(StringBuilderManager::Format("{0} of {1}", {"3", "10"}), "3 of 10");
  EXPECT_EQ(StringBuilderManager::Format("{1}{0}{1}", {"a", "b"}), "bab");
  EXPECT_EQ(StringBuilderManager::Format("{{literal}} {0,5:N0}", {"x"}), "{literal} x");
  EXPECT_THROW(StringBuilderManager::Format("{2}", {"a"}), FormatError);
  EXPECT_THROW(StringBuilderManager::Format("{x}", {"a"}), FormatError);
  EXPECT_THROW(StringBuilderManager::Format("open {0", {"a"}), FormatError);
  EXPECT_THROW(StringBuilderManager::Format("close }", {}), FormatError);
}

// Quarter and eighth seconds are exact in binary, so the test can stand right on the limit: 1.0 is
// not past 1.0, 1.125 is. A true result also moves the start to now, so asking twice gives
// different answers.
TEST(TimerTest, ElapsedIsStrictAndRestartsTheInterval) {
  testkit::TestEngine engine;
  Timer timer(1.0f);
  engine.pump.Frames(4, 0.25);  // exactly 1 s
  EXPECT_FALSE(timer.Elapsed()) << "at exactly 1 s";
  EXPECT_FLOAT_EQ(timer.RemainingTime(), 0.0f);
  engine.pump.Frame(0.125);
  EXPECT_TRUE(timer.Elapsed());
  EXPECT_FLOAT_EQ(timer.ElapsedTime(), 0.0f) << "the next interval starts now";
  engine.pump.Frames(4, 0.25);
  EXPECT_FALSE(timer.Elapsed());
  engine.pump.Frame(0.125);
  EXPECT_TRUE(timer.Elapsed(0.5f)) << "an explicit interval";
  // The 0.5 s held for that one call; the rest is measured against the timer's own 1 s and goes
  // negative when overdue: 1 - 1.5 = -0.5.
  EXPECT_FLOAT_EQ(timer.RemainingTime(), 1.0f);
  engine.pump.Frames(6, 0.25);
  EXPECT_FLOAT_EQ(timer.RemainingTime(), -0.5f);
}

// With no interval given, the first frame that advances the clock is enough; at zero elapsed time
// the strict comparison still fails.
TEST(TimerTest, AnUnsetTimerCountsFromTheStart) {
  testkit::TestEngine engine;
  Timer timer;
  EXPECT_FALSE(timer.Elapsed()) << "no time has passed";
  engine.pump.Frame(0.125);
  EXPECT_TRUE(timer.Elapsed());
}

// The timer is left exactly on its limit, so if the paused frames added any time at all the last
// check would turn true.
TEST(TimerTest, GameTimeIsScaledAndStopsWhilePaused) {
  testkit::TestEngine engine;
  Timer timer(1.0f);
  engine::Time::SetTimeScale(0.5);
  engine.pump.Frames(8, 0.25);  // 2 s real, 1 s game
  EXPECT_FALSE(timer.Elapsed());
  engine::Time::SetPaused(true);
  engine.pump.Frames(8, 0.25);
  EXPECT_FALSE(timer.Elapsed());
}

// Remaining time is rounded up: after 0.75 s, 9.25 reads 10, and after 1 s it reads 9. The 36
// frames add 9 s to reach 0.
TEST(SimpleTimerTest, CountsDownWholeSecondsNeverBelowZero) {
  testkit::TestEngine engine;
  SimpleTimer fresh;
  EXPECT_EQ(fresh.GetRemainingTime(), 0);

  SimpleTimer timer;
  timer.SetTime(10);
  EXPECT_EQ(timer.GetRemainingTime(), 10);
  engine.pump.Frames(3, 0.25);
  EXPECT_EQ(timer.GetRemainingTime(), 10) << "until a full second has passed";
  engine.pump.Frame(0.25);
  EXPECT_EQ(timer.GetRemainingTime(), 9);
  engine.pump.Frames(36, 0.25);  // 10 s
  EXPECT_EQ(timer.GetRemainingTime(), 0);
  engine.pump.Frames(20, 0.25);
  EXPECT_EQ(timer.GetRemainingTime(), 0);

  timer.SetTime(-3);
  EXPECT_EQ(timer.GetRemainingTime(), 0);
}

}  // namespace
