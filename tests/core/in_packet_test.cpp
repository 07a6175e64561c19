/*
 * Checks how InPacket reads a body of bytes: plain values, strings, colours, vectors, flags and
 * whole records, each taken from a read position that moves on. The main rule is that a read which
 * does not fit gives a zero or default value and moves to the end, so later reads give defaults
 * too, and ReadPastEnd remembers that it happened. The small helpers build the little-endian
 * bodies, and many tests put a known byte behind a field to show exactly where reading stopped.
 * Filling, decoding and copying a packet are covered as well.
 */
#include "core/packets/in_packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/packets/packet_utf8.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Gives the low n bytes of v, lowest first: Le(0x8001, 2) is 01 80. n must not exceed 8, since a
// shift by 64 or more is undefined.
Bytes Le(std::uint64_t v, int n) {
  Bytes b;
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return b;
}

// memcpy takes the bit pattern of the float unchanged; a cast would convert its value instead.
Bytes FloatBytes(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return Le(u, 4);
}

// a is taken by value, so appending to it leaves the caller's bytes alone.
Bytes Join2(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

void ExpectWhite(const glm::vec4& c) { EXPECT_EQ(c, glm::vec4(1, 1, 1, 1)); }

TEST(InPacketTest, EmptyPacketReadsAsNothing) {
  // A size of zero, a negative size and an empty byte list must all behave alike. The loop copies
  // each packet, as the readers change it.
  for (InPacket packet : {InPacket(9, 0), InPacket(9, -4), InPacket(Bytes{})}) {
    EXPECT_TRUE(packet.IsEmpty());
    EXPECT_EQ(packet.BodySize(), 0);
    EXPECT_EQ(packet.GetUInt8(), 0);
    EXPECT_FALSE(packet.GetBool());
    EXPECT_EQ(packet.GetInt16(), 0);
    EXPECT_EQ(packet.GetUInt16(), 0);
    EXPECT_EQ(packet.GetInt32(), 0);
    EXPECT_EQ(packet.GetUInt32(), 0u);
    EXPECT_EQ(packet.GetInt64(), 0);
    EXPECT_EQ(packet.GetUInt64(), 0u);
    EXPECT_EQ(packet.GetFloat(), 0.0f);
    EXPECT_EQ(packet.GetString(), "");
    EXPECT_EQ(packet.GetVector2(), glm::vec2(0));
    EXPECT_EQ(packet.GetVector3(), glm::vec3(0));
    // Alpha is not part of the colour bytes, so it is 1 even when nothing could be read.
    EXPECT_EQ(packet.GetColorFromBytes(), glm::vec4(0, 0, 0, 1));
    ExpectWhite(packet.GetColor(true));
    ExpectWhite(packet.GetColor(false));
    EXPECT_TRUE(packet.GetChainedFlags().IsEmpty());
    const AnimationData anim = packet.GetAnimationData();
    EXPECT_EQ(anim.AnimationHash, 0);
    EXPECT_TRUE(anim.Flags.IsEmpty());
    EXPECT_FALSE(packet.RemainingSize(0));
    EXPECT_TRUE(packet.IsEmpty());
  }
}

// The body is filled in the same order as it is read below. The values have their top bit set or
// differing bytes, so a wrong sign or byte order would show.
TEST(InPacketTest, ReadersAreLittleEndian) {
  Bytes body;
  auto add = [&](const Bytes& b) { body.insert(body.end(), b.begin(), b.end()); };
  add({0xFE});
  add({0x02});
  add(Le(0x8001, 2));
  add(Le(0xBEEF, 2));
  add(Le(0x80000001u, 4));
  add(Le(0xDEADBEEFu, 4));
  add(Le(0x8000000000000002ull, 8));
  add(Le(0x0123456789ABCDEFull, 8));
  add(FloatBytes(-1.5f));
  add(FloatBytes(1.0f));
  add(FloatBytes(2.0f));
  add(FloatBytes(3.0f));
  add(FloatBytes(4.0f));
  add(FloatBytes(5.0f));
  add({0xFF, 0x00, 0x33});

  InPacket p(7, body);
  EXPECT_EQ(p.Code(), 7);
  EXPECT_EQ(p.GetUInt8(), 0xFE);
  EXPECT_TRUE(p.GetBool());  // any non-zero byte
  // 0x8001 is 32769 unsigned, and 32769 - 65536 = -32767.
  EXPECT_EQ(p.GetInt16(), -32767);
  EXPECT_EQ(p.GetUInt16(), 0xBEEF);
  EXPECT_EQ(p.GetInt32(), -2147483647);
  EXPECT_EQ(p.GetUInt32(), 0xDEADBEEFu);
  EXPECT_EQ(p.GetInt64(), std::numeric_limits<std::int64_t>::min() + 2);
  EXPECT_EQ(p.GetUInt64(), 0x0123456789ABCDEFull);
  EXPECT_EQ(p.GetFloat(), -1.5f);
  EXPECT_EQ(p.GetVector2(), glm::vec2(1, 2));
  EXPECT_EQ(p.GetVector3(), glm::vec3(3, 4, 5));
  // The bytes are divided by 255, so 0x33 = 51 gives 0.2; the fourth channel is set, not read.
  EXPECT_EQ(p.GetColorFromBytes(), glm::vec4(1, 0, 0.2f, 1));
  EXPECT_TRUE(p.IsEmpty());
}

TEST(InPacketTest, ShortReadGivesZeroAndEndsThePacket) {
  InPacket p(Bytes{1, 2, 3});
  // Three bytes do not make a partial number: the value is 0 and the three bytes are given up, so
  // the byte read below finds nothing either.
  EXPECT_EQ(p.GetUInt32(), 0u);
  EXPECT_TRUE(p.IsEmpty());
  EXPECT_EQ(p.GetUInt8(), 0);
  EXPECT_EQ(p.GetString(), "");
}

TEST(InPacketTest, StringsEndAtZeroOrAtTheBodyEnd) {
  InPacket p(Bytes{0x41, 0x42, 0x00, 0x43});
  EXPECT_EQ(p.GetString(), "AB");
  // No zero follows the "C", so the end of the body ends the string.
  EXPECT_EQ(p.GetString(), "C");
  EXPECT_TRUE(p.IsEmpty());
  EXPECT_EQ(p.GetString(), "");

  InPacket empties(Bytes{0x00, 0x00, 0x07});
  // A lone zero is an empty string and still uses up its byte; that is why two reads are needed to
  // reach the 7.
  EXPECT_EQ(empties.GetString(), "");
  EXPECT_EQ(empties.GetString(), "");
  EXPECT_FALSE(empties.IsEmpty());
  EXPECT_EQ(empties.GetUInt8(), 7);
}

TEST(InPacketTest, MalformedUtf8BecomesReplacementCharacters) {
  // U+FFFD, the replacement character, in UTF-8.
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    Bytes in;
    std::string out;
  };
  // A started sequence that breaks off gives one replacement for all its valid bytes, so E2 82
  // gives one. A byte that cannot continue the sequence is judged anew: F4 allows no 90 after it,
  // so F4 90 80 80 gives four.
  const std::vector<Case> cases = {
      {Text("h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), "h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},  // valid
      {{0xC0, 0x80, 'a'}, R + R + "a"},              // overlong zero: two ill-formed bytes
      {{0xED, 0xA0, 0x80}, R + R + R},               // an encoded surrogate
      {{'x', 0xE2, 0x82}, "x" + R},                  // cut at the body end: one maximal subpart
      {{0xE2, 0x82, 'y'}, R + "y"},
      {{0xF5, 0x80}, R + R},                         // past U+10FFFF
      {{0xF4, 0x90, 0x80, 0x80}, R + R + R + R},
      {{0x80, 'z'}, R + "z"},                        // stray continuation byte
      {{0xF0, 0x9F, 0x98}, R},
  };
  for (const auto& c : cases) {
    InPacket p(c.in);
    EXPECT_EQ(p.GetString(), c.out);
    // The second pass adds a terminator and one more string. A cut sequence such as E2 82 must not
    // swallow the zero, or the "!" would be lost.
    Bytes terminated = c.in;
    terminated.push_back(0);
    terminated.push_back('!');
    InPacket q(terminated);
    EXPECT_EQ(q.GetString(), c.out);
    EXPECT_EQ(q.GetString(), "!");
  }
}

TEST(InPacketTest, HtmlColours) {
  struct Case {
    std::string text;
    bool isSimple;
    glm::vec4 expected;
  };
  const glm::vec4 white(1, 1, 1, 1);
  // isSimple puts a "#" in front of the text before it is parsed. Short forms double each digit:
  // "#F80" is FF 88 00, so green is 136 / 255, and in "#0F08" the fourth digit gives alpha 136 /
  // 255. What does not parse gives white.
  const std::vector<Case> cases = {
      {"FF0000", true, {1, 0, 0, 1}},
      {"", true, white},
      {"zz", true, white},
      {"#0F08", false, {0, 1, 0, 136 / 255.0f}},
      {"#F80", false, {1, 136 / 255.0f, 0, 1}},
      {"#00FF0080", false, {0, 1, 0, 128 / 255.0f}},
      {"80b2ff", true, {128 / 255.0f, 178 / 255.0f, 1, 1}},
      {"#12345", false, white},   // five digits
      {"FF0000", false, white},   // needs the mark without isSimple
      {"#FF0000", true, white},   // "##FF0000"
      {"red", false, {1, 0, 0, 1}},
      {"Teal", false, {0, 128 / 255.0f, 128 / 255.0f, 1}},
      {"red", true, white},       // "#red"
      {"notacolour", false, white},
      {"", false, white},
  };
  for (const auto& c : cases) {
    Bytes body = Text(c.text);
    body.push_back(0);
    body.push_back(0x2A);
    InPacket p(body);
    const glm::vec4 got = p.GetColor(c.isSimple);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-6) << c.text << " channel " << i;
    EXPECT_EQ(p.GetUInt8(), 0x2A) << c.text;  // the string was consumed
  }
}

// Every reader on every cut of one record: fields wholly inside the cut read
// their value; the first one that does not fit reads 0 and ends the packet.
TEST(InPacketTest, EveryReaderOnTruncatedInput) {
  struct Field {
    const char* name;
    Bytes bytes;
    // Reads the field from `p`; `whole` says whether all its bytes are there,
    // `have` how many of them are.
    std::function<void(InPacket& p, bool whole, std::size_t have)> check;
  };
  // The fields follow each other in one body and are read in this order. Single values come out
  // whole or as 0, so their checks need only the flag; strings and compound fields use the byte
  // count, as part of them can survive a cut.
  const std::vector<Field> fields = {
      {"u8", {0x81}, [](InPacket& p, bool w, std::size_t) { EXPECT_EQ(p.GetUInt8(), w ? 0x81 : 0); }},
      {"bool", {0x05}, [](InPacket& p, bool w, std::size_t) { EXPECT_EQ(p.GetBool(), w); }},
      {"i16", Le(0xFFFE, 2), [](InPacket& p, bool w, std::size_t) { EXPECT_EQ(p.GetInt16(), w ? -2 : 0); }},
      {"u16", Le(0x1234, 2), [](InPacket& p, bool w, std::size_t) { EXPECT_EQ(p.GetUInt16(), w ? 0x1234 : 0); }},
      {"i32", Le(0xFFFFFFF0u, 4), [](InPacket& p, bool w, std::size_t) { EXPECT_EQ(p.GetInt32(), w ? -16 : 0); }},
      {"u32", Le(0xCAFEBABEu, 4), [](InPacket& p, bool w, std::size_t) { EXPECT_EQ(p.GetUInt32(), w ? 0xCAFEBABEu : 0u); }},
      {"i64", Le(0xFFFFFFFFFFFFFFFFull, 8), [](InPacket& p, bool w, std::size_t) { EXPECT_EQ(p.GetInt64(), w ? -1 : 0); }},
      {"u64", Le(0x1122334455667788ull, 8),
       [](InPacket& p, bool w, std::size_t) { EXPECT_EQ(p.GetUInt64(), w ? 0x1122334455667788ull : 0u); }},
      {"float", FloatBytes(0.25f), [](InPacket& p, bool w, std::size_t) { EXPECT_EQ(p.GetFloat(), w ? 0.25f : 0.0f); }},
      // A string cut before its terminator is the rest of the body.
      {"string", Text(std::string("abc\0", 4)),
       [](InPacket& p, bool, std::size_t have) { EXPECT_EQ(p.GetString(), std::string("abc").substr(0, have)); }},
      {"vector2", Join2(FloatBytes(1.5f), FloatBytes(-2.0f)),
       [](InPacket& p, bool, std::size_t have) {
         // Each component is a read of its own: a cut after 5 bytes keeps x = 1.5 and gives y = 0.
         EXPECT_EQ(p.GetVector2(), glm::vec2(have >= 4 ? 1.5f : 0, have >= 8 ? -2.0f : 0));
       }},
      {"vector3", Join2(Join2(FloatBytes(1), FloatBytes(2)), FloatBytes(3)),
       [](InPacket& p, bool, std::size_t have) {
         EXPECT_EQ(p.GetVector3(), glm::vec3(have >= 4 ? 1 : 0, have >= 8 ? 2 : 0, have >= 12 ? 3 : 0));
       }},
      {"colour bytes", {0xFF, 0x00, 0xFF},
       [](InPacket& p, bool, std::size_t have) {
         // The middle byte is 0 anyway, so green is 0 whether or not it was cut off.
         EXPECT_EQ(p.GetColorFromBytes(), glm::vec4(have >= 1 ? 1 : 0, 0, have >= 3 ? 1 : 0, 1));
       }},
      {"colour text", Text(std::string("00FF00\0", 7)),
       [](InPacket& p, bool w, std::size_t have) {
         // A cut text is a shorter (or no) colour: 3 digits parse, others give white.
         const glm::vec4 got = p.GetColor(true);
         // Six bytes are all the digits; only the terminator is gone, and the end of the body
         // replaces it.
         if (w || have == 6) {
           EXPECT_EQ(got, glm::vec4(0, 1, 0, 1));
         } else if (have == 3 || have == 4) {
           // Three digits give 00 00 FF, and four give the same with alpha FF, so both are opaque
           // blue.
           EXPECT_EQ(got, glm::vec4(0, 0, 1, 1));  // "#00F", "#00FF"
         } else {
           EXPECT_EQ(got, glm::vec4(1, 1, 1, 1));
         }
       }},
      {"flags", Join2({0x01, 0x02}, Le(0x00000005u, 4)),
       [](InPacket& p, bool w, std::size_t) {
         const ChainedFlags flags = p.GetChainedFlags();
         // The mask 5 has bits 0 and 2 set; with the 2 in front of it they stand for 2 * 32 + 0 =
         // 64 and 2 * 32 + 2 = 66.
         EXPECT_EQ(flags.HasId(64), w);
         EXPECT_EQ(flags.HasId(66), w);
       }},
  };

  Bytes all;
  for (const auto& f : fields) all.insert(all.end(), f.bytes.begin(), f.bytes.end());
  // Runs from the empty body up to and including the complete one, so the case where every field
  // fits is covered too.
  for (std::size_t cut = 0; cut <= all.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    InPacket p(std::span<const std::uint8_t>(all).first(cut));
    std::size_t start = 0;
    bool ended = false;
    for (const auto& f : fields) {
      SCOPED_TRACE(f.name);
      // cut <= start is tested first because the sizes are unsigned and cut - start would wrap.
      // With a cut at 5, the u16 field starts at 4 and has 1 of its 2 bytes, so it must read 0.
      const std::size_t have = ended || cut <= start ? 0 : std::min(cut - start, f.bytes.size());
      f.check(p, !ended && have == f.bytes.size(), have);
      if (have < f.bytes.size()) ended = true;
      start += f.bytes.size();
    }
    // The packet ends up empty at every cut: a short field moves to the end, and in the full body
    // the fields use up every byte.
    EXPECT_TRUE(p.IsEmpty());
  }
}

TEST(InPacketTest, SkipIsClampedToTheBody) {
  InPacket p(Bytes{1, 2, 3, 4});
  p.Skip(2);
  EXPECT_EQ(p.GetUInt8(), 3);
  // A negative skip goes back, but not before the start of the body.
  p.Skip(-100);
  EXPECT_EQ(p.ReadOffset(), 0);
  p.Skip(std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(p.ReadOffset(), 4);
  EXPECT_TRUE(p.IsEmpty());
  p.Skip(std::numeric_limits<std::int64_t>::min() + 10);
  EXPECT_EQ(p.ReadOffset(), 0);
  p.Skip(std::numeric_limits<std::int32_t>::max());
  // This one starts at offset 4, and 4 + 2147483647 no longer fits in 32 signed bits, so the sum
  // has to be formed in a wider type or clamped beforehand.
  p.Skip(std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(p.ReadOffset(), 4);
  EXPECT_EQ(p.GetUInt8(), 0);
}

TEST(InPacketTest, RemainingSize) {
  InPacket p(Bytes{1, 2, 3, 4, 5});
  // A successful check leaves the position alone, while a failed one moves it to the end, so this
  // is not a plain query.
  EXPECT_TRUE(p.RemainingSize(5));
  EXPECT_EQ(p.ReadOffset(), 0);
  p.GetUInt8();
  EXPECT_FALSE(p.RemainingSize(5));  // 4 left: moves to the end
  EXPECT_TRUE(p.IsEmpty());
  EXPECT_FALSE(p.RemainingSize(0));  // at the end

  InPacket q(Bytes{1, 2});
  // With bytes left, zero and negative sizes fit. At the end, as above, even zero gives false.
  EXPECT_TRUE(q.RemainingSize(0));
  EXPECT_TRUE(q.RemainingSize(-3));
  EXPECT_FALSE(q.RemainingSize(std::numeric_limits<std::int64_t>::max()));
  EXPECT_TRUE(q.IsEmpty());
}

TEST(InPacketTest, FillingStopsAtTheBodyLength) {
  InPacket p(3, 4);
  EXPECT_EQ(p.Body().size(), 4u);
  EXPECT_EQ(p.GetUInt32(), 0u);  // zero-filled, readable before filling
  // Writing has its own position: the read above reached the end, yet this byte goes to index 0.
  p.AddData(0x10);
  // The result is the number of bytes stored: one place of four is taken, so three fit and 0x50 is
  // dropped.
  EXPECT_EQ(p.AddRange(Bytes{0x20, 0x30, 0x40, 0x50}), 3u);
  p.AddData(0x60);  // full: ignored
  EXPECT_EQ(p.AddRange(Bytes{0x70}), 0u);
  EXPECT_EQ(Bytes(p.Body().begin(), p.Body().end()), (Bytes{0x10, 0x20, 0x30, 0x40}));
  // Changes each byte of the body in place: 0x10 + 0xF1 = 0x101, which leaves 0x01.
  p.DecodeData(0xF1);  // adds modulo 256
  EXPECT_EQ(Bytes(p.Body().begin(), p.Body().end()), (Bytes{0x01, 0x11, 0x21, 0x31}));

  InPacket none(3, 0);
  none.AddData(1);
  EXPECT_EQ(none.AddRange(Bytes{1, 2}), 0u);
  none.DecodeData(9);
  EXPECT_TRUE(none.IsEmpty());
}

TEST(InPacketTest, CopiesAreIndependent) {
  InPacket a(5, Bytes{1, 2, 3});
  a.GetUInt8();
  // The read position is copied too, so b goes on at the second byte. From here on the two advance
  // separately, and giving b a new body does not disturb a.
  InPacket b = a;
  EXPECT_EQ(b.Code(), 5);
  EXPECT_EQ(b.GetUInt8(), 2);
  EXPECT_EQ(a.GetUInt8(), 2);
  b = InPacket(Bytes{9});
  EXPECT_EQ(a.GetUInt8(), 3);
  EXPECT_EQ(b.GetUInt8(), 9);
}

// A record type of a later subsystem reads itself through the same hook.
struct TwoShorts {
  // Members are initialised in the order of this declaration, not of the initialiser list, so a
  // must stand before b to take the first two bytes.
  std::uint16_t a, b;
  explicit TwoShorts(InPacket& p) : a(p.GetUInt16()), b(p.GetUInt16()) {}
};

TEST(InPacketTest, RecordHookReadsAndLeavesThePositionBehind) {
  InPacket p(Bytes{1, 0, 2, 0, 0x33});
  // GetRecord builds the record from the packet itself, so the constructor decides how many bytes
  // are used, here four of five.
  const auto r = p.GetRecord<TwoShorts>();
  EXPECT_EQ(r.a, 1);
  EXPECT_EQ(r.b, 2);
  EXPECT_EQ(p.GetUInt8(), 0x33);
}

}  // namespace

// ReadPastEnd separates a body that ended exactly from one that was too short, which the zero
// values alone cannot tell apart.
TEST(InPacketTest, ReadsPastTheEndAreRemembered) {
  struct Case {
    const char* name;
    Bytes body;
    std::function<void(InPacket&)> read;
    bool past;
  };
  // Reaching the end is not marked; needing more than is there is. RemainingSize(4) with nothing
  // left is an ordinary test for another record and sets no mark, but with 3 bytes left a record
  // was cut and the mark is set. A string without its zero still returns its text, yet counts as
  // cut.
  const std::vector<Case> cases = {
      {"exact fit", Le(7, 4), [](InPacket& p) { p.GetUInt32(); }, false},
      {"probe at the end", Le(7, 4), [](InPacket& p) { p.GetUInt32(); (void)p.RemainingSize(4); (void)p.IsEmpty(); }, false},
      {"terminated string", Join2(Text("ab"), Bytes{0}), [](InPacket& p) { p.GetString(); }, false},
      {"skip to the end", Le(7, 4), [](InPacket& p) { p.Skip(4); }, false},
      {"partial value", Le(7, 3), [](InPacket& p) { p.GetUInt32(); }, true},
      {"byte at the end", Bytes{}, [](InPacket& p) { p.GetUInt8(); }, true},
      {"value after the end", Le(7, 2), [](InPacket& p) { p.GetUInt16(); p.GetInt16(); }, true},
      {"string without its zero", Text("ab"), [](InPacket& p) { p.GetString(); }, true},
      {"string at the end", Bytes{}, [](InPacket& p) { p.GetString(); }, true},
      {"skip past the end", Le(7, 4), [](InPacket& p) { p.Skip(5); }, true},
      {"part of a record left", Le(7, 3), [](InPacket& p) { (void)p.RemainingSize(4); }, true},
  };
  for (const Case& c : cases) {
    InPacket packet(3, c.body);
    c.read(packet);
    EXPECT_EQ(packet.ReadPastEnd(), c.past) << c.name;
    // A copy keeps the mark.
    EXPECT_EQ(InPacket(packet).ReadPastEnd(), c.past) << c.name;
  }
}
