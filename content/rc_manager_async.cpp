/*
 * Packs the arguments of a load call into one request record and hands it to
 * AssetLoader::LoadGameObject. The three shorter overloads fill in an empty callback or a null
 * parameter record and forward to the five-argument one, which does the work. An empty asset name
 * ends there: the callback, if there is one, runs before the return and nothing reaches the
 * loader.
 */
#include "content/rc_manager_async.h"

#include <utility>

#include "content/asset_loader.h"
#include "core/report/logger.h"

std::shared_ptr<AssetLoaderData> RCManagerAsync::LoadGameObjectAsset(std::string bundle, std::string path,
                                                                     std::string asset, Action action,
                                                                     std::shared_ptr<AsyncData> param) {
  if (asset.empty()) {
    if (action) {
      try {
        // Nothing has been moved out of the arguments yet, so the handler below can still name the
        // bundle and path.
        action(nullptr, param);
      } catch (const std::exception& e) {
        // As for every other delivery: reported, never passed to the caller.
        Logger::LogException(e, true, bundle + "/" + path);
      }
    }
    return nullptr;
  }
  auto data = std::make_shared<AssetLoaderData>();
  data->BundleId = std::move(bundle);
  data->Path = std::move(path);
  data->Asset = std::move(asset);
  data->Param = std::move(param);
  // Must be read before the next line moves the callback away, since a moved-from std::function is
  // in an unspecified state.
  data->CheckCallback = static_cast<bool>(action);
  data->Callback = std::move(action);
  AssetLoader::LoadGameObject(data);
  return data;
}

std::shared_ptr<AssetLoaderData> RCManagerAsync::LoadGameObjectAsset(std::string bundle, std::string path,
                                                                     std::string asset, Action action) {
  return LoadGameObjectAsset(std::move(bundle), std::move(path), std::move(asset), std::move(action), nullptr);
}

std::shared_ptr<AssetLoaderData> RCManagerAsync::LoadGameObjectAsset(std::string bundle, std::string path,
                                                                     std::string asset,
                                                                     std::shared_ptr<AsyncData> param) {
  return LoadGameObjectAsset(std::move(bundle), std::move(path), std::move(asset), Action(), std::move(param));
}

std::shared_ptr<AssetLoaderData> RCManagerAsync::LoadGameObjectAsset(std::string bundle, std::string path,
                                                                     std::string asset) {
  return LoadGameObjectAsset(std::move(bundle), std::move(path), std::move(asset), Action(), nullptr);
}
