/*
 * Checks how the key tables and frame length limit are read from JSON and which settings are
 * refused. FromConfig takes parsed JSON plus a file name used in error messages, LoadFile starts
 * from a path, and Validate checks tables filled in by code. Refusals arrive as FrameKeysError,
 * and the tests match parts of the text so that a message keeps naming the file or field at fault.
 */
#include "network/frame_keys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <unistd.h>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// The accepted baseline, built anew on each call so that a test can alter its copy freely. The
// mixed-case hex digits, the neighbouring section and the underscore field are there because
// reading has to tolerate them.
json ValidConfig() {
  return json::parse(R"({
    "other_section": {"anything": 1},
    "frame_keys": {
      "_note": "ignored",
      "key_1": "00112233445566Aa",
      "key_2": "0102030405060708",
      "final_key": ["0001020304050607", "1011121314151617", "2021222324252627", "3031323334353637",
                    "4041424344454647", "5051525354555657", "6061626364656667", "7071727374757677"]
    }
  })");
}

TEST(FrameKeysTest, ReadsHexTablesAndDefaultsTheLimit) {
  const FrameKeys keys = FrameKeys::FromConfig(ValidConfig(), "client.json");
  EXPECT_EQ(keys.Key1, (std::array<std::uint8_t, 8>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xAA}));
  EXPECT_EQ(keys.Key2[7], 0x08);
  EXPECT_EQ(keys.FinalKey[0][0], 0x00);
  // Row and column differ here, so swapped indices would give 0x53 and fail.
  EXPECT_EQ(keys.FinalKey[3][5], 0x35);
  EXPECT_EQ(keys.FinalKey[7][7], 0x77);
  // The baseline sets no limit, so this is the default of 16777216 bytes.
  EXPECT_EQ(keys.MaxFrameLength, 16 * 1024 * 1024);

  // 99 lies outside the positions 0 to 7, so the 7 read back must have been written by the lookup.
  std::uint8_t position = 99;
  EXPECT_TRUE(keys.GetKey1(0xAA, position));
  EXPECT_EQ(position, 7);
  EXPECT_FALSE(keys.GetKey2(0xAA, position));
}

TEST(FrameKeysTest, ReadsTheLimit) {
  json config = ValidConfig();
  config["frame_keys"]["max_frame_length"] = 4096;
  EXPECT_EQ(FrameKeys::FromConfig(config, "c.json").MaxFrameLength, 4096);
}

struct BadCase {
  const char* name;
  // Applied to a fresh valid configuration, so each case differs from an accepted one by a single
  // change.
  std::function<void(json&)> change;
  const char* message;  // must appear in the error
};

TEST(FrameKeysTest, RefusesBadSettingsNamingTheFileAndField) {
  // Positions in messages count from zero: in 0011223344551177 the byte 11 stands at 1 and 6. The
  // limit 4294967296 is 2 to the power 32, which would wrap to 0 if it were narrowed to 32 bits
  // before the range check.
  const std::vector<BadCase> cases = {
      {"no section", [](json& c) { c.erase("frame_keys"); }, "client.json: frame_keys: missing"},
      {"section not an object", [](json& c) { c["frame_keys"] = 3; }, "client.json: frame_keys: expected an object"},
      {"missing key_1", [](json& c) { c["frame_keys"].erase("key_1"); }, "client.json: frame_keys.key_1: missing"},
      {"short key_2", [](json& c) { c["frame_keys"]["key_2"] = "01020304050607"; }, "frame_keys.key_2: expected 16"},
      {"key_1 not text", [](json& c) { c["frame_keys"]["key_1"] = json::array({1, 2}); }, "frame_keys.key_1: expected a string"},
      {"non-hex digit", [](json& c) { c["frame_keys"]["key_1"] = "0011223344556g77"; }, "frame_keys.key_1: not a hexadecimal"},
      {"repeated selector byte", [](json& c) { c["frame_keys"]["key_1"] = "0011223344551177"; },
       "frame_keys.key_1: byte 11 appears at positions 1 and 6"},
      {"repeated second selector", [](json& c) { c["frame_keys"]["key_2"] = "0909090909090909"; }, "frame_keys.key_2: byte 09"},
      {"seven rows", [](json& c) { c["frame_keys"]["final_key"].erase(7); }, "frame_keys.final_key: expected an array of 8"},
      {"bad row", [](json& c) { c["frame_keys"]["final_key"][4] = "zz"; }, "frame_keys.final_key[4]: expected 16"},
      {"unknown field", [](json& c) { c["frame_keys"]["key1"] = "x"; }, "frame_keys.key1: unknown field"},
      {"limit too small", [](json& c) { c["frame_keys"]["max_frame_length"] = 5; }, "frame_keys.max_frame_length: must be between"},
      {"limit too large", [](json& c) { c["frame_keys"]["max_frame_length"] = 4294967296ull; }, "frame_keys.max_frame_length"},
      {"limit not an integer", [](json& c) { c["frame_keys"]["max_frame_length"] = 1.5; }, "frame_keys.max_frame_length: expected an integer"},
      {"config not an object", [](json& c) { c = json::array(); }, "client.json: frame_keys: the configuration is not"},
  };
  for (const auto& bad : cases) {
    json config = ValidConfig();
    bad.change(config);
    try {
      FrameKeys::FromConfig(config, "client.json");
      // Reached only if nothing was thrown. It records the failure without returning, so the
      // remaining cases still run.
      ADD_FAILURE() << bad.name << ": accepted";
    } catch (const FrameKeysError& e) {
      EXPECT_NE(std::string(e.what()).find(bad.message), std::string::npos) << bad.name << ": " << e.what();
    }
  }
}

TEST(FrameKeysTest, ValidateChecksTablesBuiltInCode) {
  FrameKeys keys;
  // Gives Key1 the values 0 to 7 and Key2 8 to 15, so no byte repeats within either table.
  for (int i = 0; i < 8; ++i) {
    keys.Key1[i] = static_cast<std::uint8_t>(i);
    keys.Key2[i] = static_cast<std::uint8_t>(i + 8);
  }
  EXPECT_NO_THROW(keys.Validate());
  keys.MaxFrameLength = 5;
  EXPECT_THROW(keys.Validate(), FrameKeysError);
  // Moves the limit off the refused 5 first, so that the next throw cannot come from that value.
  // Copying entry 5 over entry 2 then puts 13 in Key2 twice.
  keys.MaxFrameLength = 6;
  keys.Key2[2] = keys.Key2[5];
  EXPECT_THROW(keys.Validate(), FrameKeysError);
  // The all-zero default tables are not valid either.
  EXPECT_THROW(FrameKeys{}.Validate(), FrameKeysError);
}

TEST(FrameKeysTest, LoadFileReportsUnreadableAndMalformedFiles) {
  // The process id keeps test processes running at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("frame_keys_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto missing = dir / "missing.json";
  try {
    FrameKeys::LoadFile(missing);
    ADD_FAILURE();
  } catch (const FrameKeysError& e) {
    EXPECT_NE(std::string(e.what()).find("missing.json: cannot be opened"), std::string::npos) << e.what();
  }
  const auto broken = dir / "broken.json";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before LoadFile opens it. The text stops after the colon, so it cannot parse.
  std::ofstream(broken) << "{ \"frame_keys\": ";
  try {
    FrameKeys::LoadFile(broken);
    ADD_FAILURE();
  } catch (const FrameKeysError& e) {
    EXPECT_NE(std::string(e.what()).find("broken.json: not valid JSON"), std::string::npos) << e.what();
  }
  const auto good = dir / "good.json";
  std::ofstream(good) << ValidConfig().dump();
  EXPECT_EQ(FrameKeys::LoadFile(good).Key1[7], 0xAA);
  // The checks above do not return on failure, so the directory is removed even after one fails.
  std::filesystem::remove_all(dir);
}

TEST(FrameKeysTest, ShippedConfigurationIsValid) {
  const FrameKeys keys = FrameKeys::LoadFile(std::filesystem::path(CLIENT_SOURCE_DIR) / "config" / "client.json");
  // Ties the configuration file to the constant: changing the limit in only one of them fails
  // here.
  EXPECT_EQ(keys.MaxFrameLength, FrameKeys::DEFAULT_MAX_FRAME_LENGTH);
}

}  // namespace
