// Opens arbitrary bytes as a bundle and, when it opens, loads every asset and
// scene it indexes: refusals are fine, crashes, hangs and unbounded
// allocations are not.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/assets/bundle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  engine::BundleLimits limits;
  limits.maxEntries = 256;
  limits.maxEntryBytes = 1 << 20;
  limits.maxTotalBytes = 4 << 20;
  limits.maxIndexBytes = 256 << 10;
  limits.maxTexturePixels = 1 << 20;
  std::shared_ptr<engine::AssetBundle> bundle;
  try {
    bundle = engine::AssetBundle::LoadFromMemory(std::vector<std::uint8_t>(data, data + size), limits);
  } catch (const engine::BundleError&) {
    return 0;
  }
  for (const auto& info : bundle->Assets()) {
    try {
      switch (info.kind) {
        case engine::AssetKind::Text: bundle->LoadAsset<engine::TextAsset>(info.name); break;
        case engine::AssetKind::Template: bundle->LoadAsset<engine::Template>(info.name); break;
        case engine::AssetKind::Texture: bundle->LoadAsset<engine::Texture2D>(info.name); break;
        case engine::AssetKind::Sprite: bundle->LoadAsset<engine::Sprite>(info.name); break;
        case engine::AssetKind::Atlas: bundle->LoadAsset<engine::SpriteAtlas>(info.name); break;
        case engine::AssetKind::Material: bundle->LoadAsset<engine::Material>(info.name); break;
        case engine::AssetKind::Audio: bundle->LoadAsset<engine::AudioClip>(info.name); break;
        case engine::AssetKind::Video: bundle->LoadAsset<engine::VideoClip>(info.name); break;
      }
    } catch (const engine::Error&) {
      // a refused asset; the next one must still load
    }
  }
  for (const auto& path : bundle->GetAllScenePaths()) {
    try {
      bundle->LoadScene(path);
    } catch (const engine::Error&) {
    }
  }
  bundle->Unload(true);
  return 0;
}
