// The maptool program as it is built: drawing a tile grid and answering
// path queries through the client's own map classes.

#include <png.h>

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "tests/engine/support/scratch_folder.h"
#include "tests/world/support/world_fixture.h"
#include "world/path_finder.h"

namespace {

using namespace std::chrono_literals;
using testkit::FixtureMap;

const std::string MAPTOOL = std::string(CLIENT_BINARY_DIR) + "/maptool";

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

// Waits for the exit status first and then reads the collected output. The check is an EXPECT
// because ASSERT needs a function that returns void; the -1 of an unfinished run differs from the
// codes 0, 1 and 2 the tests look for.
ToolRun RunTool(const std::vector<std::string>& arguments) {
  testkit::ChildProcess tool(MAPTOOL, arguments);
  const std::optional<int> status = tool.Wait(60s);
  EXPECT_TRUE(status) << "maptool did not finish";
  return {status.value_or(-1), tool.Out(), tool.Err()};
}

// `maptool paths` with standard input read from a file.
ToolRun RunPaths(const std::filesystem::path& input) {
  // The shell is there for the redirection. The two paths arrive as $0 and $1 instead of being
  // pasted into the script, so spaces in them do no harm, and exec replaces the shell with
  // maptool, so the status waited for is the tool's own.
  testkit::ChildProcess tool("/bin/sh", {"-c", "exec \"$0\" paths < \"$1\"", MAPTOOL, input.string()});
  const std::optional<int> status = tool.Wait(60s);
  EXPECT_TRUE(status) << "maptool did not finish";
  return {status.value_or(-1), tool.Out(), tool.Err()};
}

// An empty line in the middle is kept and the newline at the end adds none, so the count can be
// compared with the number of queries.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// to_chars writes the shortest text that reads back as the same float, such as 11.5, and adds no
// terminating zero, so the string is cut at the returned pointer. The answers are compared as
// text, so the format must match the tool's.
std::string Number(float v) {
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

// No path becomes null, while a path without points becomes []; the tests tell the two apart. The
// second number of each pair is the map's z, held in the point's y.
std::string Json(const std::optional<PathFinder::Path>& path) {
  if (!path) return "null";
  std::string out = "[";
  for (std::size_t i = 0; i < path->size(); ++i)
    out += (i ? ", [" : "[") + Number((*path)[i].x) + ", " + Number((*path)[i].y) + "]";
  return out + "]";
}

// The stream is a temporary, so the file is flushed and closed before the statement ends and a
// tool started next reads it whole.
void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Each test gets a folder of its own with two tile files: the fixture map, and a blank map with
// the single tile (11, 10) blocked.
class MaptoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture.WriteAttributeFile(folder / "fixture.att");
    FixtureMap blank = FixtureMap::Blank();
    blank.At(11, 10) = TileType::NotWalk;
    blank.WriteAttributeFile(folder / "blank.att");
  }
  testsupport::ScratchFolder folder;
  FixtureMap fixture = FixtureMap::Build();
};

TEST_F(MaptoolTest, PathsAnswersEveryLineAsTheClientDoes) {
  const std::string att = (folder / "fixture.att").string();
  const std::string blank = (folder / "blank.att").string();
  WriteFile(folder / "short.att", std::string(1000, '\0'));
  // At 70004 bytes this is longer than the 65539 of a full tile file, so its length alone does not
  // give it away as too short.
  WriteFile(folder / "bundle.att", std::string("PK\x03\x04", 4) + std::string(70000, 'x'));
  const std::string query = R"({"att": ")" + att + R"(", "sx": 100.5, "sz": 100.5, "tx": 150.5, "tz": 100.5})";
  const std::vector<std::string> lines = {
      query,
      R"({"att": ")" + blank + R"(", "sx": 10.3, "sz": 10.7, "tx": 12.9, "tz": 10.0})",  // around (11, 10)
      R"({"att": ")" + att + R"(", "sx": 80.5, "sz": 80.5, "tx": 90.5, "tz": 90.5})",    // the pocket: null
      R"({"att": ")" + att + R"(", "sx": 10.2, "sz": 10.8, "tx": 10.9, "tz": 10.1})",    // same tile: null
      R"({"att": ")" + att + R"(", "sx": 14.5, "sz": 1.5, "tx": 15.5, "tz": 0.5})",     // border next door: []
      "not json SECRET-1",
      R"({"att": ")" + att + R"(", "sx": "SECRET-2", "sz": 1, "tx": 2, "tz": 3})",
      R"({"att": ")" + (folder / "short.att").string() + R"(", "sx": 1, "sz": 1, "tx": 2, "tz": 3})",
      R"({"att": ")" + (folder / "bundle.att").string() + R"(", "sx": 1, "sz": 1, "tx": 2, "tz": 3})",
      R"({"att": ")" + (folder / "missing.att").string() + R"(", "sx": 1, "sz": 1, "tx": 2, "tz": 3})",
      R"({"att": ")" + att + R"(", "sx": 1e300, "sz": 1, "tx": 2, "tz": 3})",
      R"([[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]])",
      "",
      std::string(5000, ' ') + query,  // too long
      query,
  };
  std::string input;
  for (const std::string& line : lines) input += line + "\n";
  WriteFile(folder / "queries.jsonl", input);

  const ToolRun run = RunPaths(folder / "queries.jsonl");
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> out = Lines(run.out);
  ASSERT_EQ(out.size(), lines.size()) << run.out;

  // FindPath takes no map argument, so a scene with the same fixture has to be alive before the
  // call.
  world_test::MapScene scene;
  const std::string throughGap = Json(PathFinder::FindPath(100.5f, 100.5f, 150.5f, 100.5f, true));
  // Without this, a null from both sides would count as a match.
  ASSERT_NE(throughGap, "null");
  EXPECT_EQ(out[0], throughGap);
  // The query goes from tile (10, 10) to tile (12, 10) with (11, 10) blocked. The path steps
  // diagonally over (11, 11), gives tile centres and leaves out the start tile.
  EXPECT_EQ(out[1], "[[11.5, 11.5], [12.5, 10.5]]");
  EXPECT_EQ(out[2], "null");
  EXPECT_EQ(out[3], "null");
  EXPECT_EQ(out[4], "[]");
  for (std::size_t i = 5; i < 14; ++i) EXPECT_EQ(out[i], "null") << "line " << i + 1;
  EXPECT_EQ(out[14], throughGap);

  // One error line per bad line, by number, never quoting it.
  const std::vector<std::string> errors = Lines(run.err);
  EXPECT_EQ(errors.size(), 9u) << run.err;
  for (int n = 6; n <= 14; ++n)
    EXPECT_NE(run.err.find("line " + std::to_string(n) + ":"), std::string::npos) << n;
  EXPECT_EQ(run.err.find("SECRET"), std::string::npos);
  EXPECT_NE(run.err.find("bundle"), std::string::npos);
}

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  // Row 0 is the top of the image.
  std::array<std::uint8_t, 4> At(int x, int y) const {
    // Four bytes a pixel, row after row: in an image 512 wide, (1, 2) starts at (2 * 512 + 1) * 4
    // = 4100. There is no bounds check, so the caller has to keep x and y inside the image.
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
  }
};

Image ReadPng(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  png_image image;
  // libpng wants the struct zeroed and its version set before the read begins. The format is set
  // between the two read calls, and before PNG_IMAGE_SIZE, which depends on it. A failure in
  // either call gives an empty Image of width 0.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  Image out;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return out;
  image.format = PNG_FORMAT_RGBA;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) out = Image{};
  return out;
}

TEST_F(MaptoolTest, DrawShowsTilesPathsAndMarksWithZUpward) {
  const auto png = folder / "map.png";
  const ToolRun run = RunTool({"draw", (folder / "fixture.att").string(), png.string(), "--scale", "2", "--path",
                           "100.5,100.5,150.5,100.5", "--mark", "20.5,240.5", "3,3"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Image image = ReadPng(png);
  ASSERT_EQ(image.width, 512);
  ASSERT_EQ(image.height, 512);
  // Tile (x, z) covers pixels 2x..2x+1 and, from the top, rows (255 - z) * 2 ...
  const auto tile = [&](int x, int z) { return image.At(2 * x + 1, (255 - z) * 2); };
  // Colours are compared with this plain tile and with each other, not with fixed values. It lies
  // off the path, which goes from (100, 100) to (101, 101).
  const auto ground = tile(100, 101);
  EXPECT_NE(tile(FixtureMap::WALL_X, 50), ground);      // the wall, low on the image
  EXPECT_EQ(tile(FixtureMap::WALL_X + 3, 50), ground);
  EXPECT_NE(tile(61, 61), ground);                      // the hole
  EXPECT_NE(tile(61, 61), tile(FixtureMap::WALL_X, 50));
  EXPECT_NE(tile(22, 22), ground);                      // the safe square
  EXPECT_EQ(tile(22, 22), tile(27, 25));
  EXPECT_NE(tile(20, 240), ground);                     // marks
  EXPECT_EQ(tile(20, 240), tile(3, 3));
  EXPECT_NE(tile(20, 240), tile(22, 22));
  // The path's points, and a chunk line (pixel column 32 is x = 16).
  EXPECT_NE(tile(101, 101), ground);
  // The gap's tile has the path's colour, so the drawn path goes through the wall there.
  EXPECT_EQ(tile(101, 101), tile(FixtureMap::WALL_X, FixtureMap::WALL_GAP_Z));
  // Row 100 is z = 205, and column 34 is the left column of tile 17, off the line. The tile lookup
  // reads column 2x + 1 and so misses the line too: for x = 16 that is column 33.
  EXPECT_NE(image.At(32, 100), image.At(34, 100));

  // The same input gives the same bytes.
  const auto again = folder / "again.png";
  ASSERT_EQ(RunTool({"draw", (folder / "fixture.att").string(), again.string(), "--scale", "2", "--path",
                     "100.5,100.5,150.5,100.5", "--mark", "20.5,240.5", "3,3"})
                .status,
            0);
  std::ifstream a(png, std::ios::binary);
  std::ifstream b(again, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}), std::string(std::istreambuf_iterator<char>(b), {}));
}

// The units an answers file sends, where their records put them, after
// every removal and corpse entry in the file's order.
TEST_F(MaptoolTest, DrawShowsTheUnitsAnAnswersFileSends) {
  // Index 2 names a creature and a corpse: its removal takes the creature at (70.5, 50.5) and
  // leaves the corpse at (80.5, 80.5). The removal of index 3 carries kind 1 and so does not touch
  // creature 3, and corpse 4 is shown first and hidden later.
  WriteFile(folder / "answers.json", R"({"game": {"answers": [
    {"on": 6, "send": [{"player": {"index": 1, "x": 50.5, "z": 50.5}},
                       {"creature": {"index": 2, "x": 70.5, "z": 50.5}},
                       {"creature": {"index": 3, "x": 70.5, "z": 80.5, "type": 3}},
                       {"corpse": {"index": 2, "x": 80.5, "z": 80.5}},
                       {"corpse": {"index": 4, "x": 90.5, "z": 90.5}}]},
    {"on": 75, "send": [{"remove": {"index": 2}, "delay": 1},
                        {"remove": {"index": 3, "kind": 1}},
                        {"corpse": {"index": 4, "visible": false}},
                        {"code": 48, "unit": 1, "body": "00"}]}]}})");
  const auto png = folder / "units.png";
  const ToolRun run = RunTool({"draw", (folder / "fixture.att").string(), png.string(), "--scale", "2", "--units",
                               (folder / "answers.json").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const Image image = ReadPng(png);
  const auto tile = [&](int x, int z) { return image.At(2 * x + 1, (255 - z) * 2); };
  const auto ground = tile(100, 101);
  const auto player = tile(50, 50);
  EXPECT_NE(player, ground);
  EXPECT_EQ(tile(49, 51), player) << "a block of 3 x 3 tiles";
  EXPECT_EQ(tile(48, 50), ground);
  // The block round (70, 80) spans x 69 to 71, so this reads its rim. A creature still present has
  // the same colour at the centre; a removed one keeps the rim alone.
  const auto creature = tile(71, 80);
  EXPECT_NE(creature, ground);
  EXPECT_NE(creature, player);
  EXPECT_EQ(tile(70, 80), creature) << "a ground item of that index went, not the creature";
  EXPECT_EQ(tile(69, 51), creature) << "the removed creature keeps its rim";
  EXPECT_NE(tile(70, 50), creature) << "round a dark centre";
  EXPECT_NE(tile(70, 50), ground);
  EXPECT_NE(tile(80, 80), ground) << "the corpse still shown";
  EXPECT_EQ(tile(90, 90), ground) << "the corpse hidden again";

  // The player record lacks its index. The tool has to name the missing field and stop with status
  // 1 before it writes an image.
  WriteFile(folder / "bad.json", R"({"game": {"answers": [{"on": 6, "send": [{"player": {"x": 1}}]}]}})");
  const ToolRun bad = RunTool({"draw", (folder / "fixture.att").string(), (folder / "bad.png").string(), "--units",
                               (folder / "bad.json").string()});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("index"), std::string::npos) << bad.err;
  EXPECT_FALSE(std::filesystem::exists(folder / "bad.png"));
  // An option without its value is a mistake in the arguments, which exits with 2, while input
  // that cannot be used exits with 1.
  EXPECT_EQ(RunTool({"draw", (folder / "fixture.att").string(), (folder / "bad.png").string(), "--units"}).status, 2);
}

TEST_F(MaptoolTest, DrawRefusesWhatItCannotReadAndBadArguments) {
  WriteFile(folder / "world.bundle", std::string("PK\x03\x04", 4) + std::string(70000, 'x'));
  WriteFile(folder / "short.att", std::string(100, 'x'));
  const std::string out = (folder / "out.png").string();
  const ToolRun bundle = RunTool({"draw", (folder / "world.bundle").string(), out});
  EXPECT_EQ(bundle.status, 1);
  EXPECT_NE(bundle.err.find("bundle"), std::string::npos) << bundle.err;
  const ToolRun shortFile = RunTool({"draw", (folder / "short.att").string(), out});
  EXPECT_EQ(shortFile.status, 1);
  EXPECT_NE(shortFile.err.find("not a tile attribute file"), std::string::npos) << shortFile.err;
  EXPECT_FALSE(std::filesystem::exists(out));

  const std::string att = (folder / "fixture.att").string();
  // Scale 0 and 17 are refused, and so is a number with text after it. A path needs four finite
  // numbers, a mark at least one point, and paths takes no arguments.
  const std::vector<std::vector<std::string>> bad = {
      {"draw", att},
      {"draw", att, out, "--scale", "0"},
      {"draw", att, out, "--scale", "17"},
      {"draw", att, out, "--scale", "2x"},
      {"draw", att, out, "--path", "1,2,3"},
      {"draw", att, out, "--path", "1,2,3,nan"},
      {"draw", att, out, "--mark"},
      {"draw", att, out, "--colour", "red"},
      {"paths", "extra"},
      {"pictures"},
  };
  for (const auto& arguments : bad) {
    SCOPED_TRACE(arguments.back());
    EXPECT_EQ(RunTool(arguments).status, 2);
  }
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
