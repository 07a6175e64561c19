/*
 * Keeps one context's data assets from registration to release. Add names an asset, lists it and
 * runs Awake. Destroy moves it from the live list to a graveyard and runs OnDestroy, leaving
 * FlushDestroyed to free the memory later.
 */
#include "engine/objects/data_asset.h"

#include <algorithm>

#include "engine/objects/context.h"

namespace engine {

DataAsset::~DataAsset() = default;

DataAssetRegistry::DataAssetRegistry(Context& context) : _ctx(context) {}

DataAssetRegistry::~DataAssetRegistry() { DestroyAll(); }

DataAsset* DataAssetRegistry::Add(std::unique_ptr<DataAsset> asset, std::string name, const std::type_info& type) {
  for (const auto& a : _assets) {
    if (a->_name == name && typeid(*a) == type)
      throw Error(ErrorKind::InvalidOperation,
                  "a data asset of type " + TypeName(type) + " named '" + name + "' already exists");
  }
  asset->_name = std::move(name);
  asset->_registry = this;
  asset->_instanceId = _ctx.NextInstanceId();
  DataAsset* raw = asset.get();
  _assets.push_back(std::move(asset));
  // The asset is already listed, so Awake can look itself up; if it throws, the error is reported
  // and the asset stays registered.
  try {
    raw->Awake();
  } catch (...) {
    ReportException(std::current_exception(), "Awake of data asset '" + raw->_name + "'");
  }
  return raw;
}

std::vector<DataAsset*> DataAssetRegistry::All() const {
  std::vector<DataAsset*> out;
  for (const auto& a : _assets) out.push_back(a.get());
  return out;
}

void DataAssetRegistry::Destroy(DataAsset* asset) {
  if (!asset || asset->IsDestroyed() || asset->_registry != this) return;
  // Marked before the hook runs, so a nested Destroy of the same asset returns at the check above.
  asset->MarkDestroyed();
  auto it = std::find_if(_assets.begin(), _assets.end(), [asset](const auto& a) { return a.get() == asset; });
  if (it == _assets.end()) return;
  _graveyard.push_back(std::move(*it));
  _assets.erase(it);
  if (!asset->_destroyHookDone) {
    asset->_destroyHookDone = true;
    try {
      asset->OnDestroy();
    } catch (...) {
      ReportException(std::current_exception(), "OnDestroy of data asset '" + asset->_name + "'");
    }
  }
}

void DataAssetRegistry::FlushDestroyed() {
  std::vector<std::unique_ptr<DataAsset>> dead;
  dead.swap(_graveyard);
}

void DataAssetRegistry::DestroyAll() {
  // OnDestroy may create or destroy other assets: repeat until empty.
  for (int round = 0; round < 16 && !_assets.empty(); ++round) {
    std::vector<DataAsset*> all = All();
    // Newest first: of A, B and C, C goes first, and a D created by its hook waits for the next
    // round. Anything left after 16 rounds is freed below without OnDestroy.
    for (auto it = all.rbegin(); it != all.rend(); ++it) Destroy(*it);
  }
  FlushDestroyed();
  _assets.clear();
}

DataAssetRegistry& Assets() { return Context::Current().Assets(); }

}  // namespace engine
