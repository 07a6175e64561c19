/*
 * Checks the record of locally stored bundles: how it is read from its index file, changed in
 * memory and written back. The service loads the index on first use, keeps records by id with a
 * second lookup by hash, and touches the file again on an explicit save or when it replaces a
 * broken index. Tests therefore look at both sides, asking the service for its memory and parsing
 * the file for what was saved. The fixture writes index text directly to set up a load, which must
 * happen before the service is first asked for anything.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "content/bundle_paths.h"
#include "content/bundle_storage_service.h"
#include "content/content_manifest_json.h"
#include "engine/base/error.h"
#include "engine/io/files.h"
#include "tests/core/support/utilities_env.h"

namespace {

// Makes a string of hash length from one character. A hexadecimal digit gives a valid hash;
// HashOf('g') has the right length but a wrong character.
std::string HashOf(char digit) { return std::string(64, digit); }

BundleEntry Entry(std::string id, std::string hash, std::int64_t size = 100) {
  BundleEntry entry;
  entry.Id = std::move(id);
  entry.Hash = std::move(hash);
  entry.Size = size;
  return entry;
}

class BundleStorageServiceTest : public ::testing::Test {
 protected:
  void WriteIndex(std::string_view text) {
    // The folders are normally made by the service's own load, which has not run yet at this
    // point.
    BundlePaths::EnsureDirectories();
    engine::Files::WriteTextAtomic(BundlePaths::GetLocalIndexPath(), text);
  }
  // Reads the file rather than the service, so unsaved changes do not show up here.
  nlohmann::json SavedIndex() const {
    return nlohmann::json::parse(engine::Files::ReadText(BundlePaths::GetLocalIndexPath()));
  }
  std::vector<std::string> Ids() {
    std::vector<std::string> ids;
    for (const LocalBundleRecord& record : service.GetAllRecords()) ids.push_back(record.Id);
    return ids;
  }

  // Declared before the service so that it is built first and destroyed last, keeping the data
  // folder in place for the service's whole life.
  utilities_test::Env env;
  BundleStorageService service;
};

// Asking for the records is what triggers the load; constructing the service reads nothing. A
// missing file is a normal first start, and no empty index is written for it.
TEST_F(BundleStorageServiceTest, AMissingIndexIsAnEmptyLoadedIndex) {
  EXPECT_FALSE(service.IsLoaded());
  EXPECT_TRUE(service.GetAllRecords().empty());
  EXPECT_TRUE(service.IsLoaded());
  EXPECT_TRUE(engine::Files::IsFolder(BundlePaths::PlatformRoot()));  // loading makes the folders
  EXPECT_FALSE(engine::Files::Exists(BundlePaths::GetLocalIndexPath()));
}

// Six rows go in and one record comes out. The row with an empty id, the one without a hash, the
// one with a malformed hash and the null row are dropped one by one without failing the load. The
// last row shares id a with the first and replaces it.
TEST_F(BundleStorageServiceTest, ReadingDropsRowsWithoutIdOrHashAndLaterRowsWin) {
  WriteIndex(R"({"Bundles":[
      {"Id":"a","Hash":")" +
             HashOf('1') + R"(","Path":"/first","Size":1},
      {"Id":"","Hash":")" +
             HashOf('2') + R"("},
      {"Id":"nohash"},
      {"Id":"badhash","Hash":"../../etc"},
      null,
      {"Id":"a","Hash":")" +
             HashOf('3') + R"(","Path":"/second","Size":2}]})");
  EXPECT_EQ(Ids(), (std::vector<std::string>{"a"}));
  EXPECT_EQ(service.GetRecordById("a")->Path, "/second");
  // The replaced row's hash went with it.
  EXPECT_FALSE(service.GetRecordByHash(HashOf('1')));
  EXPECT_FALSE(service.GetRecordByHash(HashOf('2')));
  EXPECT_EQ(service.GetRecordByHash(HashOf('3'))->Id, "a");
}

TEST_F(BundleStorageServiceTest, SavingWritesEveryRecordSortedByIdInOrdinalOrder) {
  // Saving before any record exists must still give a valid file with an empty list.
  service.SaveLocalIndex();
  EXPECT_EQ(SavedIndex(), nlohmann::json::parse(R"({"Bundles":[]})"));

  // Four of the five ids share one hash, yet all must be saved, so the file has to be written from
  // the records by id and not from the hash lookup.
  for (const char* id : {"b", "B", "a", "_x", "A1"})
    service.UpsertRecord(Entry(id, HashOf(id[0] == '_' ? 'f' : 'c')), "/nowhere");
  service.SaveLocalIndex();
  std::vector<std::string> ids;
  const nlohmann::json saved = SavedIndex();
  for (const auto& row : saved["Bundles"]) ids.push_back(row["Id"]);
  // Byte order, not alphabetical: capitals come before the underscore, and the underscore before
  // small letters.
  EXPECT_EQ(ids, (std::vector<std::string>{"A1", "B", "_x", "a", "b"}));
  const std::string text = engine::Files::ReadText(BundlePaths::GetLocalIndexPath());
  EXPECT_NE(text.find('\n'), std::string::npos);  // pretty-printed

  // What was saved is what a new service reads.
  BundleStorageService reread;
  EXPECT_EQ(reread.GetAllRecords(), service.GetAllRecords());
  // No temporary files left beside the index.
  EXPECT_EQ(engine::Files::List(BundlePaths::MetadataRoot()), (std::vector<std::string>{"local_bundle_index.json"}));
}

// The size on disk wins over the size the entry claims. For present the file holds 7 bytes, so 7
// is recorded instead of 12345; for missing there is no file to measure, so the entry's 12345 is
// kept.
TEST_F(BundleStorageServiceTest, UpsertRecordsTheFileLengthOrTheEntrySize) {
  const std::string path = service.GetBundleFilePath(HashOf('d'));
  service.UpsertRecord(Entry("missing", HashOf('e'), 12345), "/no/such/file");
  BundlePaths::EnsureDirectories();
  engine::Files::WriteTextAtomic(path, "seven b");
  service.UpsertRecord(Entry("present", HashOf('d'), 12345), path);

  const auto missing = service.GetRecordById("missing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->Size, 12345);
  const auto present = service.GetRecordById("present");
  ASSERT_TRUE(present);
  EXPECT_EQ(present->Size, 7);
  EXPECT_EQ(present->Path, path);
  EXPECT_EQ(present->Hash, HashOf('d'));
  // UTC with seven fractional digits, the form in which the time is stored in the index.
  EXPECT_TRUE(std::regex_match(present->LastWriteUtc, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{7}Z)")))
      << present->LastWriteUtc;
  EXPECT_TRUE(service.HasBundleFile(HashOf('d')));
  // A record exists for this hash, but a record alone does not count as a file.
  EXPECT_FALSE(service.HasBundleFile(HashOf('e')));
  // A malformed hash is answered with false here, not with an exception.
  EXPECT_FALSE(service.HasBundleFile("../whatever"));
}

TEST_F(BundleStorageServiceTest, HashesMatchAnyCaseIdsOnlyExactly) {
  // Six capitals and 58 zeros make a valid 64-character hash whose case can differ between storing
  // and asking.
  const std::string hash = "ABCDEF" + HashOf('0').substr(6);
  service.UpsertRecord(Entry("Database", hash), "/x");
  EXPECT_EQ(service.GetRecordByHash("abcdef" + HashOf('0').substr(6))->Id, "Database");
  EXPECT_EQ(service.GetRecordByHash(hash)->Id, "Database");
  EXPECT_TRUE(service.GetRecordById("Database"));
  EXPECT_FALSE(service.GetRecordById("database"));
}

// Unlike rows read from the index, which are dropped quietly, a bad entry passed by a caller
// throws. The last case has the right length and fails only on its characters.
TEST_F(BundleStorageServiceTest, EntriesWithoutIdOrWithABadHashAreRefused) {
  for (const BundleEntry& entry :
       {Entry("", HashOf('a')), Entry("x", ""), Entry("x", "../../etc/passwd"), Entry("x", HashOf('g'))}) {
    try {
      service.UpsertRecord(entry, "/x");
      ADD_FAILURE() << "accepted '" << entry.Id << "' / '" << entry.Hash << "'";
    } catch (const engine::Error& error) {
      EXPECT_EQ(error.Kind(), engine::ErrorKind::Argument);
    }
  }
  // A refused entry must leave nothing behind, not even half a record.
  EXPECT_TRUE(service.GetAllRecords().empty());
}

// The hash map only ever points at records held under their id.
TEST_F(BundleStorageServiceTest, IdAndHashMapsNeverDisagree) {
  const std::string h1 = HashOf('1');
  const std::string h2 = HashOf('2');

  // A new version of a bundle takes its old hash with it.
  service.UpsertRecord(Entry("a", h1), "/a1");
  service.UpsertRecord(Entry("a", h2), "/a2");
  EXPECT_FALSE(service.GetRecordByHash(h1));
  EXPECT_EQ(service.GetRecordByHash(h2)->Path, "/a2");

  // Two ids with the same bytes: removing one leaves the hash with the other.
  service.UpsertRecord(Entry("b", h2), "/b");
  // When two ids share a hash, the lookup returns the one stored last.
  EXPECT_EQ(service.GetRecordByHash(h2)->Id, "b");
  // The hash entry pointed at b, so removing b must hand it over to a, which still has the same
  // hash.
  service.RemoveRecordById("b");
  ASSERT_TRUE(service.GetRecordByHash(h2));
  EXPECT_EQ(service.GetRecordByHash(h2)->Id, "a");

  // Moving one of them to another hash leaves the shared one with the other.
  service.UpsertRecord(Entry("c", h2), "/c");
  // Record a leaves h2 for h1, while the h2 entry already points at c and has to stay there.
  service.UpsertRecord(Entry("a", h1), "/a3");
  EXPECT_EQ(service.GetRecordByHash(h2)->Id, "c");
  EXPECT_EQ(service.GetRecordByHash(h1)->Id, "a");
  // Replacing a record whose hash entry points elsewhere leaves that entry alone.
  service.UpsertRecord(Entry("d", h1), "/d");
  // Both a and d have h1 and its entry points at d. Moving a to h2 may clear the h1 entry only if
  // it still names a, which it does not.
  service.UpsertRecord(Entry("a", h2), "/a4");
  EXPECT_EQ(service.GetRecordByHash(h1)->Id, "d");

  service.RemoveRecordById("c");
  service.RemoveRecordById("a");
  service.RemoveRecordById("never there");
  // With c and a both gone, no record has h2 any more, so its entry must be gone as well.
  EXPECT_FALSE(service.GetRecordByHash(h2));
  EXPECT_EQ(service.GetRecordByHash(h1)->Id, "d");
  EXPECT_EQ(Ids(), (std::vector<std::string>{"d"}));
}

// Only a regular file at the recorded path keeps a record. The other three have a path with no
// file, an empty path, and a path that exists but is a folder.
TEST_F(BundleStorageServiceTest, CleanupDropsRecordsWhoseFileIsGone) {
  BundlePaths::EnsureDirectories();
  const std::string kept = service.GetBundleFilePath(HashOf('a'));
  engine::Files::WriteTextAtomic(kept, "bundle");
  service.UpsertRecord(Entry("kept", HashOf('a')), kept);
  service.UpsertRecord(Entry("gone", HashOf('b')), service.GetBundleFilePath(HashOf('b')));
  service.UpsertRecord(Entry("nopath", HashOf('c')), "");
  service.UpsertRecord(Entry("folder", HashOf('e')), BundlePaths::PlatformRoot());
  // Saves all four records first, so the file can show afterwards that the cleanup changed memory
  // alone.
  service.SaveLocalIndex();

  service.CleanupMissingFiles();
  EXPECT_EQ(Ids(), (std::vector<std::string>{"kept"}));
  EXPECT_FALSE(service.GetRecordByHash(HashOf('b')));
  // Nothing is saved by the cleanup itself.
  EXPECT_EQ(SavedIndex()["Bundles"].size(), 4u);
}

TEST_F(BundleStorageServiceTest, ABrokenIndexIsReportedAndReplacedByAnEmptyOne) {
  // The text stops in the middle of a row, as a write cut short would leave it.
  WriteIndex(R"({"Bundles":[{"Id":"a","Hash":)");
  EXPECT_TRUE(service.GetAllRecords().empty());
  const auto reports = utilities_test::QueuedReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].data, "local_bundle_index.json");
  // The empty index is written during the load itself, without a call to SaveLocalIndex, so the
  // next start does not meet the same broken text.
  EXPECT_EQ(SavedIndex(), nlohmann::json::parse(R"({"Bundles":[]})"));

  // The service works on as usual.
  service.UpsertRecord(Entry("a", HashOf('a')), "/a");
  service.SaveLocalIndex();
  BundleStorageService reread;
  EXPECT_EQ(reread.GetAllRecords().size(), 1u);
}

// This text is valid JSON, but Size is a string. One wrong field condemns the whole index instead
// of costing just its row.
TEST_F(BundleStorageServiceTest, AnIndexOfTheWrongShapeCountsAsBroken) {
  WriteIndex(R"({"Bundles":[{"Id":"a","Hash":")" + HashOf('a') + R"(","Size":"big"}]})");
  EXPECT_TRUE(service.GetAllRecords().empty());
  EXPECT_EQ(utilities_test::QueuedReports().size(), 1u);
}

// An explicit load replaces the records in memory, so unsaved changes are lost. There is no index
// file here, and the result is empty.
TEST_F(BundleStorageServiceTest, LoadReadsTheFileAfresh) {
  service.UpsertRecord(Entry("a", HashOf('a')), "/a");
  service.LoadLocalIndex();  // nothing saved yet
  EXPECT_TRUE(service.GetAllRecords().empty());
}

}  // namespace
