#pragma once
// FixtureMap: a small, fixed map for tests, benchmarks and tools, built the
// same way every time.
//
//   testkit::FixtureMap map = testkit::FixtureMap::Build();
//   map.WriteAttributeFile(folder / "world.att");          // the real file format
//   MapEditor* editor = map.CreateScene();                  // in the current context
//   engine.pump.Frame();                                    // Start reads the attributes
//
// What it holds (tiles as (x, z)):
//   - a NotWalk border on x = 0, x = 255, z = 0 and z = 255;
//   - a Safe square SAFE_MIN..SAFE_MAX on both axes;
//   - a NotWalk wall on x = WALL_X from z = 1 to 254 with one open tile at z = WALL_GAP_Z;
//   - a Hole block HOLE_MIN..HOLE_MAX on both axes;
//   - NotWalk tiles DIAGONAL_A and DIAGONAL_B touching at a corner;
//   - a walkable POCKET tile whose eight neighbours are NotWalk2;
//   - ground rising toward +x: height SLOPE * x, one heightfield per chunk;
//   - a flat bridge collider at BRIDGE_Y over x BRIDGE_X0..BRIDGE_X1, z BRIDGE_Z0..BRIDGE_Z1;
//   - object, effect and grass records in chunks PROP_CHUNKS.
// Builders of other maps start from Blank() and change tiles with At().

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "engine/assets/texture.h"
#include "world/map_editor.h"

namespace testkit {

class FixtureMap {
 public:
  static constexpr int SIZE = MapEditor::MAP_SIZE;
  static constexpr int SAFE_MIN = 20;
  static constexpr int SAFE_MAX = 29;
  static constexpr int WALL_X = 128;
  static constexpr int WALL_GAP_Z = 200;
  static constexpr int HOLE_MIN = 60;
  static constexpr int HOLE_MAX = 63;
  static constexpr glm::ivec2 DIAGONAL_A{40, 40};
  static constexpr glm::ivec2 DIAGONAL_B{41, 41};
  static constexpr glm::ivec2 POCKET{90, 90};
  static constexpr float SLOPE = 0.1f;
  static constexpr float BRIDGE_Y = 15.0f;
  static constexpr float BRIDGE_X0 = 100.0f;
  static constexpr float BRIDGE_X1 = 110.0f;
  static constexpr float BRIDGE_Z0 = 50.0f;
  static constexpr float BRIDGE_Z1 = 54.0f;
  // Chunk indices (chunkX * 16 + chunkZ) that hold prop records.
  static constexpr std::array<int, 3> PROP_CHUNKS{0 * 16 + 1, 2 * 16 + 3, 8 * 16 + 8};
  // The header bytes of the written file (the client does not read them).
  static constexpr std::array<std::uint8_t, 3> HEADER{0x41, 0x54, 0x01};

  struct ChunkProps {
    std::vector<MapObjectTransform> objects;
    std::vector<MapEffectTransform> effects;
    std::vector<MapGrassTransform> grass;
  };

  // All tiles walkable, flat ground, no props.
  static FixtureMap Blank();
  // The map described above.
  static FixtureMap Build();

  std::uint8_t& At(int x, int z) { return _attributes[static_cast<std::size_t>(x * SIZE + z)]; }
  std::uint8_t At(int x, int z) const { return _attributes[static_cast<std::size_t>(x * SIZE + z)]; }
  float Slope() const noexcept { return _slope; }
  // The ground height at a heightfield corner, and (on one chunk's cell
  // diagonals) anywhere: the ground is a plane.
  float GroundHeight(float x, float z) const { return _slope * x; }
  const ChunkProps& Props(int chunk) const { return _props[static_cast<std::size_t>(chunk)]; }
  bool HasBridge() const noexcept { return _bridge; }

  // The attribute file: HEADER, then rows z = 0..255 of tiles x = 0..255.
  std::string AttributeFileBytes() const;
  void WriteAttributeFile(const std::filesystem::path& path) const;

  // The map scene in the current context: 256 chunk objects with their
  // heightfields, the bridge collider, the hole mask and the MapEditor with
  // all of it, active (its Awake has run; its Start runs in the next frame).
  // Without attributes the editor has no attribute file.
  MapEditor* CreateScene(bool withAttributes = true) const;

  // ---- the map's bundle, as the client downloads it ----
  // The bundle's assets and its one scene.
  static constexpr const char* ATTRIBUTES_ASSET = "TileAttributes";
  static constexpr const char* MASK_ASSET = "MaskHoles";
  static std::string BundleName(int displayWorld) { return "world" + std::to_string(displayWorld); }
  static std::string ScenePath(int displayWorld) { return "Assets/Maps/World" + std::to_string(displayWorld) + ".unity"; }
  // The scene's one root object ("Map"): the MapEditor with every record,
  // the 256 chunk objects (layer 8, a heightfield each) and the bridge.
  std::string SceneObjectJson(bool withAttributes = true) const;
  // "world{displayWorld}" with the attribute file, the hole mask and the
  // scene; the classic variant ("_c" in the name) is the same content.
  std::vector<std::uint8_t> BundleBytes(int displayWorld, bool classic = false, bool withAttributes = true) const;
  void WriteBundle(const std::filesystem::path& path, int displayWorld, bool classic = false) const;
  // The hole mask: white where terrain is drawn, black where a hole is cut.
  std::shared_ptr<engine::Texture2D> MaskTexture() const;

 private:
  FixtureMap();
  std::array<std::uint8_t, SIZE * SIZE> _attributes{};
  std::vector<ChunkProps> _props;
  float _slope = 0.0f;
  bool _bridge = false;
};

}  // namespace testkit
