/*
 * Turns a scrambled byte stream into packets with a two-state parser: it gathers header bytes
 * until _isWaitingData is set, then body bytes until the announced size is reached, and EndFrame
 * goes back to the first state. The counters, the key and the partial body live in members, so a
 * frame may be cut at any byte and go on in the next call. ReadHeader must have set the size, code
 * and key before body bytes are touched. The overload without a batch parses into _scratch first
 * and raises the packets afterwards.
 */
#include "network/tcp_receive.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "network/packet_encode.h"

namespace {

// The addition wraps modulo 256: an input of 0xF0 with key 0x20 gives 0x10.
void Unscramble(std::uint8_t* out, const std::uint8_t* in, std::size_t count, std::uint8_t key) {
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(in[i] + key);
}

}  // namespace

TcpReceive::TcpReceive(std::shared_ptr<const FrameKeys> keys, Post post)
    : _received(std::make_shared<engine::Event<InPacket&>>()),
      RecivedPacket(*_received),
      _keys(std::move(keys)),
      _post(std::move(post)) {
  if (!_keys) throw FrameKeysError("frame keys: none given to the receiver");
  _keys->Validate();
}

bool TcpReceive::WriteData(std::span<const std::uint8_t> data) {
  _scratch.Clear();
  try {
    WriteData(data, _scratch);
  } catch (...) {
    // What came before the bad frame is delivered as it would have been.
    Raise(_scratch);
    _scratch.Clear();
    throw;
  }
  Raise(_scratch);
  _scratch.Clear();
  return true;
}

void TcpReceive::Raise(const ReceiveBatch& batch) {
  for (std::size_t i = 0; i < batch.Size(); ++i) {
    if (_post) {
      // std::function needs a copyable action; the packet travels shared.
      const ReceiveBatch::Frame& f = batch.frames[i];
      // The body has to be copied into the packet here, because _scratch is cleared and reused
      // before the posted action may run.
      _post([event = std::weak_ptr(_received), shared = std::make_shared<InPacket>(f.code, batch.Body(f))] {
        if (const auto handlers = event.lock()) handlers->Raise(*shared);
      });
    } else {
      InPacket packet = batch.Packet(i);
      _received->Raise(packet);
    }
  }
}

void TcpReceive::WriteData(std::span<const std::uint8_t> data, ReceiveBatch& batch) {
  // Bodies take at most the chunk's bytes (plus a frame completed from before).
  batch.bytes.reserve(batch.bytes.size() + data.size());
  while (!data.empty()) {
    if (!_isWaitingData) {
      // With 5 header bytes kept from the last chunk, only the FULL_HEADER_SIZE - 5 missing ones
      // are taken.
      const std::size_t take =
          std::min<std::size_t>(PacketEncode::FULL_HEADER_SIZE - _headerDataSize, data.size());
      std::memcpy(_headerBufferEnc + _headerDataSize, data.data(), take);
      _headerDataSize += static_cast<std::int32_t>(take);
      data = data.subspan(take);
      // A bad header drops the rest of this chunk.
      if (!ReadHeader()) return;
      // True without _isWaitingData means the header is still incomplete; the chunk is then used
      // up and the loop ends.
      if (!_isWaitingData) continue;
      const auto size = static_cast<std::size_t>(_packetDataSize);
      // An empty body (size 0) also passes here, even at the end of the chunk, so such a frame
      // never waits for more data.
      if (data.size() >= size) {
        // The whole body is here: straight into the batch, unscrambled.
        const std::size_t offset = batch.bytes.size();
        batch.bytes.resize(offset + size);
        Unscramble(batch.bytes.data() + offset, data.data(), size, _packetKey);
        batch.frames.push_back({_packetCode, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(size)});
        data = data.subspan(size);
        EndFrame();
        continue;
      }
      _pending.resize(size);
      _packetDataHaveSize = 0;
    }
    // For a body of 100 bytes with 40 present, a chunk of 80 gives 60; the other 20 start the next
    // header.
    const std::size_t take =
        std::min<std::size_t>(static_cast<std::size_t>(_packetDataSize - _packetDataHaveSize), data.size());
    Unscramble(_pending.data() + _packetDataHaveSize, data.data(), take, _packetKey);
    _packetDataHaveSize += static_cast<std::int32_t>(take);
    data = data.subspan(take);
    if (_packetDataHaveSize < _packetDataSize) continue;
    const auto size = static_cast<std::uint32_t>(_packetDataSize);
    // Offset 0 is right only while no body bytes precede this one. The swap leaves the batch's
    // former buffer in _pending for later use.
    if (batch.bytes.empty()) {
      // A large frame alone: its buffer becomes the batch's, without a copy.
      batch.bytes.swap(_pending);
      batch.bytes.resize(size);
      batch.frames.push_back({_packetCode, 0, size});
    } else {
      const std::size_t offset = batch.bytes.size();
      batch.bytes.insert(batch.bytes.end(), _pending.begin(), _pending.begin() + size);
      batch.frames.push_back({_packetCode, static_cast<std::uint32_t>(offset), size});
    }
    _pending.clear();
    EndFrame();
  }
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
  // The length is signed, so a value with its top bit set is negative and is dropped here too,
  // before it could become a huge size. Bytes 0A 01 00 00 read as 10 + 256 = 266.
  if (length <= PacketEncode::ENCODE_DECODE_FIX_SIZE - 1) {
    Reset();
    return false;
  }
  if (length > _keys->MaxFrameLength) {
    // Resetting before the throw leaves the receiver ready for a new header; the message uses only
    // locals, which the reset doesn't touch.
    Reset();
    throw ReceiveError("frame of code " + std::to_string(code) + " has length " + std::to_string(length) +
                       ", above the limit of " + std::to_string(_keys->MaxFrameLength) + " bytes");
  }
  _isWaitingData = true;
  _packetCode = code;
  _packetDataSize = length - PacketEncode::ENCODE_DECODE_FIX_SIZE;
  _packetDataHaveSize = 0;
  return true;
}

bool TcpReceive::DecodeHeader() {
  std::uint8_t a = 0;
  std::uint8_t b = 0;
  if (!_keys->GetKey1(_headerBufferEnc[PacketEncode::ENCODE_DECODE_KEY_1], a) ||
      !_keys->GetKey2(_headerBufferEnc[PacketEncode::ENCODE_DECODE_KEY_2], b)) {
    return false;
  }
  // a and b index the table only after both lookups have succeeded. The key stays in the member
  // because the body, perhaps in later chunks, needs it as well.
  _packetKey = _keys->FinalKey[a][b];
  // The serial (bytes 2 to 5) is not looked at.
  for (int i = 0; i < PacketEncode::HEADER_SIZE; ++i) {
    _headerBuffer[i] = static_cast<std::uint8_t>(_headerBufferEnc[PacketEncode::CODE_OFFSET + i] + _packetKey);
  }
  return true;
}

void TcpReceive::EndFrame() {
  // The next byte starts a new header.
  _headerDataSize = 0;
  _packetDataSize = 0;
  _packetDataHaveSize = 0;
  _isWaitingData = false;
}

void TcpReceive::Reset() {
  _pending.clear();
  _packetKey = 0;
  _packetCode = 0;
  EndFrame();
}
