/*
 * A table test of the bundle ids built by AssetBundleID, and a check of which ids are kept in
 * memory. Each table row pairs one call with the exact id expected. The rows share the engine and
 * the display world source, so their order matters: the fresh-run worlds come before the row that
 * sets a source, and the row after that one relies on it.
 */
#include "content/asset_bundle_id.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "content/asset_request.h"
#include "testing/frame_pump.h"

namespace {

// A type of the test's own. GetCharacterBundle accepts it, so what counts is the names of the
// fields and not the type of the record.
struct ClassRecord {
  std::uint8_t Id = 0;
  std::uint8_t ChangeUp = 0;
  std::uint8_t Gender = 0;
  std::uint8_t Version = 0;
  std::uint8_t ModelChangeUp = 0;
};

// The name is a function, so an id is made when the loop reaches its row and sees the state left
// by the rows before it.
struct NamingCase {
  const char* rule;
  std::function<std::string()> name;
  std::string expected;
};

// Every naming rule, with the examples and the corner cases that decide
// which cache folder, lock file and packet 27 a game id ends up in.
TEST(BundleNaming, EveryRuleGivesTheIdTheServersUse) {
  // Number ids are grouped by tens with the remainder dropped: monster 47 lands in group 4,
  // monster 9 in group 0, skill 214 in 21 and buff 125 in 12.
  testkit::TestEngine engine;
  // An item model id holds the first three characters in lower case, the first run of digits
  // divided by ten, and the length of the name. "Sword05" gives swo, 5 / 10 = 0 and 7;
  // "Axe23_b456" gives axe, 2 and 10. With no digits, or a number too large, the middle part is
  // left out. Skill effects named by asset take the number after the first underscore, and fall
  // back to plain "skill_effect" when it can't be read.
  const std::vector<NamingCase> cases = {
      {"monster", [] { return AssetBundleID::GetMonsterBundle(47, 2); }, "m_2_4"},
      {"monster below ten", [] { return AssetBundleID::GetMonsterBundle(9, 1); }, "m_1_0"},
      {"character", [] { return AssetBundleID::GetCharacterBundle(1, 3, 0); }, "c130"},
      {"character from record",
       [] {
         // Version, Id and ModelChangeUp follow the c in that order: 1, 2, 1. Using ChangeUp by
         // mistake would give c127.
         ClassRecord record;
         record.Version = 1;
         record.Id = 2;
         record.ModelChangeUp = 1;
         record.ChangeUp = 7;  // not part of the name
         return AssetBundleID::GetCharacterBundle(record);
       },
       "c121"},
      {"item model", [] { return AssetBundleID::GetItemModelBundle(1, "Sword05"); }, "i_1_swo_0_7"},
      {"item model two letters", [] { return AssetBundleID::GetItemModelBundle(1, "ab"); }, "i_1_ab_2"},
      {"item model three digits", [] { return AssetBundleID::GetItemModelBundle(1, "Sword105"); }, "i_1_swo_10_8"},
      {"item model without digits", [] { return AssetBundleID::GetItemModelBundle(1, "Shield"); }, "i_1_shi_6"},
      {"item model digits in prefix", [] { return AssetBundleID::GetItemModelBundle(2, "A12xyz"); }, "i_2_a12_1_6"},
      {"item model digits too long", [] { return AssetBundleID::GetItemModelBundle(1, "Bow99999999999"); },
       "i_1_bow_14"},
      {"item model first run only", [] { return AssetBundleID::GetItemModelBundle(1, "Axe23_b456"); },
       "i_1_axe_2_10"},
      {"item model empty", [] { return AssetBundleID::GetItemModelBundle(3, ""); }, "i_3_0"},
      {"buff", [] { return AssetBundleID::GetBuffBundle(125, 1); }, "b_1_12"},
      {"skill", [] { return AssetBundleID::GetSkillBundle(214); }, "skill_21"},
      {"skill effect by id", [] { return AssetBundleID::GetSkillEffectBundle(223); }, "skill_effect_22"},
      {"skill effect by asset", [] { return AssetBundleID::GetSkillEffectBundle("SkillEffect_214_Hit"); },
       "skill_effect_21"},
      {"chain single", [] { return AssetBundleID::GetSkillEffectBundle("ChainSingle_37"); }, "skill_effect_3"},
      {"chain effect not a number", [] { return AssetBundleID::GetSkillEffectBundle("ChainEffect_x"); },
       "skill_effect"},
      {"no underscore", [] { return AssetBundleID::GetSkillEffectBundle("SkillEffect"); }, "skill_effect"},
      {"unknown beginning", [] { return AssetBundleID::GetSkillEffectBundle("Other_214"); }, "skill_effect"},
      {"empty second field", [] { return AssetBundleID::GetSkillEffectBundle("SkillEffect__1"); }, "skill_effect"},
      {"number too large", [] { return AssetBundleID::GetSkillEffectBundle("SkillEffect_99999999999"); },
       "skill_effect"},
      {"empty asset", [] { return AssetBundleID::GetSkillEffectBundle(""); }, "skill_effect"},
      {"skill special", [] { return AssetBundleID::GetSkillSpecialBundle(57); }, "skill_special_5"},
      {"ui effect", [] { return AssetBundleID::GetUIEffectBundle(130); }, "ui_effect_13"},
      {"sound", [] { return AssetBundleID::GetSoundBundle("Monster01"); }, "sound_mo"},
      {"sound one character", [] { return AssetBundleID::GetSoundBundle("X"); }, "sound_x"},
      {"sound keeps a two-byte character whole", [] { return AssetBundleID::GetSoundBundle("\xC3\x89t\xC3\xA9"); },
       "sound_\xC3\x89t"},
      {"sound empty", [] { return AssetBundleID::GetSoundBundle(""); }, ""},
      {"interface sound", [] { return AssetBundleID::GetUISoundBundle("ButtonClick"); }, "sound_ui_bu"},
      {"interface sound empty", [] { return AssetBundleID::GetUISoundBundle(""); }, ""},
      {"dialogue", [] { return AssetBundleID::GetNpcDialogBundle("Guard_01"); }, "npc_dialog_gu"},
      {"dialogue empty", [] { return AssetBundleID::GetNpcDialogBundle(""); }, ""},
      {"shop section", [] { return AssetBundleID::GetInGameShopSection("Pets"); }, "ingameshop_section_pets"},
      {"shop section empty", [] { return AssetBundleID::GetInGameShopSection(""); }, ""},
      {"item icon", [] { return AssetBundleID::GetItemIconBundle(7, 2); }, "icon_item_v2_7"},
      {"character icon", [] { return AssetBundleID::GetCharacterIconBundle(3); }, "icon_character_v3"},
      {"buff icon", [] { return AssetBundleID::GetBuffIconBundle(1); }, "icon_buff_v1"},
      {"current world, fresh run", [] { return AssetBundleID::CURRENT_WORLD(); }, "world1"},
      {"current classic world, fresh run", [] { return AssetBundleID::CURRENT_CLASSIC_WORLD(); }, "world1_c"},
      {"current world",
       [] {
         // The source stays set for the next row, which expects world3_c without setting one.
         // Placed above the fresh-run rows, this would turn their world1 into world3.
         AssetBundleID::SetDisplayWorldSource([] { return 3; });
         return AssetBundleID::CURRENT_WORLD();
       },
       "world3"},
      {"current classic world", [] { return AssetBundleID::CURRENT_CLASSIC_WORLD(); }, "world3_c"},
      {"item icon request",
       [] {
         SpriteAtlasLoaderData request;
         // Type 7 and version 2 choose the bundle and the atlas; 12 shows up only in the sprite
         // name.
         request.FillItem(7, 12, 2);
         return request.BundleId + " " + request.Path + request.Asset + " " + request.SpriteName;
       },
       "icon_item_v2_7 Icons/Items/V2/Atlas_7 Item_7_12"},
  };
  // A failed row does not stop the others, and its rule text tells which one it was.
  for (const NamingCase& c : cases) EXPECT_EQ(c.name(), c.expected) << c.rule;
}

// The family is told by how the id begins: "my_database" contains the word but does not start with
// it.
TEST(BundleNaming, KeepInMemoryTakesTheDatabaseFamilyOnly) {
  EXPECT_TRUE(AssetBundleID::KeepInMemory("database"));
  EXPECT_TRUE(AssetBundleID::KeepInMemory("database_2"));
  EXPECT_FALSE(AssetBundleID::KeepInMemory("db"));
  EXPECT_FALSE(AssetBundleID::KeepInMemory("my_database"));
  EXPECT_FALSE(AssetBundleID::KeepInMemory(""));
}

}  // namespace
