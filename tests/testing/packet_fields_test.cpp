/*
 * Checks the loopback packet layer from raw bytes up to named fields. The first tests take the
 * builder, the reader, the JSON bodies and base64 on their own. The later ones build a body, pass
 * it to DecodePacketFields with the link, the sender and the code, and look at the values, the
 * completeness and the printed line. Two tests share one large body from ClientInformation();
 * otherwise each test makes its own bytes, so their order does not matter.
 */
#include "testing/loopback/packet_fields.h"

#include <gtest/gtest.h>

#include "testing/loopback/packet_io.h"

namespace loopback {
namespace {

TEST(PacketIoTest, WritesLittleEndianFieldsAndTerminatedStrings) {
  Bytes body = PacketBuilder()
                   .AddUInt8(0xFE)
                   .AddUInt16(0x1234)
                   .AddInt32(-2)
                   .AddInt64(0x0102030405060708)
                   .AddFloat(1.0f)
                   .AddString("ab")
                   .AddString("")
                   .Take();
  // Numbers go low byte first: -2 is 0xFFFFFFFE and gives feffffff, 1.0f is 0x3F800000 and gives
  // 0000803f. Strings carry no length, so the empty one still costs its zero byte.
  EXPECT_EQ(ToHex(body), "fe" "3412" "feffffff" "0807060504030201" "0000803f" "616200" "00");
}

TEST(PacketIoTest, ShortReadsGiveZeroAndAreRemembered) {
  Bytes three{1, 2, 3};
  PacketReader reader(three);
  // Four bytes are asked for and three are left. The failed read uses up the rest, so the one-byte
  // read below gives 0 and not the 1 at the front of the buffer.
  EXPECT_EQ(reader.GetUInt32(), 0u);
  EXPECT_TRUE(reader.Truncated());
  EXPECT_EQ(reader.GetUInt8(), 0u);
  EXPECT_TRUE(reader.AtEnd());

  Bytes texts{0x41, 0x42, 0x00, 0x43};
  PacketReader strings(texts);
  EXPECT_EQ(strings.GetString(), "AB");
  EXPECT_FALSE(strings.Truncated());
  // The last text has no zero byte: the reader hands over what is there and marks the packet as
  // truncated.
  EXPECT_EQ(strings.GetString(), "C");
  EXPECT_TRUE(strings.Truncated()) << "the client always ends a string with a zero byte";
  EXPECT_EQ(strings.GetString(), "");
}

TEST(PacketIoTest, BuildsBodiesFromJson) {
  auto described = nlohmann::json::parse(R"([["u8", 1], ["string", "x"], ["u32", 7], ["bool", true], ["hex", "aa bb"],
                                             ["i64", -1], ["float", 0.5]])");
  // Entries follow each other in list order without padding, and the space inside the hex text is
  // skipped.
  EXPECT_EQ(ToHex(BodyFromJson(described)), "01" "7800" "07000000" "01" "aabb" "ffffffffffffffff" "0000003f");
  EXPECT_EQ(BodyFromJson("01 02"), (Bytes{1, 2}));
  EXPECT_TRUE(BodyFromJson(nullptr).empty());
  // Each text is valid JSON, so the refusal has to come from BodyFromJson. The JSON library's own
  // exceptions do not derive from std::invalid_argument, so one that slipped through would fail
  // here too.
  for (const char* bad : {R"([["u8", 256]])", R"([["u16", -1]])", R"([["nope", 1]])", R"([["string", 3]])",
                          R"([["u8"]])", R"("0g")", R"(5)"})
    EXPECT_THROW(BodyFromJson(nlohmann::json::parse(bad)), std::invalid_argument) << bad;
}

TEST(PacketIoTest, Base64RoundTripsAndRefusesForeignText) {
  // Lengths 0 to 4 go through every padding case: "f" needs two signs, "fo" one, "foo" none. The
  // 0xFF checks that bytes above 0x7F survive.
  for (std::string text : {"", "f", "fo", "foo", "foob", "~~~\xFF"}) {
    auto decoded = Base64Decode(Base64Encode(text));
    ASSERT_TRUE(decoded) << text;
    EXPECT_EQ(AsText(*decoded), text);
  }
  // The last six bits of "~~~" are 62, which is '+' in the standard alphabet and '-' in the
  // URL-safe one.
  EXPECT_EQ(Base64Encode(std::string_view("~~~")), "fn5+");
  EXPECT_EQ(AsText(*Base64Decode("Zm8")), "fo") << "padding may be left out";
  EXPECT_FALSE(Base64Decode("Zm 8="));
  // One character holds six bits, too few for a byte.
  EXPECT_FALSE(Base64Decode("Z"));
  EXPECT_FALSE(Base64Decode("Zm8=A"));
}

// Builds a body with 26 fields in wire order. The tests depend on that count and on the last two
// fields being four-byte numbers.
Bytes ClientInformation() {
  PacketBuilder b;
  b.AddUInt32(70).AddString("android").AddString("uuid-1").AddString("MyPhone").AddString("Pixel").AddString("Handheld");
  b.AddString("English").AddString("Game").AddString("explorer.exe").AddUInt8(0).AddString("US");
  b.AddString(R"({"connect_ip":"127.0.0.1"})").AddString("com.example.game").AddString("1.2.3").AddUInt32(123);
  b.AddString("tenant-a").AddString("Android").AddString("Unknown").AddString("Store").AddString("1.0");
  b.AddUInt32(5).AddString("Vulkan").AddString("Vulkan 1.1").AddString("Adreno").AddUInt32(1).AddUInt32(0);
  return b.Take();
}

TEST(PacketFieldsTest, NamesAllFieldsOfTheClientInformationPacket) {
  auto fields = DecodePacketFields(Link::Connect, Sender::Client, ConnectCode::CONNECT_SUCCESS, ClientInformation());
  EXPECT_TRUE(fields.Complete());
  ASSERT_EQ(fields.values.size(), 26u);
  std::size_t i = 0;
  // Checks the order as well as the names: entry i must carry the i-th name.
  for (const auto& item : fields.values.items()) EXPECT_EQ(item.key(), ClientInformationFieldNames()[i++]);
  EXPECT_EQ(fields.Integer("build_version"), 70);
  EXPECT_EQ(fields.Text("process_name"), "explorer.exe");
  EXPECT_EQ(fields.Integer("reserved_byte"), 0);
  EXPECT_EQ(fields.Text("user_data"), R"({"connect_ip":"127.0.0.1"})");
  EXPECT_EQ(fields.Integer("platform_version_code"), 123);
  EXPECT_EQ(fields.Integer("ui_version"), 5);
  EXPECT_EQ(fields.Text("graphics_device_name"), "Adreno");
  EXPECT_EQ(fields.Integer("current_scene"), 1);
}

TEST(PacketFieldsTest, TellsShortAndOverlongPackets) {
  Bytes body = ClientInformation();
  // Cuts the last number and one byte of current_scene before it, so the decoder runs out in the
  // middle of a field.
  Bytes shortBody(body.begin(), body.end() - 5);
  auto shortFields = DecodePacketFields(Link::Connect, Sender::Client, ConnectCode::CONNECT_SUCCESS, shortBody);
  EXPECT_TRUE(shortFields.truncated);
  EXPECT_FALSE(shortFields.Complete());

  // shortBody is a copy, so body is still whole here and ends up exactly one byte too long.
  body.push_back(9);
  auto longFields = DecodePacketFields(Link::Connect, Sender::Client, ConnectCode::CONNECT_SUCCESS, body);
  EXPECT_EQ(longFields.trailingBytes, 1u);
  EXPECT_FALSE(longFields.Complete());

  // No layout is known for this code, so the body's content does not matter.
  auto unknown = DecodePacketFields(Link::Game, Sender::Client, 4242, body);
  EXPECT_FALSE(unknown.known);
}

TEST(PacketFieldsTest, DecodesTheGameLinkPackets) {
  auto version = DecodePacketFields(Link::Game, Sender::Client, GameCode::CONNECT_SUCCESS_TMP,
                                    PacketBuilder().AddUInt32(70).AddString("android").AddString("1.0").AddUInt8(1).Take());
  EXPECT_TRUE(version.Complete());
  EXPECT_EQ(version.Integer("normal_connection"), 1);

  auto move = DecodePacketFields(Link::Game, Sender::Client, GameCode::CHANNEL_MOVE_AUTH,
                                 PacketBuilder().AddUInt32(77).AddString("tok").Take());
  EXPECT_EQ(move.Integer("account_id"), 77);
  EXPECT_EQ(move.Text("token"), "tok");

  auto ping = DecodePacketFields(Link::Game, Sender::Client, GameCode::PING, PacketBuilder().AddFloat(12.5f).Take());
  // 12.5 has an exact float value, so widening it to double loses nothing.
  EXPECT_DOUBLE_EQ(ping.Number("game_time"), 12.5);

  struct Case {
    std::uint8_t status;
    std::size_t size;
  };
  // Only status 1 carries the index and the seed, 12 bytes after the status byte. The other two
  // statuses must decode as complete with that one byte.
  for (Case c : {Case{0, 1}, Case{1, 13}, Case{2, 1}}) {
    Bytes body = bodies::Greeting{c.status, 42, -5}.Body();
    // The cast makes the message show a number; a std::uint8_t would print as a character.
    EXPECT_EQ(body.size(), c.size) << int(c.status);
    auto greeting = DecodePacketFields(Link::Game, Sender::Server, GameCode::CONNECT_SUCCESS, body);
    EXPECT_TRUE(greeting.Complete()) << int(c.status);
    EXPECT_EQ(greeting.Has("own_index"), c.status == 1);
    if (c.status == 1) {
      // A negative seed shows that the field is read as signed.
      EXPECT_EQ(greeting.Integer("clock_seed"), -5);
    }
  }
}

TEST(PacketFieldsTest, LoginReplyReadsTheAutoLoginDataOnlyWhenFlagged) {
  auto with = DecodePacketFields(Link::Connect, Sender::Server, ConnectCode::LOGIN,
                                 bodies::ConnectLoginReply(5, "acct", "jwt", R"({"a":1})"));
  EXPECT_TRUE(with.Complete());
  EXPECT_EQ(with.Text("auto_login_data"), R"({"a":1})");
  // Without the last argument the reply must still count as complete: the absent text is not a
  // truncation.
  auto without = DecodePacketFields(Link::Connect, Sender::Server, ConnectCode::LOGIN,
                                    bodies::ConnectLoginReply(5, "acct", "jwt"));
  EXPECT_TRUE(without.Complete());
  EXPECT_FALSE(without.Has("auto_login_data"));
}

TEST(PacketFieldsTest, PrintedLinesHideSecretsButKeepTheirShape) {
  auto login = DecodePacketFields(Link::Game, Sender::Client, GameCode::LOGIN,
                                  PacketBuilder().AddString("account-secret").AddString("token-secret").Take());
  const std::string line = login.Describe();
  EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  // The length stays visible: "token-secret" has 12 characters.
  EXPECT_NE(line.find("\"token\":\"<hidden, 12 bytes>\""), std::string::npos) << line;
  EXPECT_EQ(login.Text("token"), "token-secret") << "records keep the value for tests";

  auto page = DecodePacketFields(Link::Connect, Sender::Client, ConnectCode::UI_EVENT,
                                 PacketBuilder().AddString(R"({"event":"auth.login","password":"p4ss"})").Take());
  const std::string pageLine = page.Describe();
  EXPECT_EQ(pageLine.find("p4ss"), std::string::npos) << pageLine;
  // For a page event the line gives the JSON's key names in place of its values.
  EXPECT_NE(pageLine.find("keys event,password"), std::string::npos) << pageLine;

  // Text that is not UTF-8 prints instead of throwing.
  auto odd = DecodePacketFields(Link::Connect, Sender::Client, ConnectCode::LANGUAGE, Bytes{0xC3, 0x28, 0x00});
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue it.
  EXPECT_FALSE(odd.Describe().empty());
}

}  // namespace
}  // namespace loopback
