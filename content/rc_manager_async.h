#pragma once
// RCManagerAsync: the short entry of object-template loads used by the map,
// unit and effect code.
//
//   RCManagerAsync::LoadGameObjectAsset("effect", "Effect/", "MoveTargetEffect",
//       [](engine::GameObject* go, const std::shared_ptr<AsyncData>& data) { ... }, record);
//
// An empty asset name calls the callback at once with no object (when one is
// given). Otherwise the request goes to AssetLoader::LoadGameObject; the
// bundle id is not checked here (an invalid request is dropped by the
// loader without a callback). The request is returned so the caller can
// withdraw it later (clear its Callback); null for an empty asset name.
// Loads made for one owner (a unit, a marker, a corpse) go through
// OwnerLoad (owner_load.h), which gives back what its owner no longer wants.

#include <memory>
#include <string>

#include "content/asset_request.h"
#include "content/async_data.h"

class RCManagerAsync {
 public:
  using Action = AssetLoaderData::CallbackType;

  static std::shared_ptr<AssetLoaderData> LoadGameObjectAsset(std::string bundle, std::string path, std::string asset,
                                                              Action action, std::shared_ptr<AsyncData> param);
  static std::shared_ptr<AssetLoaderData> LoadGameObjectAsset(std::string bundle, std::string path, std::string asset,
                                                              Action action);
  static std::shared_ptr<AssetLoaderData> LoadGameObjectAsset(std::string bundle, std::string path, std::string asset,
                                                              std::shared_ptr<AsyncData> param);
  static std::shared_ptr<AssetLoaderData> LoadGameObjectAsset(std::string bundle, std::string path, std::string asset);
};
