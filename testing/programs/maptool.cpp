// Looks at a map's tile grid and asks the client's path finder about it.
//
//   maptool draw ATT_OR_BUNDLE OUT.png [--scale N] [--path sx,sz,tx,tz ...] [--mark x,z ...]
//                [--units ANSWERS.json]
//   maptool paths < queries.jsonl
//   maptool fixture OUT.bundle [--world D]
//
// draw: the tile grid as a PNG, one N x N block per tile (N 1..16, default
// 4), map z growing upward. Each tile takes the colour of its first set bit
// in the order Hole, NotWalk, NotWalk2, bridge, Safe, Stand (plain ground is
// light grey); lines every 16 tiles show the chunks; each --path is found by
// the client's path finder and drawn (its start orange, its points red), each
// --mark is drawn yellow. The file holds pixels only, so the same input
// gives the same bytes. Several values may follow one --path or --mark.
// --units draws the units a devserver answers file sends on the game link
// (its "game" answers' player, creature, removal and corpse entries, in the
// file's order) where their records put them: players blue, creatures
// (non-player characters too) red, each a block of 3 x 3 tiles; a unit
// that a later entry removes keeps only the rim of its block, round a dark
// centre; a corpse still shown is one purple tile.
//
// paths: one query a line, {"att": "file", "sx": 10.3, "sz": 20.7,
// "tx": 120.25, "tz": 64.0}; one answer a line, the path as [[x, z], ...]
// or null. A line that is not such a query, or names a file that is not a
// tile attribute file, gives an error on standard error (naming the line by
// its number) and null. Attribute files are read once and kept, the most
// recently used ones up to a budget.
//
// draw reads a tile attribute file (3 header bytes, then rows z = 0..255 of
// 256 bytes, tiles x = 0..255) or a world bundle, whose first scene is built
// as the client builds it; paths reads attribute files only.
//
// Exit status: 0 done, 1 a file could not be read or written, 2 bad arguments.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/assets/bundle.h"
#include "engine/assets/texture.h"
#include "engine/io/json_depth.h"
#include "engine/objects/game_object.h"
#include "testing/fixture_map.h"
#include "testing/frame_pump.h"
#include "testing/loopback/unit_packets.h"
#include "world/map_editor.h"
#include "world/path_finder.h"
#include "world/world_manager.h"

namespace {

namespace fs = std::filesystem;

// Budgets: a file bigger than this is no attribute file; a query line
// longer than this is refused; this many attribute files are kept.
constexpr std::uintmax_t MAX_ATTRIBUTE_FILE_BYTES = 1 << 20;
constexpr std::size_t MAX_LINE_BYTES = 4096;
constexpr std::size_t MAX_KEPT_MAPS = 8;
constexpr int MAX_JSON_DEPTH = 4;
constexpr int MAX_SCALE = 16;

struct ToolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

bool IsBundle(std::string_view bytes) { return bytes.size() >= 4 && bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4); }

bool IsBundleFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char head[4] = {};
  in.read(head, 4);
  return in.gcount() == 4 && IsBundle(std::string_view(head, 4));
}

// The file as an attribute file, or a ToolError saying why it is not one.
std::shared_ptr<const std::string> ReadAttributeFile(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) throw ToolError("cannot read the map file: " + error.message());
  if (size > MAX_ATTRIBUTE_FILE_BYTES) throw ToolError("the map file is too large for a tile attribute file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError("cannot open the map file");
  auto bytes = std::make_shared<std::string>(static_cast<std::size_t>(size), '\0');
  in.read(bytes->data(), static_cast<std::streamsize>(size));
  if (static_cast<std::uintmax_t>(in.gcount()) != size) throw ToolError("cannot read the whole map file");
  if (IsBundle(*bytes)) throw ToolError("the map file is a bundle; give a tile attribute file");
  if (bytes->size() < MapEditor::ATTRIBUTE_FILE_BYTES)
    throw ToolError("the map file is not a tile attribute file (" + std::to_string(bytes->size()) + " bytes, needs " +
                    std::to_string(MapEditor::ATTRIBUTE_FILE_BYTES) + ")");
  return bytes;
}

// The client's own map scene for one attribute file, in the tool's context.
class LoadedMap {
 public:
  LoadedMap(testkit::TestEngine& engine, std::shared_ptr<const std::string> bytes) {
    engine::GameObject* object = engine::GameObject::Create("Map");
    object->SetActive(false);
    _editor = object->AddComponent<MapEditor>();
    _editor->SetAttributesAsset(std::move(bytes));
    object->SetActive(true);
    engine.pump.Frame();  // Start reads the attributes
    if (!_editor->AttributesLoaded()) throw ToolError("the map scene did not read the attribute file");
  }
  // The map scene of a world bundle: its first scene built as the client
  // builds it, so the grid is the one its MapEditor reads.
  LoadedMap(testkit::TestEngine& engine, const fs::path& bundlePath) {
    std::shared_ptr<engine::AssetBundle> bundle;
    try {
      bundle = engine::AssetBundle::LoadFromFile(bundlePath);
    } catch (const std::exception&) {
      throw ToolError("the bundle cannot be opened");
    }
    const std::vector<std::string> scenes = bundle->GetAllScenePaths();
    if (scenes.empty()) throw ToolError("the bundle holds no scene");
    try {
      for (const engine::Template& root : bundle->LoadScene(scenes.front())) _roots.emplace_back(root.Instantiate());
    } catch (const std::exception&) {
      throw ToolError("the bundle's map scene cannot be built");
    }
    for (const auto& root : _roots) {
      if (MapEditor* editor = root ? root->GetComponentInChildren<MapEditor>(true) : nullptr) {
        _editor = editor;
        break;
      }
    }
    if (!_editor) throw ToolError("the bundle's scene has no map scene component");
    engine.pump.Frame();
    if (!_editor->AttributesLoaded()) throw ToolError("the map scene did not read its attribute file");
  }
  ~LoadedMap() {
    for (const auto& root : _roots)
      if (engine::GameObject* object = root.Get()) engine::DestroyImmediate(object);
    if (_roots.empty())
      if (MapEditor* editor = _editor.Get()) engine::DestroyImmediate(editor->GetGameObject());
  }
  LoadedMap(const LoadedMap&) = delete;
  LoadedMap& operator=(const LoadedMap&) = delete;

  MapEditor* Editor() const { return _editor.Get(); }
  // Makes it the map that WorldManager (and so the path finder) asks.
  void Use() const { WorldManager::SetMapScene(_editor.Get()); }

 private:
  engine::Ref<MapEditor> _editor;
  std::vector<engine::Ref<engine::GameObject>> _roots;
};

std::string Number(float v) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, v);
  return std::string(text, result.ptr);
}

std::string PathJson(const std::optional<PathFinder::Path>& path) {
  if (!path) return "null";
  std::string out = "[";
  for (std::size_t i = 0; i < path->size(); ++i) {
    if (i) out += ", ";
    out += "[" + Number((*path)[i].x) + ", " + Number((*path)[i].y) + "]";
  }
  return out + "]";
}

// ---- paths ------------------------------------------------------------------------

class MapCache {
 public:
  explicit MapCache(testkit::TestEngine& engine) : _engine(engine) {}

  const LoadedMap& Get(const std::string& name) {
    for (auto it = _maps.begin(); it != _maps.end(); ++it) {
      if (it->name == name) {
        _maps.splice(_maps.begin(), _maps, it);
        return *_maps.front().map;
      }
    }
    auto map = std::make_unique<LoadedMap>(_engine, ReadAttributeFile(name));
    if (_maps.size() >= MAX_KEPT_MAPS) _maps.pop_back();
    _maps.push_front(Entry{name, std::move(map)});
    return *_maps.front().map;
  }

 private:
  struct Entry {
    std::string name;
    std::unique_ptr<LoadedMap> map;
  };
  testkit::TestEngine& _engine;
  std::list<Entry> _maps;
};

struct Query {
  std::string att;
  float sx, sz, tx, tz;
};

Query ParseQuery(const std::string& line) {
  if (engine::JsonNestingDepth(line, MAX_JSON_DEPTH) > MAX_JSON_DEPTH) throw ToolError("the query nests too deep");
  const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) throw ToolError("the line is not a JSON object");
  const auto att = j.find("att");
  if (att == j.end() || !att->is_string() || att->get_ref<const std::string&>().empty())
    throw ToolError("\"att\" is not a file name");
  Query query;
  query.att = att->get<std::string>();
  const auto number = [&](const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number()) throw ToolError(std::string("\"") + key + "\" is not a number");
    const double v = it->get<double>();
    if (!std::isfinite(v) || std::fabs(v) > 1.0e9) throw ToolError(std::string("\"") + key + "\" is out of range");
    return static_cast<float>(v);
  };
  query.sx = number("sx");
  query.sz = number("sz");
  query.tx = number("tx");
  query.tz = number("tz");
  return query;
}

// One line of standard input, or none at its end; `tooLong` when the line
// passed the budget (the rest of it is read and dropped).
std::optional<std::string> ReadLine(std::istream& in, bool& tooLong) {
  std::string line;
  tooLong = false;
  int c;
  bool any = false;
  while ((c = in.get()) != EOF) {
    any = true;
    if (c == '\n') return line;
    if (line.size() < MAX_LINE_BYTES) {
      line.push_back(static_cast<char>(c));
    } else {
      tooLong = true;
    }
  }
  if (!any) return std::nullopt;
  return line;
}

int RunPaths() {
  testkit::TestEngine engine;
  MapCache maps(engine);
  std::size_t number = 0;
  bool tooLong = false;
  while (std::optional<std::string> line = ReadLine(std::cin, tooLong)) {
    ++number;
    if (!line->empty() && line->back() == '\r') line->pop_back();
    std::string answer = "null";
    try {
      if (tooLong) throw ToolError("the line is longer than " + std::to_string(MAX_LINE_BYTES) + " bytes");
      const Query query = ParseQuery(*line);
      maps.Get(query.att).Use();
      answer = PathJson(PathFinder::FindPath(query.sx, query.sz, query.tx, query.tz, true));
    } catch (const std::exception& e) {
      // Our own words only: the line may hold anything.
      std::cerr << "maptool: line " << number << ": " << e.what() << "\n";
    }
    std::cout << answer << "\n" << std::flush;
  }
  return 0;
}

// ---- draw -------------------------------------------------------------------------

struct DrawOptions {
  std::string input;
  std::string output;
  int scale = 4;
  std::vector<std::array<float, 4>> paths;
  std::vector<std::array<float, 2>> marks;
  std::string units;
};

// ---- units of an answers file ------------------------------------------------------

// An answers file is small; one larger than this is refused.
constexpr std::uintmax_t MAX_ANSWERS_FILE_BYTES = 4 << 20;
constexpr int MAX_ANSWERS_DEPTH = 64;

struct DrawnUnit {
  bool player = false;
  float x = 0, z = 0;
  bool removed = false;
};

struct AnswerUnits {
  std::map<std::uint32_t, DrawnUnit> units;
  std::map<std::uint32_t, std::array<float, 2>> corpses;
};

AnswerUnits ReadAnswerUnits(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) throw ToolError("cannot read the answers file: " + error.message());
  if (size > MAX_ANSWERS_FILE_BYTES) throw ToolError("the answers file is too large");
  std::ifstream in(path, std::ios::binary);
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  if (!in) throw ToolError("cannot read the answers file");
  if (engine::JsonNestingDepth(text, MAX_ANSWERS_DEPTH) > MAX_ANSWERS_DEPTH) throw ToolError("the answers file nests too deep");
  const nlohmann::json answers = nlohmann::json::parse(text, nullptr, false);
  if (answers.is_discarded() || !answers.is_object()) throw ToolError("the answers file is not a JSON object");
  AnswerUnits drawn;
  const auto game = answers.find("game");
  if (game == answers.end() || !game->is_object()) return drawn;
  const auto rules = game->find("answers");
  if (rules == game->end()) return drawn;
  if (!rules->is_array()) throw ToolError("game.answers is not a list");
  for (std::size_t i = 0; i < rules->size(); ++i) {
    const auto& rule = (*rules)[i];
    if (!rule.is_object() || !rule.contains("send")) continue;
    const auto& send = rule["send"];
    if (!send.is_array()) throw ToolError("game.answers[" + std::to_string(i) + "].send is not a list");
    for (std::size_t j = 0; j < send.size(); ++j) {
      loopback::SendEntry entry;
      try {
        entry = loopback::SendEntryFromJson(send[j]);
      } catch (const std::invalid_argument& e) {
        throw ToolError("game.answers[" + std::to_string(i) + "].send[" + std::to_string(j) + "]: " + e.what());
      }
      if (entry.player) drawn.units[entry.player->index] = {true, entry.player->x, entry.player->z, false};
      if (entry.creature) drawn.units[entry.creature->index] = {false, entry.creature->x, entry.creature->z, false};
      if (entry.remove && entry.remove->kind == 0) {
        auto it = drawn.units.find(entry.remove->index);
        if (it != drawn.units.end()) it->second.removed = true;
      }
      if (entry.corpse) {
        if (entry.corpse->visible) drawn.corpses[entry.corpse->index] = {entry.corpse->x, entry.corpse->z};
        else drawn.corpses.erase(entry.corpse->index);
      }
    }
  }
  return drawn;
}

template <std::size_t N>
std::array<float, N> ParseNumbers(std::string_view text, const char* what) {
  std::array<float, N> values{};
  std::size_t k = 0;
  const char* p = text.data();
  const char* end = text.data() + text.size();
  while (k < N) {
    const auto result = std::from_chars(p, end, values[k]);
    if (result.ec != std::errc() || !std::isfinite(values[k])) break;
    p = result.ptr;
    ++k;
    if (k < N) {
      if (p == end || *p != ',') break;
      ++p;
    }
  }
  if (k != N || p != end) throw ToolError(std::string(what) + " takes " + std::to_string(N) + " numbers split by commas");
  return values;
}

DrawOptions ParseDraw(int argc, char** argv) {
  DrawOptions options;
  std::vector<std::string> positional;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--scale") {
      if (i + 1 >= argc) throw ToolError("--scale takes a number");
      const std::string_view value = argv[++i];
      int scale = 0;
      const auto result = std::from_chars(value.data(), value.data() + value.size(), scale);
      if (result.ec != std::errc() || result.ptr != value.data() + value.size() || scale < 1 || scale > MAX_SCALE)
        throw ToolError("--scale takes a whole number from 1 to " + std::to_string(MAX_SCALE));
      options.scale = scale;
    } else if (arg == "--path" || arg == "--mark") {
      const bool path = arg == "--path";
      int taken = 0;
      while (i + 1 < argc && std::string_view(argv[i + 1]).substr(0, 2) != "--") {
        const std::string_view value = argv[++i];
        if (path) {
          options.paths.push_back(ParseNumbers<4>(value, "--path"));
        } else {
          options.marks.push_back(ParseNumbers<2>(value, "--mark"));
        }
        ++taken;
      }
      if (taken == 0) throw ToolError(std::string(arg) + " takes at least one value");
    } else if (arg == "--units") {
      if (i + 1 >= argc || !options.units.empty()) throw ToolError("--units takes one answers file");
      options.units = argv[++i];
    } else if (arg.substr(0, 2) == "--") {
      throw ToolError("unknown option " + std::string(arg));
    } else {
      positional.emplace_back(arg);
    }
  }
  if (positional.size() != 2) throw ToolError("draw takes a map file and an output file");
  options.input = positional[0];
  options.output = positional[1];
  return options;
}

engine::Color TileColour(std::uint8_t a) {
  if (a & TileType::Hole) return {0.08f, 0.08f, 0.08f};
  if (a & TileType::NotWalk) return {0.35f, 0.35f, 0.38f};
  if (a & TileType::NotWalk2) return {0.55f, 0.36f, 0.2f};
  if (a & TileType::BCBridgeMiddle) return {0.3f, 0.5f, 0.9f};
  if (a & TileType::Safe) return {0.55f, 0.85f, 0.55f};
  if (a & TileType::Stand) return {0.75f, 0.75f, 0.95f};
  return {0.86f, 0.86f, 0.84f};
}

void FillTile(engine::Texture2D& image, int scale, int x, int z, engine::Color colour) {
  // Blocks of 3 pixels and more keep a rim of the tile's own colour.
  const int inset = scale >= 3 ? 1 : 0;
  for (int py = z * scale + inset; py < (z + 1) * scale - inset; ++py)
    for (int px = x * scale + inset; px < (x + 1) * scale - inset; ++px) image.SetPixel(px, py, colour);
}

int RunDraw(int argc, char** argv) {
  DrawOptions options;
  try {
    options = ParseDraw(argc, argv);
  } catch (const ToolError& e) {
    std::cerr << "maptool: " << e.what() << "\n";
    return 2;
  }
  try {
    testkit::TestEngine engine;
    const LoadedMap map = IsBundleFile(options.input) ? LoadedMap(engine, fs::path(options.input))
                                                      : LoadedMap(engine, ReadAttributeFile(options.input));
    map.Use();
    const MapEditor& editor = *map.Editor();
    const int size = MapEditor::MAP_SIZE;
    const int scale = options.scale;
    engine::Texture2D image(size * scale, size * scale);
    for (int x = 0; x < size; ++x)
      for (int z = 0; z < size; ++z) {
        const engine::Color colour = TileColour(editor.GetAttribute(static_cast<float>(x), static_cast<float>(z)));
        for (int py = z * scale; py < (z + 1) * scale; ++py)
          for (int px = x * scale; px < (x + 1) * scale; ++px) image.SetPixel(px, py, colour);
      }
    const int chunk = MapEditor::TERRAIN_CHUNK_TILES * scale;
    for (int p = 0; p < size * scale; p += chunk)
      for (int q = 0; q < size * scale; ++q) {
        image.SetPixel(p, q, {0.2f, 0.2f, 0.6f});
        image.SetPixel(q, p, {0.2f, 0.2f, 0.6f});
      }
    int index = 0;
    for (const auto& [sx, sz, tx, tz] : options.paths) {
      ++index;
      const std::optional<PathFinder::Path> path = PathFinder::FindPath(sx, sz, tx, tz, true);
      if (!path) std::cerr << "maptool: path " << index << ": no path\n";
      if (sx >= 0 && sz >= 0 && sx < size && sz < size)
        FillTile(image, scale, static_cast<int>(sx), static_cast<int>(sz), {1.0f, 0.55f, 0.0f});
      if (path)
        for (const glm::vec2& point : *path)
          FillTile(image, scale, static_cast<int>(point.x), static_cast<int>(point.y), {0.9f, 0.1f, 0.1f});
    }
    for (const auto& [x, z] : options.marks)
      if (x >= 0 && z >= 0 && x < size && z < size)
        FillTile(image, scale, static_cast<int>(x), static_cast<int>(z), {1.0f, 0.9f, 0.0f});
    if (!options.units.empty()) {
      const AnswerUnits drawn = ReadAnswerUnits(options.units);
      const auto inside = [size](float x, float z) { return x >= 0 && z >= 0 && x < size && z < size; };
      for (const auto& [index, place] : drawn.corpses)
        if (inside(place[0], place[1]))
          FillTile(image, scale, static_cast<int>(place[0]), static_cast<int>(place[1]), {0.55f, 0.2f, 0.65f});
      for (const auto& [index, unit] : drawn.units) {
        if (!inside(unit.x, unit.z)) continue;
        const engine::Color colour = unit.player ? engine::Color{0.15f, 0.35f, 0.95f} : engine::Color{0.9f, 0.15f, 0.15f};
        const int cx = static_cast<int>(unit.x), cz = static_cast<int>(unit.z);
        for (int dx = -1; dx <= 1; ++dx)
          for (int dz = -1; dz <= 1; ++dz) {
            const int x = cx + dx, z = cz + dz;
            if (x < 0 || z < 0 || x >= size || z >= size) continue;
            const bool centre = dx == 0 && dz == 0;
            FillTile(image, scale, x, z, unit.removed && centre ? engine::Color{0.15f, 0.15f, 0.15f} : colour);
          }
      }
    }

    // Written beside the target and renamed, so a failed write leaves no half image.
    const std::vector<std::uint8_t> png = image.EncodeToPNG();
    const fs::path target = options.output;
    fs::path staged = target;
    staged += ".partial";
    {
      std::ofstream out(staged, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
      out.close();
      if (!out) {
        std::error_code ignored;
        fs::remove(staged, ignored);
        throw ToolError("cannot write the image");
      }
    }
    std::error_code error;
    fs::rename(staged, target, error);
    if (error) {
      fs::remove(staged, error);
      throw ToolError("cannot write the image");
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "maptool: " << e.what() << "\n";
    return 1;
  }
}

// fixture: the fixture map's world bundle, as the devserver serves it.
int RunFixture(int argc, char** argv) {
  int world = 1;
  if (argc == 5) {
    const std::string_view flag = argv[3];
    const std::string_view value = argv[4];
    const auto result = std::from_chars(value.data(), value.data() + value.size(), world);
    if (flag != "--world" || result.ec != std::errc() || result.ptr != value.data() + value.size() || world < 1 ||
        world > 65536) {
      std::cerr << "maptool: --world takes a display world 1..65536\n";
      return 2;
    }
  }
  try {
    testkit::FixtureMap::Build().WriteBundle(argv[2], world);
  } catch (const std::exception&) {
    std::cerr << "maptool: cannot write the bundle\n";
    return 1;
  }
  return 0;
}

void Usage() {
  std::cerr << "usage: maptool draw ATT_OR_BUNDLE OUT.png [--scale N] [--path sx,sz,tx,tz ...] [--mark x,z ...]\n"
            << "                    [--units ANSWERS.json]\n"
            << "       maptool fixture OUT.bundle [--world D]\n"
               "       maptool paths < queries\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Usage();
    return 2;
  }
  const std::string_view command = argv[1];
  if (command == "draw") return RunDraw(argc, argv);
  if (command == "paths" && argc == 2) return RunPaths();
  if (command == "fixture" && (argc == 3 || argc == 5)) return RunFixture(argc, argv);
  Usage();
  return 2;
}
