/*
 * Checks the conversion between JSON text and the two structures of the content store, the remote
 * manifest and the local bundle index. Text that is blank or whose top level is not an object
 * gives an empty result, and absent or null fields keep their defaults. Text that cannot be
 * parsed, or a field of the wrong type or range, throws an error that names the place. Writing
 * keeps a fixed field order, and what is written must read back equal.
 */
#include "content/content_manifest_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace {

// An entry with every field set, using values at the edges: the largest 32-bit Crc, and a Size of
// 2^53 + 1, which a double would round to 9007199254740992.
BundleEntry Entry() {
  BundleEntry entry;
  entry.Id = "database";
  entry.Hash = std::string(64, 'a');
  entry.Crc = 4294967295u;
  entry.Size = 9007199254740993;  // above 2^53: must survive as an integer
  entry.Url = "https://cdn.example/database";
  entry.Dependencies = {"shared", "textures"};
  return entry;
}

TEST(ContentManifestJsonTest, AManifestSurvivesARoundTripInFieldOrder) {
  ContentManifest manifest;
  manifest.Version = "2026.12.1";
  // The second entry is left at its defaults, so empty strings and an empty dependency list must
  // survive the round trip too.
  manifest.Bundles = {Entry(), BundleEntry{}};
  for (bool pretty : {false, true}) {
    const std::string text = ContentManifestJson::ToJson(manifest, pretty);
    EXPECT_EQ(ContentManifestJson::FromJson(text), manifest);
    EXPECT_EQ(text.find('\n') != std::string::npos, pretty);
  }
  const std::string text = ContentManifestJson::ToJson(manifest, false);
  EXPECT_LT(text.find("\"Version\""), text.find("\"Bundles\""));
  const std::string keys[] = {"\"Id\"", "\"Hash\"", "\"Crc\"", "\"Size\"", "\"Url\"", "\"Dependencies\""};
  // find returns the first match, so this compares the key positions within the first bundle.
  for (std::size_t i = 1; i < std::size(keys); ++i) EXPECT_LT(text.find(keys[i - 1]), text.find(keys[i]));
  EXPECT_NE(text.find("\"Size\":9007199254740993"), std::string::npos);
}

// Valid JSON of the wrong top-level type counts as empty, not as an error. The array holding an Id
// shows that its rows are not taken for bundles.
TEST(ContentManifestJsonTest, BlankOrNonObjectTextGivesAnEmptyManifest) {
  for (const char* text : {"", "   \n\t", "null", "[]", "[{\"Id\":\"x\"}]", "5", "\"text\""}) {
    SCOPED_TRACE(text);
    const ContentManifest manifest = ContentManifestJson::FromJson(text);
    EXPECT_TRUE(manifest.Version.empty());
    EXPECT_TRUE(manifest.Bundles.empty());
    EXPECT_TRUE(ContentManifestJson::LocalIndexFromJson(text).Bundles.empty());
  }
}

// Unknown keys are ignored at both levels, in the manifest and in a bundle, so additional fields
// do not break reading.
TEST(ContentManifestJsonTest, AbsentKeysAndNullsKeepTheDefaults) {
  const ContentManifest manifest = ContentManifestJson::FromJson(
      R"({"Bundles":[{"Id":"a"},null,{"Id":"b","Hash":null,"Dependencies":null,"Unknown":[1,2]}],"Extra":1})");
  ASSERT_EQ(manifest.Bundles.size(), 2u);  // the null row is skipped
  EXPECT_EQ(manifest.Bundles[0].Id, "a");
  EXPECT_EQ(manifest.Bundles[0].Crc, 0u);
  EXPECT_EQ(manifest.Bundles[0].Size, 0);
  EXPECT_TRUE(manifest.Bundles[0].Dependencies.empty());
  EXPECT_EQ(manifest.Bundles[1].Id, "b");
  EXPECT_TRUE(manifest.Bundles[1].Hash.empty());
  EXPECT_TRUE(ContentManifestJson::FromJson(R"({"Version":"1"})").Bundles.empty());
}

TEST(ContentManifestJsonTest, BadTextAndBadFieldsThrowNamingTheField) {
  // Each text is paired with the place its message must contain. Rows are counted from 0, so the
  // bad Size in the second row is reported as Bundles[1]. Crc has to fit 32 unsigned bits, which
  // rules out -1 and 4294967296. Size has to be a whole number in the signed 64-bit range, which
  // rules out 1.5 and 18446744073709551615.
  const std::pair<const char*, const char*> cases[] = {
      {"{not json", "manifest"},
      {R"({"Version":3})", "manifest.Version"},
      {R"({"Bundles":{}})", "manifest.Bundles"},
      {R"({"Bundles":[7]})", "manifest.Bundles[0]"},
      {R"({"Bundles":[{"Crc":-1}]})", "manifest.Bundles[0].Crc"},
      {R"({"Bundles":[{"Crc":4294967296}]})", "manifest.Bundles[0].Crc"},
      {R"({"Bundles":[{}, {"Size":1.5}]})", "manifest.Bundles[1].Size"},
      {R"({"Bundles":[{"Size":18446744073709551615}]})", "manifest.Bundles[0].Size"},
      {R"({"Bundles":[{"Dependencies":[1]}]})", "manifest.Bundles[0].Dependencies"},
      {"{\"Version\":\"\xff\"}", "manifest"},  // not UTF-8
  };
  for (const auto& [text, field] : cases) {
    SCOPED_TRACE(text);
    try {
      ContentManifestJson::FromJson(text);
      ADD_FAILURE() << "accepted";
    } catch (const ContentJsonError& error) {
      EXPECT_NE(std::string(error.what()).find(field), std::string::npos) << error.what();
    }
  }
  // The local index is just as strict about types.
  EXPECT_THROW(ContentManifestJson::LocalIndexFromJson(R"({"Bundles":[{"Path":false}]})"), ContentJsonError);
}

TEST(ContentManifestJsonTest, TheLocalIndexIsWrittenPrettyInFieldOrder) {
  LocalBundleIndex index;
  index.Bundles.push_back({"database", std::string(64, 'b'), "/data/x.bundle", 42, "2026-12-27T15:04:05.1234567Z"});
  const std::string text = ContentManifestJson::LocalIndexToJson(index, true);
  EXPECT_EQ(ContentManifestJson::LocalIndexFromJson(text), index);
  // Parsed with ordered_json because the plain json type sorts its keys and would hide the order
  // in the text.
  const auto json = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json["Bundles"][0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"Id", "Hash", "Path", "Size", "LastWriteUtc"}));
  EXPECT_NE(text.find("\n    \"Bundles\""), std::string::npos);  // four-space indent

  EXPECT_EQ(ContentManifestJson::LocalIndexToJson(LocalBundleIndex{}, false), R"({"Bundles":[]})");
  // A null row is skipped here as in the manifest. The row with only an Id is kept, since dropping
  // incomplete records is left to the storage service.
  const auto skipped = ContentManifestJson::LocalIndexFromJson(R"({"Bundles":[null,{"Id":"a"}]})");
  ASSERT_EQ(skipped.Bundles.size(), 1u);
  EXPECT_EQ(skipped.Bundles[0].Id, "a");
}

}  // namespace
