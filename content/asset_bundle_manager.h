#pragma once
// AssetBundleManager: the registry of the content bundles the connect server
// has announced (in the update data's bundle list and in packet 27): name,
// cache version key, size, download address, and whether the device's
// bundle cache already holds the announced version.
//
// One record per bundle id, kept in the order the ids were first announced
// (the boot walks them in that order). A re-announcement changes only the
// version key and recomputes IsUpdateRequired; records go away only through
// RemoveAssetBundleData (a corrupted data table). The registry lives in the
// engine context, so each run (and each test) starts empty.
//
// Main thread only.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/io/hash.h"

// One announcement as the server states it.
struct BundleData {
  std::string Name;
  std::uint32_t Size = 0;
  std::string Hash;
};

// The registry record of one bundle.
struct AssetBundleData {
  std::string Name;
  // Cache version key: the engine's 128-bit digest of the announced hash text.
  engine::Hash128 Hash;
  std::uint64_t Size = 0;
  // Base address of the first announcement followed directly by the id.
  std::string URL;
  // The bundle cache holds no copy with this version key.
  bool IsUpdateRequired = true;
};

// The registry: records by id, iterated in the order of first announcement.
// Records are owned here; a pointer to one stays good until the record is
// removed. Callers that wait between steps of a walk should copy Ids() first,
// since a walk step may remove a record.
class AssetBundleList {
 public:
  using Records = std::vector<std::unique_ptr<AssetBundleData>>;

  class Iterator {
   public:
    explicit Iterator(Records::const_iterator at) : _at(at) {}
    const AssetBundleData& operator*() const { return **_at; }
    const AssetBundleData* operator->() const { return _at->get(); }
    Iterator& operator++() {
      ++_at;
      return *this;
    }
    friend bool operator==(const Iterator&, const Iterator&) = default;

   private:
    Records::const_iterator _at;
  };

  Iterator begin() const { return Iterator(_records.begin()); }
  Iterator end() const { return Iterator(_records.end()); }
  std::size_t size() const noexcept { return _records.size(); }
  bool empty() const noexcept { return _records.empty(); }
  bool Contains(std::string_view bundleId) const { return Find(bundleId) != nullptr; }
  AssetBundleData* Find(std::string_view bundleId) const;
  // The ids in order.
  std::vector<std::string> Ids() const;

 private:
  friend class AssetBundleManager;
  AssetBundleData& Add(std::unique_ptr<AssetBundleData> record);
  bool Remove(std::string_view bundleId);

  Records _records;
  std::unordered_map<std::string, AssetBundleData*> _byId;
};

class AssetBundleManager {
 public:
  // The platform name of the bundle builds.
  static constexpr std::string_view Platform = "android";

  static bool IsData(std::string_view bundleId);
  // Registers or refreshes one announced bundle: a new record takes the
  // name, size and address (base address + name); an existing one keeps
  // them. The version key is set from the announced hash text. When the
  // cache holds that version, nothing else happens; otherwise every cached
  // version is cleared and the loaded bundle unloaded (with its objects for
  // map bundles: ids containing "world" other than "world" itself). An
  // announcement without a name is ignored.
  static void AddData(std::string_view url, const BundleData& data);
  // The record, or null.
  static AssetBundleData* GetAssetBundleData(std::string_view bundle);
  static const AssetBundleList& GetAssetBundleList();
  // Removes the record, unloads the bundle with every object loaded from it
  // and clears its cached versions, so the next use downloads it again.
  static void RemoveAssetBundleData(std::string_view bundle);
  // A corrupted file in a bundle: reported to the connect server with the
  // file name as data, then the bundle is removed as above.
  static void CorruptedFile(const std::exception& e, std::string_view file, std::string_view bundle);

  // The version key of an announced hash text (also the download's key).
  static engine::Hash128 VersionKey(std::string_view hashText);

 private:
  struct State {
    AssetBundleList bundles;
  };
  static State& GetState();
};
