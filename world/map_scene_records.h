#pragma once
// How a map scene's description gives MapEditor its records: the chunk
// records and the prop templates are JSON objects in the component's fields.
//
//   "_mapChunks": [{
//      "root": {"ref": "Chunks/Chunk_0_1"},          the chunk's root; props go under it
//      "collider": {"ref": "Chunks/Chunk_0_1"},      its terrain collider (first on that object)
//      "grassObject": {"ref": "..."},                optional
//      "objects": [{"id": 3, "x": 5, "z": 20, "position": [5.5, 0, 20.5], "special": 0,
//                   "rotation": [0, 90, 0], "scale": 1, "light": [0, 0, 0], "lightData": [0, 0, 0]}],
//      "effects": [{"id": 4, "x": 6, "z": 21, "position": [6, 0, 21], "alpha": 0.5}],
//      "grass":   [{"id": 1, "x": 7, "z": 22, "position": [7, 0, 22], "tile": "Left"}]}, ...]
//   "_propData": [{"type": "Object", "id": 3, "template": {"ref": "Props/Object_3"}}]
//
// Every key but "root" and "collider" may be left out; unknown keys, tiles
// off the map and non-finite numbers are refused, naming the key.

#include <nlohmann/json.hpp>

#include "engine/objects/component_type.h"
#include "engine/physics/collider.h"
#include "world/map_editor.h"

namespace map_scene_records {

void RegisterEnums();

Chunk ReadChunk(const nlohmann::json& j, engine::FieldContext& ctx);
void CopyChunk(const Chunk& from, Chunk& to, const engine::CloneMap& map);
MapPropData ReadPropData(const nlohmann::json& j, engine::FieldContext& ctx);
void CopyPropData(const MapPropData& from, MapPropData& to, const engine::CloneMap& map);

}  // namespace map_scene_records

template <>
struct engine::FieldCodec<Chunk> {
  static Chunk Read(const nlohmann::json& j, FieldContext& ctx) { return map_scene_records::ReadChunk(j, ctx); }
  static void Copy(const Chunk& from, Chunk& to, const CloneMap& map) { map_scene_records::CopyChunk(from, to, map); }
};

template <>
struct engine::FieldCodec<MapPropData> {
  static MapPropData Read(const nlohmann::json& j, FieldContext& ctx) {
    return map_scene_records::ReadPropData(j, ctx);
  }
  static void Copy(const MapPropData& from, MapPropData& to, const CloneMap& map) {
    map_scene_records::CopyPropData(from, to, map);
  }
};
