/*
 * Turns the frame settings from JSON into a FrameKeys value that is handed out only when complete
 * and checked. LoadFile parses a file and FromClientConfig takes JSON already loaded; both go
 * through FromConfig, which checks the shape and the field names, decodes the hexadecimal rows and
 * ends with Validate. FromClientConfig takes the text that Fail builds apart again, so a change to
 * that format must be made in both places.
 */
#include "network/frame_keys.h"

#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/config/client_config.h"
#include "engine/io/hex.h"

namespace {

constexpr const char* SECTION = "frame_keys";

// An empty field drops the dot: file "a.json" with no field and "missing" gives "a.json:
// frame_keys: missing", with field "key_1" it gives "a.json: frame_keys.key_1: missing".
[[noreturn]] void Fail(std::string_view file, std::string_view field, std::string_view what) {
  std::string message(file);
  message += ": ";
  message += SECTION;
  if (!field.empty()) {
    message += '.';
    message += field;
  }
  message += ": ";
  message += what;
  throw FrameKeysError(message);
}

std::array<std::uint8_t, FrameKeys::MAX_KEY> ReadRow(const nlohmann::json& value, std::string_view file,
                                                     const std::string& field) {
  if (!value.is_string()) Fail(file, field, "expected a string of 16 hexadecimal digits");
  const auto& text = value.get_ref<const std::string&>();
  // This check also keeps the index 2 * i + 1 in the loop within the text.
  if (text.size() != 2 * FrameKeys::MAX_KEY) {
    Fail(file, field, "expected 16 hexadecimal digits (8 bytes), found " + std::to_string(text.size()) + " characters");
  }
  std::array<std::uint8_t, FrameKeys::MAX_KEY> row{};
  for (std::size_t i = 0; i < row.size(); ++i) {
    const int hi = engine::HexDigitValue(text[2 * i]);
    const int lo = engine::HexDigitValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) Fail(file, field, "not a hexadecimal digit at position " + std::to_string(hi < 0 ? 2 * i : 2 * i + 1));
    // The high digit comes first: "1f" gives 1 * 16 + 15 = 31.
    row[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return row;
}

std::string Hex(std::uint8_t b) { return engine::HexLower(std::span<const std::uint8_t>(&b, 1)); }

// GetKey1 and GetKey2 return the first match, so with a repeated byte the later position could
// never be found. Each pair is compared once, and the first repeat found is the one reported.
void CheckDistinct(const std::array<std::uint8_t, FrameKeys::MAX_KEY>& table, std::string_view file,
                   std::string_view field) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    for (std::size_t j = i + 1; j < table.size(); ++j) {
      if (table[i] == table[j]) {
        Fail(file, field,
             "byte " + Hex(table[i]) + " appears at positions " + std::to_string(i) + " and " + std::to_string(j) +
                 "; the 8 selector bytes must be distinct");
      }
    }
  }
}

}  // namespace

void FrameKeys::Validate(std::string_view source) const {
  CheckDistinct(Key1, source, "key_1");
  CheckDistinct(Key2, source, "key_2");
  if (MaxFrameLength < MIN_FRAME_LENGTH) {
    Fail(source, "max_frame_length", "must be at least " + std::to_string(MIN_FRAME_LENGTH));
  }
}

FrameKeys FrameKeys::FromConfig(const nlohmann::json& config, std::string_view fileName) {
  if (!config.is_object()) Fail(fileName, "", "the configuration is not a JSON object");
  const auto section = config.find(SECTION);
  if (section == config.end()) Fail(fileName, "", "missing");
  if (!section->is_object()) Fail(fileName, "", "expected an object");

  for (const auto& [key, value] : section->items()) {
    // Testing for an empty key first keeps key[0] valid. An empty key then fails as unknown.
    if (!key.empty() && key[0] == '_') continue;
    // Refusing unknown names matters most for the optional limit: a misspelled "max_frame_length"
    // would otherwise leave the default in force unnoticed.
    if (key != "key_1" && key != "key_2" && key != "final_key" && key != "max_frame_length") {
      Fail(fileName, key, "unknown field");
    }
  }
  // The reference points into `config`, so nothing is copied. Fail never returns, so the end
  // iterator is not dereferenced.
  auto require = [&](const char* field) -> const nlohmann::json& {
    const auto it = section->find(field);
    if (it == section->end()) Fail(fileName, field, "missing");
    return *it;
  };

  FrameKeys keys;
  keys.Key1 = ReadRow(require("key_1"), fileName, "key_1");
  keys.Key2 = ReadRow(require("key_2"), fileName, "key_2");
  const auto& rows = require("final_key");
  if (!rows.is_array() || rows.size() != MAX_KEY) Fail(fileName, "final_key", "expected an array of 8 rows");
  for (std::size_t a = 0; a < MAX_KEY; ++a) {
    keys.FinalKey[a] = ReadRow(rows[a], fileName, "final_key[" + std::to_string(a) + "]");
  }
  if (const auto it = section->find("max_frame_length"); it != section->end()) {
    // A number written as 6.0 is a floating-point value in JSON terms and is refused here.
    if (!it->is_number_integer()) Fail(fileName, "max_frame_length", "expected an integer");
    // Unsigned values past the signed range read as negative and fail too.
    const auto limit = it->get<std::int64_t>();
    // Compared in 64 bits before the cast below: 2147483648 is refused instead of being narrowed
    // to a different value.
    if (limit < MIN_FRAME_LENGTH || limit > std::numeric_limits<std::int32_t>::max()) {
      Fail(fileName, "max_frame_length", "must be between 6 and 2147483647");
    }
    keys.MaxFrameLength = static_cast<std::int32_t>(limit);
  }
  // The limit is already in range here; what this adds is the check for repeated selector bytes.
  keys.Validate(fileName);
  return keys;
}

FrameKeys FrameKeys::LoadFile(const std::filesystem::path& path) {
  const std::string name = path.string();
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FrameKeysError(name + ": cannot be opened");
  std::ostringstream text;
  text << in.rdbuf();
  nlohmann::json config;
  try {
    // An empty file gives an empty text, which the parser rejects, so it is reported as invalid
    // JSON.
    config = nlohmann::json::parse(text.str());
  } catch (const nlohmann::json::parse_error& e) {
    throw FrameKeysError(name + ": not valid JSON: " + e.what());
  }
  return FromConfig(config, name);
}

FrameKeys FrameKeys::FromClientConfig(const ClientConfig& config) {
  const std::string& fileName = config.FileName();
  try {
    return FromConfig(config.Json(), fileName);
  } catch (const FrameKeysError& e) {
    // Its text is "file: frame_keys.field: problem"; keep the field apart.
    std::string rest = e.what();
    const std::string prefix = fileName + ": ";
    if (rest.starts_with(prefix)) rest.erase(0, prefix.size());
    // The whole section is named when the text does not split into field and problem.
    std::string field = ClientConfig::FRAME_KEYS_SECTION;
    const auto colon = rest.find(": ");
    if (rest.starts_with(ClientConfig::FRAME_KEYS_SECTION) && colon != std::string::npos) {
      // "frame_keys.key_1: missing" splits into field "frame_keys.key_1" and problem "missing".
      // Only the first ": " counts, so later colons stay in the problem.
      field = rest.substr(0, colon);
      rest.erase(0, colon + 2);
    }
    throw ClientConfigError(fileName, field, rest);
  }
}
