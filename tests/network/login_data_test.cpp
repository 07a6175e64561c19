/*
 * Checks the static login state from three sides: a server reply is read into the account fields,
 * login packets are built from those fields, and tenant data sets the login components and a game
 * switch. Packets are written with the outgoing type and then read back as incoming ones, so the
 * field order is checked without a server. The fixture supplies a made-up device and a sink that
 * collects what would go to the game server. The metadata tests decode the Base64 text that
 * describes this device.
 */
#include "network/login_data.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/config/app_helper.h"
#include "core/records/game_defines.h"
#include "core/packets/in_packet.h"
#include "core/util/my_util.h"
#include "core/packets/out_packet.h"
#include "core/config/platform_access.h"
#include "core/scenes/scene_loader.h"
#include "engine/platform/application.h"
#include "network/network_manager.h"
#include "network/packet_code.h"
#include "network/packet_code_css.h"
#include "testing/frame_pump.h"

namespace {

// Drops the frame header at the front of a built packet, so that reading starts at the first field
// that was added. The code is handed over separately because the body does not hold it.
InPacket Incoming(const OutPacket& built) {
  return InPacket(built.Code(), built.AsSegment().subspan(OutPacket::FRAME_HEADER_SIZE));
}

class LoginDataTest : public ::testing::Test {
 protected:
  LoginDataTest() {
    // The callback captures this and writes to sent, so the registration has to end before the
    // fixture's members go. The destructor resets it.
    _sink = OutPacket::SetGameServerSink([this](OutPacket&& p) { sent.push_back(std::move(p)); });
    engine::DeviceInfo device;
    device.DeviceName = "My Phone 2 (X)";
    device.DeviceModel = "Pixel-7 Pro!";
    device.DeviceUniqueIdentifier = "device-uuid-1";
    device.Type = engine::DeviceType::Handheld;
    device.SystemLanguage = engine::SystemLanguage::German;
    app.SetDevice(device);
    AppHelper::AttachPreferences(&engine.context.Preferences());
  }
  // The preferences belong to engine, which outlives this body but not the fixture, so the pointer
  // is cleared here. GameDefines is static and is written by the tenant data test; without the
  // reset its value would carry over into later tests.
  ~LoginDataTest() override {
    AppHelper::AttachPreferences(nullptr);
    _sink.Reset();
    GameDefines::Reset();
  }

  // Writes the fields in the order they are read: id, account data, token, flag. The last string
  // is present only when the flag is true.
  static OutPacket LoginReply(std::uint32_t id, const std::string& data, const std::string& token, bool autoLogin) {
    OutPacket reply = OutPacket::Create(PacketCodeCSS::LOGIN);
    reply.AddUInt32(id).AddString(data).AddString(token).AddBool(autoLogin);
    if (autoLogin) reply.AddString(R"({"remember":true})");
    return reply;
  }

  // Order matters here: app refers into engine and access points to app, so engine must be built
  // first and destroyed after them.
  testkit::TestEngine engine;
  engine::Application& app = engine.context.App();
  PlatformAccess::Scope access{&app, nullptr};
  std::vector<OutPacket> sent;

 private:
  OutPacket::SinkRegistration _sink;
};

TEST_F(LoginDataTest, StartsEmpty) {
  EXPECT_EQ(LoginData::AccountId(), 0u);
  EXPECT_EQ(LoginData::AccountData(), "");
  EXPECT_EQ(LoginData::JWT(), "");
  EXPECT_FALSE(LoginData::MetricResult().has_value());
  EXPECT_FALSE(LoginData::IsAppleTest());
  EXPECT_EQ(LoginData::SocialMetadata(), "");
  EXPECT_EQ(LoginData::ChannelMirrorId(), 0u);
  EXPECT_FALSE(LoginData::ServerSelectEnabled());
  EXPECT_EQ(LoginData::ServerSelectTenant(), "");
  EXPECT_EQ(LoginData::LoginComponents(), "");
}

TEST_F(LoginDataTest, LoginReplyGivesTheSameThreeFieldsWithOrWithoutAutoLoginData) {
  for (bool autoLogin : {false, true}) {
    SCOPED_TRACE(autoLogin);
    const std::string token = autoLogin ? "tok-b" : "tok-a";
    InPacket reply = Incoming(LoginReply(autoLogin ? 77 : 76, "data", token, autoLogin));
    LoginData::ReadLogin(reply);
    EXPECT_EQ(LoginData::AccountId(), autoLogin ? 77u : 76u);
    EXPECT_EQ(LoginData::AccountData(), "data");
    EXPECT_EQ(LoginData::JWT(), token);
    // Left for the login scene: the flag, then the data only when it is set.
    EXPECT_EQ(reply.GetBool(), autoLogin);
    EXPECT_EQ(reply.GetString(), autoLogin ? R"({"remember":true})" : "");
  }
}

TEST_F(LoginDataTest, LoginPacketDependsOnlyOnWhetherTheConnectionIsAChannelMove) {
  // Four different bytes with the top bit set, so a swapped byte order, a cut to 16 bits or a
  // signed conversion would show up when the value is read back.
  LoginData::SetAccountId(0xA1B2C3D4);
  LoginData::SetAccountData("acct");
  LoginData::SetJWT("jwt");

  OutPacket move = LoginData::CreateLogin(true, "move-token");
  EXPECT_EQ(move.Code(), PacketCode::CHANNEL_MOVE_AUTH);
  InPacket moveBody = Incoming(move);
  EXPECT_EQ(moveBody.GetUInt32(), 0xA1B2C3D4u);
  EXPECT_EQ(moveBody.GetString(), "move-token");
  EXPECT_TRUE(moveBody.IsEmpty());

  // The same move token is passed again, but with false it must not appear: the body holds the
  // stored account data and JWT instead, and nothing after them.
  OutPacket login = LoginData::CreateLogin(false, "move-token");
  EXPECT_EQ(login.Code(), PacketCode::LOGIN);
  InPacket loginBody = Incoming(login);
  EXPECT_EQ(loginBody.GetString(), "acct");
  EXPECT_EQ(loginBody.GetString(), "jwt");
  EXPECT_TRUE(loginBody.IsEmpty());

  // Without a connection request the link's type is None: packet 1.
  ASSERT_EQ(NetworkManager::CurrentConnectionType(), NetworkManager::ConnectionType::None);
  LoginData::SendLogin();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Code(), PacketCode::LOGIN);
}

TEST_F(LoginDataTest, TenantDataSetsTheLoginComponentsAndTheClassicMapsSwitch) {
  struct Case {
    std::uint8_t classic;
    bool expected;
  };
  // The value 2 shows that a non-zero byte turns the switch on, not just 1. The cases alternate
  // between true and false.
  for (const Case& c : {Case{2, true}, Case{0, false}, Case{1, true}}) {
    OutPacket data = OutPacket::Create(PacketCodeCSS::UPDATE_DATA);
    data.AddString(R"({"google":true})").AddUInt8(c.classic);
    InPacket packet = Incoming(data);
    // Starts from the opposite of the expected value, so the check can pass only if ReadTenantData
    // really writes the switch.
    GameDefines::IsClassicMaps = !c.expected;
    LoginData::ReadTenantData(packet);
    EXPECT_EQ(LoginData::LoginComponents(), R"({"google":true})");
    EXPECT_EQ(GameDefines::IsClassicMaps, c.expected) << int(c.classic);
  }
}

TEST_F(LoginDataTest, MetadataDescribesTheDeviceInFieldOrder) {
  const std::string encoded = LoginData::GetMetadata();
  const std::string json = MyUtil::FromBase64(encoded);
  EXPECT_EQ(MyUtil::ToBase64(json), encoded);
  EXPECT_EQ(json.find(' '), std::string::npos);  // compact

  // The ordered variant keeps the keys as they stand in the text. The plain json type sorts them
  // by name, which would hide a wrong field order.
  const nlohmann::ordered_json tree = nlohmann::ordered_json::parse(json);
  std::vector<std::string> keys;
  for (const auto& item : tree.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"Ver", "BuildType", "Platform", "UUID", "DeviceName", "DeviceModel",
                                            "DeviceType", "Language", "Scheme", "PackageName", "Tenant"}));
  EXPECT_EQ(tree["Ver"], std::to_string(SceneLoader::BuildVersion()));
  EXPECT_EQ(tree["BuildType"], "prod");
  EXPECT_EQ(tree["Platform"], AppHelper::GetPlatform(false));
  EXPECT_EQ(tree["UUID"], "device-uuid-1");
  // Spaces and punctuation are stripped: "My Phone 2 (X)" becomes "MyPhone2X", and below "Pixel-7
  // Pro!" becomes "Pixel7Pro".
  EXPECT_EQ(tree["DeviceName"], "MyPhone2X");
  EXPECT_EQ(tree["DeviceModel"], "Pixel7Pro");
  EXPECT_EQ(tree["DeviceType"], "Handheld");
  EXPECT_EQ(tree["Language"], "German");
  // No tenant chosen: no platform configuration, so no package.
  EXPECT_TRUE(tree["PackageName"].is_null());
  EXPECT_EQ(tree["Scheme"], "");
  EXPECT_EQ(tree["Tenant"], "");
}

TEST_F(LoginDataTest, MetadataIsBuiltOncePerRun) {
  const std::string first = LoginData::GetMetadata();
  // Changes a copy and sets it as the new device. The first call has already fixed the text, so
  // neither the new language nor the new name may show in the second.
  engine::DeviceInfo device = app.Device();
  device.SystemLanguage = engine::SystemLanguage::French;
  device.DeviceName = "Another";
  app.SetDevice(device);
  EXPECT_EQ(LoginData::GetMetadata(), first);
}

}  // namespace
