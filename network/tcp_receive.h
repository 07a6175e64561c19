#pragma once
// Takes a link's byte stream apart into frames, unscrambles each and hands
// every complete packet on. One per link; WriteData runs on the link's
// receive loop only, one chunk at a time.
//
// A frame with an unknown selector byte or a length of 5 or less resets the
// receiver and drops the rest of that chunk, without a report; the link stays
// up. A length above the configured limit is a receive failure: WriteData
// throws ReceiveError and the link handles it as any failed receive.
//
// The links feed it a batch (WriteData with a ReceiveBatch): the frames the
// chunk completes are appended to the batch, a frame whose body lies inside
// the chunk unscrambled straight into the batch's buffer. A frame cut by the
// end of the chunk waits in the receiver's own buffer and joins the batch of
// the chunk that completes it. Without a batch each packet is raised (or
// posted) one by one, as tests and the loopback servers take them.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>

#include "core/packets/in_packet.h"
#include "engine/base/event.h"
#include "network/frame_keys.h"
#include "network/receive_batch.h"

class ReceiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TcpReceive {
  // Posted actions hold it weakly: a packet still queued when this receiver
  // is gone is dropped instead of raised through a dead object. Declared
  // first, since RecivedPacket refers to it.
  std::shared_ptr<engine::Event<InPacket&>> _received;

 public:
  using Action = std::function<void()>;
  // Hands an action to the main thread (the link passes the dispatcher's
  // Enqueue).
  using Post = std::function<void(Action)>;

  // Throws FrameKeysError for invalid tables. Without `post` each packet is
  // raised at once on the calling thread.
  explicit TcpReceive(std::shared_ptr<const FrameKeys> keys, Post post = {});
  TcpReceive(const TcpReceive&) = delete;
  TcpReceive& operator=(const TcpReceive&) = delete;

  // Raised (through `post`) with each complete packet, in stream order.
  engine::Event<InPacket&>& RecivedPacket;

  // Feeds the next chunk from the socket. Gives true; throws ReceiveError
  // for a frame above the length limit.
  bool WriteData(std::span<const std::uint8_t> data);
  // Appends the frames this chunk completes to `batch`; raises nothing.
  // Throws ReceiveError as above; the frames before the bad one stay in it.
  void WriteData(std::span<const std::uint8_t> data, ReceiveBatch& batch);
  // Forgets any partial frame.
  void Reset();

  bool IsWaitingData() const { return _isWaitingData; }
  std::int32_t HeaderDataSize() const { return _headerDataSize; }

 private:
  bool ReadHeader();
  bool DecodeHeader();
  void EndFrame();
  void Raise(const ReceiveBatch& batch);

  std::shared_ptr<const FrameKeys> _keys;
  Post _post;

  std::uint8_t _headerBufferEnc[12] = {};
  std::int32_t _headerDataSize = 0;
  std::uint8_t _headerBuffer[6] = {};
  std::uint16_t _packetCode = 0;
  // The body of a frame cut by the end of a chunk.
  ReceiveBatch::Bytes _pending;
  // The one-by-one path's batch, reused.
  ReceiveBatch _scratch;
  std::uint8_t _packetKey = 0;
  std::int32_t _packetDataSize = 0;
  std::int32_t _packetDataHaveSize = 0;
  bool _isWaitingData = false;
};
