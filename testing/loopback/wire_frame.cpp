/*
 * Builds scrambled frames for sending and takes a received byte stream apart into frames again.
 * The encoder writes header and body in clear, then subtracts one key byte, picked by the two
 * selector bytes, from all that follows them; the decoder looks the key up from those selectors
 * and adds it back. The encoder remembers its last serial and index pair. The decoder holds a
 * partial header or body between calls to Feed, so each stream needs its own decoder or a Reset
 * before it starts.
 */
#include "testing/loopback/wire_frame.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace loopback {

namespace {

// Shifting instead of copying memory keeps the wire order on any host: 0x01020304 is stored as 04
// 03 02 01.
void PutU32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The casts come before the shifts because a byte would promote to signed int, and shifting 0x80
// or more by 24 would reach its sign bit.
std::uint32_t GetU32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

}  // namespace

WireFrameEncoder::WireFrameEncoder(KeyTables keys) : WireFrameEncoder(keys, std::random_device{}()) {}

WireFrameEncoder::WireFrameEncoder(KeyTables keys, std::uint32_t seed) : _keys(keys), _rnd(seed) {}

Bytes WireFrameEncoder::Encode(std::uint16_t code, std::span<const std::uint8_t> body) {
  std::uniform_int_distribution<int> pick(0, KeyTables::MAX_KEY - 1);
  SelectorIndices indices;
  // Both indices are redrawn when either one repeats. The initial 255 matches no index, so the
  // first draw always passes.
  do {
    indices.a = static_cast<std::uint8_t>(pick(_rnd));
    indices.b = static_cast<std::uint8_t>(pick(_rnd));
  } while (indices.a == _lastKey1 || indices.b == _lastKey2);
  return Encode(code, body, indices);
}

Bytes WireFrameEncoder::Encode(std::uint16_t code, std::span<const std::uint8_t> body, SelectorIndices indices) {
  // Validate before the state moves, so a refused frame costs no serial.
  Bytes frame = EncodeFrame(_keys, indices, _serial + 1, code, body);
  // Indices given by the caller are remembered too, so a random frame that follows avoids them.
  _lastKey1 = indices.a;
  _lastKey2 = indices.b;
  ++_serial;
  return frame;
}

Bytes WireFrameEncoder::EncodeFrame(const KeyTables& keys, SelectorIndices indices, std::uint32_t serial,
                                    std::uint16_t code, std::span<const std::uint8_t> body) {
  if (indices.a >= KeyTables::MAX_KEY || indices.b >= KeyTables::MAX_KEY)
    throw std::out_of_range("frame selector index above 7");
  // The fixed size is taken from the limit, not added to the body size, so the check cannot
  // overflow; the longest body is 2147483641 bytes.
  if (body.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) - FRAME_FIX_SIZE)
    throw std::length_error("frame body too long for the length field");
  Bytes frame(FRAME_HEADER_SIZE + body.size());
  frame[0] = keys.key1[indices.a];
  frame[1] = keys.key2[indices.b];
  PutU32(&frame[2], serial);
  frame[6] = static_cast<std::uint8_t>(code);
  frame[7] = static_cast<std::uint8_t>(code >> 8);
  PutU32(&frame[8], static_cast<std::uint32_t>(body.size() + FRAME_FIX_SIZE));
  std::copy(body.begin(), body.end(), frame.begin() + FRAME_HEADER_SIZE);
  const std::uint8_t key = keys.finalKey[indices.a][indices.b];
  // The selectors stay clear because the receiver needs them to find the key. The cast wraps
  // modulo 256: 5 with key 10 becomes 251.
  for (std::size_t i = FRAME_MAGIC_OFFSET; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(frame[i] - key);
  return frame;
}

std::string FrameError::Describe() const {
  switch (kind) {
    case Kind::UnknownSelector:
      return "unknown selector byte; " + std::to_string(discardedBytes) + " bytes dropped";
    case Kind::BadLength:
      return "length " + std::to_string(length) + " is 5 or less; " + std::to_string(discardedBytes) +
             " bytes dropped";
    case Kind::BodyTooLarge:
      return "length " + std::to_string(length) + " above the body bound; " + std::to_string(discardedBytes) +
             " bytes dropped";
  }
  return "frame error";
}

WireFrameDecoder::WireFrameDecoder(KeyTables keys, std::size_t maxBody) : _keys(keys), _maxBody(maxBody) {}

void WireFrameDecoder::Reset() {
  _headerSize = 0;
  _collecting = false;
  _bodySize = 0;
  _frame = WireFrame{};
}

WireFrameDecoder::Result WireFrameDecoder::Feed(std::span<const std::uint8_t> chunk) {
  Result result;
  Feed(chunk, result);
  return result;
}

// Appends to out without clearing it, so results can be gathered over several calls.
void WireFrameDecoder::Feed(std::span<const std::uint8_t> chunk, Result& out) {
  while (!chunk.empty()) {
    if (!_collecting) {
      // Takes only what the header still lacks: with 5 bytes held and 10 arriving, 7 go here and 3
      // remain for the body.
      const std::size_t take = std::min(FRAME_HEADER_SIZE - _headerSize, chunk.size());
      std::copy_n(chunk.begin(), take, _header + _headerSize);
      _headerSize += take;
      chunk = chunk.subspan(take);
      if (_headerSize < FRAME_HEADER_SIZE) return;

      FrameError error;
      const auto a = _keys.FindKey1(_header[0]);
      const auto b = _keys.FindKey2(_header[1]);
      if (!a || !b) {
        error.kind = FrameError::Kind::UnknownSelector;
      } else {
        const std::uint8_t key = _keys.finalKey[*a][*b];
        std::uint8_t plain[FRAME_HEADER_SIZE - FRAME_MAGIC_OFFSET];
        for (std::size_t i = 0; i < sizeof plain; ++i)
          plain[i] = static_cast<std::uint8_t>(_header[FRAME_MAGIC_OFFSET + i] + key);
        const auto length = static_cast<std::int32_t>(GetU32(plain + 6));
        error.length = length;
        // Compared while signed, so 0xFFFFFFFF reads as -1 and fails here, and the unsigned
        // subtraction in the next test cannot wrap.
        if (length < static_cast<std::int32_t>(FRAME_FIX_SIZE)) {
          error.kind = FrameError::Kind::BadLength;
        } else if (static_cast<std::size_t>(length) - FRAME_FIX_SIZE > _maxBody) {
          error.kind = FrameError::Kind::BodyTooLarge;
        } else {
          _frame = WireFrame{};
          _frame.selector1 = _header[0];
          _frame.selector2 = _header[1];
          _frame.indices = {static_cast<std::uint8_t>(*a), static_cast<std::uint8_t>(*b)};
          // Kept with the frame because the body may end in a later chunk.
          _frame.key = key;
          _frame.serial = GetU32(plain);
          _frame.code = static_cast<std::uint16_t>(plain[4] | plain[5] << 8);
          _bodySize = static_cast<std::size_t>(length) - FRAME_FIX_SIZE;
          // The body grows as bytes arrive, so a large length costs nothing
          // until the bytes are really there.
          _frame.body.reserve(std::min<std::size_t>(_bodySize, 64 * 1024));
          _collecting = true;
        }
      }
      if (!_collecting) {
        error.discardedBytes = FRAME_HEADER_SIZE + chunk.size();
        out.errors.push_back(error);
        // Without this the full, refused header would be judged again on the next call.
        Reset();
        return;
      }
    }

    // Also reached with an empty chunk right after a header of length 6,
    // which delivers that frame at once.
    const std::size_t take = std::min(_bodySize - _frame.body.size(), chunk.size());
    _frame.body.insert(_frame.body.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(take));
    chunk = chunk.subspan(take);
    if (_frame.body.size() == _bodySize) {
      // Unscrambled once, when complete, so no byte gets the key added twice.
      for (auto& byte : _frame.body) byte = static_cast<std::uint8_t>(byte + _frame.key);
      out.frames.push_back(std::move(_frame));
      Reset();
    }
  }
}

}  // namespace loopback
