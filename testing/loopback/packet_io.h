#pragma once
// Builders and readers of packet bodies for the loopback servers: the field
// encodings both links share (little-endian integers, IEEE floats, UTF-8
// strings with one terminating zero byte, one-byte booleans).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "testing/loopback/bytes.h"

namespace loopback {

class PacketBuilder {
 public:
  PacketBuilder& AddUInt8(std::uint8_t v);
  PacketBuilder& AddBool(bool v) { return AddUInt8(v ? 1 : 0); }
  PacketBuilder& AddUInt16(std::uint16_t v);
  PacketBuilder& AddInt16(std::int16_t v) { return AddUInt16(static_cast<std::uint16_t>(v)); }
  PacketBuilder& AddUInt32(std::uint32_t v);
  PacketBuilder& AddInt32(std::int32_t v) { return AddUInt32(static_cast<std::uint32_t>(v)); }
  PacketBuilder& AddUInt64(std::uint64_t v);
  PacketBuilder& AddInt64(std::int64_t v) { return AddUInt64(static_cast<std::uint64_t>(v)); }
  PacketBuilder& AddFloat(float v);
  // The bytes as given, then one zero byte.
  PacketBuilder& AddString(std::string_view v);
  PacketBuilder& AddBytes(std::span<const std::uint8_t> v);

  const Bytes& Body() const { return _body; }
  Bytes Take() { return std::move(_body); }

 private:
  Bytes _body;
};

// Reads fields in order. Like the client's reader, a fixed-width read with
// too few bytes left gives 0 and moves to the end, and a string without a
// terminating zero is the rest of the body; unlike it, such reads are
// remembered, so a server can tell a short packet from zero fields.
class PacketReader {
 public:
  explicit PacketReader(std::span<const std::uint8_t> body) : _body(body) {}

  std::uint8_t GetUInt8();
  bool GetBool() { return GetUInt8() != 0; }
  std::uint16_t GetUInt16() { return static_cast<std::uint16_t>(Fixed(2)); }
  std::int16_t GetInt16() { return static_cast<std::int16_t>(Fixed(2)); }
  std::uint32_t GetUInt32() { return static_cast<std::uint32_t>(Fixed(4)); }
  std::int32_t GetInt32() { return static_cast<std::int32_t>(Fixed(4)); }
  std::uint64_t GetUInt64() { return Fixed(8); }
  std::int64_t GetInt64() { return static_cast<std::int64_t>(Fixed(8)); }
  float GetFloat();
  std::string GetString();
  // Up to count bytes; fewer (and Truncated) when the body ends first.
  Bytes GetBytes(std::size_t count);

  std::size_t Remaining() const { return _body.size() - _offset; }
  bool AtEnd() const { return _offset >= _body.size(); }
  // A read asked for more than was left, or a string had no terminator.
  bool Truncated() const { return _truncated; }

 private:
  std::uint64_t Fixed(std::size_t width);

  std::span<const std::uint8_t> _body;
  std::size_t _offset = 0;
  bool _truncated = false;
};

// A body from its JSON description, for configuration files: either a
// string of hexadecimal digits, or an array of [type, value] pairs, type one
// of "u8", "bool", "u16", "i16", "u32", "i32", "u64", "i64", "float",
// "string" or "hex" (raw bytes). Throws std::invalid_argument naming the
// entry that is wrong.
Bytes BodyFromJson(const nlohmann::json& value);

}  // namespace loopback
