/*
 * Turns JSON into terrain chunks and prop templates, and copies both when a scene object is
 * cloned. ReadChunk checks the keys, reads the references, then passes each prop list through
 * ReadProps, which reads the common fields with ReadProp and the rest with a callback per prop
 * kind. Errors gain context on the way out: ReadAs puts the key in front, ReadProps the list name
 * and item number. The copy functions pass references through the clone map and copy plain values
 * directly.
 */
#include "world/map_scene_records.h"

#include <cmath>
#include <initializer_list>
#include <string>
#include <string_view>

namespace map_scene_records {

namespace {

using nlohmann::json;

// The object's keys must all be known.
void CheckKeys(const json& j, std::initializer_list<std::string_view> known) {
  // Strict because ReadAs quietly falls back when a key is absent: a misspelt optional key would
  // otherwise go unnoticed. A new key must be added to the caller's list as well as read.
  if (!j.is_object()) engine::fields::Fail("a record is a JSON object");
  for (const auto& [key, value] : j.items()) {
    bool found = false;
    for (std::string_view k : known) found = found || k == key;
    if (!found) engine::fields::Fail("unknown key '" + key + "'");
  }
}

// The result points into j and is valid only while j lives unchanged. If j is not an object, find
// yields end and the result is null.
const json* Member(const json& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

template <typename T>
T ReadAs(const json& j, const char* key, engine::FieldContext& ctx, T fallback) {
  const json* value = Member(j, key);
  // Only an absent key takes the fallback; a key present with the value null still goes to the
  // codec.
  if (!value) return fallback;
  try {
    return engine::FieldCodec<T>::Read(*value, ctx);
  } catch (const std::exception& e) {
    engine::fields::Fail(std::string(key) + ": " + engine::ErrorText(e));
  }
}

void CheckFinite(glm::vec3 v, const char* key) {
  if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
    engine::fields::Fail(std::string(key) + ": not a finite position");
}

// The keys common to all prop kinds; ReadProps adds those of the kind being read.
constexpr const char* PROP_KEYS[] = {"id", "x", "z", "position"};

void ReadProp(const json& j, engine::FieldContext& ctx, MapPropTransform& prop, MapPropType type) {
  prop.Type = type;
  prop.Id = ReadAs<std::int32_t>(j, "id", ctx, 0);
  prop.X = ReadAs<std::int32_t>(j, "x", ctx, 0);
  prop.Z = ReadAs<std::int32_t>(j, "z", ctx, 0);
  // Absent x or z has become 0 by now and passes; only tiles outside 0..255 are refused.
  if (prop.X < 0 || prop.X >= MapEditor::MAP_SIZE || prop.Z < 0 || prop.Z >= MapEditor::MAP_SIZE)
    engine::fields::Fail("x, z: the tile lies off the map");
  // Needs X and Z read first, as they form the default: tile (12, 7) without a position is placed
  // at (12, 0, 7), the tile's corner and not its centre. A given position is not compared with the
  // tile.
  prop.Position = ReadAs<glm::vec3>(j, "position", ctx, glm::vec3(prop.X, 0.0f, prop.Z));
  CheckFinite(prop.Position, "position");
}

template <typename Record, typename ReadExtra>
std::vector<Record> ReadProps(const json& j, const char* key, engine::FieldContext& ctx, MapPropType type,
                              std::initializer_list<std::string_view> extraKeys, ReadExtra readExtra) {
  std::vector<Record> out;
  const json* list = Member(j, key);
  // A chunk may leave out a list; that reads as no props of this kind.
  if (!list) return out;
  const std::size_t n = engine::fields::ArraySize(*list);
  out.reserve(n);
  // The allowed keys are joined at run time, which CheckKeys cannot take as an initializer_list,
  // so the same test is repeated in the loop.
  std::vector<std::string_view> keys(std::begin(PROP_KEYS), std::end(PROP_KEYS));
  keys.insert(keys.end(), extraKeys);
  for (std::size_t i = 0; i < n; ++i) {
    const json& item = engine::fields::ArrayItem(*list, i);
    try {
      if (!item.is_object()) engine::fields::Fail("a record is a JSON object");
      for (const auto& [k, v] : item.items()) {
        bool found = false;
        for (std::string_view known : keys) found = found || known == k;
        if (!found) engine::fields::Fail("unknown key '" + k + "'");
      }
      // A fresh record per item, so no optional value carries over from the item before.
      Record record;
      ReadProp(item, ctx, record, type);
      readExtra(item, record);
      out.push_back(std::move(record));
    } catch (const std::exception& e) {
      // Items count from 0: a failure in the third object starts with "objects item 2: ", followed
      // by the text of the inner error.
      engine::fields::Fail(std::string(key) + " item " + std::to_string(i) + ": " + engine::ErrorText(e));
    }
  }
  return out;
}

// Deduces T for the callers and hands the clone map to the codec, which a plain assignment could
// not do.
template <typename T>
void CopyRef(const engine::Ref<T>& from, engine::Ref<T>& to, const engine::CloneMap& map) {
  engine::FieldCodec<engine::Ref<T>>::Copy(from, to, map);
}

}  // namespace

void RegisterEnums() {
  // Max is given no name here, so only the three prop kinds are registered.
  engine::RegisterEnum<MapPropType>(
      {{"Object", MapPropType::Object}, {"Effect", MapPropType::Effect}, {"Grass", MapPropType::Grass}});
  engine::RegisterEnum<GrassTileType>(
      {{"Left", GrassTileType::Left}, {"Center", GrassTileType::Center}, {"Right", GrassTileType::Right}});
}

Chunk ReadChunk(const json& j, engine::FieldContext& ctx) {
  CheckKeys(j, {"root", "collider", "grassObject", "objects", "effects", "grass"});
  // These two keys must be present; the grass object and the three lists are optional. IsVisible
  // and ChunkMesh are not read and keep their defaults.
  if (!Member(j, "root") || !Member(j, "collider")) engine::fields::Fail("a chunk names its \"root\" and \"collider\"");
  Chunk chunk;
  chunk.ParentGameObject = ReadAs<engine::Ref<engine::GameObject>>(j, "root", ctx, {});
  chunk.collider = ReadAs<engine::Ref<engine::Collider>>(j, "collider", ctx, {});
  chunk.combinedGrassGameObject = ReadAs<engine::Ref<engine::GameObject>>(j, "grassObject", ctx, {});
  chunk.Objects = ReadProps<MapObjectTransform>(
      j, "objects", ctx, MapPropType::Object, {"special", "rotation", "scale", "light", "lightData"},
      [&ctx](const json& item, MapObjectTransform& record) {
        record.Special = ReadAs<std::uint8_t>(item, "special", ctx, 0);
        // glm::quat takes w first, so this default is the identity rotation.
        record.Rotation = ReadAs<glm::quat>(item, "rotation", ctx, glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
        record.Scale = ReadAs<float>(item, "scale", ctx, 1.0f);
        if (!std::isfinite(record.Scale)) engine::fields::Fail("scale: not finite");
        record.Light = ReadAs<glm::vec3>(item, "light", ctx, glm::vec3(0.0f));
        CheckFinite(record.Light, "light");
        // The default has three zeros so that a record without the key passes the size check,
        // which must come before the indexing below.
        const std::vector<std::uint8_t> data = ReadAs<std::vector<std::uint8_t>>(item, "lightData", ctx, {0, 0, 0});
        if (data.size() != 3) engine::fields::Fail("lightData: three bytes");
        record.LightData1 = data[0];
        record.LightData2 = data[1];
        record.LightData3 = data[2];
      });
  chunk.Effects = ReadProps<MapEffectTransform>(j, "effects", ctx, MapPropType::Effect, {"alpha"},
                                                [&ctx](const json& item, MapEffectTransform& record) {
                                                  record.Alpha = ReadAs<float>(item, "alpha", ctx, 1.0f);
                                                  if (!std::isfinite(record.Alpha)) engine::fields::Fail("alpha: not finite");
                                                });
  chunk.Grass = ReadProps<MapGrassTransform>(j, "grass", ctx, MapPropType::Grass, {"tile"},
                                             [&ctx](const json& item, MapGrassTransform& record) {
                                               // The key "tile" holds the left, center or right
                                               // variant; the map tile itself comes from "x" and
                                               // "z".
                                               record.tileTypeIndex =
                                                   ReadAs<GrassTileType>(item, "tile", ctx, GrassTileType::Center);
                                             });
  return chunk;
}

void CopyChunk(const Chunk& from, Chunk& to, const engine::CloneMap& map) {
  to.IsVisible = from.IsVisible;
  CopyRef(from.collider, to.collider, map);
  CopyRef(from.ParentGameObject, to.ParentGameObject, map);
  CopyRef(from.ChunkMesh, to.ChunkMesh, map);
  CopyRef(from.combinedGrassGameObject, to.combinedGrassGameObject, map);
  // The live instances belong to the original's display; a copy starts without.
  to.Objects = from.Objects;
  to.Effects = from.Effects;
  to.Grass = from.Grass;
  // Copying the list copied the shared pointers too. Without the reset, DestroyObjectsInCoordinate
  // on the copy would destroy the instances the original still shows.
  for (MapObjectTransform& p : to.Objects) p.PoolData.reset();
  for (MapEffectTransform& p : to.Effects) p.PoolData.reset();
  for (MapGrassTransform& p : to.Grass) p.PoolData.reset();
}

// No key is required: an empty object gives type Object, id 0 and the default template reference.
MapPropData ReadPropData(const json& j, engine::FieldContext& ctx) {
  CheckKeys(j, {"type", "id", "template"});
  MapPropData data;
  data.Type = ReadAs<MapPropType>(j, "type", ctx, MapPropType::Object);
  data.Id = ReadAs<std::int32_t>(j, "id", ctx, 0);
  data.Template = ReadAs<engine::Ref<engine::GameObject>>(j, "template", ctx, {});
  return data;
}

void CopyPropData(const MapPropData& from, MapPropData& to, const engine::CloneMap& map) {
  to.Type = from.Type;
  to.Id = from.Id;
  // Only the template is a reference and needs the clone map.
  CopyRef(from.Template, to.Template, map);
}

}  // namespace map_scene_records
