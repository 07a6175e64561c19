/*
 * Tests the preference access that sits as a cache in front of the preference store, together with
 * small helpers for platform, arguments, URLs, frame rates and file digests. Reads go to the cache
 * first and then to the store; updates change both and, when asked, also save to disk. Many tests
 * write to the store directly to tell which of the two layers answered. Writes coming from a page
 * take a separate entry point that refuses the client's own keys.
 */
#include "core/config/app_helper.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "engine/base/error.h"
#include "engine/io/files.h"
#include "tests/core/support/report_capture.h"
#include "tests/core/support/settings_fixture.h"

namespace {

// The store, the app, the scratch folder and the reopening of the store come from the base
// fixture; this class adds only the captured reports.
class AppHelperTest : public settingstest::ServicesTest {
 protected:
  // Reports pile up over a test, so a test that counts them clears the capture between its steps.
  coretest::ReportCapture reports;
};

TEST_F(AppHelperTest, ReadsComeFromTheStoreOnceAndThenFromTheCache) {
  prefs->SetString("page_theme", "dark");
  prefs->SetInt("ui_last_version_main", 12);
  EXPECT_EQ(AppHelper::GetStringKey("page_theme", "none"), "dark");
  EXPECT_EQ(AppHelper::GetIntKey("ui_last_version_main", -1), 12);

  // Changed behind the cache's back: the cached values still answer.
  prefs->SetString("page_theme", "light");
  // These direct writes make the two layers disagree, so the reads below show which one answers.
  prefs->SetInt("ui_last_version_main", 13);
  EXPECT_EQ(AppHelper::GetStringKey("page_theme", "none"), "dark");
  EXPECT_EQ(AppHelper::GetIntKey("ui_last_version_main", -1), 12);

  // A missing key gives the default and is not cached.
  EXPECT_EQ(AppHelper::GetStringKey("absent", "def"), "def");
  // Had the default been cached by the read above, this value would stay hidden.
  prefs->SetString("absent", "now here");
  EXPECT_EQ(AppHelper::GetStringKey("absent", "def"), "now here");
}

TEST_F(AppHelperTest, AValueOfTheOtherKindGivesTheDefaultAndNeverThrows) {
  prefs->SetInt("ui_last_version_main", 3);
  prefs->SetString("ui_last_branch", "main");
  // Stored as the other kind: default, nothing cached.
  EXPECT_EQ(AppHelper::GetStringKey("ui_last_version_main", "def"), "def");
  // The kinds are not converted into each other: the text "main" gives the default -1, not a
  // parsed number.
  EXPECT_EQ(AppHelper::GetIntKey("ui_last_branch", -1), -1);
  // Cached as the other kind: default as well.
  EXPECT_EQ(AppHelper::GetIntKey("ui_last_version_main", -1), 3);
  // The read just before cached the key as an int, so this one meets the wrong kind in the cache
  // and not in the store.
  EXPECT_EQ(AppHelper::GetStringKey("ui_last_version_main", "def"), "def");
  EXPECT_EQ(AppHelper::GetStringKey("ui_last_branch", "x"), "main");
  EXPECT_EQ(AppHelper::GetIntKey("ui_last_branch", -1), -1);
}

TEST_F(AppHelperTest, UpdateWithTheCachedEqualValueWritesNothing) {
  AppHelper::UpdateIntKey("ui_last_version_main", 5, false);
  AppHelper::UpdateStringKey("page_theme", "dark", false);
  prefs->SetInt("ui_last_version_main", 99);  // a write around the cache
  prefs->SetString("page_theme", "other");

  // The cache still holds 5 and "dark", so these calls count as no change. They return before the
  // store write and before the save, although a save is asked for; otherwise 99 and "other" would
  // be overwritten.
  AppHelper::UpdateIntKey("ui_last_version_main", 5, true);
  AppHelper::UpdateStringKey("page_theme", "dark", true);
  EXPECT_EQ(prefs->GetInt("ui_last_version_main", 0), 99);
  EXPECT_EQ(prefs->GetString("page_theme", ""), "other");
  EXPECT_FALSE(engine::Files::Exists(prefs->Path()));  // not flushed either

  // 6 differs from the cached 5, so the store is written and the 99 in it is lost.
  AppHelper::UpdateIntKey("ui_last_version_main", 6, false);
  EXPECT_EQ(prefs->GetInt("ui_last_version_main", 0), 6);
}

TEST_F(AppHelperTest, UpdateOfTheOtherKindReplacesTheValueAndSaveReachesTheDisk) {
  AppHelper::UpdateStringKey("k", "text", false);
  AppHelper::UpdateIntKey("k", 7, true);
  EXPECT_EQ(AppHelper::GetIntKey("k", -1), 7);
  EXPECT_EQ(AppHelper::GetStringKey("k", "def"), "def");
  // A key has one value of one kind, so the int takes the place of the string instead of standing
  // beside it.
  EXPECT_EQ(prefs->TypeOf("k"), engine::PreferenceType::Int);

  ReopenStore();  // as the next run reads it
  EXPECT_EQ(AppHelper::GetIntKey("k", -1), 7);
}

TEST_F(AppHelperTest, EmptyStringKeyIsIgnoredAndRemoveDropsCacheAndStore) {
  AppHelper::UpdateStringKey("", "x", true);
  EXPECT_FALSE(prefs->HasKey(""));

  AppHelper::UpdateStringKey("saved_channel", "{}", true);
  AppHelper::RemoveKey("saved_channel", true);
  EXPECT_FALSE(prefs->HasKey("saved_channel"));
  EXPECT_EQ(AppHelper::GetStringKey("saved_channel", "gone"), "gone");
  // Reading the file again shows that the removal was saved and not just made in memory.
  ReopenStore();
  EXPECT_FALSE(prefs->HasKey("saved_channel"));
}

TEST_F(AppHelperTest, RefusedValueLeavesStoreAndCacheAsTheyWere) {
  AppHelper::UpdateStringKey("page_key", "small", false);
  // The value alone is as long as the store's whole data limit.
  const std::string huge(engine::PreferenceStore::MAX_DATA_BYTES, 'x');
  EXPECT_THROW(AppHelper::UpdateStringKey("page_key", huge, false), engine::PreferenceError);
  // The bytes FF and FE never occur in valid UTF-8.
  EXPECT_THROW(AppHelper::UpdateStringKey("page_key", "\xFF\xFE", false), engine::PreferenceError);
  // Both layers must still hold the old value. If the cache were changed before the store had
  // accepted the value, this read would return the refused text.
  EXPECT_EQ(AppHelper::GetStringKey("page_key", ""), "small");
  EXPECT_EQ(prefs->GetString("page_key", ""), "small");
}

TEST_F(AppHelperTest, FailedFlushKeepsTheValueAndSaysSoOnceWithoutThePath) {
  // Without its folder the store cannot write its file, while the values in memory stay usable.
  engine::Files::RemoveAll(folder.Path());  // the store's folder is gone
  AppHelper::UpdateStringKey("page_key", "v", true);
  EXPECT_EQ(AppHelper::GetStringKey("page_key", ""), "v");
  ASSERT_EQ(reports.Count(), 1u);
  EXPECT_TRUE(reports.Contains("preferences not saved"));
  // The folder path must not appear anywhere in the report text.
  EXPECT_EQ(reports.Reports()[0].text.find(folder.Path().string()), std::string::npos) << reports.Reports()[0].text;

  // Failing again says nothing new.
  reports.Clear();
  // A repeated failure is silent, but the return value still tells the caller.
  EXPECT_FALSE(AppHelper::Flush());
  // The value has to differ from the cached "v", or the update would be skipped as unchanged and
  // no save would be tried.
  AppHelper::UpdateStringKey("page_key", "w", true);
  EXPECT_TRUE(reports.Empty());

  engine::Files::CreateFolders(folder.Path());
  EXPECT_TRUE(AppHelper::Flush());
  EXPECT_TRUE(engine::Files::Exists(prefs->Path()));
  // Once a save has worked, a new failure is reported again.
  engine::Files::RemoveAll(folder.Path());
  AppHelper::UpdateStringKey("page_key", "x", true);
  EXPECT_EQ(reports.Count(), 1u);
}

TEST_F(AppHelperTest, ClientOwnedKeys) {
  // The fixed names must match exactly, including case and blanks, while "ui_last_version_" is a
  // prefix: it also covers the bare prefix and whatever follows it. "ui_last_versio" falls one
  // character group short and is not owned.
  struct Case {
    const char* key;
    bool owned;
  };
  for (const Case& c :
       {Case{"settings", true}, Case{"saved_account", true}, Case{"saved_channel", true}, Case{"ui_last_branch", true},
        Case{"ui_last_version_", true}, Case{"ui_last_version_main", true}, Case{"ui_last_version_../x", true},
        Case{"Settings", false}, Case{"settings ", false}, Case{"ui_last_versio", false}, Case{"saved_accounts", false},
        Case{"page_theme", false}, Case{"", false}}) {
    EXPECT_EQ(AppHelper::IsClientOwnedKey(c.key), c.owned) << '"' << c.key << '"';
  }
}

TEST_F(AppHelperTest, PageWritesToClientOwnedKeysAreRefused) {
  prefs->SetString("saved_account", "original");
  EXPECT_FALSE(AppHelper::UpdatePageStringKey("saved_account", "forged", true));
  ASSERT_EQ(reports.Count(), 1u);
  EXPECT_TRUE(reports.Contains("\"saved_account\" belongs to the client"));
  EXPECT_FALSE(reports.Contains("forged"));  // the page's value stays out of the report
  reports.Clear();
  EXPECT_FALSE(AppHelper::UpdatePageStringKey("ui_last_version_main", "1", true));
  EXPECT_EQ(prefs->GetString("saved_account", ""), "original");
  EXPECT_FALSE(prefs->HasKey("ui_last_version_main"));

  // This refusal is reported as well, since the capture was cleared after the first one.
  EXPECT_EQ(reports.Count(), 1u);
  EXPECT_TRUE(AppHelper::UpdatePageStringKey("page_theme", "dark", true));
  EXPECT_EQ(prefs->GetString("page_theme", ""), "dark");
}

TEST_F(AppHelperTest, FrameRateOptions) {
  // Options 1 to 5 select a rate; those outside that range, 0 included, give -1.
  const int options[] = {-1, 0, 1, 2, 3, 4, 5, 6};
  const int rates[] = {-1, -1, 25, 30, 45, 60, 144, -1};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(AppHelper::ConvertToFPS(options[i]), rates[i]) << options[i];
  // The way back counts from 0, so 25 gives 0 although option 1 stands for 25. Rates that are not
  // in the list, such as 0 and 120, give 3, the same as 60.
  const int fps[] = {25, 30, 45, 60, 144, -1, 0, 120};
  const int back[] = {0, 1, 2, 3, 4, 5, 3, 3};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(AppHelper::ConvertFromFPS(fps[i]), back[i]) << fps[i];
}

TEST_F(AppHelperTest, ApplicationConveniences) {
  EXPECT_EQ(AppHelper::GetPlatform(false), "android");
  EXPECT_EQ(AppHelper::GetPlatform(true), "android");

  app.SetArguments({"client", "--data-dir", "/tmp/x", "-batchmode"});
  EXPECT_TRUE(AppHelper::IsArg("-batchmode"));
  // An argument has to match as a whole; the beginning of one is not enough.
  EXPECT_FALSE(AppHelper::IsArg("-batch"));

  AppHelper::OpenURL("https://example.com/news");
  AppHelper::OpenURL("file:///etc/passwd");
  // The refused file URL is listed too, with its result, so both calls leave an entry.
  ASSERT_EQ(app.OpenedUrls().size(), 2u);
  EXPECT_EQ(app.OpenedUrls()[0].Result, engine::UrlOpenResult::Recorded);
  EXPECT_EQ(app.OpenedUrls()[1].Result, engine::UrlOpenResult::Refused);

  EXPECT_FALSE(app.IsQuitting());
  AppHelper::Quit();
  EXPECT_TRUE(app.IsQuitting());
}

TEST_F(AppHelperTest, Md5OfAFile) {
  const auto path = folder / "bytes.bin";
  {
    std::ofstream out(path, std::ios::binary);
    out << "abc";
  }
  EXPECT_EQ(AppHelper::CheckMD5(path.string()), "900150983cd24fb0d6963f7d28e17f72");
  { std::ofstream out(path, std::ios::binary | std::ios::trunc); }
  // Truncating the file leaves it empty, and an empty file has a digest of its own instead of
  // being an error.
  EXPECT_EQ(AppHelper::CheckMD5(path.string()), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_THROW(AppHelper::CheckMD5((folder / "missing").string()), engine::FileError);
  // A folder fails with the same error type as a missing file.
  EXPECT_THROW(AppHelper::CheckMD5(folder.Path().string()), engine::FileError);
}

// This test does without the fixture, so that no store or app is attached beforehand.
TEST(AppHelperServices, WithoutAnAttachedStoreTheContextsOwnIsUsed) {
  testkit::TestEngine engine;
  EXPECT_FALSE(AppHelper::HasApp());  // nothing made one yet
  EXPECT_TRUE(AppHelper::HasPreferences());
  EXPECT_EQ(&AppHelper::Preferences(), &engine.context.Preferences());
  AppHelper::UpdateStringKey("k", "v", false);
  EXPECT_EQ(engine.context.Preferences().GetString("k", ""), "v");
}

}  // namespace
