/*
 * Checks the setting record on its own: its unsigned value read as a bool or a signed number, its
 * JSON form in both directions, and the tables that name setting ids and languages. Each test
 * builds records or parses text in place, with no engine or preference store behind it.
 */
#include "core/config/settings_data.h"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

namespace {

TEST(SettingsData, ReadViewsOfOneValue) {
  const SettingsData data(SettingId::MasterVolume, 4294967295u, "x");
  EXPECT_TRUE(data.Bool());
  EXPECT_EQ(data.UInt(), 4294967295u);
  // The signed view keeps the same 32 bits, so 4294967295, which is 2^32 - 1, reads as -1.
  EXPECT_EQ(data.Int(), -1);
  EXPECT_FALSE(SettingsData(SettingId::Bloom, 0).Bool());
}

TEST(SettingsData, JsonKeepsMemberOrderAndWritesAMissingLabelAsNull) {
  nlohmann::ordered_json j = SettingsData(9, 4, "60");
  EXPECT_EQ(j.dump(), R"({"id":9,"value":4,"label":"60"})");
  j = SettingsData(2, 1);
  EXPECT_EQ(j.dump(), R"({"id":2,"value":1,"label":null})");

  // The members come in another order than they are written in, so reading must go by name and not
  // by position.
  const auto back = nlohmann::ordered_json::parse(R"({"label":"30","value":2,"id":9})").get<SettingsData>();
  EXPECT_EQ(back, SettingsData(9, 2, "30"));
  // Missing members keep their defaults; null is no label.
  EXPECT_EQ(nlohmann::json::parse(R"({"id":3,"label":null})").get<SettingsData>(), SettingsData(3, 0));
  EXPECT_EQ(nlohmann::json::parse(R"({"id":4294967295,"value":0})").get<SettingsData>().id, 4294967295u);
}

TEST(SettingsData, JsonRefusesWhatIsNotASetting) {
  // Three texts are not objects at all. The others hold one member that is out of range or of the
  // wrong type; a fraction, a digit string or a bool is refused, not converted.
  for (const char* text : {R"(5)", R"(null)", R"([])", R"({"id":-1})", R"({"id":4294967296})", R"({"value":1.5})",
                           R"({"value":"3"})", R"({"id":true})", R"({"label":7})", R"({"label":["a"]})"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(nlohmann::ordered_json::parse(text).get<SettingsData>(), nlohmann::json::exception);
  }
}

TEST(SettingId, ThirtySixIdsWithTheirNames) {
  EXPECT_EQ(SettingId::COUNT, 36u);
  EXPECT_EQ(SettingId::Name(SettingId::Language), "Language");
  EXPECT_EQ(SettingId::Name(SettingId::FPS), "FPS");
  EXPECT_EQ(SettingId::Name(SettingId::NpcDialogVolume), "NpcDialogVolume");
  EXPECT_EQ(SettingId::Name(SettingId::ItemVisualEffect), "ItemVisualEffect");
  EXPECT_EQ(SettingId::Name(SettingId::MonsterSoulDisplay), "MonsterSoulDisplay");
  EXPECT_EQ(SettingId::Name(0), "");
  EXPECT_EQ(SettingId::Name(37), "");
  for (std::uint32_t id = SettingId::FIRST; id <= SettingId::LAST; ++id)
    EXPECT_FALSE(SettingId::Name(id).empty()) << id;
}

TEST(LanguageName, NamesOfTheEnumerationAndDigitsOutsideIt) {
  EXPECT_EQ(LanguageName(0), "Afrikaans");
  EXPECT_EQ(LanguageName(10), "English");
  EXPECT_EQ(LanguageName(31), "SerboCroatian");
  EXPECT_EQ(LanguageName(40), "ChineseSimplified");
  EXPECT_EQ(LanguageName(43), "Unknown");
  // 43 is still an entry of the table, one that happens to be called Unknown; 44 is the first
  // number past it and comes back as digits.
  EXPECT_EQ(LanguageName(44), "44");
  EXPECT_EQ(LanguageName(-1), "-1");
}

}  // namespace
