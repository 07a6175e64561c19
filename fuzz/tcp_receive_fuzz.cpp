// Feeds arbitrary byte streams, cut into arbitrary chunks, to the frame
// receiver. The first input byte picks the chunking; the rest is the stream.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/packets/in_packet.h"
#include "core/packets/packet_utf8.h"
#include "network/tcp_receive.h"

namespace {

// Small enough that a hostile length stays far below the fuzzer's memory limit.
constexpr std::int32_t FUZZ_MAX_FRAME = 1 << 20;

std::shared_ptr<const FrameKeys> FuzzKeys() {
  FrameKeys keys;
  keys.Key1 = {0x3C, 0xA1, 0x07, 0x5E, 0xD2, 0x90, 0x6B, 0xF4};
  keys.Key2 = {0x81, 0x1F, 0xC6, 0x42, 0x9D, 0x05, 0xE8, 0x7A};
  for (int a = 0; a < 8; ++a) {
    for (int b = 0; b < 8; ++b) keys.FinalKey[a][b] = static_cast<std::uint8_t>(0x5B + 17 * a + 101 * b);
  }
  keys.MaxFrameLength = FUZZ_MAX_FRAME;
  return std::make_shared<const FrameKeys>(keys);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto keys = FuzzKeys();
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  std::span<const std::uint8_t> stream(data + 1, size - 1);

  TcpReceive receiver(keys);
  auto sub = receiver.RecivedPacket.Add([](InPacket& packet) {
    if (packet.BodySize() < 0 || packet.BodySize() > FUZZ_MAX_FRAME) __builtin_trap();
    // Read the body as a handler would.
    while (!packet.IsEmpty()) {
      const std::string text = packet.GetString();
      if (PacketUtf8::ValidPrefix({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}) != text.size()) {
        __builtin_trap();
      }
      packet.GetUInt32();
    }
  });

  // Chunk sizes cycle through a pattern chosen by the mode byte, so the
  // fuzzer explores header and body splits at every position.
  const std::size_t base = 1 + (mode & 0x3F);
  std::size_t step = 0;
  while (!stream.empty()) {
    std::size_t n = (mode & 0x80) ? base + (step * 7) % 13 : base * (1 + step % 3);
    if (mode & 0x40) n = stream.size();
    n = n > stream.size() ? stream.size() : n;
    try {
      receiver.WriteData(stream.first(n));
    } catch (const ReceiveError&) {
      // A receive failure: the link would close; reading on is what a
      // reconnection does.
      receiver.Reset();
    }
    stream = stream.subspan(n);
    ++step;
  }
  return 0;
}
