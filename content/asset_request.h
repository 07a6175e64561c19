#pragma once
// The request family of the asset loader: what a caller wants (bundle id,
// path, asset name), where the result goes and what to call back.
//
// Requests are shared records (std::shared_ptr): the caller may keep its
// request and clear its callback (or set an Owner that dies) to say that it
// no longer wants the result; an object loaded for such a request goes back
// to its pool instead of being handed out.
//
// Each request class knows its own kind (Type()), so a request queued
// beside requests of another kind is still loaded as what it asked for.
//
// Main thread only.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "content/async_data.h"
#include "core/events/event_channels.h"
#include "engine/assets/audio_clip.h"
#include "engine/assets/bundle_assets.h"
#include "engine/objects/game_object.h"
#include "engine/objects/ref.h"
#include "engine/assets/texture.h"
#include "engine/presentation/widgets.h"

// What a load hands to FinishLoading: nothing, a new scene object (valid for
// the call), or an asset of one of the loaded kinds.
using LoadedAsset = std::variant<std::monostate, engine::GameObject*, std::shared_ptr<const engine::Sprite>,
                                 std::shared_ptr<const engine::AudioClip>, std::shared_ptr<engine::Material>,
                                 std::shared_ptr<engine::VideoClip>>;

class AssetLoaderCommonData {
 public:
  AssetLoaderCommonData() = default;
  AssetLoaderCommonData(std::string bundleId, std::string path, std::string asset)
      : BundleId(std::move(bundleId)), Path(std::move(path)), Asset(std::move(asset)) {}
  virtual ~AssetLoaderCommonData() = default;

  std::string BundleId;
  // Folder prefix inside the bundle; may be empty.
  std::string Path;
  std::string Asset;

  // Path followed by Asset: the request's key in its bundle's queue and the
  // key of the object pool.
  std::string AssetName() const { return Path + Asset; }

  // BundleId and Asset both non-empty.
  virtual bool IsValid() const;
  // Delivers the result; the base does nothing.
  virtual void FinishLoading(const LoadedAsset& param);
  // Whether another request may be queued beside this one.
  virtual bool Add(const AssetLoaderCommonData& data) const;

  virtual AssetLoaderType Type() const = 0;
};

// An object template (type 0).
class AssetLoaderData : public AssetLoaderCommonData {
 public:
  using CallbackType = std::function<void(engine::GameObject*, const std::shared_ptr<AsyncData>&)>;

  std::shared_ptr<AsyncData> Param;
  CallbackType Callback;
  // A callback was supplied when the request was made.
  bool CheckCallback = false;
  // When set at request time, the request counts as withdrawn once this
  // object is gone (as if the callback had been cleared).
  engine::Ref<engine::Object> Owner;
  bool HasOwner = false;

  // A callback was supplied and is still wanted.
  bool IsCallbackAlive() const;
  // Calls Callback(object or null, Param) when a callback is set and wanted.
  void FinishLoading(const LoadedAsset& param) override;
  AssetLoaderType Type() const override { return AssetLoaderType::GameObject; }
};

// Sets a sprite on the request's image and sprite display.
class SpriteDisplayRequest {
 public:
  engine::Ref<engine::Image> Image;
  engine::Ref<engine::SpriteDisplay> SpriteRenderer;
  bool IsAlpha = false;

 protected:
  // For each display that is set (image first): give it the sprite (null
  // clears it), alpha 1 with IsAlpha, then `invoke`. Two displays, two calls.
  void SetSpriteOn(const std::shared_ptr<const engine::Sprite>& sprite, const std::function<void()>& invoke);
};

// One sprite of a sprite atlas (type 1): item icons.
class SpriteAtlasLoaderData : public AssetLoaderCommonData, public SpriteDisplayRequest {
 public:
  std::string SpriteName;
  std::function<void()> Callback;

  // Also SpriteName non-empty and at least one display set.
  bool IsValid() const override;
  void FinishLoading(const LoadedAsset& param) override;
  // False for an atlas request of the same display, bundle, asset name and sprite.
  bool Add(const AssetLoaderCommonData& data) const override;
  AssetLoaderType Type() const override { return AssetLoaderType::SpriteAtlas; }

  void SetSprite(const std::shared_ptr<const engine::Sprite>& sprite);

  // Fills an item-icon request: bundle icon_item_v{version}_{iconType},
  // path "Icons/Items/V{version}/", atlas "Atlas_{iconType}", sprite
  // "Item_{iconType}_{iconIndex}".
  SpriteAtlasLoaderData& FillItem(std::uint32_t iconType, std::uint32_t iconIndex, std::uint32_t version);
};

// A sound (type 2).
class AudioClipLoaderData : public AssetLoaderCommonData {
 public:
  using CallbackType = std::function<void(const std::string&, std::shared_ptr<const engine::AudioClip>)>;
  CallbackType Callback;

  // Callback(Path + Asset, clip or null).
  void FinishLoading(const LoadedAsset& param) override;
  AssetLoaderType Type() const override { return AssetLoaderType::Sound; }
};

// A sprite (type 3).
class SpriteLoaderData : public AssetLoaderCommonData, public SpriteDisplayRequest {
 public:
  std::any Param;
  std::function<void(const std::any&)> Callback;

  void FinishLoading(const LoadedAsset& param) override;
  AssetLoaderType Type() const override { return AssetLoaderType::Sprite; }

  void SetSprite(const std::shared_ptr<const engine::Sprite>& sprite);
};

// A material (type 4).
class MaterialLoaderData : public AssetLoaderCommonData {
 public:
  engine::Ref<engine::Image> Image;
  engine::Ref<engine::SpriteDisplay> SpriteRenderer;
  std::function<void()> Callback;
  // The material last delivered (null for a failed load): the displays of
  // the engine take no material yet, so the callback reads it from here.
  std::shared_ptr<engine::Material> Material;

  void FinishLoading(const LoadedAsset& param) override;
  AssetLoaderType Type() const override { return AssetLoaderType::Material; }

  // For each display that is set: gives it the material and invokes the callback.
  void SetMaterial(const std::shared_ptr<engine::Material>& material);
};

// A video clip (type 5).
class VideoClipLoaderData : public AssetLoaderCommonData {
 public:
  std::function<void(std::shared_ptr<engine::VideoClip>)> Callback;

  void FinishLoading(const LoadedAsset& param) override;
  AssetLoaderType Type() const override { return AssetLoaderType::VideoClip; }
};

// ---- the per-bundle queue ----

// The requests for one asset of a bundle, in arrival order.
class AssetLoaderQueueListData {
 public:
  AssetLoaderQueueListData(std::string path, std::string asset) : Path(std::move(path)), Asset(std::move(asset)) {}

  std::string Path;
  std::string Asset;
  std::vector<std::shared_ptr<AssetLoaderCommonData>> Data;

  std::string AssetName() const { return Path + Asset; }
  // Passes the result to every request; a request whose delivery throws is
  // reported and the others still get theirs.
  void FinishLoading(const LoadedAsset& param) const;
};

// One bundle being fetched, with its requests by asset name in the order
// the names were first queued.
class AssetLoaderQueueData {
 public:
  AssetLoaderQueueData(AssetLoaderType type, std::string bundleId) : Type(type), BundleId(std::move(bundleId)) {}

  AssetLoaderType Type;
  std::string BundleId;
  std::vector<AssetLoaderQueueListData> AssetList;

  // The list of that asset name, made (with the request's path and asset)
  // when the name is new.
  AssetLoaderQueueListData& ListFor(const AssetLoaderCommonData& request);
  const AssetLoaderQueueListData* Find(std::string_view assetName) const;
  std::size_t RequestCount() const;
  // Passes the result to every list.
  void FinishLoading(const LoadedAsset& param) const;
};

// Delivers one result, reporting (and swallowing) what the delivery throws,
// so one faulty callback does not keep the result from the other requests.
void DeliverLoaded(AssetLoaderCommonData& request, const LoadedAsset& param) noexcept;
