/*
 * Pins the fixed values and small lookups of the game records: item colours, the one named item
 * group, the skill id table, defaults after a reset, and objective conditions. Most tests call
 * static functions with matching inputs and near misses, so each fallback is pinned along with the
 * hit. The objective tests go further: ObjectiveBytes writes a record with OutPacket,
 * ObjectiveData parses it back through InPacket, and ObjectiveDefines turns the result into text.
 * A change of field order on one side therefore shows up here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>

#include "core/records/game_defines.h"
#include "core/packets/in_packet.h"
#include "core/records/item_define.h"
#include "core/records/objective_data.h"
#include "core/packets/out_packet.h"
#include "core/records/skill_def.h"
#include "core/util/text_manager.h"

namespace {

// The text holds red, green and blue as upper-case hex without a mark or alpha: 128, 178, 255
// gives "80B2FF". The last three options have no colour of their own and fall back to white.
TEST(ItemColorTypeTest, ColoursAndTheirText) {
  struct Case {
    std::uint8_t option;
    glm::u8vec4 colour;
    const char* text;
  };
  const Case cases[] = {
      {ItemColorType::COMMON, {255, 255, 255, 255}, "FFFFFF"},
      {ItemColorType::OPTION, {128, 178, 255, 255}, "80B2FF"},
      {ItemColorType::LOW_LEVEL, {255, 51, 26, 255}, "FF331A"},
      {ItemColorType::LEVEL, {255, 204, 26, 255}, "FFCC1A"},
      {ItemColorType::EXCELLENT, {26, 255, 128, 255}, "1AFF80"},
      {ItemColorType::ARCHANGEL, {255, 26, 255, 255}, "FF1AFF"},
      {ItemColorType::LEGENDARY, {255, 128, 0, 255}, "FF8000"},
      {ItemColorType::DISABLED, {102, 102, 102, 255}, "666666"},
      {ItemColorType::PVP, {204, 128, 204, 255}, "CC80CC"},
      {ItemColorType::SOCKET, {178, 102, 255, 255}, "B266FF"},
      {ItemColorType::TOOLTIP, {230, 102, 102, 255}, "E66666"},
      {ItemColorType::ANCIENT, {102, 255, 204, 255}, "66FFCC"},
      {5, {255, 255, 255, 255}, "FFFFFF"},
      {21, {255, 255, 255, 255}, "FFFFFF"},
      {255, {255, 255, 255, 255}, "FFFFFF"},
  };
  for (const auto& c : cases) {
    // A uint8_t would be streamed as a character, so int() makes the failure message show the
    // number.
    EXPECT_EQ(ItemColorType::GetColor(c.option), c.colour) << int(c.option);
    EXPECT_EQ(ItemColorType::GetColorString(c.option), c.text) << int(c.option);
  }
}

// Type and id must both match and in this order: the swapped pair 12, 4 has no value.
TEST(ItemGroupTypeTest, OnlyOneGroupHasANameText) {
  EXPECT_EQ(ItemGroupType::GetNameTextId(4, 12), 1271);
  EXPECT_FALSE(ItemGroupType::GetNameTextId(4, 11).has_value());
  EXPECT_FALSE(ItemGroupType::GetNameTextId(12, 4).has_value());
}

TEST(ItemGroupTypeTest, TheNameIsTheTextOfItsIdAndEmptyForEveryOtherGroup) {
  EXPECT_EQ(ItemGroupType::GetName(4, 12), TextManager::GetText(1271));
  // Without this check the comparison above would also pass if both texts were empty.
  EXPECT_FALSE(ItemGroupType::GetName(4, 12).empty());
  for (auto [type, id] : {std::pair{4, 11}, std::pair{12, 4}, std::pair{0, 0}, std::pair{-4, -12}}) {
    EXPECT_EQ(ItemGroupType::GetName(type, id), "") << type << "," << id;
  }
}

TEST(SkillDefTest, IdsAreDistinctAndInTheirBlocks) {
  EXPECT_EQ(SkillDef::ALL.size(), 212u);
  // The set drops duplicates, so equal sizes mean that no id occurs twice.
  const std::set<std::uint16_t> unique(SkillDef::ALL.begin(), SkillDef::ALL.end());
  EXPECT_EQ(unique.size(), SkillDef::ALL.size());
  // Both bounds are inclusive, which lets a single id be counted with lo equal to hi.
  auto countIn = [&](int lo, int hi) {
    return std::count_if(SkillDef::ALL.begin(), SkillDef::ALL.end(), [&](std::uint16_t v) { return v >= lo && v <= hi; });
  };
  // The counts down to the 2001 block add up to 212, the size of the table, so an id outside these
  // ranges would break the test. A new skill needs both its block count and the total raised.
  EXPECT_EQ(countIn(1, 79), 72);
  EXPECT_EQ(countIn(200, 297), 70);
  EXPECT_EQ(countIn(344, 344), 1);
  EXPECT_EQ(countIn(425, 432), 5);
  EXPECT_EQ(countIn(461, 461) + countIn(495, 495) + countIn(565, 565), 3);
  EXPECT_EQ(countIn(631, 661), 5);
  EXPECT_EQ(countIn(700, 740), 18);
  EXPECT_EQ(countIn(1125, 1127), 3);
  EXPECT_EQ(countIn(1500, 1503), 4);
  EXPECT_EQ(countIn(2001, 2032), 31);
  EXPECT_EQ(SkillDef::TELEPORT, 6);
  EXPECT_EQ(SkillDef::COMBO, 59);
  EXPECT_EQ(SkillDef::MAGIC_SHOT, 240);
  EXPECT_EQ(SkillDef::ILLUSION_BLADE, 2032);
}

TEST(SkillDefTest, StaticSkills) {
  // Only the low 16 bits of the id count: 59 + 65536 is 59 again, and 2017 - 196608 wraps to 2017.
  // In the same way 65536 becomes 0 below and is not static.
  for (const int id : {59, 2017, 2018, 2019, 2020, 59 + 65536, 2017 - 65536 * 3}) {
    EXPECT_TRUE(SkillDef::IsStaticSkill(id)) << id;
  }
  for (const int id : {0, 58, 60, 2016, 2021, 65536, -1}) {
    EXPECT_FALSE(SkillDef::IsStaticSkill(id)) << id;
  }
}

TEST(GameDefinesTest, ValuesAtStart) {
  // The values are static and outlive a single test, so both classes are reset before their
  // defaults are checked.
  GameDefines::Reset();
  ItemDefine::Reset();
  EXPECT_FALSE(GameDefines::IsClassicMaps);
  EXPECT_TRUE(GameDefines::MountOnSafeZone);
  EXPECT_EQ(ItemDefine::MAX_LEVEL, 15);
  EXPECT_EQ(GameDefines::UNIT_SKILL_MOVE_TIME, 5.0f);
  EXPECT_EQ(GameDefines::CAMERA_NEAR, 0.01f);
  EXPECT_EQ(GameDefines::CAMERA_FAR, 250.0f);
  EXPECT_EQ(GameDefines::CAMERA_FOV, 25.0f);
}

// Writes a condition id, a count of 3, three parameters of id, type and name, an optional amount,
// the maximum, and a marker byte 0xEE. The amount is left out entirely, not written as 0.
InPacket ObjectiveBytes(bool withAmount) {
  OutPacket out = OutPacket::Create(1);
  out.AddUInt16(321).AddUInt8(3);
  out.AddInt32(7).AddUInt8(2).AddString("");
  out.AddInt32(8).AddUInt8(3).AddString("");
  out.AddInt32(9).AddUInt8(1).AddString("Wolf");
  if (withAmount) out.AddInt32(4);
  out.AddInt32(10).AddUInt8(0xEE);
  // The first 12 bytes of the segment precede the added fields, so the reader starts at the
  // condition id. The local out packet ends here, so the result must not depend on its memory.
  return InPacket(out.AsSegment().subspan(12));
}

TEST(ObjectiveDataTest, ReadsWithAndWithoutAmount) {
  for (const bool withAmount : {true, false}) {
    InPacket p = ObjectiveBytes(withAmount);
    // Nothing in the bytes tells whether an amount is present; the flag must match the writer, or
    // the maximum 10 would be taken for the amount.
    const ObjectiveData o(p, withAmount);
    EXPECT_EQ(o.ConditionId, 321);
    ASSERT_EQ(o.Params.size(), 3u);
    EXPECT_EQ(o.Params[0].Id, 7);
    EXPECT_EQ(o.Params[1].Type, 3);
    EXPECT_EQ(o.Params[2].Name, "Wolf");
    EXPECT_EQ(o.Amount, withAmount ? 4 : 0);
    EXPECT_EQ(o.MaxAmount, 10);
    EXPECT_EQ(o.State, 0);
    EXPECT_EQ(p.GetUInt8(), 0xEE);  // the panel reads the state byte here
    EXPECT_FLOAT_EQ(o.Progress(), withAmount ? 0.4f : 0.0f);
  }
}

TEST(ObjectiveDataTest, ProgressWithoutATargetIsZero) {
  ObjectiveData o;
  o.Amount = 5;
  for (const int max : {0, -1, -100}) {
    o.MaxAmount = max;
    EXPECT_EQ(o.Progress(), 0.0f) << max;
  }
  o.MaxAmount = 4;
  // Progress is not capped at 1: 5 of 4 gives 1.25.
  EXPECT_FLOAT_EQ(o.Progress(), 1.25f);
}

TEST(ObjectiveDefinesTest, ParamValues) {
  EXPECT_EQ(ObjectiveDefines::GetParamValue(nullptr), "");
  // The fields are id, type and name. Types 2 and 0 print the id, type 1 prints the name, and type
  // 3 gives an empty text.
  ObjectiveParam p{7, 2, ""};
  EXPECT_EQ(ObjectiveDefines::GetParamValue(&p), "7");
  p.Type = 3;
  EXPECT_EQ(ObjectiveDefines::GetParamValue(&p), "");
  p.Type = 1;
  EXPECT_EQ(ObjectiveDefines::GetParamValue(&p), "");
  p.Name = "Orc";
  EXPECT_EQ(ObjectiveDefines::GetParamValue(&p), "Orc");
  p = {-12, 0, ""};
  EXPECT_EQ(ObjectiveDefines::GetParamValue(&p), "-12");
}

TEST(ObjectiveDefinesTest, Colours) {
  EXPECT_EQ(ObjectiveDefines::GetColor(nullptr), glm::vec4(1, 1, 1, 1));
  ObjectiveData o;
  EXPECT_EQ(ObjectiveDefines::GetColor(&o), glm::vec4(1, 1, 1, 1));
  o.State = 1;
  EXPECT_EQ(ObjectiveDefines::GetColor(&o), glm::vec4(26 / 255.0f, 1, 128 / 255.0f, 1));
  o.State = 2;
  EXPECT_EQ(ObjectiveDefines::GetColor(&o), glm::vec4(0.4f, 0.4f, 0.4f, 1));
  // A state without a colour of its own is white, like state 0 and a null pointer.
  o.State = 3;
  EXPECT_EQ(ObjectiveDefines::GetColor(&o), glm::vec4(1, 1, 1, 1));
}

TEST(ObjectiveDefinesTest, BuildOrdersTheArguments) {
  InPacket p = ObjectiveBytes(true);
  const ObjectiveData o(p, true);
  // The client has no format texts for conditions: the text is empty.
  EXPECT_EQ(ObjectiveDefines::Build(&o, true), "");
  EXPECT_EQ(ObjectiveDefines::Build(nullptr, true, "{0}"), "");
  // With the amount, the parameter values come first, then amount and maximum. Parameter 1 has
  // type 3 and leaves an empty place between the bars.
  EXPECT_EQ(ObjectiveDefines::Build(&o, true, "{0}|{1}|{2}|{3}/{4}"), "7||Wolf|4/10");
  // Without it the maximum moves to {0} and the parameters follow, so {3} is "Wolf". Placeholders
  // with no argument and a lone brace stay as written.
  EXPECT_EQ(ObjectiveDefines::Build(&o, false, "{0}:{1},{3} {9} {x} {"), "10:7,Wolf {9} {x} {");
}

}  // namespace
