/*
 * Turns a finished packet into a wire frame: draws two selector indices, stamps the header, then
 * subtracts one key from everything behind the selectors. The last indices and the serial carry
 * over between calls without a lock, so calls must not overlap. The body is changed in place, so
 * encoding the same packet twice would subtract a key from it twice.
 */
#include "network/packet_encode.h"

#include <stdexcept>

#include "core/packets/out_packet.h"

PacketEncode::PacketEncode(std::shared_ptr<const FrameKeys> keys, SelectorDraw draw)
    : _keys(std::move(keys)), _draw(std::move(draw)) {
  if (!_keys) throw FrameKeysError("frame keys: none given to the encoder");
  _keys->Validate();
  if (!_draw) {
    std::random_device entropy;
    std::seed_seq seed{entropy(), entropy(), entropy(), entropy()};
    _rnd.seed(seed);
  }
}

std::uint8_t PacketEncode::DrawIndex(std::uint8_t last) {
  // Drawing from the indices other than the last one is the same uniform
  // choice as redrawing until it differs, without the loop.
  const bool exclude = last < MAX_KEY;
  const std::uint32_t bound = exclude ? MAX_KEY - 1 : MAX_KEY;
  std::uint32_t r;
  if (_draw) {
    r = _draw(bound) % bound;
  } else {
    r = std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(_rnd);
  }
  // Closes the gap left by the excluded index: with last 3, draws 0 to 2 stand and 3 becomes 4.
  if (exclude && r >= last) ++r;
  return static_cast<std::uint8_t>(r);
}

bool PacketEncode::Encode(OutPacket& packet) {
  try {
    if (packet.Size() < FULL_HEADER_SIZE || packet.Capacity() < packet.Size()) return false;
    const std::uint8_t a = DrawIndex(_lastKey1);
    const std::uint8_t b = DrawIndex(_lastKey2);
    _lastKey1 = a;
    _lastKey2 = b;
    ++_serial;
    const std::uint8_t key = _keys->FinalKey[a][b];

    const auto frame = packet.AsMemory();
    frame[ENCODE_DECODE_KEY_1] = _keys->Key1[a];
    frame[ENCODE_DECODE_KEY_2] = _keys->Key2[b];
    for (int i = 0; i < 4; ++i) frame[SERIAL_OFFSET + i] = static_cast<std::uint8_t>(_serial >> (8 * i));
    // Code and length lie in the scrambled range, so they must be written before the loop; a
    // 22-byte frame gets length 16.
    packet.Set(CODE_OFFSET, packet.Code());
    packet.Set(LENGTH_OFFSET, static_cast<std::int32_t>(packet.Size() - ENCODE_DECODE_FIX_SIZE));

    std::uint8_t* p = frame.data();
    const std::size_t n = frame.size();
    for (std::size_t i = ENCODE_DECODE_MAGIC_KEY; i < n; ++i) p[i] = static_cast<std::uint8_t>(p[i] - key);
    return true;
  } catch (const std::exception&) {
    // Encoder failures are not reported to the server; the link drops the packet.
    return false;
  }
}
