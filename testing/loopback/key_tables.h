#pragma once
// The key tables of the frame scrambler as the loopback servers hold them:
// two selector tables of 8 bytes and the 8 by 8 table of packet keys. The
// servers take them as values; LoadKeyTables reads them from the client's
// configuration file so that both sides use the same tables.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

namespace loopback {

struct KeyTables {
  static constexpr std::size_t MAX_KEY = 8;

  std::array<std::uint8_t, MAX_KEY> key1{};
  std::array<std::uint8_t, MAX_KEY> key2{};
  std::array<std::array<std::uint8_t, MAX_KEY>, MAX_KEY> finalKey{};

  // Throws std::invalid_argument when a selector table repeats a byte: a
  // frame sent under the second copy would be read with the first copy's key.
  void Validate() const;

  // First index whose byte matches, as the receiver looks selectors up.
  std::optional<std::size_t> FindKey1(std::uint8_t selector) const;
  std::optional<std::size_t> FindKey2(std::uint8_t selector) const;

  // Reads the "frame_keys" object as the client's configuration writes it:
  // "key_1" and "key_2" as 16 hexadecimal digits (8 bytes), "final_key" as
  // 8 such rows; a row may also be an array of 8 numbers. Other members
  // ("_" comments, the client's length limit) are not the servers' concern.
  // Throws std::invalid_argument naming the field.
  static KeyTables FromJson(const nlohmann::json& value);
  // The same form, hexadecimal rows.
  nlohmann::json ToJson() const;

  bool operator==(const KeyTables&) const = default;
};

// Reads the "frame_keys" object of the client's configuration file (by
// default config/client.json). Errors name the file and the field.
KeyTables LoadKeyTables(const std::filesystem::path& clientConfig);

}  // namespace loopback
