#pragma once
// BundleStorageService: the in-memory local index of the content store,
// which bundle files the device holds, by bundle id and by content hash.
// One instance, owned by the content bootstrap; main thread only.
//
// The index lives in Content/metadata/local_bundle_index.json. It is read
// once (at the first operation that needs it) and written back by the
// callers after each change; writes replace the file atomically, so a crash
// never leaves half an index. An index that does not parse is reported and
// replaced by an empty one: the bundles are then fetched again.
//
// Both maps always agree: every hash entry points at a record held under its
// id, and every held record's hash has an entry (when two ids share a hash,
// the entry points at the later one, and falls back to the other when that
// one goes).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/content_manifest.h"

class BundleStorageService {
 public:
  // An index file larger than this counts as broken.
  static constexpr std::uint64_t MAX_INDEX_BYTES = 64ull << 20;

  // Reads the index file afresh (an absent file gives an empty index). Rows
  // without an id, or without a hash of 64 hexadecimal characters, are
  // dropped; a later row with the same id or hash replaces the earlier one.
  void LoadLocalIndex();
  // LoadLocalIndex once.
  void EnsureLoaded();
  // Writes every record, sorted by id in ordinal order, pretty-printed.
  void SaveLocalIndex();
  bool IsLoaded() const { return _isLoaded; }

  // Case-sensitive id; the hash is matched without regard to case.
  std::optional<LocalBundleRecord> GetRecordById(std::string_view id);
  std::optional<LocalBundleRecord> GetRecordByHash(std::string_view hash);
  // A copy of every record, sorted by id.
  std::vector<LocalBundleRecord> GetAllRecords();

  // Whether the verified bundle file of the hash is on disk (false for a
  // text that is not a hash).
  bool HasBundleFile(std::string_view hash);
  // BundlePaths::GetBundleFilePath.
  std::string GetBundleFilePath(std::string_view hash);

  // Records the entry's bundle at `path`: its size is the file's length when
  // the file exists, else the entry's Size; the time is now (UTC). Replaces
  // the record under the id. Does not save. An entry without an id, or whose
  // hash is not 64 hexadecimal characters, throws engine::Error (Argument).
  void UpsertRecord(const BundleEntry& entry, std::string_view path);
  // Does not save.
  void RemoveRecordById(std::string_view id);
  // Drops the records whose file is gone. Does not save.
  void CleanupMissingFiles();

  // "2026-12-27T15:04:05.1234567Z" for the current time.
  static std::string CurrentUtcTimestamp();

 private:
  using RecordPtr = std::shared_ptr<LocalBundleRecord>;
  struct CaseInsensitiveLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept;
  };

  void Put(RecordPtr record);
  // Takes the record's hash entry away when it points at the record, then
  // gives it to another held record with the same hash, if any.
  void DetachHash(const RecordPtr& record);
  void ReplaceBrokenIndex(const std::string& path, const std::exception& error);

  std::map<std::string, RecordPtr, std::less<>> _recordsById;
  std::map<std::string, RecordPtr, CaseInsensitiveLess> _recordsByHash;
  bool _isLoaded = false;
};
