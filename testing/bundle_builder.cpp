/*
 * Collects archive entries and index records in memory and turns them into one zip whose first
 * entry is the index. The methods for single asset kinds build a JSON record and, where the kind
 * has content of its own, an entry name; Raw stores the bytes and RawRecord the record. Scene
 * records go into a list of their own. Duplicates and references to absent assets are kept as
 * given, which lets a test describe a broken bundle. Bytes leaves the builder unchanged, so it can
 * be called again after more additions.
 */
#include "testing/bundle_builder.h"

#include <span>

namespace testkit {

using json = nlohmann::json;

namespace {
// The span borrows the string's memory, so the string must outlive it and stay unchanged
// meanwhile.
std::span<const std::uint8_t> AsBytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
}  // namespace

std::vector<std::uint8_t> WriteRawZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  // Names are copied here but contents are only viewed; `entries` outlives the list, so the views
  // stay valid through the write.
  std::vector<std::pair<std::string, std::span<const std::uint8_t>>> list;
  for (const auto& [name, bytes] : entries) list.emplace_back(name, AsBytes(bytes));
  return engine::detail::WriteZipArchive(list, false);
}

BundleBuilder::BundleBuilder(std::string name) : _name(std::move(name)) {}

BundleBuilder& BundleBuilder::Text(std::string name, std::string_view text) {
  // The entry name is built first because `name` is moved into the record below.
  std::string entry = "Text/" + name + ".txt";
  Raw(entry, text);
  return RawRecord({{"kind", "text"}, {"name", std::move(name)}, {"entry", entry}});
}

BundleBuilder& BundleBuilder::Template(std::string name, std::string_view jsonText) {
  std::string entry = "Templates/" + name + ".json";
  Raw(entry, jsonText);
  return RawRecord({{"kind", "template"}, {"name", std::move(name)}, {"entry", entry}});
}

BundleBuilder& BundleBuilder::Texture(std::string name, int width, int height, engine::Color color) {
  engine::Texture2D texture(width, height);
  texture.Fill(color);
  return Texture(std::move(name), texture);
}

BundleBuilder& BundleBuilder::Texture(std::string name, const engine::Texture2D& texture) {
  std::string entry = "Textures/" + name + ".png";
  // The encoded bytes live only until this method returns; Raw copies them, so passing a view is
  // enough.
  std::vector<std::uint8_t> png = texture.EncodeToPNG();
  Raw(entry, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  return RawRecord({{"kind", "texture"}, {"name", std::move(name)}, {"entry", entry}});
}

// The texture is referred to by name only and may be added before or after the sprite. Without a
// positive width or height no rect is written.
BundleBuilder& BundleBuilder::Sprite(std::string name, std::string texture, engine::Rect rect) {
  json record = {{"kind", "sprite"}, {"name", std::move(name)}, {"texture", std::move(texture)}};
  if (rect.width > 0 || rect.height > 0) record["rect"] = {rect.x, rect.y, rect.width, rect.height};
  return RawRecord(std::move(record));
}

BundleBuilder& BundleBuilder::Atlas(std::string name, std::string texture, const std::vector<std::string>& sprites,
                                    int cell) {
  // With no sprites the sheet still gets one cell, so the texture has a real width, while the
  // record's sprite list stays empty.
  const int count = static_cast<int>(sprites.empty() ? 1 : sprites.size());
  engine::Texture2D sheet(cell * count, cell);
  for (int i = 0; i < count; ++i) {
    // Grey repeats after 256 cells: cell 0 is 0, cell 255 is 1, cell 256 is 0 again.
    const float grey = static_cast<float>(i % 256) / 255.0f;
    for (int y = 0; y < cell; ++y) {
      for (int x = 0; x < cell; ++x) sheet.SetPixel(i * cell + x, y, engine::Color(grey, grey, grey, 1));
    }
  }
  // The name is copied, not moved, because each sprite record below needs it too.
  Texture(texture, sheet);
  json list = json::array();
  for (std::size_t i = 0; i < sprites.size(); ++i) {
    // Cells lie in one row: with cell 8, sprite 2 gets the rect 16, 0, 8, 8, the same pixels the
    // loop above filled.
    list.push_back({{"name", sprites[i]}, {"texture", texture}, {"rect", {static_cast<int>(i) * cell, 0, cell, cell}}});
  }
  return RawRecord({{"kind", "atlas"}, {"name", std::move(name)}, {"sprites", std::move(list)}});
}

BundleBuilder& BundleBuilder::Material(std::string name, std::string shader, std::string mainTexture) {
  json record = {{"kind", "material"}, {"name", std::move(name)}, {"shader", std::move(shader)}};
  if (!mainTexture.empty()) record["textures"] = {{"_MainTex", std::move(mainTexture)}};
  return RawRecord(std::move(record));
}

// Only the figures are recorded; no sound data goes into the archive.
BundleBuilder& BundleBuilder::Audio(std::string name, std::int64_t samples, int channels, int frequency) {
  return RawRecord({{"kind", "audio"},
                    {"name", std::move(name)},
                    {"samples", samples},
                    {"channels", channels},
                    {"frequency", frequency}});
}

BundleBuilder& BundleBuilder::Video(std::string name, std::vector<std::uint8_t> data, double length, int width,
                                    int height, double frameRate) {
  std::string entry = "Video/" + name + ".bin";
  Raw(entry, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  return RawRecord({{"kind", "video"},
                    {"name", std::move(name)},
                    {"entry", entry},
                    {"length", length},
                    {"width", width},
                    {"height", height},
                    {"frameRate", frameRate}});
}

BundleBuilder& BundleBuilder::Scene(std::string path, const std::vector<std::string>& objectJson) {
  json objects = json::array();
  // Parsing throws on malformed JSON before anything is stored, so a failed call leaves the
  // builder as it was.
  for (const auto& text : objectJson) objects.push_back(json::parse(text));
  // The number is the count of scenes so far, giving Scenes/0.json, then Scenes/1.json. It must be
  // read before the record is added.
  std::string entry = "Scenes/" + std::to_string(_scenes.size()) + ".json";
  Raw(entry, json{{"objects", std::move(objects)}}.dump());
  _scenes.push_back({{"path", std::move(path)}, {"entry", entry}});
  return *this;
}

BundleBuilder& BundleBuilder::Raw(std::string entry, std::string_view bytes) {
  _entries.push_back({std::move(entry), std::string(bytes)});
  return *this;
}

BundleBuilder& BundleBuilder::RawRecord(json record) {
  _assets.push_back(std::move(record));
  return *this;
}

// The separate flag lets an empty text count as a replacement too. Records added before or after
// are then left out of the index, but their entries are still written.
BundleBuilder& BundleBuilder::RawIndex(std::string text) {
  _rawIndex = std::move(text);
  _rawIndexSet = true;
  return *this;
}

std::vector<std::uint8_t> BundleBuilder::Bytes() const {
  std::string index;
  if (_rawIndexSet) {
    index = _rawIndex;
  } else {
    json j = {{"format", engine::AssetBundle::FORMAT}, {"assets", _assets}, {"scenes", _scenes}};
    if (_assets.empty()) j["assets"] = json::array();
    if (_scenes.empty()) j["scenes"] = json::array();
    if (!_name.empty()) j["name"] = _name;
    index = j.dump();
  }
  std::vector<std::pair<std::string, std::string>> entries;
  // The index goes first; an entry added through Raw under the same name follows as a second one
  // and does not replace it.
  entries.emplace_back(engine::AssetBundle::INDEX_ENTRY, index);
  for (const auto& e : _entries) entries.emplace_back(e.name, e.bytes);
  return WriteRawZip(entries);
}

void BundleBuilder::WriteTo(const std::filesystem::path& path) const {
  std::vector<std::uint8_t> bytes = Bytes();
  engine::Files::WriteBytesAtomic(path, bytes);
}

// Builds and loads in memory, so no file is needed.
std::shared_ptr<engine::AssetBundle> BundleBuilder::Open(engine::BundleLimits limits) const {
  return engine::AssetBundle::LoadFromMemory(Bytes(), limits);
}

}  // namespace testkit
