#pragma once
// AssetManager: the loaded-bundle store and the resources built into the
// client.
//
// The store maps bundle ids to loaded bundles. The asset loader and the
// LoadAssetBundle routine fill it; the data tables read text from it. An
// entry may hold no bundle (LoadAssetBundle stores an empty result after its
// retries): HasAssetBundle counts such an entry, GetAssetBundle gives null
// for it. Bundles stay stored until replaced, unloaded or removed with
// their registry record (see AssetBundleManager).
//
// A stored bundle's scenes are in the scene manager's list under the
// bundle id, by scene name and path, for as long as the bundle is stored
// (engine::SceneManager::AddBundleScenes): the map change loads them
// additively by name and unloads them by name. A scene still loaded when its
// bundle leaves the store runs on until it is unloaded.
//
// Built-in resources are the client's own bundle (object templates such as
// "Player" and "Monster", the cursor textures under "Cursor/"), as the
// engine's bundle cache opens it (engine::Bundles().BuiltinBundle()).
// Templates read from it are cached by path for the whole run.
//
// Everything lives in the engine context (fresh per run and per test).
// Main thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/assets/bundle.h"
#include "engine/objects/game_object.h"
#include "engine/scenes/template.h"
#include "engine/assets/texture.h"

// The cursor kinds; the texture of each is "Cursor/" + its name.
enum class CursorType : std::int32_t {
  Idle = 0,
  Press = 1,
  Npc = 2,
  Attack01 = 3,
  Attack02 = 4,
  Loot = 5,
  Error = 6,
  Repair = 7,
  Disassemble = 8,
  NoDisassemble = 9,
  SitDown = 10,
  LeanAgainst = 11,
  AddIn = 12,
  Zizevoz = 13,
  Null = 14,
};

// "Idle", "Press", ... as the enumeration spells them; empty outside it.
std::string_view CursorTypeName(CursorType type);

class AssetManager {
 public:
  using Bundle = std::shared_ptr<engine::AssetBundle>;

  // ---- the loaded-bundle store ----
  // The stored bundle, or null (not stored, or an entry without a bundle).
  static Bundle GetAssetBundle(std::string_view bundleId);
  // True for any entry, also one holding no bundle.
  static bool HasAssetBundle(std::string_view bundleId);
  // Stores the bundle (null allowed); a bundle already stored under the id is
  // unloaded with its objects first, unless it is this very bundle.
  static void AddAssetBundle(std::string_view bundleId, Bundle assetBundle);
  // Unloads the stored bundle, if any (with unloadAll also the objects loaded
  // from it), and removes the entry whether or not it was there.
  static void UnloadAssetBundle(std::string_view bundleId, bool unloadAll);
  // Ids of the stored entries, sorted.
  static std::vector<std::string> StoredIds();

  // ---- synchronous reads of stored bundles; `path` is not used ----
  // The text asset `asset` split at every line feed, a carriage return
  // staying at the end of its line; nullopt when the asset name is empty,
  // the bundle is not loaded, the asset is missing or its text is empty.
  static std::optional<std::vector<std::string>> LoadText(std::string_view bundleId, std::string_view path,
                                                          std::string_view asset);
  // The whole text; nullopt for an empty asset name; the empty text when
  // the bundle is not loaded or holds no such text asset.
  static std::optional<std::string> LoadTextAsset(std::string_view bundleId, std::string_view path,
                                                  std::string_view asset);
  // Scene paths of a loaded bundle; nullopt when it is not loaded.
  static std::optional<std::vector<std::string>> GetAllAssetBundleScenes(std::string_view bundleId);

  // ---- built-in resources ----
  // The engine's built-in bundle; null when it is missing.
  static Bundle BuiltInResources();
  // A new instance of the built-in template at `path` (under `parent`), or
  // null when there is none. Found templates are cached by path; a missing
  // one is looked up again next time.
  static engine::GameObject* LoadPrefab(std::string_view path);
  static engine::GameObject* LoadPrefab(std::string_view path, engine::Transform* parent);
  // The component T of a new LoadPrefab(path) instance; an instance without
  // one is destroyed at once and null returned.
  template <typename T>
  static T* LoadPrefabWithComponent(std::string_view path);
  // The built-in cursor texture of the kind, else that of Idle, else null.
  static std::shared_ptr<engine::Texture2D> GetCursor(CursorType type);

 private:
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
  };
  struct State {
    std::unordered_map<std::string, Bundle, KeyHash, std::equal_to<>> assetBundles;
    std::unordered_map<std::string, std::shared_ptr<engine::Template>, KeyHash, std::equal_to<>> cache;
  };
  static State& GetState();
  static std::shared_ptr<engine::Template> FindTemplate(std::string_view path);
  static void DestroyNow(engine::GameObject* instance);
};

template <typename T>
T* AssetManager::LoadPrefabWithComponent(std::string_view path) {
  engine::GameObject* instance = LoadPrefab(path);
  if (!instance) return nullptr;
  if (T* component = instance->GetComponent<T>()) return component;
  DestroyNow(instance);
  return nullptr;
}
