#pragma once
// The frame format of both server links, written for the servers' side.
//
// A frame is a 12-byte header and a body: selector bytes key_1[a] and
// key_2[b], a 32-bit serial, the 16-bit code and a signed 32-bit length
// (body length + 6), all little-endian. The sender subtracts the packet key
// FinalKey[a][b] from every byte from offset 2 on; the receiver adds it back.
// Both directions scramble the same bytes, so one encoder and one decoder
// serve the servers' sending and their reading of client frames. Unlike the
// client's receiver, this decoder unscrambles the serial too, so that the
// servers can record it.

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "testing/loopback/bytes.h"
#include "testing/loopback/key_tables.h"

namespace loopback {

inline constexpr std::size_t FRAME_HEADER_SIZE = 12;
// Bytes the length field counts beyond the body: the code and the length.
inline constexpr std::size_t FRAME_FIX_SIZE = 6;
// First scrambled byte.
inline constexpr std::size_t FRAME_MAGIC_OFFSET = 2;

// Indices into key_1 and key_2 (0 to 7).
struct SelectorIndices {
  std::uint8_t a = 0;
  std::uint8_t b = 0;
  bool operator==(const SelectorIndices&) const = default;
};

struct WireFrame {
  std::uint8_t selector1 = 0;  // key_1[a] as on the wire
  std::uint8_t selector2 = 0;  // key_2[b] as on the wire
  SelectorIndices indices;
  std::uint8_t key = 0;        // FinalKey[a][b]
  std::uint32_t serial = 0;
  std::uint16_t code = 0;
  Bytes body;
};

class WireFrameEncoder {
 public:
  explicit WireFrameEncoder(KeyTables keys);
  WireFrameEncoder(KeyTables keys, std::uint32_t seed);

  // Serial back to 0: the next frame carries serial 1. Done per connection.
  void Init() { _serial = 0; }
  std::uint32_t Serial() const { return _serial; }

  // Next frame with random selector indices, each different from the
  // previous frame's.
  Bytes Encode(std::uint16_t code, std::span<const std::uint8_t> body);
  // Next frame with the given indices (no rule about the previous frame, so
  // tests can repeat a pair on purpose). Throws std::out_of_range for an
  // index above 7.
  Bytes Encode(std::uint16_t code, std::span<const std::uint8_t> body, SelectorIndices indices);

  // One frame, no state. Throws std::out_of_range for an index above 7 and
  // std::length_error for a body the length field cannot hold.
  static Bytes EncodeFrame(const KeyTables& keys, SelectorIndices indices, std::uint32_t serial,
                           std::uint16_t code, std::span<const std::uint8_t> body);

 private:
  KeyTables _keys;
  std::mt19937 _rnd;
  std::uint8_t _lastKey1 = 255;
  std::uint8_t _lastKey2 = 255;
  std::uint32_t _serial = 0;
};

struct FrameError {
  enum class Kind {
    UnknownSelector,  // a selector byte is in neither table: rest of chunk dropped
    BadLength,        // length 5 or less: rest of chunk dropped
    BodyTooLarge,     // length above the decoder's bound: the stream cannot go on
  };
  Kind kind = Kind::UnknownSelector;
  std::int32_t length = 0;          // the length field, when it was read
  std::size_t discardedBytes = 0;   // header and chunk bytes thrown away
  std::string Describe() const;
};

// Takes a byte stream apart into frames, chunk by chunk; a chunk may end
// anywhere in a header or a body. A bad header is dropped with the rest of
// its chunk, as the client's receiver does, and the next chunk starts a new
// header. A body above the bound is refused before any of it is kept.
class WireFrameDecoder {
 public:
  static constexpr std::size_t DEFAULT_MAX_BODY = 16 * 1024 * 1024;

  explicit WireFrameDecoder(KeyTables keys, std::size_t maxBody = DEFAULT_MAX_BODY);

  struct Result {
    std::vector<WireFrame> frames;
    std::vector<FrameError> errors;
  };
  Result Feed(std::span<const std::uint8_t> chunk);
  void Feed(std::span<const std::uint8_t> chunk, Result& out);

  // Forgets any partial frame.
  void Reset();
  // True while part of a frame is held.
  bool HasPartialFrame() const { return _headerSize > 0; }

 private:
  KeyTables _keys;
  std::size_t _maxBody;
  std::uint8_t _header[FRAME_HEADER_SIZE]{};
  std::size_t _headerSize = 0;
  bool _collecting = false;
  std::size_t _bodySize = 0;
  WireFrame _frame;
};

}  // namespace loopback
