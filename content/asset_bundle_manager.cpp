/*
 * Keeps the record of each announced bundle in step with the device cache and the bundle in
 * memory. AddData finds or creates the record, derives its cache key and, if that version is not
 * cached, drops the old copies; the download itself is left to whoever reads the record.
 * RemoveAssetBundleData clears all three places. The list pairs an owning vector, which holds the
 * order, with a map of plain pointers for lookup, so both must change together.
 */
#include "content/asset_bundle_manager.h"

#include <algorithm>
#include <utility>

#include "content/asset_bundle_id.h"
#include "content/asset_manager.h"
#include "core/report/logger.h"
#include "engine/assets/bundle_cache.h"
#include "engine/objects/context.h"

AssetBundleData* AssetBundleList::Find(std::string_view bundleId) const {
  const auto it = _byId.find(std::string(bundleId));
  return it == _byId.end() ? nullptr : it->second;
}

std::vector<std::string> AssetBundleList::Ids() const {
  std::vector<std::string> ids;
  ids.reserve(_records.size());
  for (const auto& record : _records) ids.push_back(record->Name);
  return ids;
}

AssetBundleData& AssetBundleList::Add(std::unique_ptr<AssetBundleData> record) {
  AssetBundleData& added = *record;
  // The map points at the heap object, so growth of the vector leaves it valid. emplace keeps an
  // existing entry, so callers must look the id up first, as AddData does.
  _byId.emplace(added.Name, &added);
  _records.push_back(std::move(record));
  return added;
}

bool AssetBundleList::Remove(std::string_view bundleId) {
  const auto it = _byId.find(std::string(bundleId));
  if (it == _byId.end()) return false;
  // Taken before the erase, which invalidates the iterator; the vector is then searched by
  // address.
  const AssetBundleData* record = it->second;
  _byId.erase(it);
  _records.erase(std::find_if(_records.begin(), _records.end(),
                              [record](const std::unique_ptr<AssetBundleData>& r) { return r.get() == record; }));
  return true;
}

AssetBundleManager::State& AssetBundleManager::GetState() { return engine::Context::Current().Slot<State>(); }

bool AssetBundleManager::IsData(std::string_view bundleId) { return GetState().bundles.Contains(bundleId); }

engine::Hash128 AssetBundleManager::VersionKey(std::string_view hashText) { return engine::Hash128::Compute(hashText); }

void AssetBundleManager::AddData(std::string_view url, const BundleData& data) {
  // An announcement without a name names no bundle (and no cache folder).
  if (data.Name.empty()) return;
  State& state = GetState();
  AssetBundleData* record = state.bundles.Find(data.Name);
  if (!record) {
    auto created = std::make_unique<AssetBundleData>();
    created->Name = data.Name;
    created->Size = data.Size;
    // No separator is inserted: "files/" and "loot" give "files/loot".
    created->URL = std::string(url) + data.Name;
    record = &state.bundles.Add(std::move(created));
  }
  record->Hash = VersionKey(data.Hash);
  record->IsUpdateRequired = true;

  engine::BundleCache& cache = engine::Bundles();
  if (cache.IsVersionCached(record->Name, record->Hash)) {
    record->IsUpdateRequired = false;
    return;
  }
  // A new version: the old copies are of no further use, and the loaded
  // bundle is out of date. Objects already loaded from it stay alive, except
  // those of a map bundle, which belong to the map being replaced.
  const std::string name = record->Name;
  cache.ClearAllCachedVersions(name);
  // True for "world3" or "world3_c", false for "world" and "loot".
  const bool unloadAll = name.find(AssetBundleID::WORLD) != std::string::npos && name != AssetBundleID::WORLD;
  AssetManager::UnloadAssetBundle(name, unloadAll);
}

AssetBundleData* AssetBundleManager::GetAssetBundleData(std::string_view bundle) {
  return GetState().bundles.Find(bundle);
}

const AssetBundleList& AssetBundleManager::GetAssetBundleList() { return GetState().bundles; }

void AssetBundleManager::RemoveAssetBundleData(std::string_view bundle) {
  // A copy, because the view may point into the record's own Name, which Remove destroys.
  const std::string name(bundle);
  GetState().bundles.Remove(name);
  AssetManager::UnloadAssetBundle(name, true);
  if (!name.empty()) engine::Bundles().ClearAllCachedVersions(name);
}

void AssetBundleManager::CorruptedFile(const std::exception& e, std::string_view file, std::string_view bundle) {
  Logger::LogException(e, true, file);
  RemoveAssetBundleData(bundle);
}
