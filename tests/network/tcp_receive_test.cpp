/*
 * Feeds hand-built and encoder-built frames to a TcpReceive in chosen chunks and compares the
 * packets it raises with the ones put in. RawFrame makes frames with chosen selector, serial and
 * length values, Collector copies what is raised, and a table of cases runs through one
 * parameterised test. Malformed frames end in two ways: a bad selector or a too small length drops
 * the rest of the chunk while WriteData still returns true, but a length over the limit throws
 * ReceiveError.
 */
#include "network/tcp_receive.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/packets/out_packet.h"
#include "network/packet_encode.h"
#include "tests/network/support/frame_test_keys.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A frame built by hand, so that tests can send what no encoder would.
Bytes RawFrame(std::uint8_t a, std::uint8_t b, std::uint16_t code, const Bytes& body,
               std::int64_t lengthField = -1000, std::uint32_t serial = 1) {
  const FrameKeys keys = MakeTestFrameKeys();
  // The length field counts the code, itself and the body but not the selectors and serial, hence
  // the 6: a body of 4 gives 10 in a frame of 16 bytes. -1000 means work it out; other values go
  // in as given, with -1 becoming 0xFFFFFFFF.
  const auto length = static_cast<std::uint32_t>(lengthField == -1000 ? 6 + body.size() : lengthField);
  Bytes f{keys.Key1[a], keys.Key2[b]};
  for (int i = 0; i < 4; ++i) f.push_back(static_cast<std::uint8_t>(serial >> (8 * i)));
  f.push_back(static_cast<std::uint8_t>(code));
  f.push_back(static_cast<std::uint8_t>(code >> 8));
  for (int i = 0; i < 4; ++i) f.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  f.insert(f.end(), body.begin(), body.end());
  const std::uint8_t key = keys.FinalKey[a][b];
  // Starts at 2 because the selectors pick the key and must stay readable without it. The
  // subtraction wraps modulo 256, so a 3 with key 5 is sent as 254.
  for (std::size_t i = 2; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(f[i] - key);
  return f;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct Received {
  std::uint16_t code;
  Bytes body;
  bool operator==(const Received&) const = default;
};

// gtest prints this when a comparison fails; bodies of equal size but different bytes look alike
// here.
std::ostream& operator<<(std::ostream& os, const Received& r) {
  return os << "{code " << r.code << ", " << r.body.size() << " bytes}";
}

// Collects every packet the receiver raises.
struct Collector {
  std::vector<Received> packets;
  engine::Subscription sub;
  explicit Collector(TcpReceive& receiver) {
    // The handler captures this, so a Collector has to stay at the address where it was built.
    sub = receiver.RecivedPacket.Add([this](InPacket& p) {
      // The body is copied, because the checks run after the handler has returned.
      packets.push_back({p.Code(), Bytes(p.Body().begin(), p.Body().end())});
    });
  }
};

// Neighbouring bytes differ, so a lost, doubled or shifted byte shows in the comparison: Body(4,
// 1) is 1, 8, 15, 22.
Bytes Body(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

// The receivers of the table refuse frames longer than this.
constexpr std::int32_t TABLE_LIMIT = 4096;

struct ChunkCase {
  std::string name;
  std::vector<Bytes> chunks;
  std::vector<Received> expected;
  bool waitingAtEnd = false;
  int failingChunk = -1;  // the chunk whose WriteData must fail
};

std::ostream& operator<<(std::ostream& os, const ChunkCase& c) { return os << c.name; }

std::vector<ChunkCase> ChunkCases() {
  // With the 12-byte header these four are 16, 42, 12 and 612 bytes long.
  const Bytes frameA = RawFrame(1, 2, 75, Body(4, 1));
  const Bytes frameB = RawFrame(3, 4, 188, Body(30, 9));
  const Bytes empty = RawFrame(5, 6, 6, {});
  const Bytes big = RawFrame(7, 0, 25, Body(600, 3));
  std::vector<Bytes> bytewise;
  for (const auto b : Join({frameA, frameB})) bytewise.push_back({b});

  // The body stays 8 bytes, so the matching field would be 14; the given length replaces it.
  auto withLength = [](std::int64_t length) { return RawFrame(2, 3, 40, Body(8, 5), length); };
  Bytes badFirst = frameA;
  badFirst[0] = 0x00;  // not in key_1
  Bytes badSecond = frameA;
  badSecond[1] = 0x00;  // not in key_2

  // Dropping ends with the chunk: whatever follows the bad frame in it is lost, and the next chunk
  // starts with a new frame. The case with the body missing sends the header and 8 of 30 body
  // bytes, which leaves the receiver waiting. Length -1 is expected to be dropped like 0 and 5,
  // not refused as over the limit.
  return {
      {"two frames in one chunk", {Join({frameA, frameB})}, {{75, Body(4, 1)}, {188, Body(30, 9)}}},
      {"header split 5 + 7", {Bytes(frameB.begin(), frameB.begin() + 5), Bytes(frameB.begin() + 5, frameB.end())},
       {{188, Body(30, 9)}}},
      {"body over three chunks",
       {Bytes(big.begin(), big.begin() + 100), Bytes(big.begin() + 100, big.begin() + 400),
        Bytes(big.begin() + 400, big.end())},
       {{25, Body(600, 3)}}},
      {"byte by byte", bytewise, {{75, Body(4, 1)}, {188, Body(30, 9)}}},
      {"empty body right after the header", {empty}, {{6, {}}}},
      {"empty body then a frame in the same chunk", {Join({empty, frameA})}, {{6, {}}, {75, Body(4, 1)}}},
      {"header complete, body still missing", {Bytes(frameB.begin(), frameB.begin() + 20)}, {}, true},
      {"bad first selector drops the chunk, next chunk reads",
       {Join({badFirst, frameB}), frameA},
       {{75, Body(4, 1)}}},
      {"bad second selector drops the chunk", {Join({badSecond, frameB}), frameB}, {{188, Body(30, 9)}}},
      {"bad selector after a good frame keeps the good one", {Join({frameA, badFirst, frameB})}, {{75, Body(4, 1)}}},
      {"length 0 drops the chunk", {Join({withLength(0), frameA}), frameB}, {{188, Body(30, 9)}}},
      {"length 5 drops the chunk", {Join({withLength(5), frameA}), frameB}, {{188, Body(30, 9)}}},
      {"length -1 drops the chunk", {Join({withLength(-1), frameA}), frameB}, {{188, Body(30, 9)}}},
      {"serial bytes are ignored",
       {Join({RawFrame(1, 1, 3, Body(3, 2), -1000, 0xFFFFFFFF), RawFrame(1, 1, 3, Body(3, 2), -1000, 0)})},
       {{3, Body(3, 2)}, {3, Body(3, 2)}}},
      {"empty chunk does nothing", {Bytes{}, frameA, Bytes{}}, {{75, Body(4, 1)}}},
      {"over the limit fails the receive",
       {frameA, Join({RawFrame(1, 1, 2, {}, TABLE_LIMIT + 1), frameB}), frameB},
       {{75, Body(4, 1)}, {188, Body(30, 9)}},
       false,
       1},
  };
}

class TcpReceiveChunking : public testing::TestWithParam<ChunkCase> {};

TEST_P(TcpReceiveChunking, DeliversExactlyTheCompleteFrames) {
  const ChunkCase& c = GetParam();
  TcpReceive receiver(TestFrameKeys(TABLE_LIMIT));
  Collector got(receiver);
  for (std::size_t i = 0; i < c.chunks.size(); ++i) {
    // The default of -1 equals no index, so every chunk must then be accepted.
    if (static_cast<int>(i) == c.failingChunk) {
      EXPECT_THROW(receiver.WriteData(c.chunks[i]), ReceiveError);
      receiver.Reset();  // what the link's close sequence does
    } else {
      EXPECT_TRUE(receiver.WriteData(c.chunks[i])) << "chunk " << i;
    }
  }
  EXPECT_EQ(got.packets, c.expected);
  EXPECT_EQ(receiver.IsWaitingData(), c.waitingAtEnd);
}

INSTANTIATE_TEST_SUITE_P(Cases, TcpReceiveChunking, testing::ValuesIn(ChunkCases()),
                         [](const testing::TestParamInfo<ChunkCase>& info) {
                           // gtest accepts only letters, digits and underscores in these names, so
                           // "header split 5 + 7" becomes header_split_5___7. Names must still
                           // differ after the replacement.
                           std::string name;
                           for (char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

// The limit applies to the length field, not to the whole frame: a body of 994 plus 6 gives
// exactly 1000, though 1006 bytes are sent.
TEST(TcpReceiveTest, LengthAboveTheLimitIsAReceiveFailure) {
  TcpReceive receiver(TestFrameKeys(1000));
  Collector got(receiver);
  // At the limit: accepted.
  EXPECT_TRUE(receiver.WriteData(RawFrame(1, 1, 2, Body(994, 1))));
  ASSERT_EQ(got.packets.size(), 1u);
  // One above, and a huge one: refused before any body is allocated.
  for (const std::int64_t length : {std::int64_t{1001}, std::int64_t{0x7FFFFFFF}}) {
    // Only the 12 header bytes are sent, so the refusal cannot depend on a body.
    const Bytes header = RawFrame(1, 1, 2, {}, length);
    EXPECT_THROW(receiver.WriteData(header), ReceiveError) << length;
    // The state is clear right after the throw, without a Reset.
    EXPECT_FALSE(receiver.IsWaitingData());
    EXPECT_EQ(receiver.HeaderDataSize(), 0);
  }
  EXPECT_EQ(got.packets.size(), 1u);
}

TEST(TcpReceiveTest, ResetForgetsAPartialFrame) {
  TcpReceive receiver(TestFrameKeys());
  Collector got(receiver);
  const Bytes frame = RawFrame(4, 4, 30, Body(50, 2));
  // 30 bytes are the header and 18 of the 50 body bytes; the later 7 bytes stop inside the header.
  // Both kinds of leftover have to go, or the whole frame would be read from the wrong place.
  receiver.WriteData(Bytes(frame.begin(), frame.begin() + 30));
  ASSERT_TRUE(receiver.IsWaitingData());
  receiver.Reset();
  receiver.WriteData(Bytes(frame.begin(), frame.begin() + 7));
  receiver.Reset();
  receiver.WriteData(frame);
  EXPECT_EQ(got.packets, (std::vector<Received>{{30, Body(50, 2)}}));
}

TEST(TcpReceiveTest, RoundTripOfRandomPacketsOverRandomChunkings) {
  const auto keys = TestFrameKeys();
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    // A seed gives the same packets and chunks on every run, so the seed in the failure message is
    // enough to repeat a case.
    std::mt19937 rng(seed);
    PacketEncode encoder(keys);
    std::vector<Received> sent;
    Bytes stream;
    const int count = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < count; ++i) {
      const auto code = static_cast<std::uint16_t>(rng());
      // Mostly small bodies, some empty, some past the 256-byte default.
      const std::size_t length = rng() % 4 == 0 ? rng() % 3000 : rng() % 40;
      Bytes body(length);
      for (auto& b : body) b = static_cast<std::uint8_t>(rng());
      OutPacket packet = OutPacket::Create(code);
      for (const auto b : body) packet.AddUInt8(b);
      ASSERT_TRUE(encoder.Encode(packet));
      const auto frame = packet.AsSegment();
      stream.insert(stream.end(), frame.begin(), frame.end());
      sent.push_back({code, body});
    }
    TcpReceive receiver(keys);
    Collector got(receiver);
    std::size_t at = 0;
    while (at < stream.size()) {
      const std::size_t mode = rng() % 3;
      // Single bytes, short pieces of 1 to 16, or pieces of up to 5000, which can hold many frames
      // at once.
      const std::size_t n = mode == 0 ? 1 : mode == 1 ? 1 + rng() % 16 : 1 + rng() % 5000;
      const std::size_t take = std::min(n, stream.size() - at);
      receiver.WriteData(std::span(stream).subspan(at, take));
      at += take;
    }
    ASSERT_EQ(got.packets, sent) << "seed " << seed;
    EXPECT_FALSE(receiver.IsWaitingData());
  }
}

TEST(TcpReceiveTest, PostedPacketsAreRaisedWhenTheMainThreadRunsThem) {
  std::vector<TcpReceive::Action> queue;
  // With this second argument the receiver hands out one action per packet instead of raising it
  // inside WriteData.
  auto receiver = std::make_unique<TcpReceive>(TestFrameKeys(), [&](TcpReceive::Action a) { queue.push_back(std::move(a)); });
  std::vector<std::uint16_t> codes;
  auto sub = receiver->RecivedPacket.Add([&](InPacket& p) { codes.push_back(p.Code()); });

  receiver->WriteData(Join({RawFrame(0, 1, 10, Body(3, 0)), RawFrame(2, 3, 11, {}), RawFrame(4, 5, 12, Body(1, 0))}));
  EXPECT_TRUE(codes.empty());
  ASSERT_EQ(queue.size(), 3u);
  queue[0]();
  queue[1]();
  EXPECT_EQ(codes, (std::vector<std::uint16_t>{10, 11}));

  // A packet still queued when its receiver is gone is dropped.
  receiver.reset();
  // The action outlives the receiver, so it has to notice that before touching it.
  queue[2]();
  EXPECT_EQ(codes.size(), 2u);
}

TEST(TcpReceiveTest, RefusesInvalidTables) {
  FrameKeys keys = MakeTestFrameKeys();
  // Two equal entries would make one selector byte stand for two rows of FinalKey, and the key
  // could not be told.
  keys.Key1[3] = keys.Key1[6];
  EXPECT_THROW(TcpReceive(std::make_shared<const FrameKeys>(keys)), FrameKeysError);
  EXPECT_THROW(TcpReceive(nullptr), FrameKeysError);
}

}  // namespace
