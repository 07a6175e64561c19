#pragma once
// AssetLoader: the component behind every asynchronous asset load. Callers
// describe what they want in a request (asset_request.h) and hand it over
// with one of the static Load... operations; the live loader queues requests
// per bundle, asks the connect server (packet 27) for bundles nobody has
// announced yet, fetches each bundle once under its lock file, keeps it in
// the loaded-bundle store (AssetManager), loads the assets and delivers each
// result to its request. Loaded object templates become pools, so later
// requests for the same object are answered from the pool within the call.
//
// The road of one request (HandleLoadAsset):
//   - an object whose pool exists: taken from the pool, placed, called back,
//     all before the request operation returns;
//   - an item icon whose atlas is cached: delivered at once from the atlas;
//   - a bundle already stored: the asset is loaded from it (an icon whose
//     atlas is being loaded waits for that atlas);
//   - a bundle already queued: the request joins the queue entry;
//   - otherwise a queue entry is made, and the bundle fetched when the
//     registry knows it, else packet 27 asks for its announcement.
//
// Packet 27 and the connect-server handshake: until the handshake the link
// keeps one packet per code, so requests for several unannounced bundles
// would lose all but one packet 27. Every bundle still waiting for its
// announcement is therefore asked for again once a handshake completes
// (except the one whose packet the link has just sent from its queue).
//
// Fetch (LoadAssetAsync): the lock file of the bundle is taken (another
// holder, here or in another process: a new attempt every second, for as
// long as it takes, so a waiter takes over when the holder gives up); the
// bundle cache downloads the registry's address with its version key (or
// opens the cached copy); the bundle is stored and every queued request
// loaded. A failed fetch delivers the failure result to every queued
// request (item icons the error sprite, all others nothing) and removes the
// entry, so the next request starts afresh. An exception inside a fetch or
// load routine ends only that routine: it is reported, its requests get the
// failure result and its lock file is released.
//
// Failures never reach the caller as exceptions; a request whose callback
// throws is reported and the other requests still get their results.
//
// Main thread only; the queue, maps and pools are not guarded.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "content/asset_request.h"
#include "content/async_data.h"
#include "core/events/event_channels.h"
#include "engine/assets/bundle.h"
#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/base/event.h"
#include "engine/objects/ref.h"
#include "engine/time/routine.h"

class InPacket;

// The boot driver's progress reports of LoadAssetBundle; unset members
// report nothing.
struct BundleLoadReport {
  // File progress 0, when the routine starts (again on every new attempt).
  std::function<void()> OnStart;
  // The download's progress fraction, each frame while it runs.
  std::function<void(float)> OnProgress;
  // A bundle has been taken from a finished request (also an empty result
  // after the retries), just before it is stored.
  std::function<void()> OnBundleTaken;
};

// What the loader needs of the component that keeps an object on a
// transform without parenting it (objects loaded with the follow flag). The
// loader adds it by its registered name, FOLLOW_COMPONENT.
class FollowsTransform {
 public:
  virtual void SetFollowing(engine::Transform* target) = 0;

 protected:
  ~FollowsTransform() = default;
};
inline constexpr const char* FOLLOW_COMPONENT = "Follow";

// Where an object template comes from when no pool holds the object. By
// default the loader's own road answers (queue, fetch under the lock file,
// the stored bundle). A source installed for the run (tools, and tests that
// choose when each load arrives) answers instead: within the call, later on
// the main thread, or never; with the template (null for none) the loader
// makes the pool and the instance and delivers it as after a fetch.
class ObjectTemplateSource {
 public:
  using Arrival = std::function<void(std::shared_ptr<const engine::Template>)>;
  virtual ~ObjectTemplateSource() = default;
  virtual void LoadTemplate(const AssetLoaderData& request, Arrival arrive) = 0;
};

class AssetLoader final : public engine::Component {
 public:
  static void Describe(engine::TypeBuilder<AssetLoader>& type);

  // The channel asset the loader listens on when the scene names none.
  static constexpr const char* DEFAULT_CHANNEL_NAME = "AssetLoaderEvent";
  // Seconds between attempts on a lock file held elsewhere.
  static constexpr double LOCK_RETRY_SECONDS = 1.0;
  // Seconds between download attempts of LoadAssetBundle.
  static constexpr double DOWNLOAD_RETRY_SECONDS = 2.0;
  // Extra attempts of LoadAssetBundle after a download that gave no bundle.
  static constexpr int EMPTY_RESULT_RETRIES = 2;

  // ---- requests (raised on the live loader's channel, handled at once) ----
  static void LoadGameObject(std::shared_ptr<AssetLoaderData> data);
  static void LoadSpriteAtlas(std::shared_ptr<SpriteAtlasLoaderData> data);
  static void LoadAudioClip(std::shared_ptr<AudioClipLoaderData> data);
  static void LoadSprite(std::shared_ptr<SpriteLoaderData> data);
  static void LoadMaterial(std::shared_ptr<MaterialLoaderData> data);
  static void LoadVideoClip(std::shared_ptr<VideoClipLoaderData> data);
  // Raises a ready record; its Data must hold the request as an
  // AssetLoaderCommonData (MakeParam builds one).
  static void LoadAsset(AssetLoaderParam param);
  static AssetLoaderParam MakeParam(std::shared_ptr<AssetLoaderCommonData> request);
  // The request a record carries, or null (no request, or not of the
  // record's type).
  static std::shared_ptr<AssetLoaderCommonData> RequestOf(const AssetLoaderParam& param);

  // The channel of the live loader (none before a loader has woken).
  static AssetLoaderEventChannelSO* StaticAssetLoaderEvent();

  // Installs the run's template source; null goes back to the own road.
  static void SetObjectTemplateSource(std::shared_ptr<ObjectTemplateSource> source);

  // ---- loading one whole bundle into the store ----
  // The routine of the boot driver and the scene base: (re)downloads the
  // registry's bundle under its lock file, retrying connection and protocol
  // errors every 2 s without limit (each logged locally), and an empty result
  // twice; stores the result, also an empty one. A map bundle of another map
  // only fills the bundle cache. Ends at once for a bundle the registry does
  // not know or has no address for. Run it on the caller's component:
  //   co_await AssetLoader::LoadAssetBundle(id);   or   StartRoutine(...)
  static engine::Routine LoadAssetBundle(std::string bundleId, BundleLoadReport report = {});

  // ---- scene data (before the component wakes) ----
  void SetAssetLoaderEvent(engine::Ref<AssetLoaderEventChannelSO> channel) { _assetLoaderEvent = std::move(channel); }
  const engine::Ref<AssetLoaderEventChannelSO>& AssetLoaderEvent() const noexcept { return _assetLoaderEvent; }
  void SetErrorSprite(std::shared_ptr<const engine::Sprite> sprite) { _errorSprite = std::move(sprite); }
  const std::shared_ptr<const engine::Sprite>& ErrorSprite() const noexcept { return _errorSprite; }

  // ---- handlers ----
  void HandleLoadAsset(const AssetLoaderParam& param);
  void HandleLoadAssetBundle(AssetLoaderType type, const std::shared_ptr<AssetLoaderCommonData>& request);
  // Connect-server packet 27: status (0 or ignored), base address, bundle
  // id, size, hash text.
  void HandleBundleData(InPacket& packet);
  // The connect server's handshake is done: asks again for every bundle
  // still waiting for its announcement.
  void HandleHandshake();
  // Starts the fetch of a queued bundle (nothing when one already runs).
  void LoadAssetAsync(const std::string& bundleId);

  // Places an object as the load's parameters say: world position and
  // rotation; the local scale when all three Scale components are non-zero
  // (multiplied with ScaleMultiply); then with Follow a Follow component on
  // Parent, else under a Parent with the position and rotation as local
  // values. A null record leaves the object as it is.
  static void SetGameObjectParameter(engine::GameObject* go, const std::shared_ptr<AsyncData>& data);

  // ---- state, for callers and tests ----
  // The bundle's queue entry, or null.
  const AssetLoaderQueueData* GetData(std::string_view bundleId) const;
  std::size_t QueueCount() const noexcept { return _queueData.size(); }
  // The atlas taken from the bundle, or null.
  std::shared_ptr<engine::SpriteAtlas> GetSpriteAtlas(std::string_view bundleId) const;
  bool IsFetching(std::string_view bundleId) const;
  // Packets 27 this loader has handed to the link.
  int BundleRequestsSent() const noexcept { return _bundleRequestsSent; }

 protected:
  void Awake() override;
  void OnEnable() override;
  void OnDestroy() override;

 private:
  void Route(AssetLoaderType type, const std::shared_ptr<AssetLoaderCommonData>& request);
  // A load whose bundle was unloaded under it starts over.
  void Retry(const std::shared_ptr<AssetLoaderCommonData>& request);
  // How far a bundle's announcement request has got.
  enum class AnnounceState { Queued, Dropped, Sent };

  void SendBundleRequest(const std::string& bundleId);
  engine::Routine FetchBundle(std::string bundleId);
  // Starts the loads of a fetched entry; atlas lists are awaited in turn.
  engine::Routine Dispatch(std::shared_ptr<engine::AssetBundle> bundle, std::shared_ptr<AssetLoaderQueueData> entry);
  void FailEntry(const AssetLoaderQueueData& entry) const;
  // Starts the loading routine of one request on a stored bundle.
  void StartLoad(const std::shared_ptr<engine::AssetBundle>& bundle,
                 const std::shared_ptr<AssetLoaderCommonData>& request);
  engine::Routine LoadObject(std::shared_ptr<engine::AssetBundle> bundle, std::shared_ptr<AssetLoaderData> request);
  // The pool, the instance and the delivery of a template that arrived.
  void FinishObject(const std::shared_ptr<AssetLoaderData>& request,
                    const std::shared_ptr<const engine::Template>& objectTemplate);
  engine::Routine LoadOther(std::shared_ptr<engine::AssetBundle> bundle,
                            std::shared_ptr<AssetLoaderCommonData> request);
  engine::Routine LoadAtlas(std::shared_ptr<engine::AssetBundle> bundle, std::string bundleId, std::string asset,
                            std::vector<std::shared_ptr<SpriteAtlasLoaderData>> requests);
  void DeliverFromAtlas(const engine::SpriteAtlas& atlas, SpriteAtlasLoaderData& request) const;
  std::shared_ptr<engine::SpriteAtlas> LiveAtlas(std::string_view bundleId) const;
  void DeliverFailure(AssetLoaderCommonData& request) const;

  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
  };
  template <typename V>
  using Map = std::unordered_map<std::string, V, KeyHash, std::equal_to<>>;

  engine::Ref<AssetLoaderEventChannelSO> _assetLoaderEvent;
  std::shared_ptr<const engine::Sprite> _errorSprite;
  Map<std::shared_ptr<AssetLoaderQueueData>> _queueData;
  Map<std::shared_ptr<engine::SpriteAtlas>> _spriteAtlas;
  // Bundles whose atlas is being loaded, with the icon requests that came
  // meanwhile.
  Map<std::vector<std::shared_ptr<SpriteAtlasLoaderData>>> _atlasWaiting;
  Map<int> _atlasLoading;
  Map<AnnounceState> _announce;
  std::unordered_set<std::string, KeyHash, std::equal_to<>> _fetching;
  int _bundleRequestsSent = 0;

  engine::Subscription _loadAsset;
  engine::Subscription _bundleData;
  engine::Subscription _handshake;
};
