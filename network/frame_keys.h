#pragma once
// The frame format's settings: the scrambler's key tables, shared read-only
// by both links and their receive threads, and the largest frame accepted.
//
// They come from the "frame_keys" object of the client configuration:
//   "key_1":  16 hexadecimal digits, the 8 first-selector bytes (distinct)
//   "key_2":  16 hexadecimal digits, the 8 second-selector bytes (distinct)
//   "final_key": 8 strings of 16 hexadecimal digits; row a, byte b is the
//                packet key of a frame with selectors key_1[a] and key_2[b]
//   "max_frame_length" (optional): the largest length field accepted, in
//                bytes (6 + body), default 16 MiB
// Keys starting with "_" are comments and ignored; any other key is an error.

#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

class ClientConfig;

// Bad or missing frame settings; the message names the file and the field.
class FrameKeysError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct FrameKeys {
  // Entries per selector table.
  static constexpr int MAX_KEY = 8;
  static constexpr std::int32_t DEFAULT_MAX_FRAME_LENGTH = 16 * 1024 * 1024;
  // A frame's length field counts the code and length fields themselves.
  static constexpr std::int32_t MIN_FRAME_LENGTH = 6;

  std::array<std::uint8_t, MAX_KEY> Key1{};
  std::array<std::uint8_t, MAX_KEY> Key2{};
  std::array<std::array<std::uint8_t, MAX_KEY>, MAX_KEY> FinalKey{};
  std::int32_t MaxFrameLength = DEFAULT_MAX_FRAME_LENGTH;

  // The first index whose byte is `key`; false when there is none.
  bool GetKey1(std::uint8_t key, std::uint8_t& position) const { return Find(Key1, key, position); }
  bool GetKey2(std::uint8_t key, std::uint8_t& position) const { return Find(Key2, key, position); }

  // Throws FrameKeysError (naming `source`) unless each selector table holds
  // 8 distinct bytes and the length limit is at least 6.
  void Validate(std::string_view source = "frame keys") const;

  // Reads and validates the "frame_keys" object of a parsed configuration.
  static FrameKeys FromConfig(const nlohmann::json& config, std::string_view fileName);
  // The "frame_keys" section of the client's configuration; throws
  // ClientConfigError naming the file and the field.
  static FrameKeys FromClientConfig(const ClientConfig& config);
  // Parses the configuration file, then FromConfig.
  static FrameKeys LoadFile(const std::filesystem::path& path);

 private:
  static bool Find(const std::array<std::uint8_t, MAX_KEY>& table, std::uint8_t key, std::uint8_t& position) {
    for (int i = 0; i < MAX_KEY; ++i) {
      if (table[static_cast<std::size_t>(i)] == key) {
        position = static_cast<std::uint8_t>(i);
        return true;
      }
    }
    return false;
  }
};
