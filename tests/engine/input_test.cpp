/*
 * Plays the platform's part by injecting key, mouse, touch and joystick events into a local Input,
 * then reads back what game code would poll. An injected event shows in the queries at once, in
 * the same frame. NewFrame is the frame boundary: it clears edges, deltas and scroll, moves touch
 * phases on and drops finished touches, while held keys, held buttons and the joystick value carry
 * over. Where NewFrame stands between two calls therefore decides what the next expectation means.
 * The last part checks the callbacks, which run beside the polled state, and the name tables.
 */
#include "engine/platform/input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

using engine::Input;
using engine::Key;
using engine::MouseButton;
using engine::TouchPhase;

TEST(Input, KeyEdgesLastOneFrameAndHoldLastsUntilRelease) {
  Input input;
  input.PressKey(Key::Escape);
  EXPECT_TRUE(input.GetKey(Key::Escape));
  EXPECT_TRUE(input.GetKeyDown(Key::Escape));
  EXPECT_FALSE(input.GetKeyUp(Key::Escape));

  input.NewFrame();
  EXPECT_TRUE(input.GetKey(Key::Escape));
  EXPECT_FALSE(input.GetKeyDown(Key::Escape));

  // A press of a key that is already held makes no second down edge, so an action bound to the
  // edge fires once however long the key repeats.
  input.PressKey(Key::Escape);  // auto-repeat from the platform
  EXPECT_FALSE(input.GetKeyDown(Key::Escape));

  input.ReleaseKey(Key::Escape);
  EXPECT_FALSE(input.GetKey(Key::Escape));
  EXPECT_TRUE(input.GetKeyUp(Key::Escape));
  input.NewFrame();
  EXPECT_FALSE(input.GetKeyUp(Key::Escape));

  // A release without a press before it leaves no up edge, so the two edges stay paired.
  input.ReleaseKey(Key::Space);  // never pressed
  EXPECT_FALSE(input.GetKeyUp(Key::Space));
}

// Edges are kept apart from the held state. A tap shorter than a frame ends with the key not held
// but both edges set, so code that polls once a frame still notices it.
TEST(Input, PressAndReleaseWithinOneFrameShowBothEdges) {
  Input input;
  input.PressKey(Key::Space);
  input.ReleaseKey(Key::Space);
  EXPECT_TRUE(input.GetKeyDown(Key::Space));
  EXPECT_TRUE(input.GetKeyUp(Key::Space));
  EXPECT_FALSE(input.GetKey(Key::Space));
  EXPECT_TRUE(input.AnyKeyDown());
  EXPECT_FALSE(input.AnyKey());
}

TEST(Input, AnyKeyCoversKeysAndMouseButtons) {
  Input input;
  EXPECT_FALSE(input.AnyKey());
  input.PressMouseButton(MouseButton::Right);
  EXPECT_TRUE(input.AnyKey());
  EXPECT_TRUE(input.AnyKeyDown());
  input.NewFrame();
  EXPECT_TRUE(input.AnyKey());
  EXPECT_FALSE(input.AnyKeyDown());
  // The button goes up and a key goes down in the same frame, so AnyKey now has to be true because
  // of the key alone.
  input.ReleaseMouseButton(MouseButton::Right);
  input.PressKey(Key::A);
  EXPECT_TRUE(input.AnyKey());
}

TEST(Input, ValuesOutsideTheEnumsAreIgnored) {
  Input input;
  input.PressKey(Key::None);
  // Codes outside the enum must be turned away when written and again when read. Key::None is a
  // named value but does not count as a held key either.
  input.PressKey(static_cast<Key>(60000));
  input.PressMouseButton(static_cast<MouseButton>(200));
  EXPECT_FALSE(input.AnyKey());
  EXPECT_FALSE(input.GetKey(static_cast<Key>(60000)));
  EXPECT_FALSE(input.GetMouseButton(static_cast<MouseButton>(200)));
  EXPECT_EQ(engine::KeyName(static_cast<Key>(60000)), "");
}

TEST(Input, MouseButtonsPositionDeltaAndScroll) {
  Input input;
  input.SetMousePosition({10, 20});
  // NewFrame makes the current position the base for the delta: from (10, 20) to (15, 18) gives
  // (5, -2). Scroll adds up within the frame instead, so 1 and 2 read as 3.
  input.NewFrame();
  input.SetMousePosition({15, 18});
  input.AddScroll({0, 1});
  input.AddScroll({0, 2});
  input.PressMouseButton(MouseButton::Left);
  EXPECT_EQ(input.MousePosition(), glm::vec2(15, 18));
  EXPECT_EQ(input.MouseDelta(), glm::vec2(5, -2));
  EXPECT_EQ(input.ScrollDelta(), glm::vec2(0, 3));
  EXPECT_TRUE(input.GetMouseButtonDown(MouseButton::Left));
  EXPECT_TRUE(input.GetMouseButton(MouseButton::Left));

  input.NewFrame();
  EXPECT_EQ(input.MouseDelta(), glm::vec2(0, 0));
  EXPECT_EQ(input.ScrollDelta(), glm::vec2(0, 0));
  EXPECT_FALSE(input.GetMouseButtonDown(MouseButton::Left));
  EXPECT_TRUE(input.GetMouseButton(MouseButton::Left));
  input.ReleaseMouseButton(MouseButton::Left);
  EXPECT_TRUE(input.GetMouseButtonUp(MouseButton::Left));

  const float nan = std::numeric_limits<float>::quiet_NaN();
  // One bad component discards the whole position: x is NaN, so the valid y of 1 is dropped too
  // and (15, 18) stays. The infinite scroll step is dropped in the same way.
  input.SetMousePosition({nan, 1});
  input.AddScroll({std::numeric_limits<float>::infinity(), 0});
  EXPECT_EQ(input.MousePosition(), glm::vec2(15, 18));
  EXPECT_EQ(input.ScrollDelta(), glm::vec2(0, 0));
}

TEST(Input, WithoutAMouseThePositionReadsMinusOne) {
  Input input;
  input.SetMousePosition({3, 4});
  input.PressMouseButton(MouseButton::Left);
  // Taking the mouse away releases its held button with a normal up edge, so no button stays stuck
  // down. The delta stays zero instead of reporting a jump from (3, 4) to (-1, -1).
  input.SetMousePresent(false);
  EXPECT_FALSE(input.MousePresent());
  EXPECT_EQ(input.MousePosition(), glm::vec2(-1, -1));
  EXPECT_FALSE(input.GetMouseButton(MouseButton::Left));  // let go with the mouse
  EXPECT_TRUE(input.GetMouseButtonUp(MouseButton::Left));
  EXPECT_EQ(input.MouseDelta(), glm::vec2(0, 0));
  input.SetMousePresent(true);
  input.SetMousePosition({7, 8});
  EXPECT_EQ(input.MousePosition(), glm::vec2(7, 8));
}

TEST(Input, TouchGoesThroughItsPhasesFrameByFrame) {
  Input input;
  ASSERT_TRUE(input.BeginTouch(3, {100, 200}));
  ASSERT_EQ(input.TouchCount(), 1u);
  EXPECT_EQ(input.Touches()[0].Phase, TouchPhase::Began);
  EXPECT_EQ(input.Touches()[0].FingerId, 3);

  input.NewFrame();
  EXPECT_EQ(input.FindTouch(3)->Phase, TouchPhase::Stationary);

  input.MoveTouch(3, {110, 190});
  // Both moves fall in one frame, so the delta runs from where the frame started: (120, 195) minus
  // (100, 200) is (20, -5), not the last step of (10, 5). StartPosition keeps the first contact
  // point.
  input.MoveTouch(3, {120, 195});
  const auto* touch = input.FindTouch(3);
  EXPECT_EQ(touch->Phase, TouchPhase::Moved);
  EXPECT_EQ(touch->Delta, glm::vec2(20, -5));
  EXPECT_EQ(touch->StartPosition, glm::vec2(100, 200));

  input.NewFrame();
  EXPECT_EQ(input.FindTouch(3)->Phase, TouchPhase::Stationary);
  EXPECT_EQ(input.FindTouch(3)->Delta, glm::vec2(0, 0));

  // An ended touch stays readable until the next NewFrame. After that the finger is unknown, and
  // moving or ending it returns false.
  input.EndTouch(3, {125, 195});
  EXPECT_EQ(input.FindTouch(3)->Phase, TouchPhase::Ended);
  EXPECT_EQ(input.FindTouch(3)->Position, glm::vec2(125, 195));
  input.NewFrame();
  EXPECT_EQ(input.FindTouch(3), nullptr);
  EXPECT_EQ(input.TouchCount(), 0u);
  EXPECT_FALSE(input.MoveTouch(3, {1, 1}));
  EXPECT_FALSE(input.EndTouch(3));
}

TEST(Input, TapWithinOneFrameShowsBeganThenEnded) {
  Input input;
  input.BeginTouch(0, {5, 5});
  input.MoveTouch(0, {6, 5});
  // A frame shows one phase per touch, so Began is kept for this frame and Ended waits for the
  // next, which makes the touch last two NewFrame calls. The position does not wait: it already
  // reads (7, 5).
  input.EndTouch(0, {7, 5});
  ASSERT_NE(input.FindTouch(0), nullptr);
  EXPECT_EQ(input.FindTouch(0)->Phase, TouchPhase::Began);
  EXPECT_EQ(input.FindTouch(0)->Position, glm::vec2(7, 5));
  EXPECT_FALSE(input.MoveTouch(0, {8, 5}));  // already ended
  input.NewFrame();
  EXPECT_EQ(input.FindTouch(0)->Phase, TouchPhase::Ended);
  input.NewFrame();
  EXPECT_EQ(input.FindTouch(0), nullptr);
}

TEST(Input, CancelledTouchAndFingerReusedInTheFrameItEnded) {
  Input input;
  input.BeginTouch(1, {0, 0});
  input.BeginTouch(2, {50, 50});
  input.NewFrame();
  input.CancelTouch(1);
  EXPECT_EQ(input.FindTouch(1)->Phase, TouchPhase::Canceled);

  // Finger 2 lifts and goes down again before the frame ends: the end shows
  // now, the new touch in the next frame.
  input.EndTouch(2);
  // The ended touch still occupies finger 2, so the new one is accepted but held back. The move
  // goes to the held-back touch, which is why the old one still reads (50, 50) and the new one
  // begins at (61, 60), not (60, 60).
  EXPECT_TRUE(input.BeginTouch(2, {60, 60}));
  input.MoveTouch(2, {61, 60});
  EXPECT_EQ(input.FindTouch(2)->Phase, TouchPhase::Ended);
  EXPECT_EQ(input.FindTouch(2)->Position, glm::vec2(50, 50));

  input.NewFrame();
  EXPECT_EQ(input.FindTouch(1), nullptr);
  ASSERT_NE(input.FindTouch(2), nullptr);
  EXPECT_EQ(input.FindTouch(2)->Phase, TouchPhase::Began);
  EXPECT_EQ(input.FindTouch(2)->Position, glm::vec2(61, 60));
  EXPECT_EQ(input.TouchCount(), 1u);
}

TEST(Input, DownForAFingerAlreadyDownStartsItOver) {
  Input input;
  input.BeginTouch(4, {1, 1});
  input.NewFrame();
  input.MoveTouch(4, {2, 2});
  // A second down with no end between them restarts the same entry. The count stays 1, and the
  // start position becomes (9, 9) instead of (1, 1).
  input.BeginTouch(4, {9, 9});
  EXPECT_EQ(input.TouchCount(), 1u);
  EXPECT_EQ(input.FindTouch(4)->Phase, TouchPhase::Began);
  EXPECT_EQ(input.FindTouch(4)->StartPosition, glm::vec2(9, 9));
}

TEST(Input, TouchesBeyondTheLimitAreIgnoredAndKeepTheirOrder) {
  Input input;
  for (int i = 0; i < static_cast<int>(Input::MAX_TOUCHES); ++i) EXPECT_TRUE(input.BeginTouch(100 + i, {0, 0}));
  EXPECT_FALSE(input.BeginTouch(999, {0, 0}));
  EXPECT_FALSE(input.BeginTouch(1, {std::numeric_limits<float>::quiet_NaN(), 0}));
  EXPECT_EQ(input.TouchCount(), Input::MAX_TOUCHES);
  input.EndTouch(100);
  // Finger 100 began and ended in the same frame, so the first NewFrame shows its end and the
  // second frees its place. The rest close up, with 101 in front, and a new touch joins at the
  // back.
  input.NewFrame();
  input.NewFrame();
  EXPECT_EQ(input.Touches().front().FingerId, 101);
  EXPECT_TRUE(input.BeginTouch(999, {0, 0}));
  EXPECT_EQ(input.Touches().back().FingerId, 999);
}

TEST(Input, JoystickHoldsItsValueAcrossFrames) {
  Input input;
  input.SetJoystick({0.5f, -1.0f});
  input.NewFrame();
  EXPECT_EQ(input.Joystick(), glm::vec2(0.5f, -1.0f));
  // Here a NaN component becomes zero and the good one is kept, unlike the mouse position, which
  // is rejected whole. The earlier 0.5 does not survive.
  input.SetJoystick({std::numeric_limits<float>::quiet_NaN(), 0.25f});
  EXPECT_EQ(input.Joystick(), glm::vec2(0.0f, 0.25f));
}

TEST(Input, ReleaseAllLetsGoOfEverything) {
  Input input;
  input.PressKey(Key::LeftCtrl);
  input.PressMouseButton(MouseButton::Middle);
  input.BeginTouch(1, {0, 0});
  input.NewFrame();
  input.SetJoystick({1, 0});
  // Keys and buttons get ordinary up edges, but the touch ends as Canceled, so game code can tell
  // it from a finger that was lifted.
  input.ReleaseAll();
  EXPECT_FALSE(input.AnyKey());
  EXPECT_TRUE(input.GetKeyUp(Key::LeftCtrl));
  EXPECT_TRUE(input.GetMouseButtonUp(MouseButton::Middle));
  EXPECT_EQ(input.FindTouch(1)->Phase, TouchPhase::Canceled);
  EXPECT_EQ(input.Joystick(), glm::vec2(0, 0));
  input.NewFrame();
  EXPECT_EQ(input.TouchCount(), 0u);
}

TEST(Input, NoticesReportInjectedInput) {
  Input input;
  std::vector<std::string> seen;
  auto keys = input.OnKey.Add(
      [&](Key k, bool down) { seen.push_back(std::string(engine::KeyName(k)) + (down ? " down" : " up")); });
  auto buttons = input.OnMouseButton.Add([&](MouseButton b, bool down, glm::vec2 at) {
    seen.push_back(std::string(engine::MouseButtonName(b)) + (down ? " down " : " up ") + std::to_string(int(at.x)));
  });
  auto touches = input.OnTouch.Add([&](const engine::Touch& t) {
    seen.push_back("touch " + std::to_string(t.FingerId) + " " + std::string(engine::TouchPhaseName(t.Phase)));
  });
  input.SetMousePosition({12, 0});
  input.PressKey(Key::Space);
  input.PressKey(Key::Space);  // repeat: no notice
  input.ReleaseKey(Key::Space);
  input.PressMouseButton(MouseButton::Left);
  // Polling would still show Began for this finger after the end, as both fall in one frame. The
  // notices run inside the injecting calls and report both phases in order.
  input.BeginTouch(7, {0, 0});
  input.EndTouch(7);  // the notice tells the end at once
  EXPECT_EQ(seen, (std::vector<std::string>{"space down", "space up", "leftButton down 12", "touch 7 began",
                                            "touch 7 ended"}));
}

TEST(Input, KeyNamesAreUniqueAndReadBackCaseInsensitively) {
  std::set<std::string_view> names;
  // Index 0 is skipped. For the rest, insert reports a name seen before through its second member,
  // and the lookup has to lead back to the same key.
  for (std::size_t i = 1; i < engine::KEY_COUNT; ++i) {
    auto key = static_cast<Key>(i);
    auto name = engine::KeyName(key);
    ASSERT_FALSE(name.empty()) << i;
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_EQ(engine::KeyFromName(name), key);
  }
  EXPECT_EQ(engine::KeyName(Key::Escape), "escape");
  EXPECT_EQ(engine::KeyName(Key::Space), "space");
  EXPECT_EQ(engine::KeyFromName("ESCAPE"), Key::Escape);
  EXPECT_EQ(engine::KeyFromName("LeftCtrl"), Key::LeftCtrl);
  EXPECT_EQ(engine::KeyFromName(""), std::nullopt);
  EXPECT_EQ(engine::KeyFromName("nosuchkey"), std::nullopt);
  EXPECT_EQ(engine::MouseButtonName(MouseButton::Left), "leftButton");
  EXPECT_EQ(engine::MouseButtonName(MouseButton::Right), "rightButton");
  EXPECT_EQ(engine::MouseButtonFromName("rightbutton"), MouseButton::Right);
}

TEST(Input, FrameCounterCountsNewFrames) {
  Input input;
  EXPECT_EQ(input.Frame(), 0u);
  input.NewFrame();
  input.NewFrame();
  EXPECT_EQ(input.Frame(), 2u);
}

}  // namespace
