// World-space text: the laid-out size a bubble or label is fitted to, and
// the fields a template sets.

#include "engine/presentation/world_text.h"

#include <gtest/gtest.h>

#include "engine/objects/game_object.h"
#include "engine/scenes/template.h"
#include "testing/frame_pump.h"

namespace {

// Width is the longest line's code points times advance times font size; height is the line count
// times line height times font size.
TEST(WorldTextSize, TheWidestLineOfCodePointsAndTheLineCountGiveTheSize) {
  testkit::TestEngine engine;
  engine::GameObject* go = engine::GameObject::Create("Label");
  auto* text = go->AddComponent<engine::WorldText>();
  text->SetFontSize(2.0f);  // 1 wide per code point, 2.4 high per line
  struct Case {
    const char* text;
    float width;
    float height;
  };
  // In the third case the final line break opens another line, so three lines of 2.4 give 7.2, and
  // the six code points of the middle line set the width.
  const Case cases[] = {
      {"", 0.0f, 0.0f},
      {"abcd", 4.0f, 2.4f},
      {"ab\nabcdef\n", 6.0f, 7.2f},
      {"\xC3\xA9t\xC3\xA9", 3.0f, 2.4f},           // two-byte code points count once
      {"\xF0\x9F\x98\x80!", 2.0f, 2.4f},           // so do four-byte ones
  };
  for (const Case& c : cases) {
    // The same component is used for each case, so the size must follow the new text and not stay
    // at an earlier result.
    text->SetText(c.text);
    const glm::vec2 size = text->RenderedSize();
    EXPECT_FLOAT_EQ(size.x, c.width) << c.text;
    EXPECT_FLOAT_EQ(size.y, c.height) << c.text;
  }
}

TEST(WorldTextSize, TemplatesSetTheGradientRectangleAndMetrics) {
  testkit::TestEngine engine;
  const engine::Template source = engine::Template::Parse("Label", R"({
    "name": "Label",
    "components": [{"type": "WorldText", "fields": {
      "_text": "Hi", "_fontSize": 1, "_rectSize": [3, 0.5], "_advance": 0.25, "_lineHeight": 1,
      "_enableVertexGradient": true, "_topLeft": [1, 0, 0], "_bottomRight": "#0000FF"}}]})");
  auto* text = source.Instantiate()->GetComponent<engine::WorldText>();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->RectSize(), glm::vec2(3.0f, 0.5f));
  // Two code points at 0.25 give 0.5, and one line gives 1. The rectangle of 3 by 0.5 has no part
  // in this.
  EXPECT_EQ(text->RenderedSize(), glm::vec2(0.5f, 1.0f));
  EXPECT_TRUE(text->VertexGradientEnabled());
  EXPECT_EQ(text->VertexGradient().topLeft, engine::Color(1, 0, 0));
  EXPECT_EQ(text->VertexGradient().bottomRight, engine::Color(0, 0, 1));
  // A corner the template leaves out stays white, while the two given ones show that number lists
  // and hex text are both read as colours.
  EXPECT_EQ(text->VertexGradient().topRight, engine::Color::White());
}

}  // namespace
