#include "content/asset_loader.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "content/asset_bundle_id.h"
#include "content/asset_bundle_manager.h"
#include "content/asset_manager.h"
#include "content/bundle_paths.h"
#include "content/process_file_lock.h"
#include "core/config/client_limits.h"
#include "core/packets/in_packet.h"
#include "core/report/logger.h"
#include "core/packets/out_packet.h"
#include "core/scenes/pool_manager.h"
#include "engine/assets/bundle_cache.h"
#include "engine/objects/context.h"
#include "engine/platform/application.h"
#include "engine/objects/data_asset.h"
#include "network/network_manager_css.h"
#include "network/packet_code_css.h"

namespace {

// The channel of the live loader, per engine context.
struct StaticLoaderState {
  engine::Ref<AssetLoaderEventChannelSO> channel;
  std::shared_ptr<ObjectTemplateSource> templateSource;
};

StaticLoaderState& GetStaticLoaderState() { return engine::Context::Current().Slot<StaticLoaderState>(); }

template <typename T>
void Raise(AssetLoaderType type, std::shared_ptr<T> data) {
  if (!data) return;
  AssetLoaderParam param;
  param.Type = type;
  // Always erased from the common base, so RequestOf can take it back
  // whatever the concrete class.
  param.Data = std::static_pointer_cast<void>(std::static_pointer_cast<AssetLoaderCommonData>(std::move(data)));
  AssetLoader::LoadAsset(std::move(param));
}

// The lock file of a bundle's downloads, shared with every other loader of
// this bundle in this process and in others.
std::unique_ptr<ProcessFileLock> TryLockBundle(const std::string& bundleId) {
  return ProcessFileLock::TryAcquire(BundlePaths::GetLockFilePath(bundleId));
}

// Ids of map bundles: they contain "world" and are not "world" itself.
bool IsMapBundle(std::string_view bundleId) {
  return bundleId.find(AssetBundleID::WORLD) != std::string_view::npos && bundleId != AssetBundleID::WORLD;
}

bool IsUnloadedError(const std::exception& e) {
  const auto* error = dynamic_cast<const engine::BundleError*>(&e);
  return error && error->BundleKind() == engine::BundleErrorKind::Unloaded;
}

void ReportRoutineFailure(const std::exception_ptr& error, const std::string& bundleId) {
  Logger::LogException(error, true, bundleId);
}

// A bundle download with the announced size and the request time-out of
// the run's limits.
engine::BundleDownload StartDownload(const AssetBundleData& record, const std::string& bundleId) {
  engine::BundleRequest request;
  request.announcedBytes = record.Size;
  request.totalTimeoutSeconds = static_cast<double>(ClientLimits::Current().bundleRequestSeconds);
  return engine::Bundles().Download(record.URL, bundleId, record.Hash, request);
}

// A refused bundle is reported with its name. The text is ours alone: what
// the host sent or the archive holds may carry anything.
void ReportRefusal(const engine::BundleDownload& download, const std::string& bundleId) {
  const char* why = nullptr;
  switch (download.Refusal()) {
    case engine::BundleRefusal::None: return;
    case engine::BundleRefusal::NotABundle: why = "not a readable bundle"; break;
    case engine::BundleRefusal::LargerThanAnnounced: why = "larger than its announced size"; break;
    case engine::BundleRefusal::LargerThanLimit: why = "larger than the download limit"; break;
  }
  Logger::LogException(std::string("bundle refused: ") + why, true, bundleId);
}

}  // namespace

void AssetLoader::Describe(engine::TypeBuilder<AssetLoader>& type) {
  type.Field("_assetLoaderEvent", &AssetLoader::_assetLoaderEvent);
}

// ---- requests ----

void AssetLoader::LoadGameObject(std::shared_ptr<AssetLoaderData> data) {
  Raise(AssetLoaderType::GameObject, std::move(data));
}
void AssetLoader::LoadSpriteAtlas(std::shared_ptr<SpriteAtlasLoaderData> data) {
  Raise(AssetLoaderType::SpriteAtlas, std::move(data));
}
void AssetLoader::LoadAudioClip(std::shared_ptr<AudioClipLoaderData> data) {
  Raise(AssetLoaderType::Sound, std::move(data));
}
void AssetLoader::LoadSprite(std::shared_ptr<SpriteLoaderData> data) { Raise(AssetLoaderType::Sprite, std::move(data)); }
void AssetLoader::LoadMaterial(std::shared_ptr<MaterialLoaderData> data) {
  Raise(AssetLoaderType::Material, std::move(data));
}
void AssetLoader::LoadVideoClip(std::shared_ptr<VideoClipLoaderData> data) {
  Raise(AssetLoaderType::VideoClip, std::move(data));
}

void AssetLoader::LoadAsset(AssetLoaderParam param) {
  if (AssetLoaderEventChannelSO* channel = StaticAssetLoaderEvent()) channel->RaiseEvent(std::move(param));
}

AssetLoaderParam AssetLoader::MakeParam(std::shared_ptr<AssetLoaderCommonData> request) {
  AssetLoaderParam param;
  if (!request) return param;
  param.Type = request->Type();
  param.Data = std::static_pointer_cast<void>(std::move(request));
  return param;
}

std::shared_ptr<AssetLoaderCommonData> AssetLoader::RequestOf(const AssetLoaderParam& param) {
  if (!param.Data) return nullptr;
  auto request = std::static_pointer_cast<AssetLoaderCommonData>(param.Data);
  return request->Type() == param.Type ? request : nullptr;
}

AssetLoaderEventChannelSO* AssetLoader::StaticAssetLoaderEvent() { return GetStaticLoaderState().channel.Get(); }

void AssetLoader::SetObjectTemplateSource(std::shared_ptr<ObjectTemplateSource> source) {
  GetStaticLoaderState().templateSource = std::move(source);
}

// ---- the component's life ----

void AssetLoader::Awake() {
  if (!_assetLoaderEvent) {
    _assetLoaderEvent = engine::Ref<AssetLoaderEventChannelSO>(
        engine::Context::Current().Assets().FindOrCreate<AssetLoaderEventChannelSO>(DEFAULT_CHANNEL_NAME));
  }
  GetStaticLoaderState().channel = _assetLoaderEvent;
  _loadAsset = _assetLoaderEvent->OnEventRaised.Add([this](AssetLoaderParam param) { HandleLoadAsset(param); });
  _bundleData = NetworkManagerCSS::RegisterCallback(PacketCodeCSS::BUNDLE_DATA,
                                                    [this](InPacket& packet) { HandleBundleData(packet); });
  // The link runs handlers of 100 after its own handshake work, when its
  // queue has been sent.
  _handshake = NetworkManagerCSS::RegisterCallback(PacketCodeCSS::CONNECT_SUCCESS,
                                                   [this](InPacket&) { HandleHandshake(); });
}

void AssetLoader::OnEnable() {
  // Fetches that could not start (or were stopped) while disabled.
  std::vector<std::string> waiting;
  for (const auto& [bundleId, entry] : _queueData) {
    if (AssetBundleManager::IsData(bundleId) && !IsFetching(bundleId)) waiting.push_back(bundleId);
  }
  std::sort(waiting.begin(), waiting.end());
  for (const std::string& bundleId : waiting) LoadAssetAsync(bundleId);
}

void AssetLoader::OnDestroy() {
  // The static channel stays as it is: a later loader replaces it.
  _loadAsset = {};
  _bundleData = {};
  _handshake = {};
}

// ---- handling a request ----

void AssetLoader::HandleLoadAsset(const AssetLoaderParam& param) {
  std::shared_ptr<AssetLoaderCommonData> request = RequestOf(param);
  if (!request) return;
  try {
    Route(param.Type, request);
  } catch (const std::exception& e) {
    // Loads never fail into their caller.
    Logger::LogException(e, true, request->BundleId + "/" + request->AssetName());
  }
}

void AssetLoader::Route(AssetLoaderType type, const std::shared_ptr<AssetLoaderCommonData>& request) {
  switch (type) {
    case AssetLoaderType::GameObject: {
      auto data = std::static_pointer_cast<AssetLoaderData>(request);
      if (engine::GameObject* instance = PoolManager::Spawn(data->AssetName())) {
        SetGameObjectParameter(instance, data->Param);
        DeliverLoaded(*data, instance);
        return;
      }
      if (std::shared_ptr<ObjectTemplateSource> source = GetStaticLoaderState().templateSource) {
        if (!data->IsValid()) return;
        engine::Ref<AssetLoader> self(this);
        source->LoadTemplate(*data, [self, data](std::shared_ptr<const engine::Template> objectTemplate) {
          if (AssetLoader* loader = self.Get()) loader->FinishObject(data, objectTemplate);
        });
        return;
      }
      HandleLoadAssetBundle(type, request);
      return;
    }
    case AssetLoaderType::SpriteAtlas:
    case AssetLoaderType::Sound:
    case AssetLoaderType::Sprite:
    case AssetLoaderType::Material:
    case AssetLoaderType::VideoClip:
      HandleLoadAssetBundle(type, request);
      return;
  }
}

void AssetLoader::HandleLoadAssetBundle(AssetLoaderType type, const std::shared_ptr<AssetLoaderCommonData>& request) {
  if (!request || !request->IsValid()) return;
  const std::string& bundleId = request->BundleId;

  if (type == AssetLoaderType::SpriteAtlas) {
    if (std::shared_ptr<engine::SpriteAtlas> atlas = LiveAtlas(bundleId)) {
      DeliverFromAtlas(*atlas, static_cast<SpriteAtlasLoaderData&>(*request));
      return;
    }
  }

  if (std::shared_ptr<engine::AssetBundle> bundle = AssetManager::GetAssetBundle(bundleId)) {
    if (type == AssetLoaderType::SpriteAtlas && _atlasLoading.contains(bundleId)) {
      // Its atlas is on the way: answered when it arrives.
      _atlasWaiting[bundleId].push_back(std::static_pointer_cast<SpriteAtlasLoaderData>(request));
      return;
    }
    StartLoad(bundle, request);
    return;
  }

  if (const auto it = _queueData.find(bundleId); it != _queueData.end()) {
    it->second->ListFor(*request).Data.push_back(request);
    return;
  }

  auto entry = std::make_shared<AssetLoaderQueueData>(type, bundleId);
  entry->ListFor(*request).Data.push_back(request);
  _queueData.emplace(bundleId, std::move(entry));
  if (AssetBundleManager::IsData(bundleId)) {
    LoadAssetAsync(bundleId);
  } else {
    SendBundleRequest(bundleId);
  }
}

// ---- packet 27 ----

void AssetLoader::SendBundleRequest(const std::string& bundleId) {
  AnnounceState state = AnnounceState::Sent;
  if (!NetworkManagerCSS::IsHandShake()) {
    // Before the handshake the link keeps the first packet of a code and
    // drops the others; a dropped request is sent again at the handshake.
    const std::vector<std::uint16_t> queued = NetworkManagerCSS::QueuedCodes();
    const bool taken = std::find(queued.begin(), queued.end(), PacketCodeCSS::BUNDLE_DATA) != queued.end();
    state = taken ? AnnounceState::Dropped : AnnounceState::Queued;
  }
  _announce[bundleId] = state;
  if (state == AnnounceState::Dropped) return;
  OutPacket packet = OutPacket::Create(PacketCodeCSS::BUNDLE_DATA);
  packet.AddString(bundleId);
  ++_bundleRequestsSent;
  NetworkManagerCSS::SendPacket(std::move(packet));
}

void AssetLoader::HandleHandshake() {
  std::vector<std::string> again;
  for (auto& [bundleId, state] : _announce) {
    if (!_queueData.contains(bundleId) || AssetBundleManager::IsData(bundleId)) continue;
    if (state == AnnounceState::Queued) {
      // The link has just sent it from its queue.
      state = AnnounceState::Sent;
      continue;
    }
    again.push_back(bundleId);
  }
  std::erase_if(_announce, [this](const auto& item) {
    return !_queueData.contains(item.first) || AssetBundleManager::IsData(item.first);
  });
  std::sort(again.begin(), again.end());
  for (const std::string& bundleId : again) SendBundleRequest(bundleId);
}

void AssetLoader::HandleBundleData(InPacket& packet) {
  if (packet.GetUInt8() != 0) return;
  const std::string baseAddress = packet.GetString();
  const std::string bundleId = packet.GetString();
  BundleData data;
  data.Name = bundleId;
  data.Size = packet.GetUInt32();
  data.Hash = packet.GetString();
  if (bundleId.empty()) return;
  const bool known = AssetBundleManager::IsData(bundleId);
  AssetBundleManager::AddData(baseAddress, data);
  _announce.erase(bundleId);
  // A bundle that was announced otherwise (the update data's list) while its
  // request waited would wait for ever; a waiting entry is fetched either way.
  if (!known || (_queueData.contains(bundleId) && !IsFetching(bundleId))) LoadAssetAsync(bundleId);
}

// ---- fetching a bundle ----

void AssetLoader::LoadAssetAsync(const std::string& bundleId) {
  if (!_queueData.contains(bundleId) || IsFetching(bundleId)) return;
  // A disabled loader fetches once it is enabled again (OnEnable).
  if (!IsActiveAndEnabled()) return;
  StartRoutine([this, bundleId]() { return FetchBundle(bundleId); });
}

bool AssetLoader::IsFetching(std::string_view bundleId) const { return _fetching.find(bundleId) != _fetching.end(); }

engine::Routine AssetLoader::FetchBundle(std::string bundleId) {
  // Marks the fetch for as long as this routine lives, also when it is stopped.
  struct FetchMark {
    AssetLoader& loader;
    std::string id;
    FetchMark(AssetLoader& l, std::string i) : loader(l), id(std::move(i)) { loader._fetching.insert(id); }
    ~FetchMark() {
      if (auto it = loader._fetching.find(id); it != loader._fetching.end()) loader._fetching.erase(it);
    }
  };
  FetchMark mark(*this, bundleId);
  std::unique_ptr<ProcessFileLock> lock;
  std::exception_ptr error;
  bool failed = false;
  try {
    // Wait for the lock file for as long as another holder keeps it; when it
    // gives up (or dies), this fetch takes over.
    while (true) {
      if (!_queueData.contains(bundleId)) co_return;
      lock = TryLockBundle(bundleId);
      if (lock) break;
      engine::WaitForSecondsRealtime pause(LOCK_RETRY_SECONDS);
      co_await pause;
    }

    std::shared_ptr<engine::AssetBundle> bundle = AssetManager::GetAssetBundle(bundleId);
    if (!bundle) {
      const AssetBundleData* record = AssetBundleManager::GetAssetBundleData(bundleId);
      if (record) {
        engine::BundleDownload download = StartDownload(*record, bundleId);
        engine::Task<std::shared_ptr<engine::AssetBundle>> completion = download.Completion();
        try {
          bundle = co_await completion;
        } catch (const std::exception&) {
          // Any download error fails the fetch; the requests get their
          // failure result below.
          bundle = nullptr;
        }
        ReportRefusal(download, bundleId);
      }
      if (bundle) {
        AssetManager::AddAssetBundle(bundleId, bundle);
      } else {
        failed = true;
      }
    }

    if (!failed) {
      const auto it = _queueData.find(bundleId);
      if (it == _queueData.end()) co_return;
      // Out of the queue before anything is delivered: a callback that asks
      // for this bundle again must find it stored or start afresh.
      std::shared_ptr<AssetLoaderQueueData> entry = std::move(it->second);
      _queueData.erase(it);
      _announce.erase(bundleId);
      co_await Dispatch(bundle, entry);
    }
  } catch (...) {
    error = std::current_exception();
    failed = true;
  }
  if (error) ReportRoutineFailure(error, bundleId);
  if (failed) {
    if (const auto it = _queueData.find(bundleId); it != _queueData.end()) {
      std::shared_ptr<AssetLoaderQueueData> entry = std::move(it->second);
      _queueData.erase(it);
      _announce.erase(bundleId);
      FailEntry(*entry);
    }
  }
  // The lock goes with the routine's frame.
}

engine::Routine AssetLoader::Dispatch(std::shared_ptr<engine::AssetBundle> bundle,
                                      std::shared_ptr<AssetLoaderQueueData> entry) {
  for (const AssetLoaderQueueListData& list : entry->AssetList) {
    std::vector<std::shared_ptr<SpriteAtlasLoaderData>> atlasRequests;
    for (const std::shared_ptr<AssetLoaderCommonData>& request : list.Data) {
      if (request->Type() == AssetLoaderType::SpriteAtlas) {
        atlasRequests.push_back(std::static_pointer_cast<SpriteAtlasLoaderData>(request));
      } else {
        StartLoad(bundle, request);
      }
    }
    if (!atlasRequests.empty()) co_await LoadAtlas(bundle, entry->BundleId, list.Asset, std::move(atlasRequests));
  }
}

void AssetLoader::FailEntry(const AssetLoaderQueueData& entry) const {
  for (const AssetLoaderQueueListData& list : entry.AssetList) {
    for (const std::shared_ptr<AssetLoaderCommonData>& request : list.Data) DeliverFailure(*request);
  }
}

void AssetLoader::DeliverFailure(AssetLoaderCommonData& request) const {
  if (request.Type() == AssetLoaderType::SpriteAtlas) {
    DeliverLoaded(request, _errorSprite);
  } else {
    DeliverLoaded(request, std::monostate{});
  }
}

// ---- loading one asset ----

void AssetLoader::Retry(const std::shared_ptr<AssetLoaderCommonData>& request) {
  try {
    // A stored copy that can no longer be read is no copy: fetch afresh.
    if (auto stored = AssetManager::GetAssetBundle(request->BundleId); stored && stored->IsUnloaded()) {
      AssetManager::UnloadAssetBundle(request->BundleId, false);
    }
    Route(request->Type(), request);
  } catch (const std::exception& e) {
    Logger::LogException(e, true, request->BundleId + "/" + request->AssetName());
    DeliverFailure(*request);
  }
}

void AssetLoader::StartLoad(const std::shared_ptr<engine::AssetBundle>& bundle,
                            const std::shared_ptr<AssetLoaderCommonData>& request) {
  if (!IsActiveAndEnabled()) {
    DeliverFailure(*request);
    return;
  }
  switch (request->Type()) {
    case AssetLoaderType::GameObject: {
      auto data = std::static_pointer_cast<AssetLoaderData>(request);
      StartRoutine([this, bundle, data]() { return LoadObject(bundle, data); });
      return;
    }
    case AssetLoaderType::SpriteAtlas: {
      std::vector<std::shared_ptr<SpriteAtlasLoaderData>> one{std::static_pointer_cast<SpriteAtlasLoaderData>(request)};
      StartRoutine([this, bundle, request, one]() { return LoadAtlas(bundle, request->BundleId, request->Asset, one); });
      return;
    }
    default:
      StartRoutine([this, bundle, request]() { return LoadOther(bundle, request); });
      return;
  }
}

engine::Routine AssetLoader::LoadObject(std::shared_ptr<engine::AssetBundle> bundle,
                                        std::shared_ptr<AssetLoaderData> request) {
  std::shared_ptr<engine::Template> objectTemplate;
  bool unloaded = false;
  try {
    engine::Task<std::shared_ptr<engine::Template>> load = bundle->LoadAssetAsync<engine::Template>(request->Asset);
    objectTemplate = co_await load;
  } catch (const std::exception& e) {
    unloaded = IsUnloadedError(e);
    objectTemplate = nullptr;  // a template that does not parse: no object
  }
  if (unloaded) {
    // The bundle was unloaded under this load (a reload of the whole
    // bundle): the request starts over and reaches the new copy.
    Retry(request);
    co_return;
  }
  FinishObject(request, objectTemplate);
}

void AssetLoader::FinishObject(const std::shared_ptr<AssetLoaderData>& request,
                               const std::shared_ptr<const engine::Template>& objectTemplate) {
  if (!objectTemplate) {
    DeliverLoaded(*request, std::monostate{});
    return;
  }
  const std::string key = request->AssetName();
  engine::GameObject* instance = nullptr;
  try {
    PoolManager::CreatePool(request->BundleId, key, PoolTemplate(objectTemplate), 0, -1);
    instance = objectTemplate->Instantiate();
  } catch (const std::exception& e) {
    Logger::LogException(e, true, request->BundleId + "/" + key);
    instance = nullptr;
  }
  if (!instance) {
    DeliverLoaded(*request, std::monostate{});
    return;
  }
  instance->SetActive(true);
  PoolManager::AddToPool(key, instance);
  const bool withdrawn = (request->CheckCallback && !request->Callback) || (request->HasOwner && !request->Owner);
  if (withdrawn) {
    // Nobody wants it any more: back to the pool, unseen.
    PoolManager::Despawn(instance, 0.0f);
    return;
  }
  SetGameObjectParameter(instance, request->Param);
  DeliverLoaded(*request, instance);
}

engine::Routine AssetLoader::LoadOther(std::shared_ptr<engine::AssetBundle> bundle,
                                       std::shared_ptr<AssetLoaderCommonData> request) {
  LoadedAsset result;
  bool unloaded = false;
  try {
    switch (request->Type()) {
      case AssetLoaderType::Sound: {
        auto load = bundle->LoadAssetAsync<engine::AudioClip>(request->Asset);
        std::shared_ptr<engine::AudioClip> clip = co_await load;
        if (clip) result = std::shared_ptr<const engine::AudioClip>(std::move(clip));
        break;
      }
      case AssetLoaderType::Sprite: {
        auto load = bundle->LoadAssetAsync<engine::Sprite>(request->Asset);
        std::shared_ptr<engine::Sprite> sprite = co_await load;
        if (sprite) result = std::shared_ptr<const engine::Sprite>(std::move(sprite));
        break;
      }
      case AssetLoaderType::Material: {
        auto load = bundle->LoadAssetAsync<engine::Material>(request->Asset);
        std::shared_ptr<engine::Material> material = co_await load;
        if (material) result = std::move(material);
        break;
      }
      case AssetLoaderType::VideoClip: {
        auto load = bundle->LoadAssetAsync<engine::VideoClip>(request->Asset);
        std::shared_ptr<engine::VideoClip> clip = co_await load;
        if (clip) result = std::move(clip);
        break;
      }
      default:
        break;
    }
  } catch (const std::exception& e) {
    unloaded = IsUnloadedError(e);
    result = std::monostate{};  // the entry does not decode
  }
  if (unloaded) {
    Retry(request);
    co_return;
  }
  DeliverLoaded(*request, result);
}

// ---- sprite atlases ----

std::shared_ptr<engine::SpriteAtlas> AssetLoader::LiveAtlas(std::string_view bundleId) const {
  const auto it = _spriteAtlas.find(bundleId);
  if (it == _spriteAtlas.end() || !it->second || engine::IsAssetDestroyed(it->second)) return nullptr;
  return it->second;
}

std::shared_ptr<engine::SpriteAtlas> AssetLoader::GetSpriteAtlas(std::string_view bundleId) const {
  return LiveAtlas(bundleId);
}

void AssetLoader::DeliverFromAtlas(const engine::SpriteAtlas& atlas, SpriteAtlasLoaderData& request) const {
  std::shared_ptr<const engine::Sprite> sprite = atlas.GetSprite(request.SpriteName);
  if (!sprite) sprite = _errorSprite;
  DeliverLoaded(request, sprite);
}

engine::Routine AssetLoader::LoadAtlas(std::shared_ptr<engine::AssetBundle> bundle, std::string bundleId,
                                       std::string asset,
                                       std::vector<std::shared_ptr<SpriteAtlasLoaderData>> requests) {
  // Requests of this bundle's icons that arrive meanwhile wait for it.
  struct LoadingMark {
    AssetLoader& loader;
    std::string id;
    LoadingMark(AssetLoader& l, std::string i) : loader(l), id(std::move(i)) { ++loader._atlasLoading[id]; }
    ~LoadingMark() {
      if (auto it = loader._atlasLoading.find(id); it != loader._atlasLoading.end() && --it->second <= 0)
        loader._atlasLoading.erase(it);
    }
  };
  std::shared_ptr<engine::SpriteAtlas> atlas;
  bool unloaded = false;
  {
    LoadingMark mark(*this, bundleId);
    try {
      auto load = bundle->LoadAssetAsync<engine::SpriteAtlas>(asset);
      atlas = co_await load;
    } catch (const std::exception& e) {
      unloaded = IsUnloadedError(e);
      atlas = nullptr;
    }
  }
  if (unloaded && !LiveAtlas(bundleId)) {
    for (const std::shared_ptr<SpriteAtlasLoaderData>& request : requests) Retry(request);
    requests.clear();
  }
  if (atlas) {
    _spriteAtlas[bundleId] = atlas;
    // The icons are all in the atlas now; the bundle's memory goes.
    AssetManager::UnloadAssetBundle(bundleId, false);
  }
  // Waiters are answered only once no other atlas load of the bundle runs.
  std::vector<std::shared_ptr<SpriteAtlasLoaderData>> waiting;
  if (!_atlasLoading.contains(bundleId)) {
    if (auto it = _atlasWaiting.find(bundleId); it != _atlasWaiting.end()) {
      waiting = std::move(it->second);
      _atlasWaiting.erase(it);
    }
  }
  requests.insert(requests.end(), waiting.begin(), waiting.end());
  for (const std::shared_ptr<SpriteAtlasLoaderData>& request : requests) {
    if (atlas) {
      DeliverFromAtlas(*atlas, *request);
    } else if (std::shared_ptr<engine::SpriteAtlas> cached = LiveAtlas(bundleId)) {
      DeliverFromAtlas(*cached, *request);
    } else {
      DeliverLoaded(*request, _errorSprite);
    }
  }
}

// ---- placing an object ----

void AssetLoader::SetGameObjectParameter(engine::GameObject* go, const std::shared_ptr<AsyncData>& data) {
  if (!go || !data) return;
  engine::Transform* transform = go->GetTransform();
  transform->SetPositionAndRotation(data->Position, data->Rotation);
  const glm::vec3 scale = data->Scale;
  if (scale.x != 0.0f && scale.y != 0.0f && scale.z != 0.0f) {
    transform->SetLocalScale(data->ScaleMultiply ? transform->LocalScale() * scale : scale);
  }
  if (data->Follow) {
    // The follow component lives with the effects; it is added by its name.
    auto* follower = go->GetComponent<FollowsTransform>();
    if (!follower) follower = dynamic_cast<FollowsTransform*>(go->AddComponent(FOLLOW_COMPONENT));
    if (follower) follower->SetFollowing(data->Parent.Get());
    return;
  }
  if (engine::Transform* parent = data->Parent.Get()) {
    transform->SetParent(parent, false);
    transform->SetLocalPositionAndRotation(data->Position, data->Rotation);
  }
}

const AssetLoaderQueueData* AssetLoader::GetData(std::string_view bundleId) const {
  const auto it = _queueData.find(bundleId);
  return it == _queueData.end() ? nullptr : it->second.get();
}

// ---- one whole bundle into the store ----

engine::Routine AssetLoader::LoadAssetBundle(std::string bundleId, BundleLoadReport report) {
  std::unique_ptr<ProcessFileLock> lock;
  try {
    // Until the lock file is ours: each attempt starts over, as a fresh run.
    while (true) {
      if (report.OnStart) report.OnStart();
      const AssetBundleData* record = AssetBundleManager::GetAssetBundleData(bundleId);
      if (!record || record->URL.empty()) co_return;
      AssetManager::UnloadAssetBundle(bundleId, true);
      lock = TryLockBundle(bundleId);
      if (lock) break;
      engine::WaitForSecondsRealtime pause(LOCK_RETRY_SECONDS);
      co_await pause;
    }

    int retry = 0;
    bool refusalReported = false;
    while (true) {
      const AssetBundleData* record = AssetBundleManager::GetAssetBundleData(bundleId);
      if (!record || record->URL.empty()) co_return;  // removed while waiting
      const std::string url = record->URL;
      engine::BundleDownload download = StartDownload(*record, bundleId);
      while (!download.IsDone()) {
        if (report.OnProgress) report.OnProgress(download.Progress());
        co_await engine::NextFrame();
      }
      if (!refusalReported && download.Refusal() != engine::BundleRefusal::None) {
        ReportRefusal(download, bundleId);  // once for the run, not for each retry
        refusalReported = true;
      }
      const engine::BundleDownloadResult result = download.Result();
      if (result == engine::BundleDownloadResult::ConnectionError ||
          result == engine::BundleDownloadResult::ProtocolError) {
        const std::string message =
            "LoadAssetBundle : " + download.Error() + " - " + url + " - " + bundleId + " - error";
        Logger::LogException(message, false);
        // Not sent: the network is what failed. Kept in the engine's debug log.
        engine::Context::Current().App().DebugLog(message);
        ++retry;
        engine::WaitForSecondsRealtime pause(DOWNLOAD_RETRY_SECONDS);
        co_await pause;
        continue;
      }
      if (IsMapBundle(bundleId) && bundleId != AssetBundleID::CURRENT_WORLD() &&
          bundleId != AssetBundleID::CURRENT_CLASSIC_WORLD()) {
        // Another map's bundle: the download has filled the cache, which is all it was for.
        AssetManager::UnloadAssetBundle(bundleId, true);
        co_return;
      }
      std::shared_ptr<engine::AssetBundle> bundle = download.Bundle();
      if (!bundle && retry < EMPTY_RESULT_RETRIES) {
        ++retry;
        engine::WaitForSecondsRealtime pause(DOWNLOAD_RETRY_SECONDS);
        co_await pause;
        continue;
      }
      if (report.OnBundleTaken) report.OnBundleTaken();
      AssetManager::AddAssetBundle(bundleId, std::move(bundle));
      co_return;
    }
  } catch (const std::exception& e) {
    // Ends only this routine; the lock file goes with its frame.
    Logger::LogException(e, true, bundleId);
  }
}
