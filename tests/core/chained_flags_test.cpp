/*
 * Tests a set of numeric flag ids and its packed wire form. The form is a count byte followed by
 * groups, each a group number byte and a 32-bit little-endian mask, where id = group * 32 + bit.
 * The tests compare exact bytes, feed the reader repeated, unordered and cut groups, and send
 * random sets through writing and reading.
 */
#include "core/records/chained_flags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "core/packets/in_packet.h"
#include "core/packets/out_packet.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Gives just the body: the first 12 bytes of the segment come before it.
Bytes Written(const ChainedFlags& flags) {
  OutPacket p = OutPacket::Create(1);
  flags.Write(p);
  const auto s = p.AsSegment();
  return Bytes(s.begin() + 12, s.end());
}

ChainedFlags Of(std::initializer_list<std::uint32_t> ids) {
  ChainedFlags f;
  for (const auto id : ids) f.Add(id);
  return f;
}

TEST(ChainedFlagsTest, WireFormOfTheExampleSet) {
  const ChainedFlags flags = Of({300, 0, 32, 31});
  // There are three groups. Ids 0 and 31 share group 0 with mask 0x80000001, id 32 is bit 0 of
  // group 1, and 300 = 9 * 32 + 12 is bit 12 of group 9, mask 0x1000.
  const Bytes expected{0x03, 0x00, 0x01, 0x00, 0x00, 0x80, 0x01, 0x01, 0x00, 0x00, 0x00, 0x09, 0x00, 0x10, 0x00, 0x00};
  EXPECT_EQ(Written(flags), expected);

  InPacket in(expected);
  const ChainedFlags read = in.GetChainedFlags();
  EXPECT_EQ(*read.Get(), (std::vector<std::uint32_t>{0, 31, 32, 300}));
  EXPECT_TRUE(in.IsEmpty());
}

TEST(ChainedFlagsTest, EmptySetIsOneZeroByte) {
  EXPECT_EQ(Written(ChainedFlags()), Bytes{0x00});
  // The extra 0x7F shows that an empty set takes one byte and leaves the next for the caller.
  InPacket in(Bytes{0x00, 0x7F});
  EXPECT_TRUE(in.GetChainedFlags().IsEmpty());
  EXPECT_EQ(in.GetUInt8(), 0x7F);
  // An empty set gives no list at all, not an empty one.
  EXPECT_FALSE(ChainedFlags().Get().has_value());
}

TEST(ChainedFlagsTest, RepeatedAndUnorderedGroupsAreAccepted) {
  // Group 2 (bit 1), group 0 (bits 1, 2), group 2 again (bit 1).
  InPacket in(Bytes{0x03, 0x02, 0x02, 0, 0, 0, 0x00, 0x06, 0, 0, 0, 0x02, 0x02, 0, 0, 0});
  const ChainedFlags flags(in);
  EXPECT_EQ(*flags.Get(), (std::vector<std::uint32_t>{65, 1, 2, 65}));
  EXPECT_TRUE(flags.HasId(65));
  EXPECT_TRUE(flags.Equals(Of({1, 2, 65})));
  // Writing folds them back into one sorted group each.
  EXPECT_EQ(Written(flags), (Bytes{0x02, 0x00, 0x06, 0, 0, 0, 0x02, 0x02, 0, 0, 0}));
  // A copy holds each id once.
  const ChainedFlags copy(flags);
  EXPECT_EQ(*copy.Get(), (std::vector<std::uint32_t>{65, 1, 2}));
}

TEST(ChainedFlagsTest, EqualityIsSetEquality) {
  ChainedFlags repeated;
  InPacket in(Bytes{0x02, 0x00, 0x04, 0, 0, 0, 0x00, 0x06, 0, 0, 0});  // {2}, then {1, 2}
  repeated.Read(in);
  // Reading keeps the repeated 2, so three ids are held for a set of two; equality has to ignore
  // that.
  EXPECT_EQ(repeated.Ids().size(), 3u);
  EXPECT_TRUE(Of({1, 2}).Equals(repeated));
  EXPECT_TRUE(repeated.Equals(Of({2, 1})));
  EXPECT_FALSE(Of({1, 2}).Equals(Of({1, 2, 3})));
  EXPECT_FALSE(Of({1}).Equals(static_cast<const ChainedFlags*>(nullptr)));
  EXPECT_TRUE(ChainedFlags().Equals(ChainedFlags()));
}

TEST(ChainedFlagsTest, ShortPacketGivesFewerGroups) {
  // Three groups announced, one and a half present.
  InPacket in(Bytes{0x03, 0x01, 0x01, 0, 0, 0, 0x05, 0xFF});
  const ChainedFlags flags(in);
  // Group 5 has one of its four mask bytes, so it is dropped whole, yet its bytes are consumed.
  EXPECT_EQ(*flags.Get(), (std::vector<std::uint32_t>{32}));
  EXPECT_TRUE(in.IsEmpty());
}

TEST(ChainedFlagsTest, AddRemoveSet) {
  ChainedFlags f = Of({5, 5, 9});
  EXPECT_EQ(*f.Get(), (std::vector<std::uint32_t>{5, 9}));
  f.Remove(5);
  f.Remove(77);
  EXPECT_EQ(*f.Get(), (std::vector<std::uint32_t>{9}));
  f.Set(Of({3, 4}));
  EXPECT_EQ(*f.Get(), (std::vector<std::uint32_t>{3, 4}));
  f.Set(static_cast<const ChainedFlags*>(nullptr));
  EXPECT_TRUE(f.IsEmpty());
  f.Add(1);
  // Setting a set to itself must not clear the ids before they are copied.
  f.Set(f);
  EXPECT_EQ(*f.Get(), (std::vector<std::uint32_t>{1}));
  f.Clear();
  EXPECT_FALSE(f.Get().has_value());
}

TEST(ChainedFlagsTest, GroupCountThatDoesNotFitAByteIsRefused) {
  ChainedFlags f;
  // One id in each of the groups 0 to 254 makes 255 groups, the most a count byte can hold.
  for (std::uint32_t g = 0; g < 255; ++g) f.Add(g * 32 + (g % 32));
  EXPECT_EQ(Written(f)[0], 255);
  f.Add(255 * 32);
  OutPacket p = OutPacket::Create(1);
  EXPECT_THROW(f.Write(p), std::length_error);
}

TEST(ChainedFlagsTest, RandomSetsRoundTrip) {
  // A fixed seed gives the same sets on every run.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    ChainedFlags f;
    std::set<std::uint32_t> ids;
    const int n = static_cast<int>(rng() % 60);
    // Ids stay below 8192 = 256 * 32, so the group number fits its byte.
    for (int i = 0; i < n; ++i) {
      const std::uint32_t id = rng() % 8192;
      f.Add(id);
      ids.insert(id);
    }
    InPacket in(Written(f));
    const ChainedFlags back(in);
    ASSERT_TRUE(back.Equals(f));
    EXPECT_TRUE(in.IsEmpty());
    // Reading gives ids in group order, then bit order.
    const auto got = back.Get().value_or(std::vector<std::uint32_t>{});
    EXPECT_EQ(got, std::vector<std::uint32_t>(ids.begin(), ids.end()));
  }
}

}  // namespace
