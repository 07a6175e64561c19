/*
 * Checks how PacketEncode turns a finished OutPacket into a wire frame: two selector bytes, then
 * serial, code, length and body, with one key byte subtracted from each byte after the selectors.
 * The selectors name an index in Key1 and one in Key2, and that pair picks the key byte from
 * FinalKey. The encoder carries its serial and its last two indices from frame to frame, so the
 * order of Encode calls matters. ScriptedDraw replaces the default choice of indices where exact
 * bytes are compared.
 */
#include "network/packet_encode.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <vector>

#include "core/packets/out_packet.h"
#include "tests/network/support/frame_test_keys.h"

namespace {

// A selector draw that replays fixed values and records the bounds asked for.
struct ScriptedDraw {
  std::deque<std::uint32_t> values;
  std::vector<std::uint32_t> bounds;
  // The returned function keeps a pointer to this object, so the ScriptedDraw has to outlive the
  // encoder. Once the script runs out it answers 0, which fits any nonzero bound.
  PacketEncode::SelectorDraw Fn() {
    return [this](std::uint32_t bound) {
      bounds.push_back(bound);
      const std::uint32_t v = values.empty() ? 0 : values.front();
      if (!values.empty()) values.pop_front();
      return v;
    };
  }
};

std::vector<std::uint8_t> Bytes(const OutPacket& p) {
  const auto s = p.AsSegment();
  return {s.begin(), s.end()};
}

TEST(PacketEncodeTest, GoldenBytesOfPingWithFourByteBody) {
  ScriptedDraw draw;
  draw.values = {2, 5, 0, 0};  // first frame: indices 2 and 5; then the lowest allowed
  PacketEncode encoder(TestFrameKeys(), draw.Fn());

  OutPacket ping(75, 4);
  ping.AddUInt8(1).AddUInt8(2).AddUInt8(3).AddUInt8(4);
  ASSERT_TRUE(encoder.Encode(ping));
  // Key FinalKey[2][5] = 0xE2; selectors key_1[2] = 0x07, key_2[5] = 0x05;
  // serial 1, code 75, length 10 and the body, each minus the key.
  const std::vector<std::uint8_t> expected{0x07, 0x05, 0x1F, 0x1E, 0x1E, 0x1E, 0x69, 0x1E,
                                           0x28, 0x1E, 0x1E, 0x1E, 0x1F, 0x20, 0x21, 0x22};
  // 2 selectors + 4 serial + 2 code + 4 length + 4 body = 16. The subtraction wraps modulo 256:
  // the serial's low byte is 0x01 - 0xE2 = 0x1F, and a zero byte becomes 0x1E.
  EXPECT_EQ(ping.Size(), 16);
  EXPECT_EQ(Bytes(ping), expected);

  // The next frame excludes the previous indices: draws of 0 from the 7 left
  // are index 0 for both (below 2 and below 5), with serial 2.
  OutPacket next(75, 1);
  next.AddUInt8(0xAA);
  ASSERT_TRUE(encoder.Encode(next));
  const std::vector<std::uint8_t> expectedNext{0x3C, 0x81, 0xA7, 0xA5, 0xA5, 0xA5, 0xF0,
                                               0xA5, 0xAC, 0xA5, 0xA5, 0xA5, 0x4F};
  EXPECT_EQ(Bytes(next), expectedNext);
  EXPECT_EQ(draw.bounds, (std::vector<std::uint32_t>{8, 8, 7, 7}));
}

TEST(PacketEncodeTest, HeaderFieldsUnscrambleToSerialCodeAndLength) {
  const auto keys = TestFrameKeys();
  PacketEncode encoder(keys);
  for (std::uint32_t expectedSerial = 1; expectedSerial <= 3; ++expectedSerial) {
    OutPacket packet = OutPacket::Create(0x1234);
    packet.AddString("hello");
    ASSERT_TRUE(encoder.Encode(packet));
    const auto f = packet.AsSegment();
    std::uint8_t a = 0, b = 0;
    ASSERT_TRUE(keys->GetKey1(f[0], a));
    ASSERT_TRUE(keys->GetKey2(f[1], b));
    const std::uint8_t key = keys->FinalKey[a][b];
    std::vector<std::uint8_t> plain(f.begin(), f.end());
    // Starts at 2 because the selectors are not scrambled. The cast drops the carry: 0x1F + 0xE2 =
    // 0x101 becomes 0x01.
    for (std::size_t i = 2; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(plain[i] + key);
    EXPECT_EQ(plain[2] | plain[3] << 8 | plain[4] << 16 | plain[5] << 24, static_cast<int>(expectedSerial));
    EXPECT_EQ(plain[6] | plain[7] << 8, 0x1234);
    EXPECT_EQ(plain[8] | plain[9] << 8 | plain[10] << 16 | plain[11] << 24, 6 + 6);
    // The explicit count of 6 keeps the terminating zero that AddString wrote.
    EXPECT_EQ(std::string(plain.begin() + 12, plain.end()), std::string("hello\0", 6));
  }
  EXPECT_EQ(encoder.Serial(), 3u);
  encoder.Init();
  EXPECT_EQ(encoder.Serial(), 0u);
  OutPacket again = OutPacket::Create(1);
  ASSERT_TRUE(encoder.Encode(again));
  EXPECT_EQ(encoder.Serial(), 1u);
}

TEST(PacketEncodeTest, ConsecutiveFramesNeverShareASelectorIndexAndEveryIndexOccurs) {
  PacketEncode encoder(TestFrameKeys());
  std::array<int, 8> firstSeen{}, secondSeen{};
  std::array<std::array<int, 8>, 8> pairs{};
  int previousA = -1, previousB = -1;
  for (int i = 0; i < 10000; ++i) {
    OutPacket packet = OutPacket::Create(7);
    ASSERT_TRUE(encoder.Encode(packet));
    const int a = encoder.LastKey1();
    const int b = encoder.LastKey2();
    ASSERT_LT(a, 8);
    ASSERT_LT(b, 8);
    ASSERT_NE(a, previousA) << "frame " << i;
    ASSERT_NE(b, previousB) << "frame " << i;
    EXPECT_EQ(packet.AsSegment()[0], encoder.Keys().Key1[a]);
    EXPECT_EQ(packet.AsSegment()[1], encoder.Keys().Key2[b]);
    ++firstSeen[a];
    ++secondSeen[b];
    ++pairs[a][b];
    previousA = a;
    previousB = b;
  }
  // Uniform: 1250 expected per index; a wide band still catches a biased or
  // stuck draw.
  for (int i = 0; i < 8; ++i) {
    EXPECT_GT(firstSeen[i], 1000) << i;
    EXPECT_LT(firstSeen[i], 1500) << i;
    EXPECT_GT(secondSeen[i], 1000) << i;
    EXPECT_LT(secondSeen[i], 1500) << i;
    // 10000 / 64 gives about 156 per pair. A pair stuck near 0 would mean the two draws depend on
    // each other, which the per-index counts cannot show.
    for (int j = 0; j < 8; ++j) EXPECT_GT(pairs[i][j], 60) << i << "," << j;
  }
}

TEST(PacketEncodeTest, PacketWithoutHeaderRoomFailsAndIsNotTouched) {
  ScriptedDraw draw;
  PacketEncode encoder(TestFrameKeys(), draw.Fn());
  OutPacket packet = OutPacket::Create(5);
  OutPacket taken = std::move(packet);  // leaves `packet` without a buffer
  EXPECT_EQ(packet.Size(), 0);
  EXPECT_FALSE(encoder.Encode(packet));
  EXPECT_EQ(encoder.Serial(), 0u);
  // The refusal comes before any draw or serial step, so a failed call leaves no gap in the
  // serials.
  EXPECT_TRUE(draw.bounds.empty());
  EXPECT_TRUE(encoder.Encode(taken));
}

TEST(PacketEncodeTest, RefusesInvalidTables) {
  FrameKeys keys = MakeTestFrameKeys();
  // A repeated value would make one selector byte stand for both index 0 and index 7, so the key
  // could not be found from the frame.
  keys.Key2[7] = keys.Key2[0];
  EXPECT_THROW(PacketEncode(std::make_shared<const FrameKeys>(keys)), FrameKeysError);
  EXPECT_THROW(PacketEncode(nullptr), FrameKeysError);
}

}  // namespace
