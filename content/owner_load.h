#pragma once
// OwnerLoad: an object-template load made for one owner (a unit, a
// projector, a quest marker, a corpse). The owner is held weakly; the
// caller's own parameter record (AsyncData or a class derived from it)
// travels with the request and comes back typed.
//
//   auto data = std::make_shared<MarkerLoad>();       // : AsyncData
//   data->Slot = 3;
//   OwnerLoad<QuestMarker, MarkerLoad>::Request(*this, "effect", "Effect/", "Marker", data,
//       [](QuestMarker& marker, engine::GameObject* go, MarkerLoad& d) { marker.Place(go, d.Slot); },
//       [](QuestMarker& marker, const MarkerLoad& d) { return marker.Wants(d.Slot); });
//
// On arrival the object goes straight back to its pool when the owner is
// gone, or when the optional `wants` test says the owner no longer wants
// it; otherwise the completion runs. A load that yields no object calls
// nothing. A load served from an idle pool arrives before Request returns,
// so a caller must not assume the request is still pending afterwards.
// When the completion throws, the object is given back before the error
// goes on to the loader (which reports it).
//
// GiveBackToPool is the hand-back every owner should use: objects that
// others put under the one given back (glows, buff effects on a bone) are
// pooled objects of their own and go back to their own pools first, so
// nothing travels with a reused rig to its next owner.
//
// Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "content/async_data.h"
#include "content/rc_manager_async.h"
#include "engine/objects/game_object.h"
#include "engine/objects/ref.h"

// Gives `instance` back to its pool (destroys it when it has none), after
// giving back every pooled object below it. Nothing for null.
void GiveBackToPool(engine::GameObject* instance);
// Gives back only the pooled objects below `root` (each with what is below
// it), leaving `root` and its own children where they are.
void GiveBackNestedPooled(engine::GameObject* root);
// Hands a ready request to the loader.
void SendOwnerLoad(std::shared_ptr<AssetLoaderData> request);

template <typename Owner, typename Param = AsyncData>
class OwnerLoad {
  static_assert(std::is_base_of_v<AsyncData, Param>, "the parameter record is an AsyncData");

 public:
  using Completion = std::function<void(Owner&, engine::GameObject*, Param&)>;
  using Wants = std::function<bool(Owner&, const Param&)>;

  // `param` may be null (a default record is made). Returns the loader's
  // request (null for an empty asset name, which calls nothing).
  static std::shared_ptr<AssetLoaderData> Request(Owner& owner, std::string bundle, std::string path,
                                                  std::string asset, std::shared_ptr<Param> param,
                                                  Completion completion, Wants wants = {}) {
    if (asset.empty()) return nullptr;
    if (!param) param = std::make_shared<Param>();
    engine::Ref<Owner> weak(&owner);
    // The action keeps the typed record; the loader sees it as AsyncData.
    RCManagerAsync::Action action = [weak, param, completion = std::move(completion), wants = std::move(wants)](
                                        engine::GameObject* instance, const std::shared_ptr<AsyncData>&) {
      if (!instance) return;
      Owner* current = weak.Get();
      if (!current || (wants && !wants(*current, *param))) {
        GiveBackToPool(instance);
        return;
      }
      engine::Ref<engine::GameObject> arrived(instance);
      try {
        completion(*current, instance, *param);
      } catch (...) {
        GiveBackToPool(arrived.Get());
        throw;
      }
    };
    std::shared_ptr<AssetLoaderData> request =
        MakeRequest(std::move(bundle), std::move(path), std::move(asset), std::move(action), param);
    // An owner that is gone by the time a bundle load ends: the loader
    // gives the object back without calling anything.
    request->Owner = engine::Ref<engine::Object>(&owner);
    request->HasOwner = true;
    SendOwnerLoad(request);
    return request;
  }

 private:
  static std::shared_ptr<AssetLoaderData> MakeRequest(std::string bundle, std::string path, std::string asset,
                                                      RCManagerAsync::Action action,
                                                      std::shared_ptr<AsyncData> param) {
    auto request = std::make_shared<AssetLoaderData>();
    request->BundleId = std::move(bundle);
    request->Path = std::move(path);
    request->Asset = std::move(asset);
    request->Param = std::move(param);
    request->CheckCallback = true;
    request->Callback = std::move(action);
    return request;
  }
};
