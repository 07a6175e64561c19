/*
 * Carries one load result from a bundle's queue to the requests that asked for it. The queue
 * groups requests by path plus asset name; delivery walks the lists, then their requests, and
 * DeliverLoaded calls each request's own FinishLoading. There the variant is unpacked to the kind
 * that request expects and goes to its displays, its callback or both. Displays and owners are
 * looked up at delivery, since they may have died after the request was queued.
 */
#include "content/asset_request.h"

#include <exception>

#include "content/asset_bundle_id.h"
#include "core/report/logger.h"

namespace {

// An empty result and a result of another kind both give T{}, which is a null pointer for the
// kinds used here. A sprite request handed a material therefore sees a null sprite, just as after
// a failed load.
template <typename T>
T AssetOf(const LoadedAsset& param) {
  if (const T* value = std::get_if<T>(&param)) return *value;
  return T{};
}

// Gives a display the material when the engine's display takes one.
template <typename Display>
void GiveMaterial(Display& display, const std::shared_ptr<engine::Material>& material) {
  // The test depends on the template parameter, so a display type without SetMaterial still
  // compiles and the call is dropped for it.
  if constexpr (requires { display.SetMaterial(material); }) display.SetMaterial(material);
}

// Reads the colour back first so that the display keeps its own red, green and blue.
template <typename Display>
void SetAlphaOne(Display& display) {
  engine::Color color = display.GetColor();
  color.a = 1.0f;
  display.SetColor(color);
}

}  // namespace

// ---- AssetLoaderCommonData ----

bool AssetLoaderCommonData::IsValid() const { return !BundleId.empty() && !Asset.empty(); }

void AssetLoaderCommonData::FinishLoading(const LoadedAsset&) {}

// Repeats are accepted by default; SpriteAtlasLoaderData overrides this to turn away a request
// that would set the same sprite on the same display.
bool AssetLoaderCommonData::Add(const AssetLoaderCommonData&) const { return true; }

// ---- AssetLoaderData ----

bool AssetLoaderData::IsCallbackAlive() const {
  if (!Callback) return false;
  // HasOwner is needed because an Owner that was never set and one that has died both read as not
  // alive; only the second withdraws the request.
  return !HasOwner || Owner.IsAlive();
}

void AssetLoaderData::FinishLoading(const LoadedAsset& param) {
  if (!IsCallbackAlive()) return;
  // Copied first: the callback may clear or replace the request's own.
  CallbackType callback = Callback;
  callback(AssetOf<engine::GameObject*>(param), Param);
}

// ---- sprite displays ----

void SpriteDisplayRequest::SetSpriteOn(const std::shared_ptr<const engine::Sprite>& sprite,
                                       const std::function<void()>& invoke) {
  if (engine::Image* image = Image.Get()) {
    image->SetSprite(sprite);
    if (IsAlpha) SetAlphaOne(*image);
    invoke();
  }
  // Looked up only after the image's invoke, so a callback that destroyed or cleared this display
  // is respected. With neither display alive, invoke does not run at all.
  if (engine::SpriteDisplay* display = SpriteRenderer.Get()) {
    display->SetSprite(sprite);
    if (IsAlpha) SetAlphaOne(*display);
    invoke();
  }
}

bool SpriteAtlasLoaderData::IsValid() const {
  return AssetLoaderCommonData::IsValid() && !SpriteName.empty() && (Image.IsAlive() || SpriteRenderer.IsAlive());
}

void SpriteAtlasLoaderData::FinishLoading(const LoadedAsset& param) {
  SetSprite(AssetOf<std::shared_ptr<const engine::Sprite>>(param));
}

void SpriteAtlasLoaderData::SetSprite(const std::shared_ptr<const engine::Sprite>& sprite) {
  SetSpriteOn(sprite, [this] {
    if (Callback) Callback();
  });
}

bool SpriteAtlasLoaderData::Add(const AssetLoaderCommonData& data) const {
  const auto* other = dynamic_cast<const SpriteAtlasLoaderData*>(&data);
  if (!other) return true;
  // The IsAlive tests keep two unset refs from counting as a match. Without them, two requests for
  // different images, both with no SpriteRenderer, could pass as the same display and the second
  // would be refused.
  const bool sameDisplay = (Image.IsAlive() && Image == other->Image) ||
                           (SpriteRenderer.IsAlive() && SpriteRenderer == other->SpriteRenderer);
  const bool same = sameDisplay && BundleId == other->BundleId && AssetName() == other->AssetName() &&
                    SpriteName == other->SpriteName;
  return !same;
}

// Type 3, index 12, version 2 gives the asset name "Icons/Items/V2/Atlas_3" and the sprite
// "Item_3_12". Icons of one type and version thus share one queue list and differ only in
// SpriteName. The displays are not touched, so the caller must set one for IsValid to hold.
SpriteAtlasLoaderData& SpriteAtlasLoaderData::FillItem(std::uint32_t iconType, std::uint32_t iconIndex,
                                                       std::uint32_t version) {
  BundleId = AssetBundleID::GetItemIconBundle(iconType, version);
  Path = "Icons/Items/V" + std::to_string(version) + "/";
  Asset = "Atlas_" + std::to_string(iconType);
  SpriteName = "Item_" + std::to_string(iconType) + "_" + std::to_string(iconIndex);
  return *this;
}

// ---- the other kinds ----

void AudioClipLoaderData::FinishLoading(const LoadedAsset& param) {
  if (!Callback) return;
  CallbackType callback = Callback;
  // A failed load also calls back, with a null clip; the name tells a callback shared by several
  // sounds which one it was.
  callback(Path + Asset, AssetOf<std::shared_ptr<const engine::AudioClip>>(param));
}

void SpriteLoaderData::FinishLoading(const LoadedAsset& param) {
  SetSprite(AssetOf<std::shared_ptr<const engine::Sprite>>(param));
}

void SpriteLoaderData::SetSprite(const std::shared_ptr<const engine::Sprite>& sprite) {
  SetSpriteOn(sprite, [this] {
    if (Callback) Callback(Param);
  });
}

void MaterialLoaderData::FinishLoading(const LoadedAsset& param) {
  SetMaterial(AssetOf<std::shared_ptr<engine::Material>>(param));
}

void MaterialLoaderData::SetMaterial(const std::shared_ptr<engine::Material>& material) {
  // Stored before the callbacks, which read it from this request, and stored even when no display
  // is alive to trigger one.
  Material = material;
  if (engine::Image* image = Image.Get()) {
    GiveMaterial(*image, material);
    if (Callback) Callback();
  }
  if (engine::SpriteDisplay* display = SpriteRenderer.Get()) {
    GiveMaterial(*display, material);
    if (Callback) Callback();
  }
}

void VideoClipLoaderData::FinishLoading(const LoadedAsset& param) {
  if (!Callback) return;
  auto callback = Callback;
  callback(AssetOf<std::shared_ptr<engine::VideoClip>>(param));
}

// ---- the queue ----

void DeliverLoaded(AssetLoaderCommonData& request, const LoadedAsset& param) noexcept {
  // The function is noexcept, so an exception leaving it would end the program; the second handler
  // takes those not derived from std::exception.
  try {
    request.FinishLoading(param);
  } catch (const std::exception& e) {
    Logger::LogException(e, true, request.BundleId + "/" + request.AssetName());
  } catch (...) {
    Logger::LogException("unknown exception in an asset callback", true, request.BundleId + "/" + request.AssetName());
  }
}

void AssetLoaderQueueListData::FinishLoading(const LoadedAsset& param) const {
  // A copy: a callback may queue new requests, which must not disturb this walk.
  const std::vector<std::shared_ptr<AssetLoaderCommonData>> requests = Data;
  // The copied shared pointers also keep each request alive to the end of the walk, even if a
  // callback drops it from the queue.
  for (const auto& request : requests) DeliverLoaded(*request, param);
}

// Matching uses the joined name, so "a/" + "b" and "" + "a/b" share a list, which keeps the split
// of the first request. Adding a list may move the others in memory: references from here and
// pointers from Find do not outlast the next new name.
AssetLoaderQueueListData& AssetLoaderQueueData::ListFor(const AssetLoaderCommonData& request) {
  const std::string name = request.AssetName();
  for (AssetLoaderQueueListData& list : AssetList) {
    if (list.AssetName() == name) return list;
  }
  return AssetList.emplace_back(request.Path, request.Asset);
}

const AssetLoaderQueueListData* AssetLoaderQueueData::Find(std::string_view assetName) const {
  for (const AssetLoaderQueueListData& list : AssetList) {
    if (list.AssetName() == assetName) return &list;
  }
  return nullptr;
}

std::size_t AssetLoaderQueueData::RequestCount() const {
  std::size_t count = 0;
  for (const AssetLoaderQueueListData& list : AssetList) count += list.Data.size();
  return count;
}

void AssetLoaderQueueData::FinishLoading(const LoadedAsset& param) const {
  // Copied because a callback that queues a new asset name grows AssetList; requests added during
  // the walk do not get this result. Requests of a kind other than the result's receive null.
  const std::vector<AssetLoaderQueueListData> lists = AssetList;
  for (const AssetLoaderQueueListData& list : lists) list.FinishLoading(param);
}
