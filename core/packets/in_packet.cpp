/*
 * Holds a received body and reads typed values from it in order. The readers share _readOffset and
 * go through _data, which points either to the packet's own _buffer or to a borrowed body; a null
 * _buffer with a size above 0 marks the borrowed case. An owned packet is filled through AddData
 * and AddRange, then unscrambled with DecodeData, then read. Copies and moves keep the read
 * position, and they turn a borrowed body into an owned one.
 */
#include "core/packets/in_packet.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <string_view>

#include "core/packets/packet_utf8.h"
#include "engine/presentation/color.h"

namespace {

std::unique_ptr<std::uint8_t[]> CopyBody(std::span<const std::uint8_t> bytes, std::int32_t& size) {
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw std::length_error("packet body larger than 2 GiB");
  }
  size = static_cast<std::int32_t>(bytes.size());
  // The size is already set to 0 here, so an empty body has no buffer and its readers find nothing
  // left.
  if (bytes.empty()) return nullptr;
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(bytes.size());
  std::memcpy(buffer.get(), bytes.data(), bytes.size());
  return buffer;
}

}  // namespace

InPacket::InPacket(std::uint16_t code, std::int32_t size) : _code(code) {
  if (size > 0) {
    _buffer = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(size));  // zero-filled
    _data = _buffer.get();
    _size = size;
  }
}

InPacket::InPacket(std::span<const std::uint8_t> buffer) : InPacket(0, buffer) {}

InPacket::InPacket(std::uint16_t code, std::span<const std::uint8_t> buffer) : _code(code) {
  _buffer = CopyBody(buffer, _size);
  _data = _buffer.get();
}

InPacket InPacket::Borrowed(std::uint16_t code, std::span<const std::uint8_t> body) {
  // A prvalue all the way: the move constructor, which copies, never runs.
  return InPacket(code, body, Borrow{});
}

InPacket::InPacket(std::uint16_t code, std::span<const std::uint8_t> body, Borrow) : _code(code) {
  if (body.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw std::length_error("packet body larger than 2 GiB");
  }
  _size = static_cast<std::int32_t>(body.size());
  _data = body.empty() ? nullptr : body.data();
  // _buffer stays null, and together with the full write offset this makes the filling methods
  // ignore their input.
  _writeOffset = _size;  // nothing to fill
}

InPacket::InPacket(const InPacket& other)
    : _code(other._code),
      _readOffset(other._readOffset),
      _writeOffset(other._writeOffset),
      _readPastEnd(other._readPastEnd) {
  _buffer = CopyBody(other.Body(), _size);
  _data = _buffer.get();
}

InPacket::InPacket(InPacket&& other)
    : _code(other._code),
      _buffer(std::move(other._buffer)),
      _data(other._data),
      _size(other._size),
      _readOffset(other._readOffset),
      _writeOffset(other._writeOffset),
      _readPastEnd(other._readPastEnd) {
  // A borrowed body lives only as long as its lender: the moved-to packet
  // may outlive it, so it takes a copy.
  if (!_buffer && _size > 0) {
    // other still points at the lender's bytes here, so the copy must come before its fields are
    // cleared. The allocation can throw, which is why this constructor is not noexcept.
    _buffer = CopyBody(other.Body(), _size);
    _data = _buffer.get();
  }
  other._data = nullptr;
  other._size = 0;
  other._readOffset = 0;
  other._writeOffset = 0;
}

InPacket& InPacket::operator=(InPacket&& other) {
  if (this != &other) {
    // Building a temporary first means that a failed copy of a borrowed body leaves this packet
    // unchanged.
    InPacket moved(std::move(other));
    _code = moved._code;
    _buffer = std::move(moved._buffer);
    _data = moved._data;
    _size = moved._size;
    _readOffset = moved._readOffset;
    _writeOffset = moved._writeOffset;
    _readPastEnd = moved._readPastEnd;
    moved._data = nullptr;
    moved._size = 0;
  }
  return *this;
}

InPacket& InPacket::operator=(const InPacket& other) {
  if (this != &other) {
    InPacket copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void InPacket::AddData(std::uint8_t data) {
  if (_writeOffset >= _size || !_buffer) return;
  _buffer[static_cast<std::size_t>(_writeOffset++)] = data;
}

std::size_t InPacket::AddRange(std::span<const std::uint8_t> buffer) {
  const std::size_t room = _writeOffset >= _size ? 0 : static_cast<std::size_t>(_size - _writeOffset);
  // With a body of 10, 7 bytes filled and 5 offered, 3 are copied and 3 is returned; the caller
  // can tell that the last 2 were not taken.
  const std::size_t count = std::min(room, buffer.size());
  if (count == 0 || !_buffer) return 0;
  std::memcpy(_buffer.get() + _writeOffset, buffer.data(), count);
  _writeOffset += static_cast<std::int32_t>(count);
  return count;
}

void InPacket::DecodeData(std::uint8_t key) {
  if (!_buffer) return;  // borrowed: read-only
  std::uint8_t* p = _buffer.get();
  const std::size_t n = static_cast<std::size_t>(_size);
  // Covers the whole body and wraps: 250 with key 10 becomes 4. Call it once, after filling,
  // because a second call adds the key again.
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(p[i] + key);
}

std::uint8_t InPacket::GetUInt8() {
  if (Remaining() == 0) {
    _readPastEnd = true;
    return 0;
  }
  return _data[static_cast<std::size_t>(_readOffset++)];
}

float InPacket::GetFloat() { return std::bit_cast<float>(GetUInt32()); }

std::string InPacket::GetString() {
  const std::size_t left = Remaining();
  if (left == 0) {
    _readPastEnd = true;
    return {};
  }
  const std::uint8_t* start = _data + _readOffset;
  // The search is limited to the bytes left, so a missing terminator cannot lead it past the body.
  // For "ab", 0, "c" the length is 2 and the offset moves on by 3, to "c".
  const void* zero = std::memchr(start, 0, left);
  const std::size_t length = zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - start) : left;
  // Past the terminator, or at the end when there was none.
  _readOffset = zero ? _readOffset + static_cast<std::int32_t>(length) + 1 : _size;
  // The text up to the end is still returned; only the flag tells that it was cut short.
  if (!zero) _readPastEnd = true;
  return PacketUtf8::Sanitize({start, length});
}

glm::vec2 InPacket::GetVector2() {
  // Separate locals fix the order of the reads, which must follow the order of the bytes.
  const float x = GetFloat();
  const float y = GetFloat();
  return {x, y};
}

glm::vec3 InPacket::GetVector3() {
  const float x = GetFloat();
  const float y = GetFloat();
  const float z = GetFloat();
  return {x, y, z};
}

glm::vec4 InPacket::GetColorFromBytes() {
  // Byte 51 gives 0.2. Channels past the end read as 0, so a colour that is missing altogether
  // comes out opaque black.
  const float r = GetUInt8() / 255.0f;
  const float g = GetUInt8() / 255.0f;
  const float b = GetUInt8() / 255.0f;
  return {r, g, b, 1.0f};
}

glm::vec4 InPacket::GetColor(bool isSimple) {
  std::string text = GetString();
  // "ff0000" becomes "#ff0000". An empty text becomes "#", which the empty test below no longer
  // catches, so the parser decides on it.
  if (isSimple) text.insert(text.begin(), '#');
  glm::vec4 color;
  if (text.empty() || !TryParseHtmlColor(text, color)) return {1.0f, 1.0f, 1.0f, 1.0f};
  return color;
}

bool InPacket::TryParseHtmlColor(std::string_view text, glm::vec4& color) {
  engine::Color parsed;
  // On failure color keeps its old value.
  if (!engine::TryParseHtmlColor(text, parsed)) return false;
  color = {parsed.r, parsed.g, parsed.b, parsed.a};
  return true;
}

void InPacket::Skip(std::int64_t count) {
  // A negative count moves back, at most to the start. With size 10 and offset 8, a count of 5
  // aims at 13, stops at 10 and sets the flag.
  const std::int64_t target = static_cast<std::int64_t>(_readOffset) + count;
  if (target > _size) _readPastEnd = true;
  _readOffset = static_cast<std::int32_t>(std::clamp<std::int64_t>(target, 0, _size));
}

bool InPacket::RemainingSize(std::int64_t size) {
  const std::size_t left = Remaining();
  if (left == 0) return false;
  // A size of 0 or less passes while anything is left; testing it first also keeps a negative
  // value from turning into a huge unsigned one.
  if (size <= 0 || static_cast<std::uint64_t>(size) <= left) return true;
  // With 3 bytes left and 4 wanted, the rest is given up, so later reads give 0 and do not pick up
  // part of a record.
  _readOffset = _size;
  _readPastEnd = true;
  return false;
}
