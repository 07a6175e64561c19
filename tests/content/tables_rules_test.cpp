// Every table rule at once, through the bundle and the two managers: the key
// rules, repeated keys, the fallback values of the lookups, skipped lines,
// short rows, empty fields and white space, then malformed and out-of-range
// numbers that stop a table.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "content/asset_manager.h"
#include "content/database_manager.h"
#include "content/monster_manager.h"
#include "core/records/item.h"
#include "network/network_manager_css.h"
#include "testing/bundle_builder.h"
#include "tests/core/support/utilities_env.h"

namespace {

using Tables = std::map<std::string, std::string>;

constexpr std::int32_t INT32_STAND_BY = std::numeric_limits<std::int32_t>::min();
constexpr float FLOAT_STAND_BY = std::numeric_limits<float>::lowest();

class TableRulesTest : public ::testing::Test {
 protected:
  void Install(const Tables& tables) {
    testkit::BundleBuilder builder("database");
    for (const auto& [name, text] : tables) builder.Text(name, text);
    AssetManager::AddAssetBundle("database", builder.Open());
  }
  static void LoadAll() {
    DatabaseManager::Load();
    MonsterManager::Instance()->Init();
  }
  static std::size_t CountOf(const std::string& table) {
    const MonsterManager& monsters = *MonsterManager::Instance();
    if (table == "ItemArrow") return DatabaseManager::ItemArrowCount();
    if (table == "ItemEffect") return DatabaseManager::ItemEffectCount();
    if (table == "ZevoScale") return DatabaseManager::ZevoScaleCount();
    if (table == "QuestIcon") return DatabaseManager::QuestIconCount();
    if (table == "NpcDialogLink") return DatabaseManager::NpcDialogLinkCount();
    if (table == "MonsterModel") return monsters.ModelCount();
    if (table == "MonsterScale") return monsters.ScaleCount();
    if (table == "MonsterEffect") return monsters.EffectCount();
    if (table == "MonsterSound") return monsters.SoundCount();
    ADD_FAILURE() << "no table " << table;
    return 0;
  }
  static std::vector<utilities_test::Report> Reports() { return utilities_test::QueuedReports(); }

  utilities_test::Env env;
};

// Each table uses several rules at once; nothing here fails.
const Tables& AllTables() {
  static const Tables tables = {
      {"ItemArrow",
       "# type\tindex\tarrow\r\n"
       "4\t7\tArrowIce\r\n"
       "4\t7\tArrowLater\r\n"
       "// note\r\n"
       " 130 \t 5 \tArrowWide\r\n"
       "2\t5\tArrowSame\r\n"
       "9\t9\r\n"},
      {"ItemEffect",
       "12\t3\tEff_A\tBone1\t0\n"
       "\n"
       "12\t3\tEff_B\t\t1\n"
       "12\t3\t\tRoot\n"
       "1\t1\tEff_C\n"
       "# 1\t1\tnot read\t0\n"},
      {"ZevoScale", "13\t1\t1.5\n13\t1\t9\n13\t2\n14\t0\t-2.5e-1\n"},
      {"QuestIcon", "1\t10\n 2 \t-20 \n3\n//x\n#y\n+4\t+40\n"},
      {"NpcDialogLink", "300\tvoice_300\n301\t\n302\n303\tvoice with spaces \t extra\n"},
      {"MonsterModel", "10\t20\n11\n12\t12\n"},
      {"MonsterScale", "10\t1.25\n10\t3\n11\n"},
      {"MonsterEffect", "5\t1\tHead\t1\t0\t0\n100\t2\tHand\t0\t1\n5\n"},
      {"MonsterSound",
       "12\tMove\tstep1\tMove\tstep2\tAttackSpecial\thit\t214\n"
       "13\tIdle\n"
       "14\tAttackSpecial\tzap\n"
       "15\n"
       "16\tOdd\tx\tDie\td\r\n"},
  };
  return tables;
}

TEST_F(TableRulesTest, EveryRuleGivesItsValues) {
  Install(AllTables());
  LoadAll();
  EXPECT_TRUE(Reports().empty());

  // Item arrows: the first row of an item code wins (type 130 and 2 share
  // one), a short row stores the empty text, not the fallback.
  EXPECT_EQ(DatabaseManager::ItemArrowCount(), 3u);
  EXPECT_EQ(DatabaseManager::GetItemArrow(Item::Get(4, 7)), "ArrowIce\r");
  EXPECT_EQ(DatabaseManager::GetItemArrow(1029), "ArrowWide\r");
  EXPECT_EQ(DatabaseManager::GetItemArrow(Item::Get(9, 9)), "");
  EXPECT_EQ(DatabaseManager::GetItemArrow(Item::Get(4, 8)), "ArrowFire");

  // Item effects: every row adds a node; empty and missing fields.
  using Node = Database::ItemEffect::Node;
  ASSERT_NE(DatabaseManager::GetItemEffect(Item::Get(12, 3)), nullptr);
  EXPECT_EQ(*DatabaseManager::GetItemEffect(Item::Get(12, 3)),
            (std::vector<Node>{{"Eff_A", "Bone1", 0}, {"Eff_B", "", 1}, {"", "Root", 0}}));
  ASSERT_NE(DatabaseManager::GetItemEffect(Item::Get(1, 1)), nullptr);
  EXPECT_EQ(*DatabaseManager::GetItemEffect(Item::Get(1, 1)), (std::vector<Node>{{"Eff_C", "", 0}}));
  EXPECT_EQ(DatabaseManager::ItemEffectCount(), 2u);
  EXPECT_EQ(DatabaseManager::GetItemEffect(Item::Get(12, 4)), nullptr);

  // Pet scales: the first row wins, a missing scale is the lowest float.
  EXPECT_EQ(DatabaseManager::GetZevoScale(Item::Get(13, 1)), 1.5f);
  EXPECT_EQ(DatabaseManager::GetZevoScale(Item::Get(13, 2)), FLOAT_STAND_BY);
  EXPECT_EQ(DatabaseManager::GetZevoScale(Item::Get(14, 0)), -0.25f);
  EXPECT_EQ(DatabaseManager::GetZevoScale(Item::Get(13, 3)), -1.0f);

  // Quest icons: signs and white space, a missing icon.
  EXPECT_EQ(DatabaseManager::QuestIconCount(), 4u);
  EXPECT_EQ(DatabaseManager::GetQuestIcon(1), 10);
  EXPECT_EQ(DatabaseManager::GetQuestIcon(2), -20);
  EXPECT_EQ(DatabaseManager::GetQuestIcon(3), INT32_STAND_BY);
  EXPECT_EQ(DatabaseManager::GetQuestIcon(4), 40);
  EXPECT_EQ(DatabaseManager::GetQuestIcon(5), 0);

  // Dialog links: empty and missing assets, texts unchanged, extra fields unread.
  EXPECT_EQ(DatabaseManager::GetNpcDialogAsset(300), "voice_300");
  ASSERT_NE(DatabaseManager::GetNpcDialogLink(301), nullptr);
  EXPECT_EQ(DatabaseManager::GetNpcDialogLink(301)->Asset, "");
  ASSERT_NE(DatabaseManager::GetNpcDialogLink(302), nullptr);
  EXPECT_EQ(DatabaseManager::GetNpcDialogLink(302)->Id, 302);
  EXPECT_EQ(DatabaseManager::GetNpcDialogAsset(303), "voice with spaces ");
  EXPECT_EQ(DatabaseManager::GetNpcDialogLink(999), nullptr);
  EXPECT_EQ(DatabaseManager::GetNpcDialogAsset(999), "");

  // Monster models and scales: a short row is listed with its stand-by value.
  EXPECT_EQ(MonsterManager::GetModel(10), 20);
  EXPECT_EQ(MonsterManager::GetModel(11), 0);
  EXPECT_EQ(MonsterManager::GetModel(12), 12);
  EXPECT_EQ(MonsterManager::GetModel(13), 13);
  EXPECT_EQ(MonsterManager::GetScale(10), 1.25f);
  EXPECT_EQ(MonsterManager::GetScale(11), FLOAT_STAND_BY);
  EXPECT_EQ(MonsterManager::GetScale(12), 1.0f);

  // Monster effects: every row, in file order, the short one included.
  EXPECT_EQ(MonsterManager::GetEffects(5, 100),
            (std::vector<MonsterEffect>{{5, "Effect_1", "Head", true, false, false},
                                        {100, "Effect_2", "Hand", false, true, false},
                                        {5, "Effect_-2147483648", "", false, false, false}}));
  EXPECT_TRUE(MonsterManager::GetEffects(100, 7).size() == 1u);

  // Monster sounds: pairs to the end of the row, missing files and skill ids.
  const MonsterSound* twelve = MonsterManager::GetSoundData(12);
  ASSERT_NE(twelve, nullptr);
  EXPECT_EQ(twelve->Move, (std::vector<std::string>{"step1", "step2"}));
  EXPECT_EQ(twelve->SpecialAttack, (std::map<std::int32_t, std::string>{{214, "hit"}}));
  ASSERT_NE(MonsterManager::GetSoundData(13), nullptr);
  EXPECT_EQ(MonsterManager::GetSoundData(13)->Idle, (std::vector<std::string>{""}));
  ASSERT_NE(MonsterManager::GetSoundData(14), nullptr);
  EXPECT_EQ(MonsterManager::GetSoundData(14)->SpecialAttack,
            (std::map<std::int32_t, std::string>{{INT32_STAND_BY, "zap"}}));
  const MonsterSound* fifteen = MonsterManager::GetSoundData(15);
  ASSERT_NE(fifteen, nullptr);
  EXPECT_TRUE(fifteen->Idle.empty() && fifteen->Move.empty() && fifteen->SpecialAttack.empty());
  ASSERT_NE(MonsterManager::GetSoundData(16), nullptr);
  EXPECT_EQ(MonsterManager::GetSoundData(16)->Die, (std::vector<std::string>{"d\r"}));
  EXPECT_EQ(MonsterManager::GetSoundData(17), nullptr);
  EXPECT_EQ(CountOf("MonsterSound"), 5u);

  // Loading again gives the same tables.
  LoadAll();
  EXPECT_EQ(DatabaseManager::GetItemEffect(Item::Get(12, 3))->size(), 3u);
  EXPECT_EQ(CountOf("MonsterEffect"), 3u);
  EXPECT_TRUE(Reports().empty());
}

// A field that does not parse stops its table after the rows before it, is
// reported once under the table's name, and the next table finds no text.
TEST_F(TableRulesTest, MalformedAndOutOfRangeNumbersStopTheirTable) {
  struct Case {
    const char* table;
    const char* text;
    std::size_t kept;
    const char* next;
  };
  const Case cases[] = {
      {"ItemArrow", "1\t1\tA\n-1\t2\tB\n1\t3\tC\n", 1, "ItemEffect"},
      {"ItemArrow", "1\t1\tA\n1\t65536\tB\n", 1, "ItemEffect"},
      {"ItemEffect", "1\t1\tE\tN\t255\n1\t2\tE\tN\t256\n", 1, "ZevoScale"},
      {"ItemEffect", "1\t1\tE\tN\t\n", 0, "ZevoScale"},
      {"ZevoScale", "1\t1\t2\n1\t2\t1,5\n", 1, "QuestIcon"},
      {"ZevoScale", "1\t1\t1e39\n", 0, "QuestIcon"},
      {"QuestIcon", "1\t2147483647\n2\t2147483648\n", 1, "NpcDialogLink"},
      {"QuestIcon", "1\t1\n0x2\t1\n", 1, "NpcDialogLink"},
      {"QuestIcon", "1\t1\n1\t2\n", 1, "NpcDialogLink"},
      {"NpcDialogLink", "1\ta\n\tvoice\n", 1, "MonsterModel"},
      {"NpcDialogLink", "1 2\ta\n", 0, "MonsterModel"},
      {"MonsterModel", "1\t65535\n2\t65536\n", 1, "MonsterScale"},
      {"MonsterModel", "1\t-0\n2\t-1\n", 1, "MonsterScale"},
      {"MonsterScale", "1\t2\n2\tnan\n", 1, "MonsterEffect"},
      {"MonsterScale", "1\tinf\n", 0, "MonsterEffect"},
      {"MonsterEffect", "1\t2\tN\t1\t1\t1\n1\t2\tN\ttrue\t0\t0\n", 1, "MonsterSound"},
      {"MonsterEffect", "1\t99999999999999999999\tN\n", 0, "MonsterSound"},
      {"MonsterSound", "1\tMove\ta\n2\tAttackSpecial\tx\tnine\n", 1, nullptr},
      {"MonsterSound", "70000\tMove\ta\n", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + ": " + c.text);
    NetworkManagerCSS::CleanQueue();
    Tables tables = {{c.table, c.text}};
    if (c.next) tables.emplace(c.next, "1\t1\t1\t1\t1\t1\n");
    Install(tables);
    LoadAll();
    EXPECT_EQ(CountOf(c.table), c.kept);
    if (c.next) EXPECT_EQ(CountOf(c.next), 0u);
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].data, c.table);
    EXPECT_FALSE(AssetManager::HasAssetBundle("database"));
  }
}

}  // namespace
