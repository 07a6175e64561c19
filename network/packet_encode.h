#pragma once
// Fills in the 12-byte frame header of an outgoing packet and scrambles the
// frame in place. One per link; used by the sending thread only.
//
// Frame: selector bytes key_1[a] and key_2[b] (plain), then scrambled: the
// 32-bit serial, the 16-bit code, the 32-bit length (6 + body) and the body.
// Scrambling subtracts FinalKey[a][b] from every byte from offset 2 on.

#include <cstdint>
#include <functional>
#include <memory>
#include <random>

#include "network/frame_keys.h"

class OutPacket;

class PacketEncode {
 public:
  static constexpr int ENCODE_DECODE_KEY_1 = 0;      // offset of the first selector
  static constexpr int ENCODE_DECODE_KEY_2 = 1;      // offset of the second selector
  static constexpr int ENCODE_DECODE_MAGIC_KEY = 2;  // first scrambled byte
  static constexpr int MAX_KEY = FrameKeys::MAX_KEY;
  static constexpr int ENCODE_DECODE_FIX_SIZE = 6;   // length counted beyond the body
  static constexpr int HEADER_SIZE = 6;              // code and length fields
  static constexpr int FULL_HEADER_SIZE = 12;
  static constexpr int SERIAL_OFFSET = 2;
  static constexpr int CODE_OFFSET = 6;
  static constexpr int LENGTH_OFFSET = 8;
  // "No previous frame": the first frame may use any selector pair.
  static constexpr std::uint8_t NO_KEY = 255;

  // Gives a uniformly drawn value in [0, bound); the selector draw's seam.
  using SelectorDraw = std::function<std::uint32_t(std::uint32_t bound)>;

  // Throws FrameKeysError for invalid tables. Without a draw, a generator
  // seeded from the system's entropy source is used.
  explicit PacketEncode(std::shared_ptr<const FrameKeys> keys, SelectorDraw draw = {});

  // Serial back to 0; called whenever the link has just connected. The last
  // selector indices are kept.
  void Init() { _serial = 0; }

  // Fills in the header and scrambles the frame. False when the packet cannot
  // be encoded (no header room); it must not be sent then. Each frame uses a
  // first and a second selector index other than the previous frame's.
  bool Encode(OutPacket& packet);

  std::uint32_t Serial() const { return _serial; }
  std::uint8_t LastKey1() const { return _lastKey1; }
  std::uint8_t LastKey2() const { return _lastKey2; }
  const FrameKeys& Keys() const { return *_keys; }

 private:
  std::uint8_t DrawIndex(std::uint8_t last);

  std::shared_ptr<const FrameKeys> _keys;
  SelectorDraw _draw;
  std::mt19937 _rnd;
  std::uint8_t _lastKey1 = NO_KEY;
  std::uint8_t _lastKey2 = NO_KEY;
  std::uint32_t _serial = 0;  // wraps as a 32-bit value
};
