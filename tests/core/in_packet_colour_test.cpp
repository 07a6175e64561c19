// Colour names in packets: the packet reader and the engine read them from
// one table, with the CSS values.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/packets/in_packet.h"
#include "engine/presentation/color.h"

namespace {

// Sends the text through a packet as a zero-terminated string. With isSimple the reader puts a "#"
// in front, so a colour name no longer matches.
glm::vec4 ReadColour(const std::string& text, bool isSimple) {
  std::vector<std::uint8_t> body(text.begin(), text.end());
  body.push_back(0);
  InPacket packet(body);
  return packet.GetColor(isSimple);
}

TEST(InPacketColourTest, NamesHaveTheirCssValuesInPacketsAndInTheEngine) {
  struct Case {
    const char* name;
    std::uint32_t rgb;
  };
  // Mixed case checks that case is ignored, and pairs such as cyan and aqua must give the same
  // value.
  const std::vector<Case> cases{
      {"yellow", 0xFFFF00}, {"darkblue", 0x00008B}, {"DarkBlue", 0x00008B}, {"lightblue", 0xADD8E6},
      {"red", 0xFF0000},    {"cyan", 0x00FFFF},     {"aqua", 0x00FFFF},     {"magenta", 0xFF00FF},
      {"fuchsia", 0xFF00FF}, {"grey", 0x808080},    {"GRAY", 0x808080},     {"orange", 0xFFA500},
      {"brown", 0xA52A2A},  {"silver", 0xC0C0C0},   {"black", 0x000000},    {"navy", 0x000080},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The shift binds tighter than the mask, so 0xFFA500 splits into 255, 165 and 0.
    const glm::vec4 expected((c.rgb >> 16 & 0xFF) / 255.0f, (c.rgb >> 8 & 0xFF) / 255.0f, (c.rgb & 0xFF) / 255.0f,
                             1.0f);
    const glm::vec4 read = ReadColour(c.name, false);
    engine::Color parsed;
    ASSERT_TRUE(engine::TryParseHtmlColor(c.name, parsed));
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(read[i], expected[i], 1e-6) << "channel " << i;
      // Both readers must agree exactly, while the comparison with the CSS value allows for
      // rounding.
      EXPECT_EQ(read[i], (glm::vec4{parsed.r, parsed.g, parsed.b, parsed.a}[i])) << "channel " << i;
    }
  }
}

TEST(InPacketColourTest, TextThatIsNoColourGivesWhiteAndLeavesTheValueAlone) {
  // The explicit length 5 keeps the zero and the "x" after "red"; without it the string would end
  // at the zero and be a valid name.
  const std::vector<std::string> texts{"yellowish", "dark blue", "#yellow", "yel\xC3\xB6w", std::string("red\0x", 5)};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    glm::vec4 untouched(0.1f, 0.2f, 0.3f, 0.4f);
    // The parser is called directly because a packet string would already stop at the inner zero
    // and read as red.
    EXPECT_FALSE(InPacket::TryParseHtmlColor(text, untouched));
    EXPECT_EQ(untouched, glm::vec4(0.1f, 0.2f, 0.3f, 0.4f));
  }
  EXPECT_EQ(ReadColour("yellowish", false), glm::vec4(1, 1, 1, 1));
  EXPECT_EQ(ReadColour("yellow", true), glm::vec4(1, 1, 1, 1)) << "read as \"#yellow\"";
}

}  // namespace
