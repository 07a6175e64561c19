// Packet and frame hot paths: the receiver against memcpy of the same bytes,
// the encoder, and the animation record reader.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "core/records/animation_data.h"
#include "core/packets/in_packet.h"
#include "core/packets/out_packet.h"
#include "network/packet_encode.h"
#include "network/receive_batch.h"
#include "network/tcp_receive.h"

namespace {

// Times the packet hot paths on data built in memory with one set of keys, so encoder, receiver
// and anchor agree on the scrambling. The stream builders fill exactly one chunk of encoded frames
// before timing starts. The receiver then gets that chunk in each iteration, with handlers called
// directly, through queued actions or through a batch. The chunk has to end on a frame edge,
// because the same receiver is fed again and must start on a header. The last benchmarks time the
// encoder and the parsing of a hand-built animation record.
constexpr std::size_t CHUNK = 262144;  // the links' receive buffer

std::shared_ptr<const FrameKeys> BenchKeys() {
  FrameKeys keys;
  for (int i = 0; i < 8; ++i) {
    keys.Key1[i] = static_cast<std::uint8_t>(0x10 + i * 29);
    keys.Key2[i] = static_cast<std::uint8_t>(0x07 + i * 31);
    // The product is taken before the XOR and only its low byte is kept: i=1, j=2 gives 10 * 37 =
    // 0x172, XOR 0x5A is 0x128, stored as 0x28. As 37 is odd, all 64 entries differ, so a wrong
    // row or column gives a wrong key.
    for (int j = 0; j < 8; ++j) keys.FinalKey[i][j] = static_cast<std::uint8_t>(0x5A ^ (i * 8 + j) * 37);
  }
  return std::make_shared<const FrameKeys>(keys);
}

// Appends one encoded frame of `frameSize` bytes (header included).
void AppendFrame(PacketEncode& encoder, std::vector<std::uint8_t>& stream, std::size_t frameSize, std::uint16_t code) {
  // 12 bytes are the header, so frameSize must be at least 12 or the unsigned subtraction wraps. A
  // 100-byte frame gets 88 body bytes.
  OutPacket packet(code, static_cast<std::int32_t>(frameSize - 12));
  for (std::size_t i = 12; i < frameSize; ++i) packet.AddUInt8(static_cast<std::uint8_t>(i * 13));
  encoder.Encode(packet);
  // Taken after Encode, which works in place, so the copied bytes are the encoded ones.
  const auto frame = packet.AsSegment();
  stream.insert(stream.end(), frame.begin(), frame.end());
}

// 2620 frames of 100 bytes and one of 144: exactly one chunk.
std::vector<std::uint8_t> SmallFramesChunk(std::size_t& frames) {
  PacketEncode encoder(BenchKeys());
  std::vector<std::uint8_t> stream;
  frames = 0;
  // Runs until fewer than 101 bytes are left: at 262000 one more frame still fits, at 262100 the
  // test fails. That makes 2621 frames of 100 bytes, and the closing frame takes the remaining 44,
  // of which 32 are body. If CHUNK or the frame size changes, the remainder must still hold a
  // 12-byte header.
  while (stream.size() + 100 < CHUNK) {
    AppendFrame(encoder, stream, 100, 25);
    ++frames;
  }
  AppendFrame(encoder, stream, CHUNK - stream.size(), 25);
  ++frames;
  return stream;
}

std::vector<std::uint8_t> OneFrameChunk() {
  PacketEncode encoder(BenchKeys());
  std::vector<std::uint8_t> stream;
  AppendFrame(encoder, stream, CHUNK, 27);
  return stream;
}

// Shared loop for the direct and posted runs. An empty `post` selects the direct one; otherwise
// the receiver's actions land in `queue` and run after WriteData returns, inside the timed loop.
// `frames` only scales the rate counter, so it must match the chunk.
void RunReceiver(benchmark::State& state, const std::vector<std::uint8_t>& chunk, std::size_t frames, bool posted) {
  std::vector<TcpReceive::Action> queue;
  queue.reserve(frames);
  TcpReceive::Post post;
  if (posted) post = [&](TcpReceive::Action a) { queue.push_back(std::move(a)); };
  TcpReceive receiver(BenchKeys(), post);
  std::uint64_t seen = 0;
  // The subscription is held in `sub` for the whole run, and the handler's sum gives each packet a
  // visible effect.
  auto sub = receiver.RecivedPacket.Add([&](InPacket& p) { seen += p.BodySize(); });
  for (auto _ : state) {
    receiver.WriteData(chunk);
    if (posted) {
      for (auto& action : queue) action();  // the main thread's share
      queue.clear();
    }
    benchmark::DoNotOptimize(seen);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk.size()));
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * frames), benchmark::Counter::kIsRate);
}

void BM_WriteData_SmallFrames(benchmark::State& state) {
  std::size_t frames = 0;
  const auto chunk = SmallFramesChunk(frames);
  RunReceiver(state, chunk, frames, false);
}
BENCHMARK(BM_WriteData_SmallFrames);

void BM_WriteData_SmallFramesPosted(benchmark::State& state) {
  std::size_t frames = 0;
  const auto chunk = SmallFramesChunk(frames);
  RunReceiver(state, chunk, frames, true);
}
BENCHMARK(BM_WriteData_SmallFramesPosted);

void BM_WriteData_OneLargeFrame(benchmark::State& state) {
  const auto chunk = OneFrameChunk();
  RunReceiver(state, chunk, 1, false);
}
BENCHMARK(BM_WriteData_OneLargeFrame);

// Small frames through the receiver as the links use it (one batch per
// read, the bodies in one buffer, each packet read in place), against the
// anchor in the same run: a hand-written splitter that allocates each
// frame's body on its own. The time shown is the receiver's; `ratio` is
// receiver / anchor.
void BM_Receiver_SmallFramesBatched(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  std::size_t frames = 0;
  const auto chunk = SmallFramesChunk(frames);
  const auto keys = BenchKeys();
  TcpReceive receiver(keys);
  ReceiveBatch batch;
  std::uint64_t seen = 0;
  struct Body {
    std::uint16_t code;
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size;
  };
  std::vector<Body> bodies;
  bodies.reserve(frames);
  double receiverSeconds = 0;
  double anchorSeconds = 0;
  for (auto _ : state) {
    // The clock starts before the bodies are cleared, so freeing the previous iteration's
    // allocations counts as anchor time.
    auto start = Clock::now();
    // The anchor: header, key lookup, one allocation and an unscrambling copy per frame.
    bodies.clear();
    for (std::size_t at = 0; at + 12 <= chunk.size();) {
      std::uint8_t a = 0;
      std::uint8_t b = 0;
      // The first two header bytes select the row and column of FinalKey, and the one key byte
      // found there serves the whole frame.
      keys->GetKey1(chunk[at], a);
      keys->GetKey2(chunk[at + 1], b);
      const std::uint8_t key = keys->FinalKey[a][b];
      std::uint8_t h[6];
      // Unscrambling adds the key modulo 256: 0xF0 with key 0x28 gives 0x118, kept as 0x18.
      for (int i = 0; i < 6; ++i) h[i] = static_cast<std::uint8_t>(chunk[at + 6 + i] + key);
      const auto code = static_cast<std::uint16_t>(h[0] | (h[1] << 8));
      // The little-endian length covers six header bytes plus the body: a 100-byte frame carries
      // 94, so size is 88 and the next frame starts 12 + 88 bytes on. The top byte is widened
      // before its shift, as 0x80 or more would reach the sign bit of an int.
      const std::size_t size = (h[2] | (h[3] << 8) | (h[4] << 16) | (static_cast<std::size_t>(h[5]) << 24)) - 6;
      // Left uninitialised because the next loop writes every byte; zeroing first would charge the
      // anchor for extra work.
      auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(size);
      for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(chunk[at + 12 + i] + key);
      bodies.push_back({code, std::move(bytes), size});
      at += 12 + size;
    }
    // Does the same reads as the receiver's loop below, size and first byte, which needs bodies of
    // at least one byte.
    for (const Body& body : bodies) seen += body.size + body.bytes[0];
    anchorSeconds += std::chrono::duration<double>(Clock::now() - start).count();

    start = Clock::now();
    // Emptying the last batch is inside the receiver's time, just as clearing the bodies is inside
    // the anchor's.
    batch.Clear();
    receiver.WriteData(chunk, batch);
    for (std::size_t i = 0; i < batch.Size(); ++i) {
      InPacket packet = batch.Packet(i);
      seen += static_cast<std::uint64_t>(packet.BodySize()) + packet.GetUInt8();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    receiverSeconds += seconds;
    // Only the receiver's part is reported, so the rates below leave the anchor out.
    state.SetIterationTime(seconds);
    benchmark::DoNotOptimize(seen);
  }
  // The batch is cleared in each iteration, so this compares the last chunk's frames with one
  // chunk's count, not with a running total.
  if (batch.Size() != frames) state.SkipWithError("frames were lost");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk.size()));
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * frames), benchmark::Counter::kIsRate);
  state.counters["anchor_us"] = anchorSeconds * 1e6 / static_cast<double>(state.iterations());
  state.counters["ratio"] = anchorSeconds > 0 ? receiverSeconds / anchorSeconds : 0;
}
// Without manual time the benchmark would report the whole loop, anchor included.
BENCHMARK(BM_Receiver_SmallFramesBatched)->UseManualTime();

// The yardstick: copying the same chunk into a fresh buffer.
void BM_Memcpy_Chunk(benchmark::State& state) {
  const auto chunk = OneFrameChunk();
  for (auto _ : state) {
    auto copy = std::make_unique_for_overwrite<std::uint8_t[]>(chunk.size());
    std::memcpy(copy.get(), chunk.data(), chunk.size());
    // Exposing the pointer and then clobbering memory keeps the compiler from dropping a copy that
    // nothing reads.
    benchmark::DoNotOptimize(copy.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk.size()));
}
BENCHMARK(BM_Memcpy_Chunk);

void BM_Encode_256ByteBody(benchmark::State& state) {
  PacketEncode encoder(BenchKeys());
  OutPacket packet(75, 256);
  for (int i = 0; i < 256; ++i) packet.AddUInt8(static_cast<std::uint8_t>(i));
  for (auto _ : state) {
    // Encoding in place again costs the same as a fresh packet.
    benchmark::DoNotOptimize(encoder.Encode(packet));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packet.Size()));
}
BENCHMARK(BM_Encode_256ByteBody);

void BM_BuildAndEncode_SmallPacket(benchmark::State& state) {
  PacketEncode encoder(BenchKeys());
  for (auto _ : state) {
    // Built anew in each pass, so construction and destruction are timed with the encoding. The
    // fields add up to 2 + 1 + 4 + 4 + 1 + 8 = 20 bytes.
    OutPacket packet = OutPacket::Create(32);
    packet.AddUInt16(1234).AddUInt8(2).AddFloat(10.5f).AddFloat(20.25f).AddUInt8(3).AddInt64(123456789);
    benchmark::DoNotOptimize(encoder.Encode(packet));
  }
}
BENCHMARK(BM_BuildAndEncode_SmallPacket);

// Writes the fields in the order AnimationData reads them, so a change to that reader has to be
// followed here.
std::vector<std::uint8_t> AnimationBody(bool withSlots) {
  OutPacket out = OutPacket::Create(18);
  auto head = [&](std::int32_t hash, std::initializer_list<std::uint32_t> ids, float speed) {
    ChainedFlags flags;
    for (auto id : ids) flags.Add(id);
    out.AddInt32(hash);
    flags.Write(out);
    out.AddFloat(speed);
  };
  if (withSlots) {
    head(0x1234567, {0, 4, 3, 6}, 1.0f);
    out.AddString("swing_heavy_01");
    head(99, {0}, 1.0f);  // chained
    // The count 2 is followed by two entries, each a byte (7, then 12), a head and its own floats:
    // three after head 101, one after head 102.
    out.AddUInt8(2);
    out.AddUInt8(7);
    head(101, {5}, 1.0f);
    out.AddFloat(0).AddFloat(1).AddFloat(0);
    out.AddUInt8(12);
    head(102, {0, 8}, 0.5f);
    out.AddFloat(0.25f);
  } else {
    head(0x1234567, {0, 4}, 1.0f);
    out.AddString("walk");
  }
  // Drops the 12 header bytes. The span points into `out`, so the return copies the bytes before
  // `out` is destroyed.
  const auto s = out.AsSegment().subspan(12);
  return {s.begin(), s.end()};
}

void RunAnimation(benchmark::State& state, bool withSlots) {
  const auto body = AnimationBody(withSlots);
  InPacket packet(body);
  for (auto _ : state) {
    // Steps back over the whole body so that one InPacket serves every pass. The size is made
    // signed before the minus, as a negated size_t would be a huge positive number.
    packet.Skip(-static_cast<std::int64_t>(body.size()));
    AnimationData data(packet);
    benchmark::DoNotOptimize(data.AnimationHash);
  }
}

void BM_AnimationData_Simple(benchmark::State& state) { RunAnimation(state, false); }
BENCHMARK(BM_AnimationData_Simple);

void BM_AnimationData_ChainedWithSlots(benchmark::State& state) { RunAnimation(state, true); }
BENCHMARK(BM_AnimationData_ChainedWithSlots);

}  // namespace
