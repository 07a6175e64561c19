/*
 * Pins down how OutPacket lays out bytes, grows its buffer and gets delivered. The tests fill
 * packets through the Add calls and compare the bytes behind the 12-byte header, or read them back
 * with InPacket. To receive a send, a test registers a lambda as the game or connect server sink
 * and holds the returned registration, since delivery stops when it goes away. The fixture
 * replaces the clock with _now, so ticks are exact numbers.
 */
#include "core/packets/out_packet.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/packets/in_packet.h"
#include "engine/objects/context.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the bytes, so the result outlives the packet. The packet must still have its header: a
// moved-from one has size 0 and would put the start behind the end.
Bytes BodyOf(const OutPacket& p) {
  const auto s = p.AsSegment();
  return Bytes(s.begin() + OutPacket::FRAME_HEADER_SIZE, s.end());
}

class OutPacketTest : public testing::Test {
 protected:
  // The clock reads _now anew at each call, so assigning _now is enough to move time.
  void SetUp() override { OutPacket::SetClock([this] { return _now; }); }
  engine::Context _context;  // the link state lives here
  std::int64_t _now = 0;
};

TEST_F(OutPacketTest, InitialCapacity) {
  struct Case {
    std::int32_t capacity;
    std::int32_t buffer;
  };
  // A request of 256 is the whole buffer, header included; the other positive requests get 12
  // bytes added, as 45 gives 57. Zero and negative ones leave just the header.
  for (const Case c : {Case{256, 256}, Case{45, 57}, Case{0, 12}, Case{-5, 12}, Case{255, 267}, Case{257, 269},
                       Case{std::numeric_limits<std::int32_t>::min(), 12}}) {
    OutPacket p(3, c.capacity);
    EXPECT_EQ(p.Capacity(), c.buffer) << c.capacity;
    EXPECT_EQ(p.Size(), 12);
    EXPECT_EQ(p.Code(), 3);
    // Code() is 3 while the header bytes are all zero: the constructor does not write the code
    // into the buffer.
    for (const auto b : p.AsSegment()) EXPECT_EQ(b, 0);
  }
  EXPECT_EQ(OutPacket::Create(9).Capacity(), 256);
}

TEST_F(OutPacketTest, BufferDoublesWhenFull) {
  OutPacket p = OutPacket::Create(1);
  // 12 + 244 = 256 fills the buffer exactly without growing; the next byte is the one that doubles
  // it.
  for (int i = 0; i < 244; ++i) p.AddUInt8(static_cast<std::uint8_t>(i));
  EXPECT_EQ(p.Capacity(), 256);
  p.AddUInt8(0xEE);
  EXPECT_EQ(p.Capacity(), 512);
  EXPECT_EQ(p.Size(), 257);
  // Old contents stay in place.
  const auto bytes = p.AsSegment();
  for (int i = 0; i < 244; ++i) ASSERT_EQ(bytes[12 + i], i);
  EXPECT_EQ(bytes[256], 0xEE);

  OutPacket q(1, 45);  // 57 bytes
  q.AddString(std::string(200, 'x'));  // needs 213 bytes: 57 -> 114 -> 228
  EXPECT_EQ(q.Capacity(), 228);
  EXPECT_EQ(q.Size(), 213);

  OutPacket zero(1, 0);  // 12 bytes
  zero.AddUInt64(1);
  EXPECT_EQ(zero.Capacity(), 24);
}

TEST_F(OutPacketTest, WritersAreLittleEndianAndChain) {
  OutPacket p = OutPacket::Create(2);
  p.AddUInt8(0xAB)
      .AddBool(true)
      .AddBool(false)
      .AddUInt16(0x1234)
      .AddInt16(-2)
      .AddUInt32(0xDEADBEEF)
      .AddInt32(-3)
      .AddUInt64(0x0102030405060708ull)
      .AddInt64(-4)
      .AddFloat(1.0f);
  // There is no padding: the fields take 1+1+1+2+2+4+4+8+8+4 = 35 bytes. The float 1.0f is
  // 0x3F800000, so it ends in 80 3F.
  const Bytes expected{0xAB, 0x01, 0x00, 0x34, 0x12, 0xFE, 0xFF, 0xEF, 0xBE, 0xAD, 0xDE, 0xFD, 0xFF, 0xFF, 0xFF,
                       0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                       0x00, 0x00, 0x80, 0x3F};
  EXPECT_EQ(BodyOf(p), expected);
  EXPECT_EQ(p.Size(), 12 + static_cast<int>(expected.size()));
}

TEST_F(OutPacketTest, Strings) {
  struct Case {
    const char* name;
    std::function<void(OutPacket&)> write;
    Bytes expected;
  };
  // Null and empty both write a lone terminator, so the fields after them stay aligned. Each
  // undecodable byte becomes U+FFFD (EF BF BD), hence three of them for the 3-byte surrogate. The
  // split literal keeps b from being read as part of the hex escape.
  const std::vector<Case> cases = {
      {"null", [](OutPacket& p) { p.AddString(static_cast<const char*>(nullptr)); }, {0x00}},
      {"empty", [](OutPacket& p) { p.AddString(""); }, {0x00}},
      {"ab", [](OutPacket& p) { p.AddString("ab"); }, {0x61, 0x62, 0x00}},
      {"utf-8", [](OutPacket& p) { p.AddString("\xC3\xA9"); }, {0xC3, 0xA9, 0x00}},
      // An embedded zero ends the text: what follows must not become fields.
      {"embedded zero", [](OutPacket& p) { p.AddString(std::string("a\0\x01\x02", 4)); }, {0x61, 0x00}},
      {"leading zero", [](OutPacket& p) { p.AddString(std::string("\0b", 2)); }, {0x00}},
      {"malformed", [](OutPacket& p) { p.AddString("a\xFF" "b"); }, {0x61, 0xEF, 0xBF, 0xBD, 0x62, 0x00}},
      {"encoded surrogate", [](OutPacket& p) { p.AddString("\xED\xA0\x80"); },
       {0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD, 0x00}},
  };
  for (const auto& c : cases) {
    OutPacket p = OutPacket::Create(1);
    c.write(p);
    EXPECT_EQ(BodyOf(p), c.expected) << c.name;
  }
}

TEST_F(OutPacketTest, WrittenFieldsReadBack) {
  OutPacket p = OutPacket::Create(2);
  p.AddInt16(-300).AddString("name").AddUInt32(77).AddString("").AddFloat(-0.5f).AddInt64(-9).AddBool(true);
  InPacket in(BodyOf(p));
  EXPECT_EQ(in.GetInt16(), -300);
  EXPECT_EQ(in.GetString(), "name");
  EXPECT_EQ(in.GetUInt32(), 77u);
  EXPECT_EQ(in.GetString(), "");
  EXPECT_EQ(in.GetFloat(), -0.5f);
  EXPECT_EQ(in.GetInt64(), -9);
  EXPECT_TRUE(in.GetBool());
  // Nothing left over shows that both strings, the empty one too, took their terminator with them.
  EXPECT_TRUE(in.IsEmpty());
}

TEST_F(OutPacketTest, SetAndEncodeStayInsideTheBuffer) {
  OutPacket p(1, 0);  // 12-byte buffer
  p.Set(0, std::uint8_t{0x11});
  p.Set(6, std::uint16_t{0xA1B2});
  p.Set(8, std::int32_t{-2});
  p.Encode(0, 0x12);  // 0x11 - 0x12 wraps to 0xFF
  const Bytes expected{0xFF, 0, 0, 0, 0, 0, 0xB2, 0xA1, 0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(Bytes(p.AsSegment().begin(), p.AsSegment().end()), expected);
  EXPECT_EQ(p.Size(), 12);
  EXPECT_EQ(p.Capacity(), 12);

  // The value's width counts: two bytes at 11 or four at 9 would touch byte 12, one past the end.
  EXPECT_THROW(p.Set(12, std::uint8_t{1}), std::out_of_range);
  EXPECT_THROW(p.Set(11, std::uint16_t{1}), std::out_of_range);
  EXPECT_THROW(p.Set(9, std::int32_t{1}), std::out_of_range);
  EXPECT_THROW(p.Set(-1, std::uint8_t{1}), std::out_of_range);
  EXPECT_THROW(p.Encode(12, 1), std::out_of_range);
  // Position plus 4 overflows 32 bits here, so a plain sum could turn negative and slip past the
  // bound check.
  EXPECT_THROW(p.Set(std::numeric_limits<std::int32_t>::max(), std::int32_t{1}), std::out_of_range);
  // Inside the capacity but past Size is allowed: the buffer is the bound.
  OutPacket q = OutPacket::Create(1);
  q.Set(200, std::uint8_t{5});
  EXPECT_EQ(q.GetBuffer()[200], 5);
  EXPECT_EQ(q.Size(), 12);
}

TEST_F(OutPacketTest, SendsGoToTheRegisteredLinkOrAreDropped) {
  std::vector<OutPacket> game, connect;
  // No link registered: dropped, and the caller can tell.
  EXPECT_FALSE(OutPacket::Create(5).Send());
  EXPECT_FALSE(OutPacket::Create(5).SendCSS());
  EXPECT_FALSE(OutPacket::SendSimple(6));

  {
    // The vectors are declared outside this block, so they outlive the sinks that capture them by
    // reference.
    auto gameLink = OutPacket::SetGameServerSink([&](OutPacket&& p) { game.push_back(std::move(p)); });
    auto connectLink = OutPacket::SetConnectServerSink([&](OutPacket&& p) { connect.push_back(std::move(p)); });
    EXPECT_TRUE(gameLink.Active());
    OutPacket p = OutPacket::Create(188);
    p.AddString("x");
    EXPECT_TRUE(p.Send());
    EXPECT_EQ(p.Size(), 0);  // handed over
    EXPECT_TRUE(OutPacket::SendSimple(6));
    EXPECT_TRUE(OutPacket::SendSimpleCSS(1));
    ASSERT_EQ(game.size(), 2u);
    EXPECT_EQ(game[0].Code(), 188);
    EXPECT_EQ(BodyOf(game[0]), (Bytes{'x', 0}));
    EXPECT_EQ(game[1].Code(), 6);
    EXPECT_EQ(game[1].Size(), 12);
    ASSERT_EQ(connect.size(), 1u);
    EXPECT_EQ(connect[0].Code(), 1);
  }
  // The registrations are gone with their tokens.
  EXPECT_FALSE(OutPacket::SendSimple(6));
  EXPECT_FALSE(OutPacket::SendSimpleCSS(1));
}

TEST_F(OutPacketTest, ALaterLinkReplacesAnEarlierOne) {
  int first = 0, second = 0;
  auto a = OutPacket::SetGameServerSink([&](OutPacket&&) { ++first; });
  auto b = OutPacket::SetGameServerSink([&](OutPacket&&) { ++second; });
  EXPECT_FALSE(a.Active());
  EXPECT_TRUE(b.Active());
  OutPacket::SendSimple(1);
  a.Reset();  // must not remove its replacement
  OutPacket::SendSimple(1);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 2);
  // The registration moves with its token, so b no longer controls the link and only moved can end
  // it.
  OutPacket::SinkRegistration moved = std::move(b);
  EXPECT_TRUE(moved.Active());
  EXPECT_FALSE(b.Active());
  OutPacket::SendSimple(1);
  EXPECT_EQ(second, 3);
  moved.Reset();
  EXPECT_FALSE(OutPacket::SendSimple(1));
}

TEST_F(OutPacketTest, SendTickAppendsTheSynchronisedClock) {
  std::vector<OutPacket> sent;
  auto link = OutPacket::SetGameServerSink([&](OutPacket&& p) { sent.push_back(std::move(p)); });

  // Before any seed: the client's own tick.
  _now = 1234;
  EXPECT_EQ(OutPacket::CurrentTick(), 1234);
  OutPacket::Create(32).AddUInt8(9).SendTick();

  // Seed S arrives at client time T; a send at T + 250 carries S + 250.
  _now = 10'000;
  // The seed needs more than 32 bits, so a narrowed tick would show. The later packet carries
  // 5000000000 + (10250 - 10000) = 5000000250.
  OutPacket::UpdateSeed(5'000'000'000);
  EXPECT_EQ(OutPacket::Seed(), 5'000'000'000);
  EXPECT_EQ(OutPacket::SeedTick(), 10'000);
  _now = 10'250;
  OutPacket::Create(29).SendTick();

  ASSERT_EQ(sent.size(), 2u);
  InPacket first(BodyOf(sent[0]));
  EXPECT_EQ(first.GetUInt8(), 9);
  EXPECT_EQ(first.GetInt64(), 1234);
  InPacket second(BodyOf(sent[1]));
  EXPECT_EQ(second.GetInt64(), 5'000'000'250);
  EXPECT_TRUE(second.IsEmpty());

  // Extreme seeds wrap instead of overflowing.
  OutPacket::UpdateSeed(std::numeric_limits<std::int64_t>::max());
  _now += 1;
  EXPECT_EQ(OutPacket::SynchronisedTick(), std::numeric_limits<std::int64_t>::min());
}

TEST_F(OutPacketTest, RealClockCountsFromStart) {
  // A null clock switches back to the real one; two readings may fall into the same tick, so b may
  // equal a.
  OutPacket::SetClock(nullptr);
  const std::int64_t a = OutPacket::CurrentTick();
  const std::int64_t b = OutPacket::CurrentTick();
  EXPECT_GE(a, 0);
  EXPECT_GE(b, a);
}

TEST_F(OutPacketTest, CopiesAndMoves) {
  OutPacket a = OutPacket::Create(4);
  a.AddUInt16(0x0102);
  OutPacket b = a;
  b.AddUInt8(3);
  EXPECT_EQ(a.Size(), 14);
  EXPECT_EQ(b.Size(), 15);
  OutPacket c = std::move(b);
  EXPECT_EQ(c.Size(), 15);
  EXPECT_EQ(b.Size(), 0);
  EXPECT_EQ(b.Capacity(), 0);
  // A moved-from packet still takes writes safely.
  b.AddUInt32(1);
  // The move took the header along, so the size is 4 and not 16. Growth also has to leave capacity
  // 0, which doubling alone never would.
  EXPECT_EQ(b.Size(), 4);
}

}  // namespace
