/*
 * Keeps the records of stored bundle files in memory, by id and by hash, and reads and writes them
 * as a JSON index. Public calls that need the records load the index on first use; loading and
 * UpsertRecord both store through Put, which keeps the two maps in step. Both maps share the same
 * record objects. Several ids may have one hash, and the hash map then points to just one of them.
 * Changes reach the disk only through SaveLocalIndex, and lookups return copies, so editing a
 * result does not change the index.
 */
#include "content/bundle_storage_service.h"

#include <time.h>

#include <chrono>
#include <cstdio>

#include "content/bundle_paths.h"
#include "content/content_manifest_json.h"
#include "content/path_segment.h"
#include "core/report/logger.h"
#include "engine/base/error.h"
#include "engine/io/files.h"

namespace {

// Folds ASCII letters only, whatever the locale, which is enough for hexadecimal hashes.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameHash(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// Strings that differ only in ASCII case are neither less than the other, so an ordered map using
// this treats "AB" and "ab" as one key. When one is a prefix of the other, the shorter comes
// first.
bool BundleStorageService::CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(Lower(a[i]));
    const auto cb = static_cast<unsigned char>(Lower(b[i]));
    if (ca != cb) return ca < cb;
  }
  return a.size() < b.size();
}

std::string BundleStorageService::CurrentUtcTimestamp() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto ticks = duration_cast<nanoseconds>(now.time_since_epoch()).count() / 100;  // 100 ns units
  std::time_t seconds = static_cast<std::time_t>(ticks / 10'000'000);
  long long fraction = ticks % 10'000'000;
  // Division truncates toward zero, so a clock before 1970 leaves a negative remainder. One tick
  // before the epoch gives 0 seconds and -1, corrected here to -1 seconds and 9999999, which
  // prints as 1969-12-31T23:59:59.9999999Z.
  if (fraction < 0) {
    fraction += 10'000'000;
    --seconds;
  }
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%07lldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);
  return text;
}

// Calling this again drops changes not yet saved, as both maps are cleared first. A missing file
// gives an empty index. Only ContentJsonError is handled; another error, such as a failed read,
// passes to the caller, and on a first load _isLoaded stays false so the next use tries again.
void BundleStorageService::LoadLocalIndex() {
  BundlePaths::EnsureDirectories();
  _recordsById.clear();
  _recordsByHash.clear();
  const std::string path = BundlePaths::GetLocalIndexPath();
  if (engine::Files::Exists(path)) {
    LocalBundleIndex index;
    bool broken = false;
    try {
      // Checked before reading, so an oversized file is not pulled into memory; it is then
      // replaced like a malformed one.
      if (engine::Files::Size(path) > MAX_INDEX_BYTES)
        throw ContentJsonError("local index: the file is larger than " + std::to_string(MAX_INDEX_BYTES) + " bytes");
      index = ContentManifestJson::LocalIndexFromJson(engine::Files::ReadText(path, MAX_INDEX_BYTES));
    } catch (const ContentJsonError& error) {
      ReplaceBrokenIndex(path, error);
      broken = true;
    }
    if (!broken) {
      for (LocalBundleRecord& record : index.Bundles) {
        // Such records are skipped one by one and disappear from the file at the next save. Where
        // an id occurs twice, the later record replaces the earlier in Put.
        if (record.Id.empty() || !PathSegment::IsHash(record.Hash)) continue;
        Put(std::make_shared<LocalBundleRecord>(std::move(record)));
      }
    }
  }
  _isLoaded = true;
}

void BundleStorageService::ReplaceBrokenIndex(const std::string& path, const std::exception& error) {
  Logger::LogException(error, true, BundlePaths::LOCAL_INDEX_FILE);
  // Written now so the same broken file is not reported on every start.
  engine::Files::WriteTextAtomic(path, ContentManifestJson::LocalIndexToJson(LocalBundleIndex{}, true));
}

void BundleStorageService::EnsureLoaded() {
  if (!_isLoaded) LoadLocalIndex();
}

void BundleStorageService::SaveLocalIndex() {
  // Without this, a save before the first load would overwrite the file with an empty index.
  EnsureLoaded();
  BundlePaths::EnsureDirectories();
  LocalBundleIndex index;
  index.Bundles.reserve(_recordsById.size());
  // The id map is ordered by byte value: ordinal order.
  for (const auto& [id, record] : _recordsById) index.Bundles.push_back(*record);
  engine::Files::WriteTextAtomic(BundlePaths::GetLocalIndexPath(), ContentManifestJson::LocalIndexToJson(index, true));
}

std::optional<LocalBundleRecord> BundleStorageService::GetRecordById(std::string_view id) {
  EnsureLoaded();
  auto it = _recordsById.find(id);
  if (it == _recordsById.end()) return std::nullopt;
  return *it->second;
}

// When several ids share the hash, this gives the record stored last, or, once that one is gone,
// the first remaining in id order.
std::optional<LocalBundleRecord> BundleStorageService::GetRecordByHash(std::string_view hash) {
  EnsureLoaded();
  auto it = _recordsByHash.find(hash);
  if (it == _recordsByHash.end()) return std::nullopt;
  return *it->second;
}

std::vector<LocalBundleRecord> BundleStorageService::GetAllRecords() {
  EnsureLoaded();
  std::vector<LocalBundleRecord> records;
  records.reserve(_recordsById.size());
  for (const auto& [id, record] : _recordsById) records.push_back(*record);
  return records;
}

bool BundleStorageService::HasBundleFile(std::string_view hash) {
  // Tested first because building the path throws on a bad hash, while this query should just
  // answer false. The answer comes from the disk, not from the records.
  if (!PathSegment::IsHash(hash)) return false;
  return engine::Files::IsFile(BundlePaths::GetBundleFilePath(hash));
}

std::string BundleStorageService::GetBundleFilePath(std::string_view hash) {
  return BundlePaths::GetBundleFilePath(hash);
}

void BundleStorageService::UpsertRecord(const BundleEntry& entry, std::string_view path) {
  EnsureLoaded();
  // Both checks come before any change to the maps, so a rejected entry leaves the existing record
  // in place.
  if (entry.Id.empty())
    throw engine::Error(engine::ErrorKind::Argument, "a bundle entry without an id cannot be recorded");
  if (!PathSegment::IsHash(entry.Hash))
    throw engine::Error(engine::ErrorKind::Argument,
                        "bundle '" + entry.Id + "': the hash must be 64 hexadecimal characters");
  auto record = std::make_shared<LocalBundleRecord>();
  record->Id = entry.Id;
  record->Hash = entry.Hash;
  record->Path = std::string(path);
  record->Size =
      engine::Files::IsFile(record->Path) ? static_cast<std::int64_t>(engine::Files::Size(record->Path)) : entry.Size;
  record->LastWriteUtc = CurrentUtcTimestamp();
  Put(std::move(record));
}

void BundleStorageService::RemoveRecordById(std::string_view id) {
  EnsureLoaded();
  auto it = _recordsById.find(id);
  if (it == _recordsById.end()) return;
  // The pointer is taken out and its slot erased before DetachHash, which walks the id map and
  // reads through each pointer in it; a moved-from slot left there would be null.
  RecordPtr record = std::move(it->second);
  _recordsById.erase(it);
  DetachHash(record);
}

void BundleStorageService::CleanupMissingFiles() {
  EnsureLoaded();
  // Ids are collected first because removing inside the loop would erase the element the loop
  // stands on.
  std::vector<std::string> missing;
  for (const auto& [id, record] : _recordsById) {
    if (!record || record->Path.empty() || !engine::Files::IsFile(record->Path)) missing.push_back(id);
  }
  for (const std::string& id : missing) RemoveRecordById(id);
}

// Needs a non-null record with an id. The new record takes the slot before the old one is
// detached, so DetachHash finds no null entry; the last line then makes the new record the one its
// hash leads to.
void BundleStorageService::Put(RecordPtr record) {
  auto it = _recordsById.find(record->Id);
  if (it != _recordsById.end()) {
    RecordPtr old = std::move(it->second);
    it->second = record;
    DetachHash(old);
  } else {
    _recordsById.emplace(record->Id, record);
  }
  _recordsByHash[record->Hash] = record;
}

// Call this once the record has left the id map. With ids a and b on one hash, b stored last, the
// hash leads to b: removing a returns early, while removing b erases the entry and the loop points
// the hash back to a.
void BundleStorageService::DetachHash(const RecordPtr& record) {
  if (!record || record->Hash.empty()) return;
  auto it = _recordsByHash.find(record->Hash);
  if (it == _recordsByHash.end() || it->second != record) return;
  _recordsByHash.erase(it);
  for (const auto& [id, other] : _recordsById) {
    if (other != record && SameHash(other->Hash, record->Hash)) {
      _recordsByHash[other->Hash] = other;
      break;
    }
  }
}
