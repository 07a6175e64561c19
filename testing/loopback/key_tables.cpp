/*
 * Reads the frame key tables from JSON, writes them back, and finds the index of a selector byte.
 * Loading runs from LoadKeyTables, which parses the file, to KeyTables::FromJson, which takes the
 * rows through Member and ReadRow and checks the result with Validate before returning it. The
 * inner steps throw std::invalid_argument naming the field; LoadKeyTables turns that into
 * std::runtime_error with the file's path in front.
 */
#include "testing/loopback/key_tables.h"

#include <algorithm>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "testing/loopback/bytes.h"

namespace loopback {

namespace {

// The result refers into object, so it is good only while object lives.
const nlohmann::json& Member(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end()) throw std::invalid_argument(std::string("missing field \"") + name + "\"");
  return *it;
}

std::array<std::uint8_t, KeyTables::MAX_KEY> ReadRow(const nlohmann::json& value, const std::string& field) {
  std::array<std::uint8_t, KeyTables::MAX_KEY> row{};
  if (value.is_string()) {
    Bytes bytes;
    try {
      bytes = FromHex(value.get<std::string>());
    } catch (const std::invalid_argument&) {
      // Thrown anew so that the message names the field.
      throw std::invalid_argument("field \"" + field + "\" is not hexadecimal");
    }
    // Counted in bytes, after decoding. Without this check 18 digits, which are 9 bytes, would
    // make the copy below write past the end of row.
    if (bytes.size() != KeyTables::MAX_KEY)
      throw std::invalid_argument("field \"" + field + "\" must hold 16 hexadecimal digits");
    std::copy(bytes.begin(), bytes.end(), row.begin());
    return row;
  }
  if (!value.is_array() || value.size() != KeyTables::MAX_KEY)
    throw std::invalid_argument("field \"" + field + "\" must be 16 hexadecimal digits or an array of 8 bytes");
  for (std::size_t i = 0; i < KeyTables::MAX_KEY; ++i) {
    const auto& item = value[i];
    // The range is checked on the wide type before the cast, which would turn 256 into 0. A number
    // written as 1.0 is not an integer to the library and is refused.
    if (!item.is_number_integer() || item.get<long long>() < 0 || item.get<long long>() > 255)
      throw std::invalid_argument("field \"" + field + "\" entry " + std::to_string(i) + " is not a byte (0 to 255)");
    row[i] = static_cast<std::uint8_t>(item.get<int>());
  }
  return row;
}

// Compares each pair once and names the first repeat: a table that starts 5, 9, 5 fails on byte 5,
// entries 0 and 2.
void CheckDistinct(const std::array<std::uint8_t, KeyTables::MAX_KEY>& table, const char* field) {
  for (std::size_t i = 0; i < table.size(); ++i)
    for (std::size_t j = i + 1; j < table.size(); ++j)
      if (table[i] == table[j])
        throw std::invalid_argument(std::string("frame key table \"") + field + "\" repeats the byte " +
                                    std::to_string(table[i]) + " (entries " + std::to_string(i) + " and " +
                                    std::to_string(j) + ")");
}

std::optional<std::size_t> Find(const std::array<std::uint8_t, KeyTables::MAX_KEY>& table, std::uint8_t selector) {
  for (std::size_t i = 0; i < table.size(); ++i)
    if (table[i] == selector) return i;
  return std::nullopt;
}

}  // namespace

// Each selector table is checked by itself, so one byte may stand in both; finalKey may repeat
// bytes.
void KeyTables::Validate() const {
  CheckDistinct(key1, "key_1");
  CheckDistinct(key2, "key_2");
}

std::optional<std::size_t> KeyTables::FindKey1(std::uint8_t selector) const { return Find(key1, selector); }
std::optional<std::size_t> KeyTables::FindKey2(std::uint8_t selector) const { return Find(key2, selector); }

KeyTables KeyTables::FromJson(const nlohmann::json& value) {
  if (!value.is_object()) throw std::invalid_argument("frame keys must be a JSON object");
  KeyTables keys;
  keys.key1 = ReadRow(Member(value, "key_1"), "key_1");
  keys.key2 = ReadRow(Member(value, "key_2"), "key_2");
  const auto& table = Member(value, "final_key");
  if (!table.is_array() || table.size() != MAX_KEY)
    throw std::invalid_argument("field \"final_key\" must be an array of 8 rows");
  // The index goes into the name, so an error points at its row, such as final_key[3].
  for (std::size_t a = 0; a < MAX_KEY; ++a)
    keys.finalKey[a] = ReadRow(table[a], "final_key[" + std::to_string(a) + "]");
  keys.Validate();
  return keys;
}

nlohmann::json KeyTables::ToJson() const {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& row : finalKey) rows.push_back(ToHex(row));
  return {{"key_1", ToHex(key1)}, {"key_2", ToHex(key2)}, {"final_key", rows}};
}

KeyTables LoadKeyTables(const std::filesystem::path& clientConfig) {
  std::ifstream in(clientConfig, std::ios::binary);
  if (!in) throw std::runtime_error(clientConfig.string() + ": cannot be opened");
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json config;
  try {
    config = nlohmann::json::parse(text.str());
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(clientConfig.string() + ": not JSON: " + e.what());
  }
  // Settled before the lookup below, because operator[] on a non-const object would add a null
  // member for a missing name.
  if (!config.is_object() || !config.contains("frame_keys"))
    throw std::runtime_error(clientConfig.string() + ": missing field \"frame_keys\"");
  try {
    return KeyTables::FromJson(config["frame_keys"]);
  } catch (const std::invalid_argument& e) {
    throw std::runtime_error(clientConfig.string() + ": frame_keys: " + e.what());
  }
}

}  // namespace loopback
