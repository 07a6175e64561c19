#pragma once
// BundleBuilder: a bundle in a few lines of C++, for tests and fixtures.
//
//   auto bytes = testkit::BundleBuilder("database")
//                    .Text("Item", "1\tSword\n2\tShield\n")
//                    .Template("Player", R"({"name": "Player"})")
//                    .Texture("Idle", 4, 4, engine::Color::White())
//                    .Sprite("Coin", "Idle")
//                    .Atlas("Atlas_7", "Icons7", {"Item_7_0", "Item_7_1"})
//                    .Bytes();
//
// Entries get default names under the kind's folder ("Text/Item.txt",
// "Templates/Player.json", "Textures/Idle.png", ...). Raw() and
// RawRecord() write anything at all, so tests can build refused bundles too.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/assets/bundle.h"
#include "engine/assets/bundle_writer.h"
#include "engine/presentation/color.h"
#include "engine/io/files.h"
#include "engine/assets/texture.h"

namespace testkit {

class BundleBuilder {
 public:
  explicit BundleBuilder(std::string name = {});

  BundleBuilder& Text(std::string name, std::string_view text);
  // A template given as JSON text (see engine/scenes/template.h).
  BundleBuilder& Template(std::string name, std::string_view json);
  // A one-colour texture, or the given one.
  BundleBuilder& Texture(std::string name, int width, int height, engine::Color color = engine::Color::White());
  BundleBuilder& Texture(std::string name, const engine::Texture2D& texture);
  // A sprite of a texture of this bundle; an empty rect is the whole texture.
  BundleBuilder& Sprite(std::string name, std::string texture, engine::Rect rect = {});
  // An atlas of sprites cut side by side from a new texture named `texture`
  // (cell x cell pixels each, cell i filled with a grey of value i).
  BundleBuilder& Atlas(std::string name, std::string texture, const std::vector<std::string>& sprites,
                       int cell = 8);
  BundleBuilder& Material(std::string name, std::string shader, std::string mainTexture = {});
  BundleBuilder& Audio(std::string name, std::int64_t samples, int channels = 1, int frequency = 44100);
  BundleBuilder& Video(std::string name, std::vector<std::uint8_t> data, double length = 1.0, int width = 16,
                       int height = 16, double frameRate = 30);
  // A scene whose root objects are the given template JSON objects.
  BundleBuilder& Scene(std::string path, const std::vector<std::string>& objectJson);

  // Anything: an archive entry (any name, also unsafe ones) and an index record.
  BundleBuilder& Raw(std::string entry, std::string_view bytes);
  BundleBuilder& RawRecord(nlohmann::json record);
  // Replaces the index text entirely (for refused-index tests).
  BundleBuilder& RawIndex(std::string text);

  std::vector<std::uint8_t> Bytes() const;
  void WriteTo(const std::filesystem::path& path) const;
  std::shared_ptr<engine::AssetBundle> Open(engine::BundleLimits limits = {}) const;

 private:
  std::string _name;
  struct RawEntry {
    std::string name;
    std::string bytes;
  };
  std::vector<RawEntry> _entries;
  std::vector<nlohmann::json> _assets;
  std::vector<nlohmann::json> _scenes;
  bool _rawIndexSet = false;
  std::string _rawIndex;
};

// A zip archive with any entries, names unchecked (for malicious fixtures).
std::vector<std::uint8_t> WriteRawZip(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace testkit
