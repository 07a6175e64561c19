#pragma once
// Content bundles: a zip archive holding "bundle.json", the index of its
// assets by kind and name and of its scene paths. The archive is read in
// place (from memory or from its file) entry by entry; nothing is ever
// extracted to disk by entry name.
//
//   {
//     "format": 1,
//     "name": "database",                                  optional, informative
//     "assets": [
//       {"kind": "text",     "name": "Item",     "entry": "Database/Item.txt"},
//       {"kind": "template", "name": "Player",   "entry": "Prefabs/Player.json"},
//       {"kind": "texture",  "name": "Idle",     "entry": "Cursor/Idle.png",
//        "wrap": "clamp", "filter": "point"},                wrap/filter optional
//       {"kind": "sprite",   "name": "Coin",     "texture": "Idle", "rect": [0, 0, 16, 16], "pivot": [0.5, 0.5]},
//       {"kind": "atlas",    "name": "Atlas_7",  "sprites": [
//          {"name": "Item_7_0", "texture": "Icons7", "rect": [0, 0, 32, 32]}]},
//       {"kind": "material", "name": "Glow",     "shader": "Unlit/Color",
//        "floats": {"_Cutoff": 0.5}, "colors": {"_Color": [1, 0, 0, 1]},
//        "vectors": {"_Offset": [0, 0, 0, 0]}, "textures": {"_MainTex": "Idle"}},
//       {"kind": "audio",    "name": "Hit01",    "samples": 22050, "channels": 1, "frequency": 44100},
//       {"kind": "video",    "name": "Intro",    "entry": "Video/Intro.webm",
//        "length": 3.5, "width": 640, "height": 360, "frameRate": 30}
//     ],
//     "scenes": [{"path": "Assets/Maps/World3.unity", "entry": "Scenes/World3.json"}]
//   }
//
// Sprites, atlases and materials name textures of the same bundle. A scene
// entry is {"objects": [template, ...]} (see template.h): its root objects.
// Templates and scenes may name text, texture, material and audio assets of
// the same bundle with {"bundle_asset": "Name"} field values; the bundle
// finds them when it parses the template or scene (a missing one, or one of
// another kind, is a CorruptAsset error naming the template or scene and
// the field), and the parsed template keeps them.
//
// Opening checks the whole archive and refuses it with a BundleError of kind
// InvalidBundle naming the cause: an unsafe entry name anywhere in the
// archive (empty, absolute, "." or ".." segments, empty segments, backslash,
// control characters or NUL, a drive letter), the same entry name twice, an
// entry larger than the limit, too many entries, a missing or oversized
// index, an index that does not parse or breaks the schema, an asset or scene
// naming an entry that is not in the archive, the same kind and name twice,
// a scene path twice, a sprite or material naming a texture the index lacks.
// Entry contents (PNG, template JSON) are checked when the asset is loaded.
//
// Loaded assets are kept by the bundle, so loading one twice gives the same
// object. Unload(false) closes the archive and lets the loaded assets live
// on with whoever holds them; Unload(true) also marks them destroyed
// (IsAssetDestroyed), as the objects loaded from a bundle that is unloaded
// with its objects.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/assets/audio_clip.h"
#include "engine/assets/bundle_assets.h"
#include "engine/time/cancellation.h"
#include "engine/base/error.h"
#include "engine/scenes/scene.h"
#include "engine/time/task.h"
#include "engine/scenes/template.h"
#include "engine/assets/texture.h"

namespace engine {

enum class AssetKind { Text, Template, Texture, Sprite, Atlas, Material, Audio, Video };

// "text", "template", "texture", "sprite", "atlas", "material", "audio", "video".
std::string_view AssetKindName(AssetKind kind);
std::optional<AssetKind> ParseAssetKind(std::string_view name);

// The C++ type each kind loads as.
template <typename T>
struct AssetKindOf;
template <>
struct AssetKindOf<TextAsset> {
  static constexpr AssetKind value = AssetKind::Text;
};
template <>
struct AssetKindOf<Template> {
  static constexpr AssetKind value = AssetKind::Template;
};
template <>
struct AssetKindOf<Texture2D> {
  static constexpr AssetKind value = AssetKind::Texture;
};
template <>
struct AssetKindOf<Sprite> {
  static constexpr AssetKind value = AssetKind::Sprite;
};
template <>
struct AssetKindOf<SpriteAtlas> {
  static constexpr AssetKind value = AssetKind::Atlas;
};
template <>
struct AssetKindOf<Material> {
  static constexpr AssetKind value = AssetKind::Material;
};
template <>
struct AssetKindOf<AudioClip> {
  static constexpr AssetKind value = AssetKind::Audio;
};
template <>
struct AssetKindOf<VideoClip> {
  static constexpr AssetKind value = AssetKind::Video;
};

enum class BundleErrorKind {
  InvalidBundle,    // the archive or its index is refused
  CorruptAsset,     // an entry's content does not decode (PNG, template, scene)
  Unloaded,         // the bundle was unloaded before the read
  FileNotFound,     // no bundle file at the path
  ConnectionError,  // download: no connection, time-out, transfer cut
  ProtocolError,    // download: the host answered with an HTTP error status
  FileError,        // the cache could not write or rename its files
  Cancelled,
};

// "invalid-bundle", "corrupt-asset", "unloaded", "file-not-found",
// "connection-error", "protocol-error", "file-error", "cancelled".
std::string_view BundleErrorKindName(BundleErrorKind kind);

// Bundle failures. The engine error kind follows the bundle kind (file
// not found, cancelled, invalid-operation for the rest), so code that only
// knows engine::Error can still branch on it.
class BundleError : public Error {
 public:
  BundleError(BundleErrorKind kind, const std::string& message);
  BundleErrorKind BundleKind() const noexcept { return _bundleKind; }

 private:
  BundleErrorKind _bundleKind;
};

// What a bundle may hold; larger values are refused before anything is read.
struct BundleLimits {
  std::size_t maxEntries = 65536;
  std::uint64_t maxEntryBytes = 512ull << 20;      // uncompressed, one entry
  std::uint64_t maxTotalBytes = 4ull << 30;        // uncompressed, all entries
  std::uint64_t maxIndexBytes = 16ull << 20;       // bundle.json
  std::uint64_t maxTexturePixels = 8192ull * 8192ull;  // a PNG header must not size a huge allocation
};

// One asset as the index describes it.
struct BundleAssetInfo {
  AssetKind kind = AssetKind::Text;
  std::string name;
  std::string entry;  // archive entry; empty for kinds described by the index alone
};

// True when `name` is a safe relative entry name (see the list above).
bool IsSafeEntryName(std::string_view name);

class AssetBundle;
namespace detail {
// Worker half of an asynchronous asset load (the shared pointer keeps the
// bundle alive while a worker reads it) and its main-thread end.
std::shared_ptr<void> DecodeAssetOnWorker(const std::shared_ptr<AssetBundle>& bundle, AssetKind kind,
                                          const std::string& name);
std::shared_ptr<void> FinishAssetOnMainThread(const std::shared_ptr<AssetBundle>& bundle, AssetKind kind,
                                              const std::string& name, std::shared_ptr<void> decoded);
}  // namespace detail

class AssetBundle : public std::enable_shared_from_this<AssetBundle> {
 public:
  static constexpr const char* INDEX_ENTRY = "bundle.json";
  static constexpr int FORMAT = 1;

  // Synchronous opens; BundleError on refusal. The bytes are kept by the bundle.
  static std::shared_ptr<AssetBundle> LoadFromMemory(std::vector<std::uint8_t> bytes, BundleLimits limits = {});
  static std::shared_ptr<AssetBundle> LoadFromFile(const std::filesystem::path& path, BundleLimits limits = {});
  // Opens and checks the file on a worker; resumes on the main thread.
  static Task<std::shared_ptr<AssetBundle>> LoadFromFileAsync(std::filesystem::path path, BundleLimits limits = {},
                                                              CancellationToken token = {});

  ~AssetBundle();
  AssetBundle(const AssetBundle&) = delete;
  AssetBundle& operator=(const AssetBundle&) = delete;

  // The index's name, else the file's stem, else empty.
  const std::string& Name() const noexcept { return _name; }
  const std::filesystem::path& SourcePath() const noexcept { return _path; }

  bool Contains(AssetKind kind, std::string_view name) const;
  // Index order.
  std::vector<std::string> GetAllAssetNames(AssetKind kind) const;
  const std::vector<BundleAssetInfo>& Assets() const noexcept { return _assets; }
  // Scene paths, index order.
  std::vector<std::string> GetAllScenePaths() const;

  // Null when the bundle has no asset of that kind and name. BundleError
  // Unloaded after Unload, CorruptAsset when the entry does not decode.
  template <typename T>
  std::shared_ptr<T> LoadAsset(std::string_view name);
  // The same with the archive read and decoded on a worker (templates are
  // parsed on the main thread: they consult the component registry).
  template <typename T>
  Task<std::shared_ptr<T>> LoadAssetAsync(std::string name, CancellationToken token = {});

  // The whole text of a text asset; nullopt when there is none by that name.
  std::optional<std::string> LoadText(std::string_view name);

  // A scene's root objects as templates (BundleError CorruptAsset when the
  // entry does not parse; KeyNotFound engine error for an unknown path).
  std::vector<Template> LoadScene(std::string_view scenePath);
  // A scene builder for SceneManager::AddScene that instantiates those
  // templates; the bundle may be unloaded afterwards, the builder keeps them.
  SceneManager::Builder SceneBuilder(std::string_view scenePath);
  // Every scene path with a builder that parses the scene when it is built
  // (for SceneManager::AddBundleScenes). The builders do not keep the
  // bundle alive; built after it is gone or unloaded, they fail.
  std::vector<SceneManager::BundleScene> BundleScenes();

  // Closes the archive; later loads fail with Unloaded. With
  // unloadAllLoadedObjects the assets loaded so far are marked destroyed.
  // A second call does nothing more than the first did (but may add the
  // destruction of the objects).
  void Unload(bool unloadAllLoadedObjects);
  bool IsUnloaded() const;
  std::size_t LoadedObjectCount() const;

  // Raw bytes of an archive entry (for tools and tests); BundleError on failure.
  std::vector<std::uint8_t> ReadEntry(std::string_view entry);

  struct Archive;

 private:
  class TemplateAssets;  // the bundle as the asset source of its templates
  AssetBundle() = default;
  static std::shared_ptr<AssetBundle> Open(std::unique_ptr<Archive> archive, std::string fallbackName,
                                           std::filesystem::path path, const BundleLimits& limits);

  std::ptrdiff_t Find(AssetKind kind, std::string_view name) const;
  void ThrowIfUnloaded() const;
  std::shared_ptr<void> Cached(const std::string& key) const;
  std::shared_ptr<void> Keep(const std::string& key, std::shared_ptr<void> object);
  // The asset loaded, decoded and kept; templates only when `parseTemplates`
  // (otherwise their entry text is returned as a std::string, not kept).
  std::shared_ptr<void> LoadErased(AssetKind kind, std::string_view name, bool parseTemplates);
  std::shared_ptr<void> Decode(std::size_t index, bool parseTemplates);
  std::shared_ptr<Texture2D> TextureByName(std::string_view name);
  std::string ReadEntryText(std::string_view entry);
  friend std::shared_ptr<void> detail::DecodeAssetOnWorker(const std::shared_ptr<AssetBundle>&, AssetKind,
                                                           const std::string&);
  friend std::shared_ptr<void> detail::FinishAssetOnMainThread(const std::shared_ptr<AssetBundle>&, AssetKind,
                                                               const std::string&, std::shared_ptr<void>);

  std::string _name;
  std::filesystem::path _path;
  BundleLimits _limits;
  std::vector<BundleAssetInfo> _assets;
  std::unordered_map<std::string, std::size_t> _byKey;  // kind + '\n' + name -> _assets index
  struct SceneInfo {
    std::string path;
    std::string entry;
  };
  std::vector<SceneInfo> _scenes;
  std::vector<std::shared_ptr<const nlohmann::json>> _records;  // the index record of each asset

  mutable std::recursive_mutex _mutex;  // guards the archive and the loaded objects
  std::unique_ptr<Archive> _archive;
  std::unordered_map<std::string, std::shared_ptr<void>> _loaded;  // kind + '\n' + name
  bool _unloaded = false;
};

// True once the bundle the asset was loaded from was unloaded with its
// objects. Assets made outside bundles are never destroyed this way.
bool IsAssetDestroyed(const void* asset) noexcept;
template <typename T>
bool IsAssetDestroyed(const std::shared_ptr<T>& asset) noexcept {
  return asset && IsAssetDestroyed(static_cast<const void*>(asset.get()));
}

// ---- implementation of the templates ----

template <typename T>
std::shared_ptr<T> AssetBundle::LoadAsset(std::string_view name) {
  return std::static_pointer_cast<T>(LoadErased(AssetKindOf<T>::value, name, true));
}


template <typename T>
Task<std::shared_ptr<T>> AssetBundle::LoadAssetAsync(std::string name, CancellationToken token) {
  std::shared_ptr<AssetBundle> self = shared_from_this();
  constexpr AssetKind kind = AssetKindOf<T>::value;
  // Templates: the entry is read on the worker and parsed back here.
  auto work = [self, name] { return detail::DecodeAssetOnWorker(self, kind, name); };
  std::shared_ptr<void> decoded = co_await RunOnWorker(work, token);
  co_return std::static_pointer_cast<T>(detail::FinishAssetOnMainThread(self, kind, name, std::move(decoded)));
}

}  // namespace engine
