/*
 * Pins the exact bytes of the unit packets that the loopback game server sends, and the JSON form
 * they are described in. Most tests parse a JSON text, build the body and compare its hex with a
 * string put together field by field. One test feeds a built body to the client's InPacket
 * instead, so that writer and reader are checked against each other. The last ones cover whole
 * send entries, with their code, body and delay, and how such packets decode and print.
 */
#include "testing/loopback/unit_packets.h"

#include <gtest/gtest.h>

#include "core/packets/in_packet.h"
#include "core/records/animation_data.h"
#include "engine/io/hash.h"
#include "testing/loopback/packet_fields.h"

namespace loopback {
namespace {

// State-name hashes (CRC-32 of the name) as they go on the wire.
constexpr const char* IDLE01 = "335c5344";
constexpr const char* WALK = "6bd5a32d";
// 1.0f is 0x3F800000, low byte first.
constexpr const char* SPEED_1 = "0000803f";
// The flag set of the default idle and walk records: group 0 with the loop flag.
constexpr const char* LOOPING = "010001000000";

std::string Hex(const Bytes& bytes) { return ToHex(bytes); }

// The JSON names flags 0 and 7 only. Sound, chained record, offset, equipment and time each add
// their own, which gives bits 0 and 3 to 8: 0x1F9, on the wire f9010000. The walk record is left
// out of the JSON and must come out as the default. The colours are sent as text just as given, so
// "00f" stays three characters and a zero byte.
TEST(UnitPacketsTest, PlayerRecordWithEveryAnimationPartIsByteExact) {
  const auto player = bodies::PlayerFromJson(nlohmann::json::parse(R"({
    "index": 101, "x": 128.5, "z": 121.0, "direction": 90.0, "health": 80, "level": -2, "appear": 1,
    "class": {"id": 3, "change_up": 1, "gender": 0, "version": 2, "model_change_up": 1},
    "pk_level": 4, "name": "Ash", "speed": 5.0, "use_colour": 2, "colour_a": "ff0000", "colour_b": "00f",
    "idle": {"state": "Idle01", "flags": [0, 7], "speed": 1.5, "sound": "s1", "chained": {"hash": 7, "speed": 2},
             "offset": [1, 0, -1], "equipment": [[12, {"hash": -1, "speed": 0.5}]], "time": 0.25}})"));
  // In order: index, x, z, direction, health, a 16-bit level (-2 is feff) and the appear byte;
  // then the five class bytes, PK level, name, speed, colour use and both colours.
  const std::string expected = std::string("65000000" "00800043" "0000f242" "0000b442" "50" "feff" "01"
                                           "0301000201" "04" "41736800" "0000a040" "02" "66663030303000" "30306600") +
                               // idle: hash, flags {0,3,4,5,6,7,8} in group 0, speed 1.5
                               IDLE01 + "01" "00" "f9010000" "0000c03f" +
                               "733100" +                                   // sound
                               "07000000" "00" "00000040" +                 // chained record
                               "0000803f" "00000000" "000080bf" +           // offset
                               "01" "0c" "ffffffff" "00" "0000003f" +       // one slot: the mount
                               "0000803e" +                                 // time
                               WALK + LOOPING + SPEED_1;                    // walk: the default, looping
  EXPECT_EQ(Hex(player.Body()), expected);
}

// The client's own reader takes the full animation record apart as it was
// built and ends exactly at the end of the body.
TEST(UnitPacketsTest, TheClientsReaderReadsTheBuiltAnimationsToTheEnd) {
  // Only the index and the idle record are set, so the rest of the body holds defaults. They still
  // have to be read one by one to reach the animations.
  bodies::Player player;
  player.index = 1;
  player.idle = bodies::AnimationFromJson(nlohmann::json::parse(
      R"({"state": "Attack01", "flags": [7], "speed": 1.5, "sound": "s1", "chained": {"state": "Walk"},
          "offset": [1, 2, 3], "equipment": [[12, {"speed": 0.5}], [0, {"time": 2}]], "time": 0.25})"));
  const Bytes body = player.Body();
  // 25 is the code that a player entry gets in SendEntryFromJson.
  InPacket packet(25, body);
  // Index, x, z, direction, health, level, appear flag, class, PK level,
  // name, speed, colour use, colours.
  packet.GetUInt32();
  for (int i = 0; i < 3; ++i) packet.GetFloat();
  packet.GetUInt8();
  packet.GetInt16();
  // One byte for the appear flag, five for the class and one for the PK level.
  for (int i = 0; i < 1 + 5 + 1; ++i) packet.GetUInt8();
  packet.GetString();
  packet.GetFloat();
  packet.GetUInt8();
  for (int i = 0; i < 2; ++i) packet.GetString();
  // Idle comes before walk. Both reads use up a varying number of bytes, depending on the flags,
  // so a wrong flag or part in the first would shift the second.
  const AnimationData idle = packet.GetAnimationData();
  const AnimationData walk = packet.GetAnimationData();
  // Nothing may be left over: a part written without its flag would show up here as extra bytes.
  EXPECT_TRUE(packet.IsEmpty());
  EXPECT_EQ(idle.AnimationHash, engine::StateNameHash("Attack01"));
  EXPECT_TRUE(idle.IsFixedTime());
  EXPECT_FLOAT_EQ(idle.Speed, 1.5f);
  EXPECT_EQ(idle.Sound, std::optional<std::string>("s1"));
  ASSERT_TRUE(idle.ChainedAnimationData);
  EXPECT_EQ(idle.ChainedAnimationData->AnimationHash, engine::StateNameHash("Walk"));
  EXPECT_FLOAT_EQ(idle.Offset.z, 3.0f);
  ASSERT_TRUE(idle.GetEquipmentAnimationData(12));
  EXPECT_FLOAT_EQ(idle.GetEquipmentAnimationData(12)->Speed, 0.5f);
  // Slot 0 is a slot like the others and must not be taken for "none". The JSON lists it after
  // slot 12, so the lookup cannot rest on ascending input.
  ASSERT_TRUE(idle.GetEquipmentAnimationData(0));
  EXPECT_FLOAT_EQ(idle.GetEquipmentAnimationData(0)->Time, 2.0f);
  EXPECT_FLOAT_EQ(idle.Time, 0.25f);
  EXPECT_EQ(walk.AnimationHash, engine::StateNameHash("Walk"));
}

// The JSON gives flag 12 itself; the seven optional fields add bits 0 to 6, so the mask is 0x107F
// and goes out as 7f100000. Four of them also write data: position, scale, master and collider.
// The skeleton, block coordinate and elite switches are nothing but their bit. The level takes
// four bytes here, against two in the player record, and the id two: 4660 is 0x1234, sent as 3412.
TEST(UnitPacketsTest, CreatureRecordWithEveryFlaggedFieldIsByteExact) {
  const auto creature = bodies::CreatureFromJson(nlohmann::json::parse(R"({
    "index": 201, "x": 100.0, "z": 150.0, "health": 100, "level": 70, "id": 4660, "version": 2, "speed": 3.0,
    "type": 2, "flags": [12], "initial_position": [0, 0.5, 0], "player_skeleton": true, "scale": 2.0,
    "block_coordinate": true, "master": 7, "elite": true,
    "collider": {"type": 0, "centre": [0, 1, 0], "direction": 1, "radius": 0.5, "height": 2.0},
    "name": "Wolf", "name_colour": "ffcc00", "shadow": false})"));
  const std::string expected = std::string("c9000000" "0000c842" "00001643" "00000000" "64" "46000000" "3412" "02"
                                           "00004040" "02") +
                               "01" "00" "7f100000" +                       // flags 0..6 and 12
                               "00000000" "0000003f" "00000000" +           // initial position
                               "00000040" +                                 // scale
                               "07000000" +                                 // master
                               "00" "00000000" "0000803f" "00000000" +      // capsule, centre
                               "01000000" "0000003f" "00000040" +           // direction, radius, height
                               IDLE01 + LOOPING + SPEED_1 + WALK + LOOPING + SPEED_1 +
                               "576f6c6600" "66666363303000" "00";
  EXPECT_EQ(Hex(creature.Body()), expected);

  // Without flagged parts nothing optional is written.
  const auto plain = bodies::CreatureFromJson(nlohmann::json::parse(R"({"index": 1, "id": 3})"));
  // Shows the defaults: health 100, level 1, version 1, speed 5.0, type 2, no flag groups, both
  // animations looping at speed 1, empty name and colour, shadow on.
  EXPECT_EQ(Hex(plain.Body()), std::string("01000000" "00000000" "00000000" "00000000" "64" "01000000" "0300" "01"
                                           "0000a040" "02" "00") +
                                   IDLE01 + LOOPING + SPEED_1 + WALK + LOOPING + SPEED_1 + "00" "00" "01");
}

// The type decides what follows the centre: 0 writes direction, radius and height, 1 the radius
// alone, 2 the three sizes, and 7, which has no shape of its own, nothing. The radius 0.5 and the
// height 2.0 are defaults, as the test does not set them.
TEST(UnitPacketsTest, ColliderShapesCarryTheirOwnFields) {
  struct Case {
    int type;
    std::string shape;  // after the type byte and the centre
  };
  for (const Case& c : {Case{0, "02000000" "0000003f" "00000040"}, Case{1, "0000003f"},
                        Case{2, "0000803f" "00000040" "00004040"}, Case{7, ""}}) {
    bodies::Creature creature;
    bodies::Collider collider;
    collider.type = static_cast<std::uint8_t>(c.type);
    collider.direction = 2;
    // Set for every type, so that a shape which wrongly wrote the size would be noticed.
    collider.size = {1.0f, 2.0f, 3.0f};
    creature.collider = collider;
    const std::string body = Hex(creature.Body());
    // The collider is the only flagged part, so the mask holds just bit 6, 0x40. The 24 zeros are
    // the centre, three floats of 0. Ending the pattern with the idle hash proves that no further
    // shape bytes follow.
    const std::string flagsThenCollider = "01" "00" "40000000" + Hex({static_cast<std::uint8_t>(c.type)}) +
                                          "000000000000000000000000" + c.shape + IDLE01;
    EXPECT_NE(body.find(flagsThenCollider), std::string::npos) << c.type << ": " << body;
  }
}

TEST(UnitPacketsTest, FlagSetsGoByGroupInAscendingOrder) {
  PacketBuilder b;
  // A group covers 32 flags. 0 is bit 0 of group 0; 33 and 40 are bits 1 and 8 of group 1, so its
  // mask is 2 + 256 = 0x102, sent as 02010000. The first byte counts the groups, and an empty set
  // is that byte alone.
  bodies::AddChainedFlags(b, {40, 0, 33});
  EXPECT_EQ(Hex(b.Take()), "02" "00" "01000000" "01" "02010000");
  PacketBuilder none;
  bodies::AddChainedFlags(none, {});
  EXPECT_EQ(Hex(none.Take()), "00");
}

TEST(UnitPacketsTest, SendEntriesBuildEachPacketUnderItsCode) {
  struct Case {
    const char* json;
    std::uint16_t code;
    std::string body;
  };
  // "remove" puts the kind, 0 by default, before the index. An invisible corpse ends after its
  // visible byte even when a kind is given. "unit" goes in front of the body as four bytes. An
  // explicit code replaces the usual one, so a target under code 99 keeps its body and loses only
  // the 11.
  for (const Case& c : {
           Case{R"({"remove": {"index": 103}})", 28, "00" "67000000"},
           Case{R"({"remove": {"index": 9, "kind": 1}})", 28, "01" "09000000"},
           Case{R"({"corpse": {"index": 5, "kind": 3, "x": 132, "z": 118}})", 338,
                "05000000" "01" "03" "00000443" "0000ec42" "00000000"},
           Case{R"({"corpse": {"index": 5, "visible": false, "kind": 3}})", 338, "05000000" "00"},
           Case{R"({"target": 201})", 11, "c9000000"},
           Case{R"({"code": 48, "unit": 7, "body": "aabb"})", 48, "07000000" "aabb"},
           Case{R"({"code": 5, "body": [["u16", 2]]})", 5, "0200"},
           Case{R"({"code": 99, "target": 1})", 99, "01000000"},
       }) {
    const SendEntry entry = SendEntryFromJson(nlohmann::json::parse(c.json));
    EXPECT_EQ(entry.code, c.code) << c.json;
    EXPECT_EQ(Hex(entry.body), c.body) << c.json;
    EXPECT_EQ(entry.delay, 0.0) << c.json;
  }
  const SendEntry player = SendEntryFromJson(nlohmann::json::parse(R"({"player": {"index": 1}, "delay": 1.5})"));
  EXPECT_EQ(player.code, 25);
  EXPECT_EQ(player.delay, 1.5);
  ASSERT_TRUE(player.player);
  // The entry keeps the record next to the finished bytes, and the two have to agree.
  EXPECT_EQ(player.body, player.player->Body());
}

TEST(UnitPacketsTest, RefusesEntriesThatCannotBeBuilt) {
  // Besides values out of range and of the wrong type, these cover contradictions: a state
  // together with a hash, the same equipment slot twice, two units in one entry, a unit with a raw
  // body. Flag 8192 would need group 8192 / 32 = 256, which does not fit the group byte.
  for (const char* bad : {
           R"({"player": {"x": 1}})",                                  // no index
           R"({"player": {"index": 1, "level": 40000}})",              // level is 16 bits
           R"({"creature": {"index": 1, "scale": "big"}})",
           R"({"creature": {"index": 1, "flags": [8192]}})",           // past the last group
           R"({"player": {"index": 1, "idle": {"state": "Idle01", "hash": 1}}})",
           R"({"player": {"index": 1, "idle": {"equipment": [[1, {}], [1, {}]]}}})",
           R"({"player": {"index": 1}, "creature": {"index": 2}})",
           R"({"player": {"index": 1}, "body": "00"})",
           R"({"body": "00"})",                                        // a body needs a code
           R"({"code": 1})",
           R"({"code": 70000, "body": "00"})",
           R"({"target": 1, "delay": -1})",
           R"({"target": -1})",
           R"({"remove": 3})",
       })
    EXPECT_THROW(SendEntryFromJson(nlohmann::json::parse(bad)), std::invalid_argument) << bad;

  // Chained records deeper than the client reads are refused, not built.
  nlohmann::json animation = nlohmann::json::object();
  // Each round wraps the record so far in another one, giving 20 chained levels.
  for (int i = 0; i < 20; ++i) animation = {{"chained", animation}};
  EXPECT_THROW(bodies::AnimationFromJson(animation), std::invalid_argument);
}

TEST(UnitPacketsTest, LogLinesShowWhereUnitsStandAndTheClientsUnitPackets) {
  // Goes the whole way from JSON through the built body to named fields.
  const SendEntry player = SendEntryFromJson(
      nlohmann::json::parse(R"({"player": {"index": 101, "x": 128.5, "z": 121, "name": "Secret Name"}})"));
  const auto fields = DecodePacketFields(Link::Game, Sender::Server, player.code, player.body);
  EXPECT_TRUE(fields.Complete());
  EXPECT_EQ(fields.Integer("index"), 101);
  EXPECT_DOUBLE_EQ(fields.Number("x"), 128.5);
  // The name is in the packet but must not reach the printed line.
  EXPECT_EQ(fields.Describe().find("Secret"), std::string::npos) << fields.Describe();

  const SendEntry corpse = SendEntryFromJson(nlohmann::json::parse(R"({"corpse": {"index": 5, "visible": false}})"));
  // The short form without kind and position is a whole packet, not a truncated one.
  EXPECT_TRUE(DecodePacketFields(Link::Game, Sender::Server, corpse.code, corpse.body).Complete());

  auto action = DecodePacketFields(
      Link::Game, Sender::Client, UnitCode::ACTION,
      PacketBuilder().AddUInt32(7).AddUInt16(1).AddFloat(90.0f).AddUInt32(0xFFFFFFFFu).Take());
  EXPECT_TRUE(action.Complete());
  EXPECT_EQ(action.Integer("action"), 1);
  // All bits set must read as 4294967295 and not as -1, so the field is unsigned and Integer
  // returns more than 32 bits.
  EXPECT_EQ(action.Integer("target"), 0xFFFFFFFFll);
  auto loaded = DecodePacketFields(Link::Game, Sender::Client, UnitCode::WORLD_LOADED, {});
  EXPECT_TRUE(loaded.Complete());
  // This packet has no fields: an empty body is complete, and a single byte is already one too
  // many.
  EXPECT_FALSE(DecodePacketFields(Link::Game, Sender::Client, UnitCode::WORLD_LOADED, Bytes{1}).Complete());
}

}  // namespace
}  // namespace loopback
