#pragma once
// The frames one socket read completed, ready for the main thread: their
// bodies, unscrambled, back to back in one buffer, and one entry per frame
// (code, where its body starts, its length) in stream order. A batch is
// filled on the I/O thread and handed over whole; the main thread reads the
// bodies in place (InPacket::Borrowed), so a packet costs no allocation of
// its own.

#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "core/packets/in_packet.h"

// Growth without the zero fill: every byte is written before it is read.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <typename U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... A>
  void construct(U* p, A&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
  }
};

struct ReceiveBatch {
  using Bytes = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;
  struct Frame {
    std::uint16_t code;
    std::uint32_t offset;
    std::uint32_t size;
  };

  // The connection whose read this is.
  std::uint64_t number = 0;
  Bytes bytes;
  std::vector<Frame> frames;

  bool Empty() const { return frames.empty(); }
  std::size_t Size() const { return frames.size(); }
  void Clear() {
    number = 0;
    bytes.clear();
    frames.clear();
  }
  std::span<const std::uint8_t> Body(const Frame& frame) const { return {bytes.data() + frame.offset, frame.size}; }
  // Frame i as a packet reading its body in place; valid while the batch lives.
  InPacket Packet(std::size_t i) const { return InPacket::Borrowed(frames[i].code, Body(frames[i])); }
};
