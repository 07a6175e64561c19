/*
 * Keeps loaded bundles in a store keyed by bundle id and answers synchronous reads from it, while
 * prefabs and cursors come from the engine's built-in bundle instead. The store and the template
 * cache share one state object held by the current engine context. Adding, replacing or removing a
 * stored bundle also updates the scene manager, so the scenes it knows follow the store. Text and
 * scene-path reads never fetch anything: the bundle must have been added first, and a missing one
 * gives an empty or absent result. Exceptions from reading text, prefabs or cursors are caught
 * here and turned into such results.
 */
#include "content/asset_manager.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/report/logger.h"
#include "engine/assets/bundle_cache.h"
#include "engine/objects/context.h"
#include "engine/scenes/scene.h"

std::string_view CursorTypeName(CursorType type) {
  switch (type) {
    case CursorType::Idle: return "Idle";
    case CursorType::Press: return "Press";
    case CursorType::Npc: return "Npc";
    case CursorType::Attack01: return "Attack01";
    case CursorType::Attack02: return "Attack02";
    case CursorType::Loot: return "Loot";
    case CursorType::Error: return "Error";
    case CursorType::Repair: return "Repair";
    case CursorType::Disassemble: return "Disassemble";
    case CursorType::NoDisassemble: return "NoDisassemble";
    case CursorType::SitDown: return "SitDown";
    case CursorType::LeanAgainst: return "LeanAgainst";
    case CursorType::AddIn: return "AddIn";
    case CursorType::Zizevoz: return "Zizevoz";
    case CursorType::Null: return "Null";
  }
  // A value outside the enumeration gives an empty name, which GetCursor treats as a cursor
  // without a texture.
  return {};
}

AssetManager::State& AssetManager::GetState() { return engine::Context::Current().Slot<State>(); }

// ---- the loaded-bundle store ----

AssetManager::Bundle AssetManager::GetAssetBundle(std::string_view bundleId) {
  State& state = GetState();
  const auto it = state.assetBundles.find(bundleId);
  return it == state.assetBundles.end() ? nullptr : it->second;
}

// Tests for the entry, not for a usable bundle: an id stored with a null bundle gives true here
// while GetAssetBundle returns null.
bool AssetManager::HasAssetBundle(std::string_view bundleId) {
  return GetState().assetBundles.find(bundleId) != GetState().assetBundles.end();
}

namespace {
// The scene manager loads a stored bundle's scenes by name; the store's id
// is the owner of the announcement.
void AnnounceScenes(std::string_view bundleId, const AssetManager::Bundle& bundle) {
  engine::SceneManager& scenes = engine::Context::Current().Scenes();
  if (bundle) {
    scenes.AddBundleScenes(std::string(bundleId), bundle->BundleScenes());
  } else {
    // A null bundle stored under an id has no scenes to offer, so those announced earlier for the
    // same id are withdrawn.
    scenes.RemoveBundleScenes(bundleId);
  }
}
}  // namespace

void AssetManager::AddAssetBundle(std::string_view bundleId, Bundle assetBundle) {
  State& state = GetState();
  const auto it = state.assetBundles.find(bundleId);
  if (it == state.assetBundles.end()) {
    // The argument has been moved from by now, so the announcement must use the stored reference.
    Bundle& stored = state.assetBundles.emplace(std::string(bundleId), std::move(assetBundle)).first->second;
    AnnounceScenes(bundleId, stored);
    return;
  }
  // Take the old bundle out before unloading it, so nothing that the unload
  // sets off can see a half-replaced entry.
  Bundle previous = std::exchange(it->second, std::move(assetBundle));
  AnnounceScenes(bundleId, it->second);
  // Storing the same bundle again must not unload it, since the entry still uses it. The old one
  // is unloaded only after the new scenes are announced.
  if (previous && previous != it->second) previous->Unload(true);
}

void AssetManager::UnloadAssetBundle(std::string_view bundleId, bool unloadAll) {
  State& state = GetState();
  const auto it = state.assetBundles.find(bundleId);
  if (it == state.assetBundles.end()) return;
  // The bundle is moved out and its entry erased before unloading, so a lookup made during the
  // unload no longer finds it.
  Bundle bundle = std::move(it->second);
  state.assetBundles.erase(it);
  engine::Context::Current().Scenes().RemoveBundleScenes(bundleId);
  if (bundle) bundle->Unload(unloadAll);
}

std::vector<std::string> AssetManager::StoredIds() {
  std::vector<std::string> ids;
  for (const auto& [id, bundle] : GetState().assetBundles) ids.push_back(id);
  // The map's iteration order is not relied on; sorting gives callers a stable list.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// ---- synchronous reads ----

namespace {

// The text of a stored bundle's text asset: nullopt when the bundle is not
// stored, has no such text, or can no longer be read.
std::optional<std::string> ReadStoredText(std::string_view bundleId, std::string_view asset) {
  AssetManager::Bundle bundle = AssetManager::GetAssetBundle(bundleId);
  if (!bundle) return std::nullopt;
  try {
    return bundle->LoadText(asset);
  } catch (const std::exception&) {
    // Unloaded behind the store's back or a damaged entry: read as missing;
    // the table reader reports what it cannot use.
    return std::nullopt;
  }
}

}  // namespace

// Splits the text at each line feed and ignores the second argument. A missing bundle, an empty
// asset name and an empty text all give nullopt, so a returned list has at least one element.
std::optional<std::vector<std::string>> AssetManager::LoadText(std::string_view bundleId, std::string_view,
                                                               std::string_view asset) {
  if (asset.empty()) return std::nullopt;
  std::optional<std::string> text = ReadStoredText(bundleId, asset);
  if (!text || text->empty()) return std::nullopt;
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text->find('\n', start);
    // The rest after the last line feed is always added, even when empty: "a\nb\n" gives "a", "b"
    // and "". A carriage return before the line feed stays in its line.
    if (end == std::string::npos) {
      lines.emplace_back(text->substr(start));
      break;
    }
    lines.emplace_back(text->substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::optional<std::string> AssetManager::LoadTextAsset(std::string_view bundleId, std::string_view,
                                                       std::string_view asset) {
  if (asset.empty()) return std::nullopt;
  // Unlike LoadText, an unreadable or missing text becomes an empty string here; only an empty
  // asset name gives nullopt.
  return ReadStoredText(bundleId, asset).value_or(std::string());
}

std::optional<std::vector<std::string>> AssetManager::GetAllAssetBundleScenes(std::string_view bundleId) {
  Bundle bundle = GetAssetBundle(bundleId);
  if (!bundle) return std::nullopt;
  return bundle->GetAllScenePaths();
}

// ---- built-in resources ----

AssetManager::Bundle AssetManager::BuiltInResources() { return engine::Bundles().BuiltinBundle(); }

// Looks in the cache first and loads from the built-in bundle on a miss. Exceptions from the load
// pass through to the caller; LoadPrefab catches them.
std::shared_ptr<engine::Template> AssetManager::FindTemplate(std::string_view path) {
  State& state = GetState();
  if (const auto it = state.cache.find(path); it != state.cache.end()) return it->second;
  Bundle resources = BuiltInResources();
  if (!resources) return nullptr;
  std::shared_ptr<engine::Template> found = resources->LoadAsset<engine::Template>(path);
  // Only successful loads are cached, so a path that was not found is looked up again on the next
  // call.
  if (found) state.cache.emplace(std::string(path), found);
  return found;
}

engine::GameObject* AssetManager::LoadPrefab(std::string_view path) { return LoadPrefab(path, nullptr); }

engine::GameObject* AssetManager::LoadPrefab(std::string_view path, engine::Transform* parent) {
  try {
    std::shared_ptr<engine::Template> found = FindTemplate(path);
    if (!found) return nullptr;
    return found->Instantiate(parent);
  } catch (const std::exception& e) {
    // A built-in template that does not build is a fault of the package;
    // callers treat it as missing.
    Logger::LogException(e, false, path);
    return nullptr;
  }
}

// Falls back to the Idle texture when the wanted one has no name, is absent or fails to load. If
// "Cursor/Loot" gives nothing, for example, "Cursor/Idle" is tried next.
std::shared_ptr<engine::Texture2D> AssetManager::GetCursor(CursorType type) {
  Bundle resources = BuiltInResources();
  if (!resources) return nullptr;
  auto load = [&resources](CursorType kind) -> std::shared_ptr<engine::Texture2D> {
    const std::string_view name = CursorTypeName(kind);
    if (name.empty()) return nullptr;
    try {
      return resources->LoadAsset<engine::Texture2D>("Cursor/" + std::string(name));
    } catch (const std::exception& e) {
      Logger::LogException(e, false, name);
      return nullptr;
    }
  };
  if (std::shared_ptr<engine::Texture2D> texture = load(type)) return texture;
  // A failed Idle load is not repeated, as the fallback would be the same asset.
  return type == CursorType::Idle ? nullptr : load(CursorType::Idle);
}

void AssetManager::DestroyNow(engine::GameObject* instance) { engine::DestroyImmediate(instance); }
