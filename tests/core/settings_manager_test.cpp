/*
 * Runs the static SettingsManager interface against the preference store, application and change
 * listener of a fixture. A typical test stores user JSON, feeds a defaults packet through
 * LoadDefaultValues, then checks which records were announced, what the readers return and what
 * text is left under SETTINGS_KEY. User text has to be stored before the load, because the load
 * merges it with the defaults. Later changes arrive through SetRawJson, which announces and saves
 * them, or through Update, which announces nothing and saves only on request.
 */
#include "core/config/settings_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config/app_helper.h"
#include "units/global_settings.h"
#include "engine/objects/game_object.h"
#include "tests/core/support/report_capture.h"
#include "tests/core/support/settings_fixture.h"

namespace {

using settingstest::DefaultsBlock;

// The listener is attached before a test body runs, so `heard` also collects what the load itself
// announces. Tests about later changes clear it after loading.
class SettingsManagerTest : public settingstest::ServicesTest {
 protected:
  SettingsManagerTest() {
    _listen = SettingsManager::OnValueChanged().Add([this](const SettingsData& d) { heard.push_back(d); });
  }
  void StoreUserValues(const std::string& json) { prefs->SetString(SettingsManager::SETTINGS_KEY, json); }
  // The fallback text is not valid JSON, so a missing key cannot be mistaken for a stored empty
  // list.
  std::string Stored() const { return prefs->GetString(SettingsManager::SETTINGS_KEY, "<none>"); }
  void LoadDefaults(const DefaultsBlock& block) {
    InPacket packet = block.Packet();
    SettingsManager::LoadDefaultValues(packet);
  }
  std::vector<std::uint32_t> HeardIds() const {
    std::vector<std::uint32_t> ids;
    for (const auto& d : heard) ids.push_back(d.id);
    return ids;
  }

  std::vector<SettingsData> heard;
  coretest::ReportCapture reports;

 private:
  // Declared after `heard`, so it is destroyed before the vector that the listener writes to.
  engine::Subscription _listen;
};

TEST_F(SettingsManagerTest, StoredValuesComeFirstAndDefaultsFillTheRest) {
  // Id 99 is absent from the defaults loaded below, which makes it the record that has to survive
  // without one.
  StoreUserValues(R"([{"id":13,"value":20,"label":null},{"id":99,"value":7,"label":"mine"},)"
                  R"({"id":13,"value":25,"label":"later wins"}])");
  LoadDefaults(DefaultsBlock::Of({{12, 100, ""}, {13, 80, ""}, {14, 90, "m"}}));

  // Stored records in array order (a later one of an id replaces the earlier
  // in its place), then the defaults the user has no value for.
  EXPECT_EQ(HeardIds(), (std::vector<std::uint32_t>{13, 99, 12, 14}));
  EXPECT_EQ(heard[0], SettingsData(13, 25, "later wins"));
  EXPECT_EQ(heard[2], SettingsData(12, 100, ""));
  EXPECT_EQ(SettingsManager::GetInt(14, -1), 90);
  // Only what differs from a default, or has none, is listed.
  EXPECT_EQ(SettingsManager::GetRawJson(),
            R"([{"id":13,"value":25,"label":"later wins"},{"id":99,"value":7,"label":"mine"}])");
}

TEST_F(SettingsManagerTest, NothingStoredReadsAsNoUserValuesWithoutAReport) {
  LoadDefaults(DefaultsBlock::Of({{13, 80, ""}}));
  EXPECT_EQ(SettingsManager::Settings().Size(), 1u);
  // A key that was never written is a normal start. Stored text that cannot be read does give a
  // report, as a later test shows.
  EXPECT_TRUE(reports.Empty());
}

TEST_F(SettingsManagerTest, FrameRateDefaultAloneStoresNothingAndSetsTheRate) {
  // The component is made before the load, so it is already there when the FPS default is
  // announced.
  auto* global = engine::GameObject::Create("global")->AddComponent<GlobalSettings>();
  ASSERT_NE(global, nullptr);
  StoreUserValues("[]");
  LoadDefaults(DefaultsBlock::Of({{SettingId::FPS, 4, "60"}}));

  // The rate matches the record's label, 60, and not its value, 4.
  EXPECT_EQ(app.TargetFrameRate(), 60);
  EXPECT_EQ(SettingsManager::GetRawJson(), "[]");
  EXPECT_TRUE(SettingsManager::Save());
  // The key held "[]" before the load. Its absence now shows that an empty list is kept as no key
  // at all, not as an empty array.
  EXPECT_FALSE(prefs->HasKey(SettingsManager::SETTINGS_KEY));

  // The page's option 0 is the platform's default whatever its label says.
  SettingsManager::SetRawJson(R"([{"id":9,"value":0,"label":"144"}])");
  EXPECT_EQ(app.TargetFrameRate(), -1);
}

TEST_F(SettingsManagerTest, PageChangesAreAnnouncedAndSettingBackToTheDefaultUnlists) {
  // Both values differ from the default of 100, so both ids start out listed, and each page change
  // below takes one off the list.
  StoreUserValues(R"([{"id":15,"value":30,"label":null},{"id":16,"value":40,"label":null}])");
  LoadDefaults(DefaultsBlock::Of({{15, 100, ""}, {16, 100, ""}}));
  heard.clear();

  SettingsManager::SetRawJson(R"([{"id":15,"value":100,"label":"back"}])");
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], SettingsData(15, 100, "back"));
  EXPECT_EQ(SettingsManager::Get(15), SettingsData(15, 100, "back"));
  // Only the value decides what is listed: 15 is back at 100 and drops out, although its label
  // "back" differs from the default's empty one.
  EXPECT_EQ(Stored(), R"([{"id":16,"value":40,"label":null}])");

  SettingsManager::SetRawJson(R"([{"id":16,"value":100}])");
  EXPECT_FALSE(prefs->HasKey(SettingsManager::SETTINGS_KEY));  // the last one listed
}

TEST_F(SettingsManagerTest, PageItemsWithUnknownIdsOrUnchangedValuesAreSkipped) {
  LoadDefaults(DefaultsBlock::Of({{2, 1, ""}, {3, 0, ""}}));
  heard.clear();
  // The label alone does not count as a change.
  EXPECT_TRUE(
      SettingsManager::SetRawJson(R"([{"id":2,"value":1,"label":"new"},{"id":77,"value":5},{"id":3,"value":1}])"));
  // Id 2 already has the value 1 and id 77 is unknown, which leaves 3, going from 0 to 1. Skipped
  // items do not make the call fail; it still returned true.
  EXPECT_EQ(HeardIds(), (std::vector<std::uint32_t>{3}));
  // The page cannot introduce an id, whereas a stored user record with an unknown id is kept, like
  // 99 in the first test.
  EXPECT_FALSE(SettingsManager::Get(77).has_value());
  EXPECT_EQ(SettingsManager::Get(2)->label, "");
  EXPECT_EQ(Stored(), R"([{"id":3,"value":1,"label":null}])");
}

TEST_F(SettingsManagerTest, UserValueForAnIdTheNewDefaultsLackStays) {
  StoreUserValues(R"([{"id":30,"value":0,"label":null}])");
  LoadDefaults(DefaultsBlock::Of({{30, 2, ""}}));
  LoadDefaults(DefaultsBlock::Of({{31, 2, ""}}));  // the next update data forgets 30
  // The fallback is -1, so the 0 can only be the user's own value and not a missing setting.
  EXPECT_EQ(SettingsManager::GetInt(30, -1), 0);
  EXPECT_TRUE(SettingsManager::Save());
  // With no default left to compare against, 30 stays listed and is written again.
  EXPECT_EQ(Stored(), R"([{"id":30,"value":0,"label":null}])");
  EXPECT_FALSE(SettingsManager::DefaultSettings().Contains(30));
}

TEST_F(SettingsManagerTest, FirstEntryOfAnIdInOneBlockWins) {
  // This is the reverse of the stored JSON, where the later record of an id replaces the earlier
  // one.
  LoadDefaults(DefaultsBlock::Of({{9, 4, "60"}, {9, 2, "30"}}));
  EXPECT_EQ(SettingsManager::DefaultSettings().Find(9)->value, 4u);
  EXPECT_EQ(SettingsManager::Get(9), SettingsData(9, 4, "60"));
  EXPECT_EQ(HeardIds(), (std::vector<std::uint32_t>{9}));
  // Defaults and current values are separate records.
  SettingsManager::Update(9, 1, false);
  EXPECT_EQ(SettingsManager::DefaultSettings().Find(9)->value, 4u);
}

TEST_F(SettingsManagerTest, DefaultsBlockEndsWithThePacketWhateverItsCountSays) {
  struct Case {
    const char* name;
    // `ids` serves two checks: the ids announced, in order, and the number of defaults kept.
    DefaultsBlock block;
    std::vector<std::uint32_t> ids;
  };
  std::vector<Case> cases;
  // Two entries follow a count of two billion; the end of the packet, not the count, stops the
  // reading after ids 1 and 2.
  cases.push_back(
      {"count larger than the entries", DefaultsBlock().Count(2000000000).Entry(1, 10).Entry(2, 1), {1, 2}});
  // Entry 5 has its four id bytes but only two of the four value bytes, so it is dropped whole,
  // while entry 4 before it stays.
  cases.push_back({"entry cut inside its value", DefaultsBlock().Count(3).Entry(4, 1).Raw({5, 0, 0, 0, 1, 0}), {4}});
  // Id 6 and its value 1 are complete and only the label lacks its terminator, so this entry is
  // kept, unlike one cut inside its value.
  cases.push_back({"label without its end", DefaultsBlock().Count(1).Raw({6, 0, 0, 0, 1, 0, 0, 0, 'a'}), {6}});
  // The entry for 7 is in the packet, but a count below one means that no entry is read.
  cases.push_back({"negative count", DefaultsBlock().Count(-5).Entry(7, 1), {}});
  cases.push_back({"zero count", DefaultsBlock().Count(0).Entry(8, 1), {}});
  cases.push_back({"no count at all", DefaultsBlock(), {}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TestEngine fresh;  // settings start anew in each context
    Attach();
    std::vector<std::uint32_t> announced;
    auto listen = SettingsManager::OnValueChanged().Add([&](const SettingsData& d) { announced.push_back(d.id); });
    InPacket packet = c.block.Packet();
    SettingsManager::LoadDefaultValues(packet);
    EXPECT_EQ(announced, c.ids);  // the announcement runs in every case
    // The size check shows that a dropped entry leaves no half-read default behind either.
    EXPECT_EQ(SettingsManager::DefaultSettings().Size(), c.ids.size());
  }
}

TEST_F(SettingsManagerTest, SceneLoadedAnnouncesEveryCurrentSettingEachTime) {
  LoadDefaults(DefaultsBlock::Of({{1, 10, ""}, {2, 1, ""}}));
  heard.clear();
  SettingsManager::SceneLoaded();
  SettingsManager::SceneLoaded();
  // Nothing changed between the two calls, yet the second repeats the full list: announcing does
  // not depend on a change.
  EXPECT_EQ(HeardIds(), (std::vector<std::uint32_t>{1, 2, 1, 2}));
}

TEST_F(SettingsManagerTest, ListenerMayChangeSettingsWhileTheyAreAnnounced) {
  LoadDefaults(DefaultsBlock::Of({{1, 10, ""}, {2, 1, ""}, {3, 0, ""}}));
  heard.clear();
  // The flag limits the page change to the first announcement of id 1.
  bool changed = false;
  auto changer = SettingsManager::OnValueChanged().Add([&](const SettingsData& d) {
    if (d.id == 1 && !changed) {
      changed = true;
      SettingsManager::SetRawJson(R"([{"id":3,"value":1}])");
    }
  });
  SettingsManager::SceneLoaded();
  // 1, then the page's change of 3, then 2 and the new 3.
  EXPECT_EQ(HeardIds(), (std::vector<std::uint32_t>{1, 3, 2, 3}));
  // The last announcement carries the value 1 and not the 0 from before the loop, so a record is
  // read when its turn comes.
  EXPECT_EQ(heard.back(), SettingsData(3, 1));
}

TEST_F(SettingsManagerTest, UnreadablePageTextChangesAndSavesNothing) {
  StoreUserValues(R"([{"id":13,"value":20,"label":null}])");
  LoadDefaults(DefaultsBlock::Of({{13, 80, ""}, {14, 80, ""}}));
  heard.clear();
  // One text starts with a valid change of 14 to 1 and fails only at its second item. As 14 still
  // reads 80 afterwards, the whole text must be accepted before any item is applied. A lone object
  // is refused too, even with valid members: the top level must be an array.
  for (const char* text : {"", "{", "{}", R"({"id":14,"value":1})", R"([{"id":14,"value":1},5])", "[null]",
                           R"([{"id":14,"value":-1}])", R"([{"id":14,"value":1.5}])", R"([{"id":14,"label":3}])"}) {
    SCOPED_TRACE(text);
    // Cleared for each text, so the count below means one report per failure and not a running
    // total.
    reports.Clear();
    EXPECT_THROW(SettingsManager::SetRawJson(text), SettingsFormatError);
    EXPECT_EQ(reports.Count(), 1u);  // the reader's report
  }
  EXPECT_TRUE(heard.empty());
  EXPECT_EQ(SettingsManager::GetInt(14, -1), 80);
  EXPECT_EQ(Stored(), R"([{"id":13,"value":20,"label":null}])");
}

TEST_F(SettingsManagerTest, UnreadableStoredSettingsGiveNoUserValues) {
  // The first record is well formed, but the text as a whole is not JSON, so 13 falls back to its
  // default of 80. Unlike SetRawJson, the load does not throw; it reports once and carries on with
  // the defaults.
  StoreUserValues(R"([{"id":13,"value":20}, oops])");
  LoadDefaults(DefaultsBlock::Of({{13, 80, ""}}));
  EXPECT_EQ(SettingsManager::GetInt(13, -1), 80);
  EXPECT_EQ(SettingsManager::Settings().Size(), 1u);
  EXPECT_EQ(reports.Count(), 1u);
}

TEST_F(SettingsManagerTest, FailedWriteKeepsTheOldStoredValue) {
  const std::string old = R"([{"id":13,"value":20,"label":null}])";
  StoreUserValues(old);
  LoadDefaults(DefaultsBlock::Of({{13, 80, ""}, {14, 80, ""}}));
  // Fill the store so that the longer settings text no longer fits.
  const std::size_t room = engine::PreferenceStore::MAX_DATA_BYTES - prefs->DataBytes() -
                           engine::PreferenceStore::ENTRY_OVERHEAD - std::string("page_blob").size() - 8;
  // The sum leaves 8 bytes free once the blob and its key are in, while the new settings text
  // needs a whole second record, over 50 bytes more.
  prefs->SetString("page_blob", std::string(room, 'x'));

  // The text is readable, so this is not the exception case: the change is applied, and false
  // tells only that the save failed.
  EXPECT_FALSE(SettingsManager::SetRawJson(R"([{"id":14,"value":5,"label":"a long label that needs room"}])"));
  EXPECT_EQ(Stored(), old);
  EXPECT_TRUE(reports.Contains("full"));
  // The change still holds for this run.
  EXPECT_EQ(SettingsManager::GetInt(14, -1), 5);

  prefs->DeleteKey("page_blob");
  // Save needs no new change. It writes the list still held in memory, now that deleting the blob
  // has made room.
  EXPECT_TRUE(SettingsManager::Save());
  EXPECT_NE(Stored(), old);
}

TEST_F(SettingsManagerTest, UpdateChangesAKnownValueQuietlyAndSavesWhenAsked) {
  LoadDefaults(DefaultsBlock::Of({{18, 1, ""}}));
  heard.clear();
  SettingsManager::Update(18, 0, false);
  EXPECT_FALSE(SettingsManager::GetBool(18, true));
  EXPECT_FALSE(prefs->HasKey(SettingsManager::SETTINGS_KEY));
  // The value is already 0 from the call above, yet the save must still happen; an unchanged value
  // does not cancel it.
  SettingsManager::Update(18, 0, true);
  // The label is the default's empty string and not null, because Update replaces the value and
  // leaves the rest of the record alone.
  EXPECT_EQ(Stored(), R"([{"id":18,"value":0,"label":""}])");
  SettingsManager::Update(55, 1, true);  // unknown: nothing
  EXPECT_FALSE(SettingsManager::Get(55).has_value());
  EXPECT_TRUE(heard.empty());
}

TEST_F(SettingsManagerTest, ReadersGiveTheirDefaultsForAbsentIds) {
  LoadDefaults(DefaultsBlock::Of({{19, 0, ""}, {12, 4294967295u, ""}}));
  EXPECT_EQ(SettingsManager::GetInt(9, -1), -1);
  EXPECT_EQ(SettingsManager::GetUInt(9, 7u), 7u);
  EXPECT_TRUE(SettingsManager::GetBool(9, true));
  // The fallback here is 0, so this -1 is the signed view of the loaded 4294967295 and not a
  // fallback like the one for id 9.
  EXPECT_EQ(SettingsManager::GetInt(12, 0), -1);
  EXPECT_EQ(SettingsManager::GetUInt(12, 0), 4294967295u);

  // Starts as true while setting 19 holds 0, so a write by either call would show.
  bool value = true;
  EXPECT_FALSE(SettingsManager::TryGetBool(20, value));
  EXPECT_TRUE(value);  // untouched
  EXPECT_TRUE(SettingsManager::TryGetBool(19, value));
  EXPECT_FALSE(value);

  heard.clear();
  SettingsManager::ValueChanged(nullptr);
  EXPECT_TRUE(heard.empty());
  // Id 5 is not among the loaded settings, yet the record is announced: this call passes on what
  // it gets without looking it up.
  SettingsManager::ValueChanged(SettingsData(5, 5));
  EXPECT_EQ(heard.size(), 1u);
}

TEST_F(SettingsManagerTest, LanguageNameFromTheSettingOrTheDevice) {
  engine::DeviceInfo device;
  device.SystemLanguage = engine::SystemLanguage::German;
  app.SetDevice(device);
  // No Language setting is loaded yet, so the device's language answers.
  EXPECT_EQ(SettingsManager::GetLanguage(), "German");

  // Update ignores ids it does not know, so the setting has to exist before the loop can change
  // it.
  LoadDefaults(DefaultsBlock::Of({{SettingId::Language, 10, ""}}));
  struct Case {
    std::uint32_t value;
    const char* name;
  };
  // 6, 40 and 41 all collapse into "Chinese", though LanguageName alone gives "ChineseSimplified"
  // for 40. Numbers outside the table come back as digits, and 4294967295 goes through the signed
  // view first, giving "-1".
  for (const Case& c : {Case{10, "English"}, Case{40, "Chinese"}, Case{41, "Chinese"}, Case{6, "Chinese"},
                        Case{42, "Hindi"}, Case{43, "Unknown"}, Case{99, "99"}, Case{4294967295u, "-1"}}) {
    SettingsManager::Update(SettingId::Language, c.value, false);
    EXPECT_EQ(SettingsManager::GetLanguage(), c.name) << c.value;
  }

  // A Chinese device reads as Chinese too.
  testkit::TestEngine fresh;
  Attach();
  // The fresh context has no Language setting, so the device decides again.
  device.SystemLanguage = engine::SystemLanguage::ChineseTraditional;
  app.SetDevice(device);
  EXPECT_EQ(SettingsManager::GetLanguage(), "Chinese");
}

TEST(SettingsManagerTables, DpiFactors) {
  EXPECT_FLOAT_EQ(SettingsManager::GetDPI(0), 0.1875f);
  EXPECT_FLOAT_EQ(SettingsManager::GetDPI(1), 0.25f);
  EXPECT_FLOAT_EQ(SettingsManager::GetDPI(2), 0.375f);
  EXPECT_FLOAT_EQ(SettingsManager::GetDPI(3), 0.5f);
  EXPECT_FLOAT_EQ(SettingsManager::GetDPI(4), 0.75f);
  EXPECT_FLOAT_EQ(SettingsManager::GetDPI(5), 1.0f);
  // -1 lies below the levels 0 to 5 and gives the full factor of 1.0, the same as level 5.
  EXPECT_FLOAT_EQ(SettingsManager::GetDPI(-1), 1.0f);
}

}  // namespace
