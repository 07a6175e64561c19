/*
 * Checks the framing of game packets in both directions. The encoder puts a 12-byte header before
 * the body: two selector bytes, a 4-byte serial, a 2-byte code and a 4-byte length; everything
 * after the selectors has a key byte subtracted, and the selectors tell the decoder which key. The
 * decoder takes chunks cut at any offset, keeps an unfinished frame between calls and hands back
 * finished frames and errors together. One hand-computed frame fixes the format, so the round
 * trips cannot pass on two matching mistakes. The last tests cover how the key tables are
 * validated and loaded.
 */
#include "testing/loopback/wire_frame.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <bit>
#include <fstream>
#include <set>

#include "testing/loopback/packet_io.h"
#include "tests/testing/support/test_client.h"

namespace loopback {
namespace {

// Sets the one packet key that the golden frame uses to a round value, so its bytes can be worked
// out by hand. The selector bytes still come from TestKeys.
KeyTables GoldenKeys() {
  KeyTables keys = TestKeys();
  keys.finalKey[2][5] = 0x40;
  return keys;
}

// Code 75 (ping) with the float 1.5 as its 4-byte body, selector indices
// a = 2, b = 5, serial 1, packet key FinalKey[2][5] = 0x40:
//   byte 0  key_1[2]            = 35
//   byte 1  key_2[5]            = FC
//   plain   serial 1            = 01 00 00 00
//           code 75             = 4B 00
//           length 4 + 6 = 10   = 0A 00 00 00
//           body 1.5f           = 00 00 C0 3F
//   each plain byte minus 0x40 (mod 256):
//           01-40=C1 00-40=C0 C0 C0 | 4B-40=0B C0 | 0A-40=CA C0 C0 C0 | C0 C0 C0-40=80 3F-40=FF
const char* GOLDEN_PING = "35 FC C1 C0 C0 C0 0B C0 CA C0 C0 C0 C0 C0 80 FF";

Bytes PingBody() { return PacketBuilder().AddFloat(1.5f).Take(); }

TEST(WireFrameTest, EncodesTheGoldenFrameByHand) {
  Bytes frame = WireFrameEncoder::EncodeFrame(GoldenKeys(), {2, 5}, 1, 75, PingBody());
  // The expected text passes through FromHex and ToHex too, so both sides are spaced alike and a
  // failure prints readable bytes.
  EXPECT_EQ(ToHex(frame), ToHex(FromHex(GOLDEN_PING)));
  EXPECT_EQ(frame.size(), 16u);
}

TEST(WireFrameTest, DecodesTheGoldenFrameByHand) {
  WireFrameDecoder decoder(GoldenKeys());
  auto result = decoder.Feed(FromHex(GOLDEN_PING));
  ASSERT_TRUE(result.errors.empty());
  ASSERT_EQ(result.frames.size(), 1u);
  const WireFrame& frame = result.frames[0];
  EXPECT_EQ(frame.code, 75);
  EXPECT_EQ(frame.serial, 1u);
  EXPECT_EQ(frame.indices, (SelectorIndices{2, 5}));
  EXPECT_EQ(frame.key, 0x40);
  EXPECT_FLOAT_EQ(PacketReader(frame.body).GetFloat(), 1.5f);
}

TEST(WireFrameTest, SerialCountsFromOneAfterInit) {
  WireFrameEncoder encoder(TestKeys(), 1);
  WireFrameDecoder decoder(TestKeys());
  for (std::uint32_t expected : {1u, 2u, 3u}) {
    auto result = decoder.Feed(encoder.Encode(1, {}));
    ASSERT_EQ(result.frames.size(), 1u);
    EXPECT_EQ(result.frames[0].serial, expected);
  }
  // Init starts the serials over. The decoder accepts the step back from 3 to 1, since it reports
  // serials without checking their order.
  encoder.Init();
  EXPECT_EQ(decoder.Feed(encoder.Encode(1, {})).frames.at(0).serial, 1u);
}

TEST(WireFrameTest, ConsecutiveFramesNeverShareASelectorIndex) {
  WireFrameEncoder encoder(TestKeys(), 12345);
  WireFrameDecoder decoder(TestKeys());
  // Empty for the first frame, which has nothing to be compared with. After that both indices must
  // change, not just the pair as a whole.
  std::optional<SelectorIndices> previous;
  std::set<int> seenA, seenB;
  for (int i = 0; i < 500; ++i) {
    auto frames = decoder.Feed(encoder.Encode(37, AsBytes("x"))).frames;
    ASSERT_EQ(frames.size(), 1u);
    const auto indices = frames[0].indices;
    if (previous) {
      EXPECT_NE(indices.a, previous->a);
      EXPECT_NE(indices.b, previous->b);
    }
    previous = indices;
    seenA.insert(indices.a);
    seenB.insert(indices.b);
  }
  // Every index is drawn in the end, not only a few.
  EXPECT_EQ(seenA.size(), 8u);
  EXPECT_EQ(seenB.size(), 8u);
}

TEST(WireFrameTest, RefusesSelectorIndicesAboveSeven) {
  WireFrameEncoder encoder(TestKeys(), 1);
  // Each selector table has 8 entries, so 8 is the first index out of range; each position is
  // tried alone.
  EXPECT_THROW(encoder.Encode(1, {}, {8, 0}), std::out_of_range);
  EXPECT_THROW(encoder.Encode(1, {}, {0, 8}), std::out_of_range);
  // The refused frame did not use up a serial.
  WireFrameDecoder decoder(TestKeys());
  EXPECT_EQ(decoder.Feed(encoder.Encode(1, {})).frames.at(0).serial, 1u);
}

// Encodes all packets with one encoder, so their serials run on, and joins the frames without any
// separator.
Bytes Stream(const std::vector<std::pair<std::uint16_t, Bytes>>& packets) {
  WireFrameEncoder encoder(TestKeys(), 99);
  Bytes stream;
  for (const auto& [code, body] : packets) {
    Bytes frame = encoder.Encode(code, body);
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  return stream;
}

// Feeds the stream cut at the given offsets; gives codes and bodies.
std::vector<std::pair<std::uint16_t, Bytes>> FeedCut(const Bytes& stream, const std::vector<std::size_t>& cuts) {
  WireFrameDecoder decoder(TestKeys());
  WireFrameDecoder::Result result;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    // Cuts are absolute offsets in ascending order: {22, 37} gives bytes 0-21, 22-36 and 37 to the
    // end. A cut below the previous one would wrap the unsigned length. This overload adds to the
    // same result, which gathers frames from all chunks.
    decoder.Feed(std::span(stream).subspan(from, cut - from), result);
    from = cut;
  }
  decoder.Feed(std::span(stream).subspan(from), result);
  EXPECT_TRUE(result.errors.empty());
  std::vector<std::pair<std::uint16_t, Bytes>> packets;
  for (auto& frame : result.frames) packets.emplace_back(frame.code, frame.body);
  return packets;
}

TEST(WireFrameTest, JoinsFramesCutAnywhere) {
  // With 12 header bytes each, the frames take 52, 12, 16 and 312 bytes, 392 in all. The second
  // header therefore covers bytes 52-63, which is where the cuts written as 52 + n fall.
  const std::vector<std::pair<std::uint16_t, Bytes>> packets{
      {100, Bytes(40, 0xAB)}, {6, {}}, {75, PingBody()}, {1000, Bytes(300, 0x00)}};
  const Bytes stream = Stream(packets);
  struct Case {
    const char* name;
    std::vector<std::size_t> cuts;
  };
  const std::vector<Case> cases{
      {"whole stream in one chunk", {}},
      {"header split 5 + 7", {5}},
      {"body split across three chunks", {12 + 10, 12 + 25}},
      {"cut right after the empty frame's header", {52 + 12}},
      {"cut inside the second header", {52 + 3, 52 + 11}},
  };
  for (const auto& c : cases) EXPECT_EQ(FeedCut(stream, c.cuts), packets) << c.name;

  std::vector<std::size_t> everyByte;
  for (std::size_t i = 1; i < stream.size(); ++i) everyByte.push_back(i);
  EXPECT_EQ(FeedCut(stream, everyByte), packets) << "one byte a chunk";
}

TEST(WireFrameTest, DeliversAnEmptyBodyWhenTheChunkEndsAfterTheHeader) {
  WireFrameDecoder decoder(TestKeys());
  // No body byte will ever follow, so a decoder that waited for one would hold this frame back
  // until the next chunk.
  auto result = decoder.Feed(Stream({{189, {}}}));
  ASSERT_EQ(result.frames.size(), 1u);
  EXPECT_EQ(result.frames[0].code, 189);
  EXPECT_TRUE(result.frames[0].body.empty());
  EXPECT_FALSE(decoder.HasPartialFrame());
}

TEST(WireFrameTest, DropsTheRestOfAChunkAfterAnUnknownSelector) {
  WireFrameDecoder decoder(TestKeys());
  Bytes chunk{0x00};  // not in key_1
  Bytes valid = Stream({{13, Bytes{'a', 'b', 0}}});
  // Makes 12 zero bytes with the one above, a full header for the decoder to judge. The valid
  // frame adds 12 + 3 bytes, so 27 are reported as discarded.
  chunk.insert(chunk.end(), 11, 0x00);
  chunk.insert(chunk.end(), valid.begin(), valid.end());

  auto first = decoder.Feed(chunk);
  EXPECT_TRUE(first.frames.empty()) << "a valid frame behind the bad header goes with the chunk";
  ASSERT_EQ(first.errors.size(), 1u);
  EXPECT_EQ(first.errors[0].kind, FrameError::Kind::UnknownSelector);
  EXPECT_EQ(first.errors[0].discardedBytes, chunk.size());

  auto second = decoder.Feed(valid);
  EXPECT_TRUE(second.errors.empty());
  ASSERT_EQ(second.frames.size(), 1u);
  EXPECT_EQ(second.frames[0].code, 13);
}

// Builds an empty frame and then overwrites its length field, giving headers that announce any
// length while no body follows.
Bytes FrameWithLength(std::int32_t length) {
  const KeyTables keys = TestKeys();
  Bytes frame = WireFrameEncoder::EncodeFrame(keys, {1, 1}, 1, 2, {});
  const std::uint8_t key = keys.finalKey[1][1];
  // The length sits in bytes 8-11, lowest byte first, and each byte has the key subtracted modulo
  // 256. 1030 is 0x406, so 06 04 00 00 before the key. The cast to unsigned lets negative lengths
  // be shifted by their bit pattern.
  for (int i = 0; i < 4; ++i) frame[8 + i] = static_cast<std::uint8_t>((static_cast<std::uint32_t>(length) >> (8 * i)) - key);
  return frame;
}

TEST(WireFrameTest, RefusesLengthsOfFiveOrLess) {
  // The length counts the code and itself, 2 + 4 bytes, so 6 means an empty body and 5 is the
  // first value refused. The last entry is the smallest 32-bit integer, written as a difference
  // because its positive part does not fit an int.
  for (std::int32_t length : {5, 0, -1, -2147483647 - 1}) {
    WireFrameDecoder decoder(TestKeys());
    Bytes chunk = FrameWithLength(length);
    Bytes more = Stream({{1, {}}});
    chunk.insert(chunk.end(), more.begin(), more.end());
    auto result = decoder.Feed(chunk);
    EXPECT_TRUE(result.frames.empty()) << length;
    ASSERT_EQ(result.errors.size(), 1u) << length;
    EXPECT_EQ(result.errors[0].kind, FrameError::Kind::BadLength);
    EXPECT_EQ(result.errors[0].length, length);
    EXPECT_EQ(decoder.Feed(more).frames.size(), 1u) << "the next chunk starts afresh";
  }
}

TEST(WireFrameTest, RefusesBodiesAboveTheBoundBeforeKeepingAny) {
  WireFrameDecoder decoder(TestKeys(), 1024);
  // 1030 - 6 is a body of exactly 1024, still allowed. The decoder now waits for that body, so
  // without the Reset the next header would be taken as part of it. 1031 is one byte too many and
  // is refused from the header alone.
  EXPECT_EQ(decoder.Feed(FrameWithLength(1024 + 6)).errors.size(), 0u);
  decoder.Reset();
  auto result = decoder.Feed(FrameWithLength(1024 + 7));
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].kind, FrameError::Kind::BodyTooLarge);

  // Given no bound, the decoder falls back on a default one, which the largest possible length
  // exceeds.
  WireFrameDecoder unbounded(TestKeys());
  auto huge = unbounded.Feed(FrameWithLength(2147483647));
  ASSERT_EQ(huge.errors.size(), 1u);
  EXPECT_EQ(huge.errors[0].kind, FrameError::Kind::BodyTooLarge);
}

TEST(WireFrameTest, SerialBytesDoNotAffectReception) {
  Bytes frame = Stream({{331, PacketBuilder().AddUInt32(9).AddString("t").Take()}});
  // Bytes 2-5 are the serial. The XOR changes every one of them, and code and body must still
  // decode.
  for (std::size_t i = 2; i < 6; ++i) frame[i] = static_cast<std::uint8_t>(frame[i] ^ 0x5A);
  WireFrameDecoder decoder(TestKeys());
  auto result = decoder.Feed(frame);
  ASSERT_EQ(result.frames.size(), 1u);
  EXPECT_EQ(result.frames[0].code, 331);
  PacketReader reader(result.frames[0].body);
  EXPECT_EQ(reader.GetUInt32(), 9u);
  EXPECT_EQ(reader.GetString(), "t");
}

// The decoder finds an index by its selector byte, so a byte that occurs twice in a table would
// leave the index ambiguous.
TEST(KeyTablesTest, RefusesRepeatedSelectorBytes) {
  KeyTables keys = TestKeys();
  EXPECT_NO_THROW(keys.Validate());
  keys.key2[7] = keys.key2[0];
  EXPECT_THROW(keys.Validate(), std::invalid_argument);
}

TEST(KeyTablesTest, ReadsTheClientsHexFormAndByteArrays) {
  const KeyTables keys = TestKeys();
  EXPECT_EQ(keys.ToJson()["key_1"], "11233547596b7d8f");
  EXPECT_EQ(KeyTables::FromJson(keys.ToJson()), keys);

  // The two forms may be mixed, even within final_key, where only the first row becomes an array
  // here. Members the tables do not know are passed over.
  auto arrays = keys.ToJson();
  arrays["key_2"] = keys.key2;
  arrays["final_key"][0] = keys.finalKey[0];
  arrays["_comment"] = "ignored";
  arrays["max_frame_length"] = 100;
  EXPECT_EQ(KeyTables::FromJson(arrays), keys);

  struct Case {
    const char* field;
    nlohmann::json value;
  };
  const std::vector<Case> broken{
      {"key_1", "11233547596b7d"},                            // 7 bytes
      {"key_1", "11233547596b7d8g"},                          // not hex
      {"key_2", nlohmann::json::array({1, 2, 3, 4, 5, 6, 7, 256})},
      {"key_2", "a2a2c6d8eafc0e20"},                          // repeated selector
      {"final_key", nlohmann::json::array({"00"})},
  };
  for (const auto& c : broken) {
    auto json = keys.ToJson();
    json[c.field] = c.value;
    try {
      // Reaching the next line means nothing was thrown. The message must name the broken field,
      // so that someone editing the configuration can find it.
      KeyTables::FromJson(json);
      ADD_FAILURE() << c.field << " " << c.value;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos) << e.what();
    }
  }
  auto missing = keys.ToJson();
  missing.erase("key_2");
  EXPECT_THROW(KeyTables::FromJson(missing), std::invalid_argument);
}

TEST(KeyTablesTest, LoadsTheClientConfigurationAndNamesTheFileOnError) {
  // The process id keeps test runs on the same machine out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("frame_keys_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto good = dir / "client.json";
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // read.
  std::ofstream(good) << nlohmann::json{{"frame_keys", TestKeys().ToJson()}, {"other", 1}}.dump();
  EXPECT_EQ(LoadKeyTables(good), TestKeys());

  const auto bad = dir / "bad.json";
  std::ofstream(bad) << R"({"frame_keys": {"key_1": [1]}})";
  try {
    LoadKeyTables(bad);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    // FromJson throws invalid_argument, which is not a runtime_error, so the loader has to raise
    // its own error and carry over both the file name and the field.
    EXPECT_NE(std::string(e.what()).find("bad.json"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("key_1"), std::string::npos) << e.what();
  }
  EXPECT_THROW(LoadKeyTables(dir / "missing.json"), std::runtime_error);
  std::filesystem::remove_all(dir);

  // The servers read the tables the client ships with.
  const KeyTables shipped = LoadKeyTables(std::filesystem::path(CLIENT_SOURCE_DIR) / "config" / "client.json");
  EXPECT_NO_THROW(shipped.Validate());
}

}  // namespace
}  // namespace loopback
