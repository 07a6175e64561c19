/*
 * Makes a fixed tile map in memory and turns it into an attribute file, a live scene or an asset
 * bundle. Tile flags, prop records, the slope and the bridge flag are the shared state; Build
 * fills them and the const output methods only read them, so one map can feed the outputs in any
 * order. CreateScene builds engine objects directly, while BundleBytes packs the JSON from
 * SceneObjectJson with the attribute bytes and the mask. Both routes describe the same chunks,
 * heights, props and bridge, so a change to one has to be made in the other.
 */
#include "testing/fixture_map.h"

#include <fstream>
#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "engine/objects/game_object.h"
#include "engine/objects/transform.h"
#include "engine/physics/collider.h"
#include "testing/bundle_builder.h"

namespace testkit {

// One ChunkProps per chunk, empty ones included, so a chunk index is a direct index into _props.
// The tile flags start at zero through the array's own initializer.
FixtureMap::FixtureMap() : _props(static_cast<std::size_t>(MapEditor::CHUNKS_PER_SIDE * MapEditor::CHUNKS_PER_SIDE)) {}

FixtureMap FixtureMap::Blank() { return FixtureMap(); }

FixtureMap FixtureMap::Build() {
  FixtureMap map;
  // Flags are ORed in, here and below, so a tile covered by two steps keeps both flags, and the
  // four corners, reached twice, come out the same.
  for (int i = 0; i < SIZE; ++i) {
    map.At(i, 0) |= TileType::NotWalk;
    map.At(i, SIZE - 1) |= TileType::NotWalk;
    map.At(0, i) |= TileType::NotWalk;
    map.At(SIZE - 1, i) |= TileType::NotWalk;
  }
  for (int x = SAFE_MIN; x <= SAFE_MAX; ++x)
    for (int z = SAFE_MIN; z <= SAFE_MAX; ++z) map.At(x, z) |= TileType::Safe;
  // The border already closes both ends of the wall, so z = 200 is left as the only tile on this
  // line without NotWalk.
  for (int z = 1; z < SIZE - 1; ++z)
    if (z != WALL_GAP_Z) map.At(WALL_X, z) |= TileType::NotWalk;
  for (int x = HOLE_MIN; x <= HOLE_MAX; ++x)
    for (int z = HOLE_MIN; z <= HOLE_MAX; ++z) map.At(x, z) |= TileType::Hole;
  // Tiles (40, 41) and (41, 40) stay clear, so a diagonal step between those two passes exactly
  // between the blocked ones.
  map.At(DIAGONAL_A.x, DIAGONAL_A.y) |= TileType::NotWalk;
  map.At(DIAGONAL_B.x, DIAGONAL_B.y) |= TileType::NotWalk;
  // The centre is skipped, so (90, 90) keeps its flags while the ring from 89 to 91 is marked.
  // POCKET has to lie at least one tile inside the map, because At checks no range.
  for (int dz = -1; dz <= 1; ++dz)
    for (int dx = -1; dx <= 1; ++dx)
      if (dx != 0 || dz != 0) map.At(POCKET.x + dx, POCKET.y + dz) |= TileType::NotWalk2;
  // Must come before the props: place reads the slope through GroundHeight, and with it still zero
  // the records would sit at height 0.
  map._slope = SLOPE;
  map._bridge = true;

  // A few props per chunk: each kind on its own tile, one object and one
  // effect sharing a tile, grass on the chunk's first tile.
  int id = 1;
  for (int chunk : PROP_CHUNKS) {
    // Undoes chunkX * CHUNKS_PER_SIDE + chunkZ: with 16 chunks a side, chunk 35 gives 35 / 16 = 2
    // along x and 35 % 16 = 3 along z, each scaled to the chunk's first tile.
    const int ox = (chunk / MapEditor::CHUNKS_PER_SIDE) * MapEditor::TERRAIN_CHUNK_TILES;
    const int oz = (chunk % MapEditor::CHUNKS_PER_SIDE) * MapEditor::TERRAIN_CHUNK_TILES;
    ChunkProps& props = map._props[static_cast<std::size_t>(chunk)];
    // Takes the base record, so it serves all three kinds. The id runs on across chunks, five
    // records each: 1 to 5, 6 to 10, 11 to 15. The half tile centres the prop: tile x = 5 gives
    // position x = 5.5 and height 0.1 * 5.5 = 0.55.
    const auto place = [&](MapPropTransform& record, MapPropType type, int x, int z) {
      record.Type = type;
      record.Id = id++;
      record.X = x;
      record.Z = z;
      record.Position = glm::vec3(x + 0.5f, map.GroundHeight(x + 0.5f, z + 0.5f), z + 0.5f);
    };
    MapObjectTransform object;
    place(object, MapPropType::Object, ox + 5, oz + 5);
    props.objects.push_back(object);
    MapObjectTransform other;
    place(other, MapPropType::Object, ox + 9, oz + 2);
    props.objects.push_back(other);
    MapEffectTransform effect;
    place(effect, MapPropType::Effect, ox + 5, oz + 5);
    props.effects.push_back(effect);
    MapGrassTransform grass;
    place(grass, MapPropType::Grass, ox, oz);
    props.grass.push_back(grass);
    // A third record on the tile of the first object and the effect, so a lookup by tile alone
    // cannot tell which kind is meant.
    MapGrassTransform sameTile;
    place(sameTile, MapPropType::Grass, ox + 5, oz + 5);
    props.grass.push_back(sameTile);
  }
  return map;
}

// The file runs row by row along z, whereas _attributes is laid out by x first, so the array
// cannot be copied as one block. With SIZE 256, tile (2, 1) is byte 3 + 1 * 256 + 2 = 261 of the
// file but element 2 * 256 + 1 = 513 in memory.
std::string FixtureMap::AttributeFileBytes() const {
  std::string bytes;
  bytes.reserve(MapEditor::ATTRIBUTE_FILE_BYTES);
  for (std::uint8_t b : HEADER) bytes.push_back(static_cast<char>(b));
  for (int z = 0; z < SIZE; ++z)
    for (int x = 0; x < SIZE; ++x) bytes.push_back(static_cast<char>(At(x, z)));
  return bytes;
}

void FixtureMap::WriteAttributeFile(const std::filesystem::path& path) const {
  const std::string bytes = AttributeFileBytes();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // One check also covers a failed open, since a write to a stream that did not open leaves it in
  // a failed state.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

MapEditor* FixtureMap::CreateScene(bool withAttributes) const {
  engine::GameObject* root = engine::GameObject::Create("Map");
  // The root stays inactive while the scene is put together, so that MapEditor's Awake comes with
  // SetActive(true) at the end, when chunks, colliders, mask and attributes are already set.
  // Activating earlier would let it run on an empty editor.
  root->SetActive(false);

  std::vector<Chunk> chunks(static_cast<std::size_t>(MapEditor::CHUNKS_PER_SIDE * MapEditor::CHUNKS_PER_SIDE));
  constexpr int TILES = MapEditor::TERRAIN_CHUNK_TILES;
  constexpr int CORNERS = engine::HeightfieldCollider::CORNERS;
  for (int cx = 0; cx < MapEditor::CHUNKS_PER_SIDE; ++cx) {
    for (int cz = 0; cz < MapEditor::CHUNKS_PER_SIDE; ++cz) {
      // The same numbering as _props and PROP_CHUNKS, so chunk (2, 3) takes the records of index
      // 35.
      const int index = cx * MapEditor::CHUNKS_PER_SIDE + cz;
      engine::GameObject* object = engine::GameObject::Create("Chunk_" + std::to_string(cx) + "_" + std::to_string(cz));
      object->GetTransform()->SetParent(root->GetTransform(), false);
      object->GetTransform()->SetLocalPosition(glm::vec3(cx * TILES, 0.0f, cz * TILES));
      auto* heightfield = object->AddComponent<engine::HeightfieldCollider>();
      std::vector<float> heights(engine::HeightfieldCollider::HEIGHT_COUNT);
      // Rows run along z and columns along x. Heights are asked for in map coordinates, not chunk
      // ones, so corners that neighbouring chunks have in common get equal heights and the ground
      // has no seams.
      for (int j = 0; j < CORNERS; ++j)
        for (int i = 0; i < CORNERS; ++i)
          heights[static_cast<std::size_t>(j * CORNERS + i)] =
              GroundHeight(static_cast<float>(cx * TILES + i), static_cast<float>(cz * TILES + j));
      heightfield->SetHeights(std::move(heights));
      Chunk& chunk = chunks[static_cast<std::size_t>(index)];
      chunk.collider = heightfield;
      chunk.ParentGameObject = object;
      const ChunkProps& props = _props[static_cast<std::size_t>(index)];
      // These are copies: the instances attached below belong to this scene's records, and _props
      // stays untouched, so a second CreateScene starts from clean records.
      chunk.Objects = props.objects;
      chunk.Effects = props.effects;
      chunk.Grass = props.grass;
      // Objects and effects stand as live instances, so their removal shows.
      const auto instantiate = [&](auto& records) {
        for (MapPropTransform& record : records) {
          engine::GameObject* instance = engine::GameObject::Create("Prop_" + std::to_string(record.Id));
          instance->GetTransform()->SetParent(object->GetTransform(), false);
          // The record's position is in map coordinates, so it is set as a whole position and not
          // as an offset from the chunk, unlike the chunk's own local position above.
          instance->GetTransform()->SetPosition(record.Position);
          record.PoolData = std::make_shared<MapPropPool>();
          record.PoolData->Instance = instance;
        }
      };
      // Grass is left out: its records get neither an instance nor PoolData.
      instantiate(chunk.Objects);
      instantiate(chunk.Effects);
    }
  }

  std::vector<engine::Ref<engine::MeshCollider>> colliders;
  if (_bridge) {
    engine::GameObject* bridge = engine::GameObject::Create("Bridge");
    bridge->GetTransform()->SetParent(root->GetTransform(), false);
    auto* mesh = bridge->AddComponent<engine::MeshCollider>();
    // Both triangles are wound so that (v1 - v0) x (v2 - v0) points to +y. The ground below rises
    // from 10 at x = 100 to 11 at x = 110, so the bridge at 15 hangs 4 to 5 units above it.
    mesh->SetMesh({{BRIDGE_X0, BRIDGE_Y, BRIDGE_Z0},
                   {BRIDGE_X1, BRIDGE_Y, BRIDGE_Z0},
                   {BRIDGE_X1, BRIDGE_Y, BRIDGE_Z1},
                   {BRIDGE_X0, BRIDGE_Y, BRIDGE_Z1}},
                  {0, 2, 1, 0, 3, 2});
    colliders.emplace_back(mesh);
  }

  std::shared_ptr<engine::Texture2D> mask = MaskTexture();

  auto* editor = root->AddComponent<MapEditor>();
  editor->SetChunks(std::move(chunks));
  editor->SetColliders(std::move(colliders));
  editor->SetMaskHolesTexture(std::move(mask));
  editor->SetBackgroundColor(engine::Color{0.2f, 0.3f, 0.4f, 1.0f});
  if (withAttributes) editor->SetAttributesAsset(std::make_shared<const std::string>(AttributeFileBytes()));
  root->SetActive(true);
  return editor;
}

std::shared_ptr<engine::Texture2D> FixtureMap::MaskTexture() const {
  auto mask = std::make_shared<engine::Texture2D>(SIZE, SIZE);
  for (int x = 0; x < SIZE; ++x) {
    for (int z = 0; z < SIZE; ++z) {
      // Tiles from HOLE_EDGE up on either axis are cut even without a Hole flag, so the mask is
      // more than a copy of the flags. Pixel (x, z) stands for tile (x, z).
      const bool cut = (At(x, z) & TileType::Hole) != 0 || x >= MapEditor::HOLE_EDGE || z >= MapEditor::HOLE_EDGE;
      const float v = cut ? 0.0f : 1.0f;
      mask->SetPixel(x, z, engine::Color{v, v, v, 1.0f});
    }
  }
  return mask;
}

namespace {

nlohmann::json Vec3(glm::vec3 v) { return nlohmann::json::array({v.x, v.y, v.z}); }

// The kind is not written; a reader knows it from the list the record is in. Effects add their
// alpha afterwards.
nlohmann::json PropJson(const MapPropTransform& p) {
  return {{"id", p.Id}, {"x", p.X}, {"z", p.Z}, {"position", Vec3(p.Position)}};
}

}  // namespace

// Describes CreateScene's map as text, with two differences in shape: the chunks hang under a
// "Chunks" node instead of the root, and props are records only, without instances.
std::string FixtureMap::SceneObjectJson(bool withAttributes) const {
  using nlohmann::json;
  constexpr int TILES = MapEditor::TERRAIN_CHUNK_TILES;
  constexpr int CORNERS = engine::HeightfieldCollider::CORNERS;
  json chunkObjects = json::array();
  json chunkRecords = json::array();
  for (int cx = 0; cx < MapEditor::CHUNKS_PER_SIDE; ++cx) {
    for (int cz = 0; cz < MapEditor::CHUNKS_PER_SIDE; ++cz) {
      const std::string name = "Chunk_" + std::to_string(cx) + "_" + std::to_string(cz);
      // Pushed in the order of CreateScene's index j * CORNERS + i, so both forms give a collider
      // the same array.
      json heights = json::array();
      for (int j = 0; j < CORNERS; ++j)
        for (int i = 0; i < CORNERS; ++i)
          heights.push_back(GroundHeight(static_cast<float>(cx * TILES + i), static_cast<float>(cz * TILES + j)));
      chunkObjects.push_back({{"name", name},
                              {"layer", 8},
                              {"transform", {{"position", json::array({cx * TILES, 0, cz * TILES})}}},
                              {"components", json::array({{{"type", "HeightfieldCollider"},
                                                           {"fields", {{"_heights", std::move(heights)}}}}})}});
      const ChunkProps& props = _props[static_cast<std::size_t>(cx * MapEditor::CHUNKS_PER_SIDE + cz)];
      // Refs are paths below the root, such as "Chunks/Chunk_2_3", so they must follow the node
      // names used for the children. Root and collider name the same object because the
      // heightfield sits on the chunk itself.
      json record = {{"root", {{"ref", "Chunks/" + name}}}, {"collider", {{"ref", "Chunks/" + name}}}};
      // An empty list is left out, so a chunk without props has only its root and collider keys.
      if (!props.objects.empty()) {
        json list = json::array();
        for (const MapObjectTransform& o : props.objects) list.push_back(PropJson(o));
        record["objects"] = std::move(list);
      }
      if (!props.effects.empty()) {
        json list = json::array();
        for (const MapEffectTransform& e : props.effects) {
          json item = PropJson(e);
          item["alpha"] = e.Alpha;
          list.push_back(std::move(item));
        }
        record["effects"] = std::move(list);
      }
      if (!props.grass.empty()) {
        json list = json::array();
        for (const MapGrassTransform& g : props.grass) list.push_back(PropJson(g));
        record["grass"] = std::move(list);
      }
      chunkRecords.push_back(std::move(record));
    }
  }
  json children = json::array({{{"name", "Chunks"}, {"children", std::move(chunkObjects)}}});
  // Made an array explicitly: a default json value is null, and without a bridge it would be
  // written as null instead of [].
  json colliders = json::array();
  if (_bridge) {
    children.push_back(
        {{"name", "Bridge"},
         {"layer", 8},
         {"components",
          json::array({{{"type", "MeshCollider"},
                        {"fields",
                         {{"_vertices", json::array({Vec3({BRIDGE_X0, BRIDGE_Y, BRIDGE_Z0}),
                                                     Vec3({BRIDGE_X1, BRIDGE_Y, BRIDGE_Z0}),
                                                     Vec3({BRIDGE_X1, BRIDGE_Y, BRIDGE_Z1}),
                                                     Vec3({BRIDGE_X0, BRIDGE_Y, BRIDGE_Z1})})},
                          {"_triangles", json::array({0, 2, 1, 0, 3, 2})}}}}})}});
    colliders.push_back({{"ref", "Bridge"}});
  }
  json fields = {{"_backgroundColor", json::array({0.2, 0.3, 0.4, 1.0})},
                 {"_colliders", std::move(colliders)},
                 {"_mapChunks", std::move(chunkRecords)},
                 {"_maskHolesTexture", {{"bundle_asset", MASK_ASSET}}}};
  // Without attributes the key is absent, not null. BundleBytes still stores the asset itself;
  // only the scene's reference to it goes away.
  if (withAttributes) fields["_attributesAsset"] = {{"bundle_asset", ATTRIBUTES_ASSET}};
  json root = {{"name", "Map"},
               {"components", json::array({{{"type", "MapEditor"}, {"fields", std::move(fields)}}})},
               {"children", std::move(children)}};
  return root.dump();
}

// The classic flag changes the bundle's name alone: world 3 gives "world3" or "world3_c", with the
// same scene path in both.
std::vector<std::uint8_t> FixtureMap::BundleBytes(int displayWorld, bool classic, bool withAttributes) const {
  const std::string name = BundleName(displayWorld) + (classic ? "_c" : "");
  // The texture's shared_ptr is a temporary that lives to the end of this statement, so it
  // outlasts the whole chain, Bytes included.
  return BundleBuilder(name)
      .Text(ATTRIBUTES_ASSET, AttributeFileBytes())
      .Texture(MASK_ASSET, *MaskTexture())
      .Scene(ScenePath(displayWorld), {SceneObjectJson(withAttributes)})
      .Bytes();
}

void FixtureMap::WriteBundle(const std::filesystem::path& path, int displayWorld, bool classic) const {
  const std::vector<std::uint8_t> bytes = BundleBytes(displayWorld, classic);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace testkit
