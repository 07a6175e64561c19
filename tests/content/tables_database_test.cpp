/*
 * Checks how tab-separated tables in the stored bundle "database" become the managers' lookups. A
 * test installs table texts, calls DatabaseManager::Load or MonsterManager's Init, then compares
 * lookups, row counts and queued fault reports. Both managers draw on the same bundle, so a fault
 * during Load leaves nothing for Init. Loaded rows and queued reports outlast the call that made
 * them, which makes the order of install, load and check matter. The last fixture also records the
 * audio requests that monster sounds send out.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "content/asset_manager.h"
#include "content/database_manager.h"
#include "content/monster_manager.h"
#include "core/events/event_channels.h"
#include "network/network_manager_css.h"
#include "core/events/audio_requests.h"
#include "testing/bundle_builder.h"
#include "tests/core/support/utilities_env.h"
#include "core/records/item.h"

namespace {

using Tables = std::map<std::string, std::string>;

// The bundle "database" with the given tables, in the loaded-bundle store.
class TablesTest : public ::testing::Test {
 protected:
  // Adding under a name already in the store replaces that entry, so a test can install twice. The
  // map passes the tables on in alphabetical order, but the managers read them in their own order:
  // QuestIcon comes before NpcDialogLink.
  void Install(const Tables& tables) {
    testkit::BundleBuilder builder("database");
    for (const auto& [name, text] : tables) builder.Text(name, text);
    AssetManager::AddAssetBundle("database", builder.Open());
  }
  static MonsterManager& Monsters() { return *MonsterManager::Instance(); }
  // Reading leaves the reports in the queue, so repeated calls see the same ones; a fresh count
  // needs CleanQueue first.
  static std::vector<utilities_test::Report> Reports() { return utilities_test::QueuedReports(); }

  utilities_test::Env env;
};

// The three tables share the item code as key but differ on repeats: ItemArrow and ZevoScale keep
// the first row and read on without a report, while ItemEffect gathers the rows into a list.
TEST_F(TablesTest, ItemTablesKeyByItemCodeWithTheirDuplicateRules) {
  Install({
      {"ItemArrow", "# type\tindex\tarrow\n4\t7\tArrowIce\n4\t7\tArrowLater\n130\t5\tArrowWide\r\n"},
      {"ItemEffect", "12\t3\tEff_A\tBone1\t0\n12\t3\tEff_B\tBone2\t1\n1\t1\tEff_C\tRoot\t0\n"},
      {"ZevoScale", "13\t1\t1.5\n13\t1\t9\n"},
  });
  DatabaseManager::Load();

  EXPECT_EQ(DatabaseManager::GetItemArrow(Item::Get(4, 7)), "ArrowIce");  // the first row wins
  // Type 130 loses its top bit and becomes 2, so the code is 2 * 512 + 5 = 1029.
  EXPECT_EQ(DatabaseManager::GetItemArrow(1029), "ArrowWide\r");          // carriage return kept
  EXPECT_EQ(DatabaseManager::GetItemArrow(Item::Get(4, 8)), "ArrowFire");

  const auto* nodes = DatabaseManager::GetItemEffect(Item::Get(12, 3));
  ASSERT_NE(nodes, nullptr);
  ASSERT_EQ(nodes->size(), 2u);  // every row adds a node, in file order
  EXPECT_EQ((*nodes)[0], (Database::ItemEffect::Node{"Eff_A", "Bone1", 0}));
  EXPECT_EQ((*nodes)[1], (Database::ItemEffect::Node{"Eff_B", "Bone2", 1}));
  EXPECT_EQ(DatabaseManager::GetItemEffect(Item::Get(12, 4)), nullptr);

  EXPECT_EQ(DatabaseManager::GetZevoScale(Item::Get(13, 1)), 1.5f);
  EXPECT_EQ(DatabaseManager::GetZevoScale(Item::Get(13, 2)), -1.0f);
  EXPECT_TRUE(Reports().empty());

  // A second load starts from scratch: no node is added twice.
  DatabaseManager::Load();
  // The list is looked up again because Load has rebuilt the table since nodes was taken.
  EXPECT_EQ(DatabaseManager::GetItemEffect(Item::Get(12, 3))->size(), 2u);
}

// Here a repeated key is a fault, unlike in the item tables. QuestIcon is read first and loads
// whole; NpcDialogLink then stops at its third row, which costs the store its bundle.
TEST_F(TablesTest, QuestAndDialogTablesRefuseRepeatedKeys) {
  Install({
      {"QuestIcon", "1\t10\n2\t20\n"},
      {"NpcDialogLink", "300\tvoice_300\n301\tvoice_301\n300\tvoice_again\n"},
  });
  DatabaseManager::Load();
  EXPECT_EQ(DatabaseManager::GetQuestIcon(2), 20);
  EXPECT_EQ(DatabaseManager::GetQuestIcon(3), 0);
  // The repeated NPC id stops that table, keeping what it read.
  EXPECT_EQ(DatabaseManager::GetNpcDialogAsset(301), "voice_301");
  ASSERT_NE(DatabaseManager::GetNpcDialogLink(300), nullptr);
  EXPECT_EQ(DatabaseManager::GetNpcDialogLink(300)->Asset, "voice_300");
  EXPECT_EQ(DatabaseManager::GetNpcDialogLink(999), nullptr);
  EXPECT_EQ(DatabaseManager::GetNpcDialogAsset(999), "");
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].data, "NpcDialogLink");
  EXPECT_FALSE(AssetManager::HasAssetBundle("database"));
}

// A bad table keeps its first rows, is reported once, drops the bundle, and
// every table after it stays empty.
TEST_F(TablesTest, ABadTableEmptiesTheTablesAfterItAndDropsTheBundle) {
  std::string quests;
  // Rows 3 and 9 both get key 7, the others 100 plus their number: 101, 102, 7, 104 and so on up
  // to 108, until row 9 repeats the 7.
  for (int row = 1; row <= 10; ++row)
    quests += std::to_string(row == 3 || row == 9 ? 7 : 100 + row) + "\t" + std::to_string(row) + "\n";
  Install({
      {"ItemArrow", "1\t1\tArrowA\n"},
      {"QuestIcon", quests},
      {"NpcDialogLink", "5\tvoice\n"},
      {"MonsterModel", "1\t2\n"},
      {"MonsterScale", "1\t2.5\n"},
      {"MonsterEffect", "1\t3\tBone\t0\t0\t0\n"},
      {"MonsterSound", "2\tMove\tstep\n"},
  });
  DatabaseManager::Load();

  EXPECT_EQ(DatabaseManager::QuestIconCount(), 8u);  // rows 1 to 8
  EXPECT_EQ(DatabaseManager::GetQuestIcon(7), 3);
  EXPECT_EQ(DatabaseManager::GetQuestIcon(108), 8);
  EXPECT_EQ(DatabaseManager::GetQuestIcon(110), 0);
  EXPECT_EQ(DatabaseManager::GetItemArrow(Item::Get(1, 1)), "ArrowA");  // loaded before the fault
  EXPECT_EQ(DatabaseManager::NpcDialogLinkCount(), 0u);
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].data, "QuestIcon");
  EXPECT_NE(reports[0].text.find("7"), std::string::npos);
  EXPECT_FALSE(AssetManager::HasAssetBundle("database"));

  // Clears the QuestIcon report, which would otherwise still be queued and fail the last check.
  NetworkManagerCSS::CleanQueue();
  Monsters().Init();
  EXPECT_EQ(Monsters().ModelCount() + Monsters().ScaleCount() + Monsters().EffectCount() + Monsters().SoundCount(), 0u);
  // The installed text maps model 1 to 2, but the bundle was dropped before Init ran, so the
  // fallback returns the id itself.
  EXPECT_EQ(MonsterManager::GetModel(1), 1);
  EXPECT_EQ(MonsterManager::GetScale(1), 1.0f);
  EXPECT_TRUE(Reports().empty());  // no further report for the empty tables
}

// The letter in row 2's type column stops ItemArrow, so the well-formed row 3 is not reached and
// one row stays. ZevoScale comes later and is empty without a report of its own.
TEST_F(TablesTest, MalformedFieldsFailTheirTable) {
  Install({
      {"ItemArrow", "1\t1\tA\nx\t2\tB\n1\t3\tC\n"},
      {"ZevoScale", "1\t1\t2\n"},
  });
  DatabaseManager::Load();
  EXPECT_EQ(DatabaseManager::ItemArrowCount(), 1u);
  EXPECT_EQ(DatabaseManager::ZevoScaleCount(), 0u);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].data, "ItemArrow");
}

// A lone tab is a row of two empty fields, not an empty line to skip. An empty field does not
// parse as an integer, whereas a missing one would give a stand-by value.
TEST_F(TablesTest, ALineOfOneTabFailsATableThatReadsAnInteger) {
  Install({{"QuestIcon", "1\t2\n\t\n"}});
  DatabaseManager::Load();
  EXPECT_EQ(DatabaseManager::GetQuestIcon(1), 2);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].data, "QuestIcon");
}

// An absent bundle or table counts as empty, not as a fault, so nothing is reported and the
// lookups give their defaults.
TEST_F(TablesTest, WithoutTheBundleEveryTableIsSimplyEmpty) {
  DatabaseManager::Load();
  Monsters().Init();
  EXPECT_EQ(DatabaseManager::GetItemArrow(1), "ArrowFire");
  EXPECT_EQ(DatabaseManager::GetZevoScale(1), -1.0f);
  EXPECT_EQ(MonsterManager::GetModel(40), 40);
  EXPECT_TRUE(MonsterManager::GetEffects(1, 1).empty());
  EXPECT_EQ(MonsterManager::GetSoundData(1), nullptr);
  EXPECT_TRUE(Reports().empty());

  // Present but empty or missing tables are empty too, without a report.
  Install({{"ItemArrow", ""}, {"QuestIcon", "# only a comment\n"}});
  DatabaseManager::Load();
  EXPECT_EQ(DatabaseManager::ItemArrowCount() + DatabaseManager::QuestIconCount(), 0u);
  EXPECT_TRUE(Reports().empty());
  EXPECT_TRUE(AssetManager::HasAssetBundle("database"));
}

// A second scale for the same monster is passed over, but a second model is a fault.
TEST_F(TablesTest, MonsterModelsAndScales) {
  Install({
      {"MonsterModel", "10\t20\n11\t11\n"},
      {"MonsterScale", "10\t1.25\n10\t3\n"},
  });
  Monsters().Init();
  EXPECT_EQ(MonsterManager::GetModel(10), 20);
  EXPECT_EQ(MonsterManager::GetModel(12), 12);
  EXPECT_EQ(MonsterManager::GetScale(10), 1.25f);  // the first row wins
  EXPECT_EQ(MonsterManager::GetScale(11), 1.0f);
  EXPECT_TRUE(Reports().empty());

  Install({{"MonsterModel", "10\t20\n10\t21\n"}, {"MonsterScale", "10\t2\n"}});
  Monsters().Init();
  EXPECT_EQ(MonsterManager::GetModel(10), 20);
  EXPECT_EQ(Reports().at(0).data, "MonsterModel");
  // The first Init stored a scale for 10, so zero here also shows that Init clears old rows.
  EXPECT_EQ(Monsters().ScaleCount(), 0u);  // after the failing table
}

// GetEffects picks the rows whose first column equals either argument, here 5 or 100, and leaves
// out 6. It keeps file order instead of grouping by id, hence 1, 2, 22, 5; the name is "Effect_"
// plus the second column.
TEST_F(TablesTest, MonsterEffectsOfTheMonsterAndCommonToItsModel) {
  Install({{"MonsterEffect",
            "5\t1\tHead\t1\t0\t0\n"
            "100\t2\tHand\t0\t1\t0\n"
            "100\t3\tFoot\t0\t0\t1\n"
            "6\t4\tTail\t0\t1\t0\n"
            "5\t22\tBack\t0\t0\t1\n"
            "100\t5\tRoot\t1\t1\t1\n"}});
  Monsters().Init();
  const std::vector<MonsterEffect> effects = MonsterManager::GetEffects(5, 100);
  std::vector<std::string> names;
  for (const MonsterEffect& effect : effects) names.push_back(effect.Effect);
  EXPECT_EQ(names, (std::vector<std::string>{"Effect_1", "Effect_2", "Effect_22", "Effect_5"}));
  EXPECT_EQ(effects[0], (MonsterEffect{5, "Effect_1", "Head", true, false, false}));
  EXPECT_EQ(effects[3], (MonsterEffect{100, "Effect_5", "Root", true, true, true}));
  // The list is a copy for the caller.
  EXPECT_EQ(MonsterManager::GetEffects(5, 100).size(), 4u);
  EXPECT_TRUE(MonsterManager::GetEffects(7, 8).empty());
}

// After the model id come pairs of key and file; AttackSpecial takes a third field, the skill id.
// A repeated key such as Move adds to its list.
TEST_F(TablesTest, MonsterSoundRowsReadPairsUntilTheEnd) {
  Install(
      {{"MonsterSound",
        "12\tMove\tstep1\tMove\tstep2\tAttackSpecial\thit\t214\n"
        "13\tIdle\tidle\tUnknown\tignored\tAttack\tswing\tInterrupt\tstop\tDie\tdeath\tAttackSpecial\tzap\t1\r\n"}});
  Monsters().Init();
  const MonsterSound* twelve = MonsterManager::GetSoundData(12);
  ASSERT_NE(twelve, nullptr);
  EXPECT_EQ(twelve->Move, (std::vector<std::string>{"step1", "step2"}));
  EXPECT_EQ(twelve->SpecialAttack, (std::map<std::int32_t, std::string>{{214, "hit"}}));
  EXPECT_TRUE(twelve->Idle.empty());
  const MonsterSound* thirteen = MonsterManager::GetSoundData(13);
  ASSERT_NE(thirteen, nullptr);
  EXPECT_EQ(thirteen->Idle, (std::vector<std::string>{"idle"}));
  // The unknown key is skipped together with its file name, which keeps the pairs in step so that
  // Attack is read as a key.
  EXPECT_EQ(thirteen->Attack, (std::vector<std::string>{"swing"}));
  EXPECT_EQ(thirteen->Interrupt, (std::vector<std::string>{"stop"}));
  EXPECT_EQ(thirteen->Die, (std::vector<std::string>{"death"}));
  EXPECT_EQ(thirteen->SpecialAttack.at(1), "zap");  // "1\r" reads as 1
  EXPECT_EQ(MonsterManager::GetSoundData(14), nullptr);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(TablesTest, RepeatedSoundKeysFailTheTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"1\tMove\ta\n2\tAttackSpecial\tx\t9\tAttackSpecial\ty\t9\n", "a skill twice in one row"},
      {"1\tMove\ta\n1\tMove\tb\n", "a model twice"},
      {"1\tMove\ta\n2\tAttackSpecial\tx\tnine\n", "a skill id that is not a number"},
  };
  for (const auto& [text, what] : cases) {
    SCOPED_TRACE(what);
    // Reports would pile up over the rounds and break the count of one. Install must run again as
    // well, since the fault dropped the bundle.
    NetworkManagerCSS::CleanQueue();
    Install({{"MonsterSound", text}});
    Monsters().Init();
    ASSERT_NE(MonsterManager::GetSoundData(1), nullptr);  // the rows before the fault stay
    EXPECT_EQ(MonsterManager::GetSoundData(1)->Move, (std::vector<std::string>{"a"}));
    // In the first and third cases the row for model 2 fails part way, so a half-read row is not
    // stored; the second case has no model 2.
    EXPECT_EQ(MonsterManager::GetSoundData(2), nullptr);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].data, "MonsterSound");
  }
}

// Registers itself as the audio player and records the requests, so a test can check what would be
// played.
class MonsterSoundPlayTest : public TablesTest {
 protected:
  MonsterSoundPlayTest() {
    _listen = AudioRequests::SetPlayer([this](const AudioEventData& data) { played.push_back(data); });
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const AudioEventData& data : played) names.push_back(data.Asset);
    return names;
  }

  std::vector<AudioEventData> played;

 private:
  // Declared after played and so destroyed before it: the callback writes to that vector and must
  // not outlast it.
  engine::Subscription _listen;
};

TEST_F(MonsterSoundPlayTest, CommonSoundsPlayTheChosenOrARandomFile) {
  const std::vector<std::string> two = {"a", "b"};
  MonsterManager::PlayCommonSound(&two, 1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"b"}));
  ASSERT_EQ(played.size(), 1u);
  EXPECT_TRUE(played[0].BundleId.empty());  // the sound family, once, no flags
  EXPECT_TRUE(played[0].Path.empty());
  EXPECT_FALSE(played[0].Loop || played[0].Force || played[0].Stop);

  // Out of range or negative: a random file, and over many tries both.
  played.clear();
  Monsters().SeedRandom(7);
  // Alternates 3, which is past the end of the two names, with -1; both fall back to a random
  // pick.
  for (int i = 0; i < 64; ++i) MonsterManager::PlayCommonSound(&two, i % 2 == 0 ? 3 : -1);
  ASSERT_EQ(played.size(), 64u);
  std::map<std::string, int> seen;
  for (const std::string& name : Names()) ++seen[name];
  // The size has to be checked before the lookups below, because operator[] on a map inserts a
  // missing name and would make the size 2 by itself.
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_GT(seen["a"], 0);
  EXPECT_GT(seen["b"], 0);

  played.clear();
  const std::vector<std::string> empty;
  MonsterManager::PlayCommonSound(&empty, 0);
  MonsterManager::PlayCommonSound(nullptr, 0);
  EXPECT_TRUE(played.empty());
}

TEST_F(MonsterSoundPlayTest, MoveSoundsComeFromTheModelsRow) {
  Install({{"MonsterSound", "12\tMove\tstep1\tIdle\tidle\n"}});
  Monsters().Init();
  // The row has a single Move file, so the name is certain even if the pick is random.
  MonsterManager::PlayMoveSound(12);
  MonsterManager::PlayMoveSound(13);  // no row: nothing
  EXPECT_EQ(Names(), (std::vector<std::string>{"step1"}));
}

}  // namespace
