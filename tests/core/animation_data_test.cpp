#include "core/records/animation_data.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/packets/in_packet.h"
#include "core/packets/out_packet.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes records in the wire form, to feed the reader.
struct RecordWriter {
  OutPacket out = OutPacket::Create(17);

  // The parts are written when their flag is in `flags`; `nested` writes the
  // chained record, `slots` the per-slot records.
  RecordWriter& Record(std::int32_t hash, std::initializer_list<std::uint32_t> flagIds, float speed,
                       const std::string& sound = "", std::function<void(RecordWriter&)> chained = {},
                       glm::vec3 offset = {}, std::vector<std::pair<std::uint8_t, std::function<void(RecordWriter&)>>> slots = {},
                       float time = 0) {
    ChainedFlags flags;
    for (const auto id : flagIds) flags.Add(id);
    out.AddInt32(hash);
    flags.Write(out);
    out.AddFloat(speed);
    if (flags.HasId(AnimationData::FLAG_SOUND)) out.AddString(sound);
    if (flags.HasId(AnimationData::FLAG_CHAINED)) chained(*this);
    if (flags.HasId(AnimationData::FLAG_OFFSET)) out.AddFloat(offset.x).AddFloat(offset.y).AddFloat(offset.z);
    if (flags.HasId(AnimationData::FLAG_EQUIPMENT)) {
      out.AddUInt8(static_cast<std::uint8_t>(slots.size()));
      for (auto& [slot, write] : slots) {
        out.AddUInt8(slot);
        write(*this);
      }
    }
    if (flags.HasId(AnimationData::FLAG_TIME)) out.AddFloat(time);
    return *this;
  }
  RecordWriter& Trailer(std::uint8_t b) {
    out.AddUInt8(b);
    return *this;
  }
  InPacket Packet() const {
    const auto s = out.AsSegment();
    return InPacket(17, s.subspan(12));
  }
};

TEST(AnimationDataTest, PlainRecordAndFlagAccessors) {
  RecordWriter w;
  w.Record(-123456, {0, 2, 7}, 1.25f).Trailer(0x5A);
  InPacket p = w.Packet();
  const AnimationData a = p.GetAnimationData();
  EXPECT_EQ(a.AnimationHash, -123456);
  EXPECT_EQ(a.Speed, 1.25f);
  EXPECT_TRUE(a.IsLoop());
  EXPECT_FALSE(a.IsMagicBook());
  EXPECT_TRUE(a.HideMainWeapon());
  EXPECT_TRUE(a.IsFixedTime());
  EXPECT_FALSE(a.IsTime());
  EXPECT_FALSE(a.Sound.has_value());
  EXPECT_EQ(a.ChainedAnimationData, nullptr);
  EXPECT_EQ(a.Offset, glm::vec3(0));
  EXPECT_EQ(a.Time, 0.0f);
  EXPECT_FALSE(a.EquipmentAnimationData.has_value());
  EXPECT_EQ(a.GetEquipmentAnimationData(AnimationData::MOUNT_SLOT), nullptr);
  EXPECT_EQ(p.GetUInt8(), 0x5A);  // the position is left behind the record
}

TEST(AnimationDataTest, SoundComesBeforeTheChainedRecord) {
  RecordWriter w;
  w.Record(1, {3, 4}, 1.0f, "swing", [](RecordWriter& n) { n.Record(2, {1}, 0.5f); }).Trailer(0x77);
  // Wire order: hash, flags, speed, then the sound, then the nested record.
  const auto s = w.out.AsSegment();
  EXPECT_EQ(std::string(s.begin() + 12 + 4 + 6 + 4, s.begin() + 12 + 4 + 6 + 4 + 5), "swing");

  InPacket p = w.Packet();
  const AnimationData a(p);
  ASSERT_TRUE(a.Sound.has_value());
  EXPECT_EQ(*a.Sound, "swing");
  ASSERT_NE(a.ChainedAnimationData, nullptr);
  EXPECT_EQ(a.ChainedAnimationData->AnimationHash, 2);
  EXPECT_TRUE(a.ChainedAnimationData->IsMagicBook());
  EXPECT_EQ(a.ChainedAnimationData->Speed, 0.5f);
  EXPECT_EQ(p.GetUInt8(), 0x77);
}

TEST(AnimationDataTest, EmptySlotMapAndMissingSlot) {
  RecordWriter w;
  w.Record(5, {6}, 1.0f);
  InPacket p = w.Packet();
  const AnimationData a(p);
  ASSERT_TRUE(a.EquipmentAnimationData.has_value());
  EXPECT_TRUE(a.EquipmentAnimationData->empty());
  EXPECT_EQ(a.GetEquipmentAnimationData(12), nullptr);
  EXPECT_TRUE(p.IsEmpty());
}

TEST(AnimationDataTest, NestedRecordsAreReadBeforeTheOuterRemainder) {
  RecordWriter w;
  w.Record(
       100, {3, 5, 6, 8}, 2.0f, "",
       // The chained record has its own chained record and slot overrides.
       [](RecordWriter& n) {
         n.Record(200, {3, 6}, 1.0f, "", [](RecordWriter& m) { m.Record(300, {4}, 1.0f, "deep"); }, {},
                  {{12, [](RecordWriter& m) { m.Record(400, {8}, 1.0f, "", {}, {}, {}, 0.75f); }}});
       },
       {1.0f, 2.0f, 3.0f},
       {{3, [](RecordWriter& n) { n.Record(500, {}, 1.0f); }}, {12, [](RecordWriter& n) { n.Record(600, {5}, 1.0f, "", {}, {9, 8, 7}); }}},
       4.5f)
      .Trailer(0x42);
  InPacket p = w.Packet();
  const AnimationData a(p);
  EXPECT_EQ(a.AnimationHash, 100);
  EXPECT_EQ(a.Offset, glm::vec3(1, 2, 3));
  EXPECT_TRUE(a.IsTime());
  EXPECT_EQ(a.Time, 4.5f);

  const auto& chained = a.ChainedAnimationData;
  ASSERT_NE(chained, nullptr);
  EXPECT_EQ(chained->AnimationHash, 200);
  ASSERT_NE(chained->ChainedAnimationData, nullptr);
  EXPECT_EQ(chained->ChainedAnimationData->Sound.value_or(""), "deep");
  const auto mount = chained->GetEquipmentAnimationData(12);
  ASSERT_NE(mount, nullptr);
  EXPECT_EQ(mount->AnimationHash, 400);
  EXPECT_EQ(mount->Time, 0.75f);

  ASSERT_TRUE(a.EquipmentAnimationData.has_value());
  EXPECT_EQ(a.EquipmentAnimationData->size(), 2u);
  EXPECT_EQ(a.GetEquipmentAnimationData(3)->AnimationHash, 500);
  EXPECT_EQ(a.GetEquipmentAnimationData(12)->Offset, glm::vec3(9, 8, 7));
  EXPECT_EQ(a.GetEquipmentAnimationData(4), nullptr);
  EXPECT_EQ(p.GetUInt8(), 0x42);
}

TEST(AnimationDataTest, RepeatedSlotFailsTheRead) {
  RecordWriter w;
  w.Record(1, {6}, 1.0f, "", {}, {},
           {{2, [](RecordWriter& n) { n.Record(7, {}, 1.0f); }}, {2, [](RecordWriter& n) { n.Record(8, {}, 1.0f); }}});
  InPacket p = w.Packet();
  EXPECT_THROW(AnimationData{p}, PacketFormatError);

  // Past the end every slot reads as 0, so a count of 2 there fails too
  // instead of building empty records.
  RecordWriter cut;
  cut.Record(1, {6}, 1.0f);
  OutPacket& out = cut.out;
  const auto s = out.AsSegment();
  Bytes body(s.begin() + 12, s.end());
  body.back() = 2;  // the count
  InPacket q(body);
  EXPECT_THROW(AnimationData{q}, PacketFormatError);
}

// A chain of `levels` nested records below the top one. A record whose only
// optional part is its chained record ends right where that record starts,
// so the chain is the records' heads one after the other.
RecordWriter Chain(int levels) {
  RecordWriter w;
  for (int i = 0; i < levels; ++i) {
    ChainedFlags flags;
    flags.Add(AnimationData::FLAG_CHAINED);
    w.out.AddInt32(levels - i);
    flags.Write(w.out);
    w.out.AddFloat(1.0f);
  }
  w.Record(0, {}, 1.0f);
  return w;
}

TEST(AnimationDataTest, NestingDeeperThanTheLimitFails) {
  {
    InPacket p = Chain(AnimationData::MAX_NESTING).Packet();
    const AnimationData a(p);
    int depth = 0;
    for (auto r = a.ChainedAnimationData; r; r = r->ChainedAnimationData) ++depth;
    EXPECT_EQ(depth, AnimationData::MAX_NESTING);
    EXPECT_TRUE(p.IsEmpty());
  }
  {
    InPacket p = Chain(AnimationData::MAX_NESTING + 1).Packet();
    EXPECT_THROW(AnimationData{p}, PacketFormatError);
  }
  {
    // A hostile chain far deeper than any stack allows.
    InPacket p = Chain(5000).Packet();
    EXPECT_THROW(AnimationData{p}, PacketFormatError);
  }
}

TEST(AnimationDataTest, TruncatedRecordReadsZeros) {
  RecordWriter w;
  w.Record(99, {3, 4, 5, 8}, 3.0f, "snd", [](RecordWriter& n) { n.Record(1, {}, 1.0f); }, {1, 1, 1}, {}, 2.0f);
  const auto s = w.out.AsSegment();
  const Bytes full(s.begin() + 12, s.end());
  for (std::size_t cut = 0; cut < full.size(); ++cut) {
    InPacket p(std::span<const std::uint8_t>(full).first(cut));
    const AnimationData a(p);
    EXPECT_TRUE(p.IsEmpty());
    EXPECT_EQ(a.Time, 0.0f) << cut;  // the last field never fits a cut body
  }
}

}  // namespace
