#pragma once
// A received packet: its code, its body and a read position. The typed
// readers are little-endian and never fail on short input: a read that does
// not fit gives 0 (false, the empty text, white) and moves to the end, so
// every later read gives 0 as well. Such a short read is remembered
// (ReadPastEnd), so the router can tell a packet whose layout no longer
// matches its reader. Records read themselves from it through constructors
// taking an InPacket&.

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "core/records/animation_data.h"
#include "core/records/chained_flags.h"

// A record in a packet is malformed beyond what the zero-past-the-end rule
// covers (a repeated slot, nesting too deep).
class PacketFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class InPacket {
 public:
  // Code and a zero-filled body of `size` bytes (no body for 0 or less); the
  // frame receiver fills it with AddData/AddRange.
  InPacket(std::uint16_t code, std::int32_t size);
  // Code 0 and a copy of the bytes: records carried as byte lists in page
  // events.
  explicit InPacket(std::span<const std::uint8_t> buffer);
  // A copy of the bytes under the given code.
  InPacket(std::uint16_t code, std::span<const std::uint8_t> buffer);

  // A packet that reads `body` in place, without a copy: the receive path
  // hands the frames of one read to their handlers this way. It is valid
  // while `body` lives and cannot be filled; a copy of it, and a packet
  // moved from it, own a copy of the body.
  static InPacket Borrowed(std::uint16_t code, std::span<const std::uint8_t> body);

  InPacket(const InPacket& other);
  InPacket& operator=(const InPacket& other);
  InPacket(InPacket&& other);
  InPacket& operator=(InPacket&& other);
  ~InPacket() = default;

  std::uint16_t Code() const { return _code; }
  // The body length, fixed at creation.
  std::int32_t BodySize() const { return _size; }
  std::span<const std::uint8_t> Body() const { return {_data, static_cast<std::size_t>(_size)}; }
  // True for a packet made by Borrowed (its body is not its own).
  bool IsBorrowed() const { return _size > 0 && !_buffer; }
  std::int32_t ReadOffset() const { return _readOffset; }

  // Filling (frame receiver). Bytes beyond the body length are ignored.
  void AddData(std::uint8_t data);
  // Copies as many leading bytes as still fit; gives how many that was.
  std::size_t AddRange(std::span<const std::uint8_t> buffer);
  // Adds `key` (mod 256) to every body byte: the receiver's unscrambling.
  void DecodeData(std::uint8_t key);

  std::uint8_t GetUInt8();
  bool GetBool() { return GetUInt8() != 0; }
  std::int16_t GetInt16() { return ReadFixed<std::int16_t>(); }
  std::uint16_t GetUInt16() { return ReadFixed<std::uint16_t>(); }
  std::int32_t GetInt32() { return ReadFixed<std::int32_t>(); }
  std::uint32_t GetUInt32() { return ReadFixed<std::uint32_t>(); }
  std::int64_t GetInt64() { return ReadFixed<std::int64_t>(); }
  std::uint64_t GetUInt64() { return ReadFixed<std::uint64_t>(); }
  float GetFloat();
  // UTF-8 up to the next zero byte, or to the end of the body when there is
  // none; malformed sequences become U+FFFD.
  std::string GetString();
  glm::vec2 GetVector2();
  glm::vec3 GetVector3();
  // Red, green, blue bytes divided by 255; alpha 1.
  glm::vec4 GetColorFromBytes();
  // A string holding an HTML colour: "#" and 3, 4, 6 or 8 hexadecimal digits,
  // or a colour name. With `isSimple` a "#" is put in front first. Empty or
  // unreadable text gives opaque white.
  glm::vec4 GetColor(bool isSimple);
  ChainedFlags GetChainedFlags() { return ChainedFlags(*this); }
  // Throws PacketFormatError for a malformed record.
  AnimationData GetAnimationData() { return AnimationData(*this); }
  // Any record that reads itself from a packet, leaving the position behind
  // it (equipment, character class, guild emblem...).
  template <typename Record>
  Record GetRecord() {
    return Record(*this);
  }

  // Moves the position by `count`, clamped to the body.
  void Skip(std::int64_t count);
  // True when there is no body or nothing is left to read.
  bool IsEmpty() const { return _size <= 0 || _readOffset >= _size; }
  // True when at least `size` bytes are left. When some but fewer are left,
  // moves to the end and gives false; at the end gives false.
  bool RemainingSize(std::int64_t size);

  // True once a read wanted more than was left: a fixed-size value that did
  // not fit, a string without its terminating zero, a skip past the end, or
  // RemainingSize asked for more than a part that is left. Reading exactly up
  // to the end, or probing at the end, does not count.
  bool ReadPastEnd() const { return _readPastEnd; }

  // Parses HTML colour text as GetColor does; false when it does not parse.
  static bool TryParseHtmlColor(std::string_view text, glm::vec4& color);

 private:
  struct Borrow {};
  InPacket(std::uint16_t code, std::span<const std::uint8_t> body, Borrow);

  template <typename T>
  T ReadFixed();
  std::size_t Remaining() const {
    return _readOffset >= _size ? 0 : static_cast<std::size_t>(_size - _readOffset);
  }

  std::uint16_t _code = 0;
  std::unique_ptr<std::uint8_t[]> _buffer;  // null when the body is empty or borrowed
  const std::uint8_t* _data = nullptr;       // what the readers read: _buffer, or the borrowed body
  std::int32_t _size = 0;
  std::int32_t _readOffset = 0;
  std::int32_t _writeOffset = 0;
  bool _readPastEnd = false;
};

template <typename T>
T InPacket::ReadFixed() {
  constexpr std::size_t N = sizeof(T);
  const std::size_t left = Remaining();
  if (left < N) {
    _readOffset = _size;
    _readPastEnd = true;
    return 0;
  }
  const std::uint8_t* p = _data + _readOffset;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < N; ++i) value |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  _readOffset += static_cast<std::int32_t>(N);
  return static_cast<T>(value);
}
