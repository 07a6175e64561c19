#pragma once
// LinkSocket: the socket seam of both server links (see LinkCore).

#include <exception>
#include <functional>

#include "core/packets/out_packet.h"

// One connection's transport, as a link sees it. Write never blocks: `done`
// runs once the frame is written (null error) or its write failed, on
// whatever thread the transport completes on; frames still waiting when the
// connection closes are dropped without a call.
class LinkSocket {
 public:
  using WriteDone = std::function<void(std::exception_ptr error)>;
  virtual ~LinkSocket() = default;
  virtual void Write(OutPacket frame, WriteDone done) = 0;
  // Shuts both directions down, closes and releases; never throws.
  virtual void Shutdown() noexcept = 0;
};
