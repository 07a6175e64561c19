#include "network/tcp_receive.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "network/packet_encode.h"

TcpReceive::TcpReceive(std::shared_ptr<const FrameKeys> keys, Post post)
    : _received(std::make_shared<engine::Event<InPacket&>>()),
      RecivedPacket(*_received),
      _keys(std::move(keys)),
      _post(std::move(post)) {
  if (!_keys) throw FrameKeysError("frame keys: none given to the receiver");
  _keys->Validate();
}

bool TcpReceive::WriteData(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    if (!_isWaitingData) {
      const std::size_t take =
          std::min<std::size_t>(PacketEncode::FULL_HEADER_SIZE - _headerDataSize, data.size());
      std::memcpy(_headerBufferEnc + _headerDataSize, data.data(), take);
      _headerDataSize += static_cast<std::int32_t>(take);
      data = data.subspan(take);
      // A bad header drops the rest of this chunk.
      if (!ReadHeader()) return true;
      // A frame with an empty body is complete right after its header.
      if (_isWaitingData) ReadBody();
    } else {
      const std::size_t take =
          std::min<std::size_t>(static_cast<std::size_t>(_packetDataSize - _packetDataHaveSize), data.size());
      // Unscrambled while copied: one pass over the body instead of two.
      _packet->AddRangeDecoded(data.first(take), _packetKey);
      _packetDataHaveSize += static_cast<std::int32_t>(take);
      data = data.subspan(take);
      ReadBody();
    }
  }
  return true;
}

bool TcpReceive::ReadHeader() {
  if (_headerDataSize < PacketEncode::FULL_HEADER_SIZE) return true;
  if (!DecodeHeader()) {
    Reset();
    return false;
  }
  const std::uint16_t code = static_cast<std::uint16_t>(_headerBuffer[0] | (_headerBuffer[1] << 8));
  const std::int32_t length = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(_headerBuffer[2]) | (static_cast<std::uint32_t>(_headerBuffer[3]) << 8) |
      (static_cast<std::uint32_t>(_headerBuffer[4]) << 16) | (static_cast<std::uint32_t>(_headerBuffer[5]) << 24));
  if (length <= PacketEncode::ENCODE_DECODE_FIX_SIZE - 1) {
    Reset();
    return false;
  }
  if (length > _keys->MaxFrameLength) {
    Reset();
    throw ReceiveError("frame of code " + std::to_string(code) + " has length " + std::to_string(length) +
                       ", above the limit of " + std::to_string(_keys->MaxFrameLength) + " bytes");
  }
  _isWaitingData = true;
  _packetDataSize = length - PacketEncode::ENCODE_DECODE_FIX_SIZE;
  _packetDataHaveSize = 0;
  _packet.emplace(InPacket(code, _packetDataSize, InPacket::Unfilled{}));
  return true;
}

bool TcpReceive::DecodeHeader() {
  std::uint8_t a = 0;
  std::uint8_t b = 0;
  if (!_keys->GetKey1(_headerBufferEnc[PacketEncode::ENCODE_DECODE_KEY_1], a) ||
      !_keys->GetKey2(_headerBufferEnc[PacketEncode::ENCODE_DECODE_KEY_2], b)) {
    return false;
  }
  _packetKey = _keys->FinalKey[a][b];
  // The serial (bytes 2 to 5) is not looked at.
  for (int i = 0; i < PacketEncode::HEADER_SIZE; ++i) {
    _headerBuffer[i] = static_cast<std::uint8_t>(_headerBufferEnc[PacketEncode::CODE_OFFSET + i] + _packetKey);
  }
  return true;
}

void TcpReceive::ReadBody() {
  if (_packetDataHaveSize < _packetDataSize) return;
  InPacket packet = std::move(*_packet);
  _packet.reset();
  _headerDataSize = 0;
  _packetDataSize = 0;
  _packetDataHaveSize = 0;
  _isWaitingData = false;
  if (_post) {
    // std::function needs a copyable action; the packet travels shared.
    _post([event = std::weak_ptr(_received), shared = std::make_shared<InPacket>(std::move(packet))] {
      if (const auto handlers = event.lock()) handlers->Raise(*shared);
    });
  } else {
    _received->Raise(packet);
  }
}

void TcpReceive::Reset() {
  _packet.reset();
  _packetKey = 0;
  _headerDataSize = 0;
  _packetDataSize = 0;
  _packetDataHaveSize = 0;
  _isWaitingData = false;
}
