/*
 * Checks that a preference store gives back what was put in, through a real file in a scratch
 * folder. Most tests fill one store, save it and open a second on the same folder, so the values
 * seen at the end must have passed through the disk. Constructing a store loads the file at once,
 * and load problems arrive through the error callback instead of as exceptions, while failing
 * saves and refused values throw. Damaged, oversized and half-written files are placed by hand
 * before a store is opened.
 */
#include "engine/platform/preferences.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/io/files.h"
#include "tests/engine/support/scratch_folder.h"

namespace {

using engine::Files;
using engine::PreferenceError;
using engine::PreferenceStore;
using engine::PreferenceType;
using testsupport::ScratchFolder;

// The callback given to each store captures the fixture, so a store must not outlive the test
// body. Reports from several stores in one test gather in the same list, which is why some tests
// clear it between steps.
class PreferenceStoreTest : public ::testing::Test {
 protected:
  // Loading happens in the constructor, so any report is already in the list when this returns.
  std::unique_ptr<PreferenceStore> Open() {
    return std::make_unique<PreferenceStore>(_dir.Path(), [this](const std::string& m) { _errors.push_back(m); });
  }
  std::filesystem::path File() const { return _dir / PreferenceStore::FILE_NAME; }

  ScratchFolder _dir;
  std::vector<std::string> _errors;
};

// A first start without a file is a normal state and must not be reported as damage.
TEST_F(PreferenceStoreTest, MissingFileLoadsEmptyWithoutReport) {
  auto store = Open();
  EXPECT_EQ(store->Count(), 0u);
  EXPECT_TRUE(_errors.empty());
  EXPECT_FALSE(store->HasKey("settings"));
  EXPECT_EQ(store->Path(), File());
  // Nothing changed, so nothing is written.
  store->Save();
  EXPECT_FALSE(Files::Exists(File()));
}

TEST_F(PreferenceStoreTest, ValuesKeepTheirTypesAcrossSaveAndLoad) {
  // The smallest denormal float turns into zero if the writer prints too few digits or the reader
  // flushes it. The text mixes characters that JSON must escape with UTF-8 sequences of three and
  // four bytes.
  const float tiny = std::numeric_limits<float>::denorm_min();
  const std::string text = "quote \" backslash \\ newline \n tab \t unicode \xED\x95\x9C\xEA\xB8\x80 \xF0\x9F\x98\x80";
  {
    auto store = Open();
    store->SetString("saved_channel", text);
    store->SetString("empty", "");
    store->SetString("", "empty key");
    store->SetInt("ui_last_version_main", 42);
    store->SetInt("min", std::numeric_limits<int>::min());
    store->SetInt("max", std::numeric_limits<int>::max());
    store->SetFloat("pi", 3.14159274f);
    store->SetFloat("tiny", tiny);
    store->SetFloat("negzero", -0.0f);
    // JSON has no number for NaN or the infinities, so these three only survive if the store
    // writes them in some other form.
    store->SetFloat("nan", std::numeric_limits<float>::quiet_NaN());
    store->SetFloat("inf", std::numeric_limits<float>::infinity());
    store->SetFloat("-inf", -std::numeric_limits<float>::infinity());
    store->SetString("looks_like_int", "7");
    EXPECT_TRUE(store->IsDirty());
    store->Save();
    EXPECT_FALSE(store->IsDirty());
  }
  auto store = Open();
  // The streamed message is evaluated only when the check fails, so front is never called on an
  // empty list.
  EXPECT_TRUE(_errors.empty()) << _errors.front();
  EXPECT_EQ(store->GetString("saved_channel"), text);
  EXPECT_EQ(store->GetString("empty", "default"), "");
  EXPECT_EQ(store->GetString(""), "empty key");
  EXPECT_EQ(store->GetInt("ui_last_version_main"), 42);
  EXPECT_EQ(store->GetInt("min"), std::numeric_limits<int>::min());
  EXPECT_EQ(store->GetInt("max"), std::numeric_limits<int>::max());
  // Comparing the bits demands the very same float, where a nearly equal one would mean digits
  // were lost in the text.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(store->GetFloat("pi")), std::bit_cast<std::uint32_t>(3.14159274f));
  EXPECT_EQ(store->GetFloat("tiny"), tiny);
  // The default is positive, so a missing key fails here just as a lost minus sign does.
  EXPECT_TRUE(std::signbit(store->GetFloat("negzero", 1.0f)));
  EXPECT_TRUE(std::isnan(store->GetFloat("nan")));
  EXPECT_EQ(store->GetFloat("inf"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(store->GetFloat("-inf"), -std::numeric_limits<float>::infinity());
  // The type comes from the setter that was used and not from how the text looks, so reading "7"
  // as an int yields the default.
  EXPECT_EQ(store->TypeOf("looks_like_int"), PreferenceType::String);
  EXPECT_EQ(store->GetInt("looks_like_int", -5), -5);
  EXPECT_EQ(store->Count(), 13u);
}

TEST_F(PreferenceStoreTest, ReadingTheWrongTypeGivesTheDefault) {
  auto store = Open();
  store->SetString("s", "text");
  store->SetInt("i", 5);
  store->SetFloat("f", 2.5f);

  struct Case {
    const char* key;
    PreferenceType type;
  };
  // Each key is read through the getters that do not match its type, and the absent key through
  // all three. The defaults differ from the stored values, so a converted value, such as 2.5 read
  // as an int 2, would be noticed.
  for (const Case& c : {Case{"s", PreferenceType::String}, Case{"i", PreferenceType::Int},
                        Case{"f", PreferenceType::Float}, Case{"absent", PreferenceType::None}}) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(store->TypeOf(c.key), c.type);
    if (c.type != PreferenceType::String) {
      EXPECT_EQ(store->GetString(c.key, "dflt"), "dflt");
    }
    if (c.type != PreferenceType::Int) {
      EXPECT_EQ(store->GetInt(c.key, -7), -7);
    }
    if (c.type != PreferenceType::Float) {
      EXPECT_EQ(store->GetFloat(c.key, 9.5f), 9.5f);
    }
  }
}

TEST_F(PreferenceStoreTest, SettingAnotherTypeReplacesAndDeletesPersist) {
  {
    auto store = Open();
    store->SetInt("k", 1);
    // A key holds one value of one type: the string pushes out the int, and the int getter then
    // falls back to its default.
    store->SetString("k", "now text");
    EXPECT_EQ(store->TypeOf("k"), PreferenceType::String);
    EXPECT_EQ(store->GetInt("k", 0), 0);
    store->SetInt("gone", 3);
    store->SetInt("stays", 4);
    store->Save();
  }
  {
    auto store = Open();
    EXPECT_EQ(store->GetString("k"), "now text");
    store->DeleteKey("gone");
    // Deleting a key that was never set is allowed and does nothing.
    store->DeleteKey("never-there");
    EXPECT_FALSE(store->HasKey("gone"));
    store->Save();
  }
  {
    auto store = Open();
    EXPECT_FALSE(store->HasKey("gone"));
    EXPECT_EQ(store->GetInt("stays"), 4);
    store->DeleteAll();
    EXPECT_EQ(store->Count(), 0u);
    // The deletion has to reach the disk too, or the next store would load "stays" again.
    store->Save();
  }
  auto store = Open();
  EXPECT_EQ(store->Count(), 0u);
  EXPECT_TRUE(_errors.empty());
}

TEST_F(PreferenceStoreTest, SettingAnEqualValueDoesNotDirtyTheStore) {
  auto store = Open();
  store->SetInt("a", 1);
  store->SetFloat("f", 0.0f);
  store->Save();
  store->SetInt("a", 1);
  store->SetFloat("f", 0.0f);
  EXPECT_FALSE(store->IsDirty());
  // Since 0.0f == -0.0f is true, a plain comparison in the setter would drop this change and lose
  // the sign on the next save.
  store->SetFloat("f", -0.0f);  // a different value, although it compares equal
  EXPECT_TRUE(store->IsDirty());
}

TEST_F(PreferenceStoreTest, FileIsOwnerOnlyWhateverTheUmask) {
  // With a mask of 0 the system takes no permission bits away, so the mode checked below is the
  // one the store itself asked for.
  testsupport::UmaskScope mask(0);
  auto store = Open();
  store->SetString("saved_account", "secret");
  store->Save();
  EXPECT_EQ(testsupport::ModeOf(File()), 0600u);
}

// Every case runs the same round: write the bad file, open, check the report and the copy set
// aside, then save and load a good value.
TEST_F(PreferenceStoreTest, DamagedFilesLoadEmptyAreReportedAndKeptAside) {
  const std::string valid =
      R"({"version":1,"values":{"a":{"type":"int","value":1},"b":{"type":"string","value":"x"}}})";
  struct Case {
    const char* name;
    // A std::string and not a char pointer, because the binary case begins with a zero byte and
    // needs its explicit length of 5.
    std::string content;
  };
  // The int cases lie one step outside the 32-bit range: 2147483647 is the largest and -2147483648
  // the smallest that fits. 1e300 is a valid double but far above the largest float, about 3.4e38.
  // The nested case opens 100000 arrays, which a parser recursing without a limit could not
  // survive.
  const std::vector<Case> cases = {
      {"empty file", ""},
      {"truncated", valid.substr(0, valid.size() / 2)},
      {"binary junk", std::string("\x00\xff\xfe{\x01", 5)},
      {"not an object", "[1,2,3]"},
      {"no version", R"({"values":{}})"},
      {"newer version", R"({"version":2,"values":{}})"},
      {"values not an object", R"({"version":1,"values":[]})"},
      {"entry without type", R"({"version":1,"values":{"a":{"value":1}}})"},
      {"unknown type", R"({"version":1,"values":{"a":{"type":"bool","value":true}}})"},
      {"type mismatch", R"({"version":1,"values":{"a":{"type":"int","value":"1"}}})"},
      {"int too large", R"({"version":1,"values":{"a":{"type":"int","value":2147483648}}})"},
      {"int too small", R"({"version":1,"values":{"a":{"type":"int","value":-2147483649}}})"},
      {"fractional int", R"({"version":1,"values":{"a":{"type":"int","value":1.5}}})"},
      {"float out of range", R"({"version":1,"values":{"a":{"type":"float","value":1e300}}})"},
      {"bad float text", R"({"version":1,"values":{"a":{"type":"float","value":"fast"}}})"},
      {"invalid utf-8", "{\"version\":1,\"values\":{\"a\":{\"type\":\"string\",\"value\":\"\xc3\x28\"}}}"},
      {"deep nesting", std::string(100000, '[') + std::string(100000, ']')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    _errors.clear();
    Files::WriteTextAtomic(File(), c.content);
    auto store = Open();
    EXPECT_EQ(store->Count(), 0u);
    // Stops the test if there is no report, since the checks below read element 0.
    ASSERT_EQ(_errors.size(), 1u);
    EXPECT_FALSE(store->LoadError().empty());
    // Reports name neither the user's folder nor the file's text.
    EXPECT_EQ(_errors[0].find(_dir.Path().string()), std::string::npos) << _errors[0];
    EXPECT_EQ(_errors[0].find("\"a\""), std::string::npos) << _errors[0];
    const auto aside = std::filesystem::path(File().string() + ".corrupt");
    // All cases share this one name, so a later damaged file must replace the copy kept from the
    // case before.
    EXPECT_EQ(Files::ReadText(aside), c.content);
    EXPECT_FALSE(Files::Exists(File()));

    // The store works on: the next save writes a good file.
    store->SetInt("fresh", 1);
    store->Save();
    _errors.clear();
    EXPECT_EQ(Open()->GetInt("fresh"), 1);
    EXPECT_TRUE(_errors.empty());
    Files::Remove(File());
  }
}

TEST_F(PreferenceStoreTest, OversizeFileIsNotReadAtAll) {
  // One byte over the limit is enough to be refused.
  Files::WriteTextAtomic(File(), std::string(PreferenceStore::MAX_FILE_BYTES + 1, ' '));
  auto store = Open();
  EXPECT_EQ(store->Count(), 0u);
  ASSERT_EQ(_errors.size(), 1u);
  EXPECT_FALSE(Files::Exists(File()));
}

TEST_F(PreferenceStoreTest, CrashBeforeTheRenameLeavesTheOldFile) {
  {
    auto store = Open();
    store->SetString("saved_account", "old");
    store->SetInt("ui_last_version_main", 7);
    store->Save();
  }
  // What a crash mid-save leaves: a half-written temporary file beside the store.
  const std::string partial = R"({"version":1,"values":{"saved_account":{"type":"string","value":"ne)";
  const auto leftover = _dir / ".preferences.json.0123456789abcdef.tmp";
  // Guards the test itself: if the naming of temporary files changes, this fails instead of
  // letting the test pass with a file nobody would mistake for one.
  ASSERT_TRUE(Files::IsTemporaryFor(leftover, File()));
  Files::WriteTextAtomic(leftover, partial);

  auto store = Open();
  EXPECT_TRUE(_errors.empty());
  EXPECT_EQ(store->GetString("saved_account"), "old");
  EXPECT_EQ(store->GetInt("ui_last_version_main"), 7);

  // A later save still goes through and leaves the stray file alone.
  store->SetString("saved_account", "new");
  store->Save();
  EXPECT_EQ(Open()->GetString("saved_account"), "new");
}

TEST_F(PreferenceStoreTest, SaveFailureKeepsValuesAndStaysDirty) {
  auto missing = _dir / "not-yet";
  PreferenceStore store(missing);
  store.SetInt("a", 1);
  EXPECT_THROW(store.Save(), engine::FileError);
  // The dirty flag must survive the failure. A clean store skips writing, so otherwise the second
  // save below would do nothing and the value would be lost.
  EXPECT_TRUE(store.IsDirty());
  EXPECT_EQ(store.GetInt("a"), 1);
  Files::CreateFolders(missing);
  store.Save();
  EXPECT_EQ(PreferenceStore(missing).GetInt("a"), 1);
}

TEST_F(PreferenceStoreTest, RefusesValuesPastTheLimitAndTextThatIsNotUtf8) {
  auto store = Open();
  const std::string big(PreferenceStore::MAX_DATA_BYTES / 2, 'x');
  store->SetString("one", big);
  // The two values alone only just reach the limit at most, so it is the keys and the cost per
  // entry that tip the sum over it. The refused key must not be left behind half set.
  EXPECT_THROW(store->SetString("two", big), PreferenceError);
  EXPECT_FALSE(store->HasKey("two"));
  // Replacing a value counts only the new one.
  store->SetString("one", big + "y");
  EXPECT_EQ(store->GetString("one").size(), big.size() + 1);
  store->DeleteKey("one");
  EXPECT_EQ(store->DataBytes(), 0u);
  store->SetString("two", big);

  // Broken in different ways: wrong or missing continuation bytes, a continuation byte without a
  // lead, an overlong form, a surrogate, a code point past the Unicode range and a sequence cut
  // off at the end.
  const std::vector<std::string> invalid = {"\xc3\x28", "\xa0\xa1",     "\xe2\x28\xa1",     "\xf0\x28\x8c\xbc",
                                            "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "abc\xe2\x82"};
  for (const auto& bad : invalid) {
    EXPECT_THROW(store->SetString("k", bad), PreferenceError);
    EXPECT_THROW(store->SetInt(bad, 1), PreferenceError);
  }
  EXPECT_FALSE(store->HasKey("k"));
}

TEST_F(PreferenceStoreTest, StoreAtTheLimitLoadsAgain) {
  {
    auto store = Open();
    // Control characters are escaped six-fold in JSON: the worst case on disk.
    const std::size_t each = 1000;
    const std::size_t keyLength = std::string("key100000").size();
    // Keys run from key100000 upwards, so each has 9 characters and each entry costs the same. The
    // division rounds down, which leaves less room than one more entry needs, so the extra key of
    // equal length below must be refused.
    std::size_t n = PreferenceStore::MAX_DATA_BYTES / (each + keyLength + PreferenceStore::ENTRY_OVERHEAD);
    for (std::size_t i = 0; i < n; ++i) {
      store->SetString("key" + std::to_string(100000 + i), std::string(each, '\x01'));
    }
    EXPECT_THROW(store->SetString("key999999", std::string(each, '\x01')), PreferenceError);
    store->Save();
  }
  auto store = Open();
  // The file limit has to leave room for the escaped form of a full store. Raising the data limit
  // alone could make a store write a file that it then refuses to load.
  EXPECT_TRUE(_errors.empty());
  EXPECT_GT(store->Count(), 1000u);
}

TEST_F(PreferenceStoreTest, AFolderInPlaceOfTheFileLoadsEmptyAndOnlySavingFails) {
  Files::CreateFolders(File());
  auto store = Open();
  EXPECT_TRUE(_errors.empty()) << "nothing to load is not a damaged file";
  EXPECT_TRUE(store->LoadError().empty());
  store->SetString("saved_channel", "{}");
  EXPECT_THROW(store->Save(), engine::FileError);
  // Only writes that succeed are counted.
  EXPECT_EQ(store->WriteCount(), 0u);
  EXPECT_TRUE(store->IsDirty()) << "the value waits in memory for the next save";
  EXPECT_EQ(store->GetString("saved_channel"), "{}");
  EXPECT_TRUE(Files::IsFolder(File()));
}

TEST_F(PreferenceStoreTest, ThrowingErrorHandlerDoesNotBreakLoading) {
  Files::WriteTextAtomic(File(), "{broken");
  // Built directly because Open would install the collecting callback. The exception must not
  // leave the constructor, and the reason for the failed load is still kept in the store.
  PreferenceStore store(_dir.Path(), [](const std::string&) { throw std::runtime_error("reporter down"); });
  EXPECT_EQ(store.Count(), 0u);
  EXPECT_FALSE(store.LoadError().empty());
}

}  // namespace
