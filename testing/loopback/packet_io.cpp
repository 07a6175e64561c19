/*
 * Turns typed values into packet bytes and back. The builder appends each field to one growing
 * buffer, while the reader moves an offset over bytes it does not own and remembers whether a read
 * ran past the end. BodyFromJson drives the builder from a description: it checks each value's
 * type, appends it and takes the finished buffer. Fields carry no tags or padding, so a reader
 * must ask for them in the order and widths in which they were added.
 */
#include "testing/loopback/packet_io.h"

#include "engine/io/hash.h"

#include <bit>
#include <limits>
#include <stdexcept>

namespace loopback {

namespace {

// Lowest byte first: 0x1234 with width 2 appends 34, then 12. Width must not exceed 8, because a
// shift by 64 bits is undefined.
void PutLittleEndian(Bytes& body, std::uint64_t v, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) body.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

template <typename T>
T CheckedInteger(const nlohmann::json& value, const std::string& where) {
  // True and false pass as 1 and 0 for every T, not just for the bool entries.
  if (value.is_boolean()) return static_cast<T>(value.get<bool>() ? 1 : 0);
  if (!value.is_number_integer()) throw std::invalid_argument(where + ": not an integer");
  if constexpr (std::numeric_limits<T>::is_signed) {
    // Compared while still unsigned, since a huge value read as signed would turn negative. For a
    // 16-bit T, 40000 fails here against 32767.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      throw std::invalid_argument(where + ": out of range");
    if (!value.is_number_unsigned()) {
      auto v = value.get<std::int64_t>();
      if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
        throw std::invalid_argument(where + ": out of range");
    }
    return static_cast<T>(value.get<std::int64_t>());
  } else {
    // The sign is tested before the unsigned read, where -1 would become the largest 64-bit value
    // and pass the limit below when T is 64 bits wide.
    if (!value.is_number_unsigned() && value.get<std::int64_t>() < 0) throw std::invalid_argument(where + ": negative");
    auto v = value.get<std::uint64_t>();
    if (v > std::numeric_limits<T>::max()) throw std::invalid_argument(where + ": out of range");
    return static_cast<T>(v);
  }
}

}  // namespace

PacketBuilder& PacketBuilder::AddUInt8(std::uint8_t v) {
  _body.push_back(v);
  return *this;
}

PacketBuilder& PacketBuilder::AddUInt16(std::uint16_t v) {
  PutLittleEndian(_body, v, 2);
  return *this;
}

PacketBuilder& PacketBuilder::AddUInt32(std::uint32_t v) {
  PutLittleEndian(_body, v, 4);
  return *this;
}

PacketBuilder& PacketBuilder::AddUInt64(std::uint64_t v) {
  PutLittleEndian(_body, v, 8);
  return *this;
}

// The bit pattern goes out unchanged: 1.0 is 0x3F800000, appended as 00 00 80 3F.
PacketBuilder& PacketBuilder::AddFloat(float v) { return AddUInt32(std::bit_cast<std::uint32_t>(v)); }

PacketBuilder& PacketBuilder::AddString(std::string_view v) {
  _body.insert(_body.end(), v.begin(), v.end());
  _body.push_back(0);
  return *this;
}

// No length or terminator is added, so the reader has to know the count.
PacketBuilder& PacketBuilder::AddBytes(std::span<const std::uint8_t> v) {
  _body.insert(_body.end(), v.begin(), v.end());
  return *this;
}

std::uint8_t PacketReader::GetUInt8() {
  if (AtEnd()) {
    _truncated = true;
    return 0;
  }
  return _body[_offset++];
}

std::uint64_t PacketReader::Fixed(std::size_t width) {
  // Leftover bytes are skipped, not handed to a narrower read: with 3 left, a 4-byte read fails
  // and a following GetUInt8 gives 0 too.
  if (Remaining() < width) {
    _truncated = true;
    _offset = _body.size();
    return 0;
  }
  std::uint64_t v = 0;
  // Widened before the shift, which reaches 56 bits and would overflow the int a byte promotes to.
  for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(_body[_offset + i]) << (8 * i);
  _offset += width;
  return v;
}

float PacketReader::GetFloat() { return std::bit_cast<float>(GetUInt32()); }

std::string PacketReader::GetString() {
  // An empty string still takes one zero byte, so having nothing left at all counts as a short
  // packet.
  if (AtEnd()) {
    _truncated = true;
    return {};
  }
  std::size_t end = _offset;
  while (end < _body.size() && _body[end] != 0) ++end;
  std::string text(reinterpret_cast<const char*>(_body.data() + _offset), end - _offset);
  if (end == _body.size()) {
    _truncated = true;
    _offset = _body.size();
  } else {
    _offset = end + 1;
  }
  return text;
}

Bytes PacketReader::GetBytes(std::size_t count) {
  // Clamped before the iterators are formed, which must not pass the end of the body.
  if (count > Remaining()) {
    _truncated = true;
    count = Remaining();
  }
  Bytes bytes(_body.begin() + static_cast<std::ptrdiff_t>(_offset),
              _body.begin() + static_cast<std::ptrdiff_t>(_offset + count));
  _offset += count;
  return bytes;
}

Bytes BodyFromJson(const nlohmann::json& value) {
  // Null gives an empty body, as an empty array does further down.
  if (value.is_null()) return {};
  if (value.is_string()) return FromHex(value.get<std::string>());
  if (!value.is_array()) throw std::invalid_argument("a body is a hex string or an array of [type, value] pairs");
  PacketBuilder body;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto& entry = value[i];
    const std::string where = "body entry " + std::to_string(i);
    // The order matters: the size and first element are looked at only once the entry is known to
    // be an array.
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string())
      throw std::invalid_argument(where + ": not a [type, value] pair");
    const std::string type = entry[0].get<std::string>();
    const auto& v = entry[1];
    // The entry ["i16", -2] fits its type and is appended as FE FF. A bool goes through the 8-bit
    // check, so numbers from 0 to 255 are accepted and a nonzero one is sent as 1.
    if (type == "u8") body.AddUInt8(CheckedInteger<std::uint8_t>(v, where));
    else if (type == "bool") body.AddBool(CheckedInteger<std::uint8_t>(v, where) != 0);
    else if (type == "u16") body.AddUInt16(CheckedInteger<std::uint16_t>(v, where));
    else if (type == "i16") body.AddInt16(CheckedInteger<std::int16_t>(v, where));
    else if (type == "u32") body.AddUInt32(CheckedInteger<std::uint32_t>(v, where));
    else if (type == "i32") body.AddInt32(CheckedInteger<std::int32_t>(v, where));
    else if (type == "u64") body.AddUInt64(CheckedInteger<std::uint64_t>(v, where));
    else if (type == "i64") body.AddInt64(CheckedInteger<std::int64_t>(v, where));
    else if (type == "float") {
      if (!v.is_number()) throw std::invalid_argument(where + ": not a number");
      body.AddFloat(v.get<float>());
    } else if (type == "string") {
      if (!v.is_string()) throw std::invalid_argument(where + ": not a string");
      body.AddString(v.get<std::string>());
    } else if (type == "state") {
      // An animation state by name, as the 32-bit state hash the records carry.
      if (!v.is_string()) throw std::invalid_argument(where + ": not a state name");
      body.AddInt32(engine::StateNameHash(v.get<std::string>()));
    } else if (type == "hex") {
      if (!v.is_string()) throw std::invalid_argument(where + ": not a hex string");
      try {
        body.AddBytes(FromHex(v.get<std::string>()));
      } catch (const std::invalid_argument& e) {
        // FromHex is given only the text, so the entry's position is added here.
        throw std::invalid_argument(where + ": " + e.what());
      }
    } else {
      throw std::invalid_argument(where + ": unknown type \"" + type + "\"");
    }
  }
  return body.Take();
}

}  // namespace loopback
