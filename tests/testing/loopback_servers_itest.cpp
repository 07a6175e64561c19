#include <gtest/gtest.h>

#include "testing/loopback/fake_connect_server.h"
#include "testing/loopback/fake_game_server.h"
#include "testing/loopback/packet_io.h"
#include "tests/testing/support/test_client.h"

namespace loopback {
namespace {

using namespace std::chrono_literals;

// Bounds for what must happen; short ones for what must not.
constexpr auto WAIT = 5s;
constexpr auto QUIET = 150ms;

FakeConnectServer::Config ConnectConfig() {
  FakeConnectServer::Config config;
  config.keys = TestKeys();
  return config;
}

FakeGameServer::Config GameConfig() {
  FakeGameServer::Config config;
  config.keys = TestKeys();
  return config;
}

Bytes ClientInformation(const std::string& userData) {
  PacketBuilder b;
  b.AddUInt32(70).AddString("android").AddString("uuid").AddString("Phone").AddString("Model").AddString("Handheld");
  b.AddString("English").AddString("Game").AddString("explorer.exe").AddUInt8(0).AddString("US").AddString(userData);
  b.AddString("com.example").AddString("1.0").AddUInt32(10).AddString("").AddString("Android").AddString("Unknown");
  b.AddString("Store").AddString("1.0.0").AddUInt32(3).AddString("Vulkan").AddString("1.1").AddString("GPU");
  b.AddUInt32(1).AddUInt32(0);
  return b.Take();
}

TEST(FakeConnectServerTest, SendsTheHandshakeAtOnceAndRecordsTheClientInformation) {
  FakeConnectServer server(ConnectConfig());
  TestClient client;
  ASSERT_FALSE(client.Connect(server.Address(), server.Port(), WAIT));

  auto handshake = client.ReadFrame(WAIT);
  ASSERT_TRUE(handshake);
  EXPECT_EQ(handshake->code, ConnectCode::CONNECT_SUCCESS);
  EXPECT_EQ(handshake->serial, 1u);

  ASSERT_TRUE(client.Send(ConnectCode::CONNECT_SUCCESS, ClientInformation(R"({"a":1})")));
  ASSERT_TRUE(client.Send(ConnectCode::LANGUAGE, PacketBuilder().AddString("English").Take()));
  auto info = server.WaitForFrame(ConnectCode::CONNECT_SUCCESS, WAIT);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->serial, 1u);
  EXPECT_EQ(info->connection, 1u);
  EXPECT_TRUE(info->fields.Complete());
  EXPECT_EQ(info->fields.Integer("build_version"), 70);
  EXPECT_EQ(info->fields.Text("user_data"), R"({"a":1})");
  EXPECT_EQ(info->fields.Text("graphics_device_name"), "GPU");

  auto language = server.WaitForFrame(ConnectCode::LANGUAGE, WAIT);
  ASSERT_TRUE(language);
  EXPECT_EQ(language->serial, 2u);
  EXPECT_EQ(language->fields.Text("language"), "English");
  EXPECT_FALSE(server.WaitForFrame(ConnectCode::LANGUAGE, QUIET)) << "each frame is returned once";
}

TEST(FakeConnectServerTest, HoldsTheHandshakeUntilCommandedOrForever) {
  for (auto mode : {FakeConnectServer::HandshakeMode::OnCommand, FakeConnectServer::HandshakeMode::Never}) {
    auto config = ConnectConfig();
    config.handshake = mode;
    FakeConnectServer server(config);
    TestClient client;
    ASSERT_FALSE(client.Connect(server.Address(), server.Port(), WAIT));
    ASSERT_TRUE(server.WaitForConnections(1, WAIT));
    EXPECT_FALSE(client.ReadFrame(QUIET));
    if (mode == FakeConnectServer::HandshakeMode::OnCommand) {
      EXPECT_EQ(server.SendHandshakeToAll(), 1u);
      auto handshake = client.ReadFrame(WAIT);
      ASSERT_TRUE(handshake);
      EXPECT_EQ(handshake->code, ConnectCode::CONNECT_SUCCESS);
    }
  }
}

TEST(FakeConnectServerTest, AnswersUpdateDataLoginsAndBundleRequestsAsConfigured) {
  auto config = ConnectConfig();
  config.updateData = bodies::UpdateDataNewVersion("new", "ok", "https://example.invalid/store");
  config.loginRequestMarker = "auth.login";
  config.loginReply = bodies::ConnectLoginReply(7, "acct", "jwt");
  config.bundleAnswers["monsters"] = bodies::BundleAnnouncement(0, "http://127.0.0.1:1/", "monsters", 10, "ab");
  FakeConnectServer server(config);
  TestClient client;
  ASSERT_FALSE(client.Connect(server.Address(), server.Port(), WAIT));
  ASSERT_TRUE(client.ReadFrame(WAIT));  // handshake

  client.Send(ConnectCode::UI_EVENT, PacketBuilder().AddString(R"({"event":"cs.other"})").Take());
  client.Send(ConnectCode::UPDATE_DATA, {});
  client.Send(ConnectCode::UI_EVENT, PacketBuilder().AddString(R"({"event":"auth.login.request"})").Take());
  client.Send(ConnectCode::BUNDLE_DATA, PacketBuilder().AddString("unknown").Take());
  client.Send(ConnectCode::BUNDLE_DATA, PacketBuilder().AddString("monsters").Take());

  auto update = client.ReadFrame(WAIT);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->code, ConnectCode::UPDATE_DATA);
  EXPECT_EQ(update->body, *config.updateData);
  auto login = client.ReadFrame(WAIT);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->code, ConnectCode::LOGIN);
  EXPECT_EQ(PacketReader(login->body).GetUInt32(), 7u);
  auto bundle = client.ReadFrame(WAIT);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->code, ConnectCode::BUNDLE_DATA);
  EXPECT_EQ(bundle->body, config.bundleAnswers["monsters"]);
  EXPECT_FALSE(client.ReadFrame(QUIET)) << "no answer to the other page event or the unknown bundle";

  EXPECT_EQ(server.AnnounceBundleToAll(bodies::BundleAnnouncement(0, "b", "skills", 1, "h")), 1u);
  auto announced = client.ReadFrame(WAIT);
  ASSERT_TRUE(announced);
  EXPECT_EQ(announced->code, ConnectCode::BUNDLE_DATA);
}

TEST(FakeConnectServerTest, WithholdsLoginRepliesUntilAnswered) {
  FakeConnectServer server(ConnectConfig());
  TestClient client;
  ASSERT_FALSE(client.Connect(server.Address(), server.Port(), WAIT));
  ASSERT_TRUE(client.ReadFrame(WAIT));
  client.Send(ConnectCode::UI_EVENT, PacketBuilder().AddString("login please").Take());
  ASSERT_TRUE(server.WaitForFrame(ConnectCode::UI_EVENT, WAIT));
  EXPECT_EQ(server.WithheldLoginCount(), 1u);
  EXPECT_FALSE(client.ReadFrame(QUIET));

  EXPECT_EQ(server.AnswerWithheldLogins(bodies::ConnectLoginReply(3, "d", "t", "{}")), 1u);
  auto reply = client.ReadFrame(WAIT);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->code, ConnectCode::LOGIN);
  EXPECT_EQ(server.WithheldLoginCount(), 0u);
}

TEST(FakeConnectServerTest, SendsPacketsAndRawBytesAndClosesOnCommand) {
  FakeConnectServer server(ConnectConfig());
  TestClient client;
  ASSERT_FALSE(client.Connect(server.Address(), server.Port(), WAIT));
  ASSERT_TRUE(client.ReadFrame(WAIT));
  const ConnectionId id = *server.LastConnection();

  ASSERT_TRUE(server.SendPacket(id, ConnectCode::IN_APP_UPDATE, {}, SelectorIndices{3, 4}));
  Bytes raw = WireFrameEncoder::EncodeFrame(TestKeys(), {0, 0}, 99, 19, {});
  ASSERT_TRUE(server.SendRaw(id, raw));
  ASSERT_TRUE(server.CloseConnection(id));

  auto chosen = client.ReadFrame(WAIT);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->indices, (SelectorIndices{3, 4}));
  EXPECT_EQ(chosen->serial, 2u);
  auto rawFrame = client.ReadFrame(WAIT);
  ASSERT_TRUE(rawFrame);
  EXPECT_EQ(rawFrame->serial, 99u);
  EXPECT_TRUE(client.WaitForClose(WAIT)) << "the close comes after the queued frames";
  EXPECT_TRUE(server.WaitForDisconnect(id, WAIT));
  EXPECT_FALSE(server.SendPacket(id, 1, {}));
  EXPECT_FALSE(server.IsOpen(id));
}

TEST(FakeConnectServerTest, SeesTheClientClose) {
  FakeConnectServer server(ConnectConfig());
  TestClient client;
  ASSERT_FALSE(client.Connect(server.Address(), server.Port(), WAIT));
  ASSERT_TRUE(server.WaitForConnections(1, WAIT));
  client.Close();
  EXPECT_TRUE(server.WaitForDisconnect(1, WAIT));
  EXPECT_TRUE(server.OpenConnections().empty());
}

TEST(FakeConnectServerTest, RecordsBadFramesAndReadsOnOrClosesWhenTheBodyIsTooLarge) {
  FakeConnectServer server(ConnectConfig());
  TestClient client;
  ASSERT_FALSE(client.Connect(server.Address(), server.Port(), WAIT));
  ASSERT_TRUE(client.ReadFrame(WAIT));

  ASSERT_TRUE(client.SendRaw(Bytes(20, 0x00)));
  ASSERT_TRUE(server.WaitForFrameErrors(1, WAIT));
  EXPECT_EQ(server.FrameErrors()[0].second.kind, FrameError::Kind::UnknownSelector);
  client.Send(ConnectCode::LANGUAGE, PacketBuilder().AddString("German").Take());
  ASSERT_TRUE(server.WaitForFrame(ConnectCode::LANGUAGE, WAIT)) << "the connection reads on";

  // A length of 2^31 - 1 is above the bound: the connection ends.
  const KeyTables keys = TestKeys();
  Bytes huge = WireFrameEncoder::EncodeFrame(keys, {1, 2}, 1, 27, {});
  const std::uint8_t key = keys.finalKey[1][2];
  const std::uint8_t length[4] = {0xFF, 0xFF, 0xFF, 0x7F};
  for (int i = 0; i < 4; ++i) huge[8 + i] = static_cast<std::uint8_t>(length[i] - key);
  ASSERT_TRUE(client.SendRaw(huge));
  EXPECT_TRUE(client.WaitForClose(WAIT));
  ASSERT_TRUE(server.WaitForFrameErrors(2, WAIT));
  EXPECT_EQ(server.FrameErrors()[1].second.kind, FrameError::Kind::BodyTooLarge);
}

TEST(FakeConnectServerTest, LogsEveryFrameOnOneLineWithoutSecrets) {
  auto config = ConnectConfig();
  config.loginReply = bodies::ConnectLoginReply(11, "account-data", "very-secret-token");
  FakeConnectServer server(config);
  std::vector<std::string> lines;
  std::mutex linesMutex;
  server.SetLogSink([&](const LogEntry& entry) {
    std::lock_guard lock(linesMutex);
    lines.push_back(entry.Describe());
  });
  TestClient client;
  ASSERT_FALSE(client.Connect(server.Address(), server.Port(), WAIT));
  ASSERT_TRUE(client.ReadFrame(WAIT));
  client.Send(ConnectCode::UI_EVENT, PacketBuilder().AddString(R"({"password":"hunter2"})").Take());
  ASSERT_TRUE(client.ReadFrame(WAIT));
  client.Close();
  ASSERT_TRUE(server.WaitForDisconnect(1, WAIT));
  server.Stop();

  std::string all;
  for (const auto& line : lines) {
    EXPECT_EQ(line.find('\n'), std::string::npos);
    all += line + "\n";
  }
  EXPECT_NE(all.find("[connect] #1 accepted"), std::string::npos) << all;
  EXPECT_NE(all.find("send 100 len=0 serial=1"), std::string::npos) << all;
  EXPECT_NE(all.find("recv 37"), std::string::npos) << all;
  EXPECT_NE(all.find("\"account_id\":11"), std::string::npos) << all;
  EXPECT_NE(all.find("[connect] #1 closed by client"), std::string::npos) << all;
  EXPECT_EQ(all.find("hunter2"), std::string::npos) << all;
  EXPECT_EQ(all.find("very-secret-token"), std::string::npos) << all;
  EXPECT_EQ(all.find("account-data"), std::string::npos) << all;
  EXPECT_EQ(server.Log().size(), lines.size());
}

TEST(FakeConnectServerTest, ServesSeveralLoopbackAddressesOnOnePort) {
  auto first = ConnectConfig();
  first.address = "127.0.0.2";
  first.name = "a";
  FakeConnectServer a(first);
  auto second = ConnectConfig();
  second.address = "127.0.0.3";
  second.port = a.Port();
  second.name = "b";
  FakeConnectServer b(second);
  for (FakeConnectServer* server : {&a, &b}) {
    TestClient client;
    ASSERT_FALSE(client.Connect(server->Address(), a.Port(), WAIT)) << server->Name();
    EXPECT_TRUE(server->WaitForConnections(1, WAIT)) << server->Name();
  }
}

TEST(FrameServerTest, ListensOnLoopbackAddressesOnly) {
  for (const char* address : {"0.0.0.0", "10.0.0.1", "192.168.1.1", "::", "example.com"}) {
    FrameServer::Options options;
    options.keys = TestKeys();
    options.address = address;
    EXPECT_THROW(FrameServer{options}, std::invalid_argument) << address;
  }
}

struct GreetingCase {
  std::uint8_t status;
  std::size_t bodySize;
};

class FakeGameServerGreetingTest : public ::testing::TestWithParam<GreetingCase> {};

TEST_P(FakeGameServerGreetingTest, GreetsWithTheConfiguredStatus) {
  auto config = GameConfig();
  config.greeting = bodies::Greeting{GetParam().status, 1234, 987654321012};
  FakeGameServer server(config);
  TestClient client;
  ASSERT_FALSE(client.Connect(server.Address(), server.Port(), WAIT));
  auto greeting = client.ReadFrame(WAIT);
  ASSERT_TRUE(greeting);
  EXPECT_EQ(greeting->code, GameCode::CONNECT_SUCCESS);
  ASSERT_EQ(greeting->body.size(), GetParam().bodySize);
  PacketReader reader(greeting->body);
  EXPECT_EQ(reader.GetUInt8(), GetParam().status);
  if (GetParam().status == 1) {
    EXPECT_EQ(reader.GetUInt32(), 1234u);
    EXPECT_EQ(reader.GetInt64(), 987654321012);
  }
}

INSTANTIATE_TEST_SUITE_P(Statuses, FakeGameServerGreetingTest,
                         ::testing::Values(GreetingCase{0, 1}, GreetingCase{1, 13}, GreetingCase{2, 1},
                                           GreetingCase{255, 1}));

TEST(FakeGameServerTest, GreetsAgainAfterTheVersionAndRecordsTheLinkPackets) {
  auto config = GameConfig();
  config.greeting = bodies::Greeting{0};
  config.greetingAfterVersion = bodies::Greeting{1, 5, 1000};
  FakeGameServer server(config);
  TestClient client;
  ASSERT_FALSE(client.Connect(server.Address(), server.Port(), WAIT));
  auto first = client.ReadFrame(WAIT);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, Bytes{0});

  client.Send(GameCode::CONNECT_SUCCESS_TMP, PacketBuilder().AddUInt32(70).AddString("android").AddString("1.0").AddUInt8(1).Take());
  auto second = client.ReadFrame(WAIT);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->code, GameCode::CONNECT_SUCCESS);
  EXPECT_EQ(second->body, (bodies::Greeting{1, 5, 1000}.Body()));

  client.Send(GameCode::LOGIN, PacketBuilder().AddString("account").AddString("jwt-token").Take());
  client.Send(GameCode::PING, PacketBuilder().AddFloat(3.25f).Take());
  client.Send(GameCode::FOCUS, Bytes{1});
  client.Send(4321, Bytes{9, 9});

  auto version = server.WaitForFrame(GameCode::CONNECT_SUCCESS_TMP, WAIT);
  ASSERT_TRUE(version);
  EXPECT_EQ(version->fields.Integer("normal_connection"), 1);
  auto login = server.WaitForFrame(GameCode::LOGIN, WAIT);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->fields.Text("account_data"), "account");
  EXPECT_EQ(login->fields.Text("token"), "jwt-token");
  auto ping = server.WaitForFrame(GameCode::PING, WAIT);
  ASSERT_TRUE(ping);
  EXPECT_DOUBLE_EQ(ping->fields.Number("game_time"), 3.25);
  auto other = server.WaitForFrame(4321, WAIT);
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->fields.known);
  EXPECT_EQ(other->body, (Bytes{9, 9}));
  EXPECT_EQ(other->serial, 5u);

  auto reply = client.ReadFrame(WAIT);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->code, GameCode::LOGIN);
  EXPECT_EQ(reply->body, Bytes{1});
}

// Delayed answers follow the server's manual clock: each entry waits its
// delay after the one before it, a skipped first match answers nothing, and
// the rule's close comes after its last entry.
TEST(FakeGameServerTest, DelayedAnswersGoOutInOrderAsTheManualClockMoves) {
  auto config = GameConfig();
  config.greeting.reset();
  config.manualAnswerClock = true;
  FakeGameServer server(config);
  FrameServer::RuleOptions options;
  options.skip = 1;
  options.close = true;
  server.AddAnswerRule(GameCode::CLIENT_READY, "",
                       {{25, Bytes{1}}, {28, Bytes{2}, 2.0}, {338, Bytes{3}, 1.0}, {11, Bytes{4}}}, options);
  TestClient client;
  ASSERT_FALSE(client.Connect(server.Address(), server.Port(), WAIT));

  client.Send(GameCode::CLIENT_READY, {});
  ASSERT_TRUE(server.WaitForFrameCount(GameCode::CLIENT_READY, 1, WAIT));
  EXPECT_EQ(server.PendingAnswerCount(), 0u) << "the first match is skipped";
  client.Send(GameCode::CLIENT_READY, {});
  ASSERT_TRUE(server.WaitForFrameCount(GameCode::CLIENT_READY, 2, WAIT));
  auto first = client.ReadFrame(WAIT);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->code, 25);
  EXPECT_EQ(server.PendingAnswerCount(), 4u) << "three delayed entries and the close";

  server.AdvanceAnswerClock(1.5);
  EXPECT_FALSE(client.ReadFrame(QUIET)) << "the second entry waits 2 s";
  server.AdvanceAnswerClock(0.5);
  auto second = client.ReadFrame(WAIT);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->code, 28);
  EXPECT_FALSE(client.ReadFrame(QUIET));
  // One step past several due times sends them in their order, then closes.
  server.AdvanceAnswerClock(5.0);
  for (std::uint16_t code : {338, 11}) {
    auto frame = client.ReadFrame(WAIT);
    ASSERT_TRUE(frame) << code;
    EXPECT_EQ(frame->code, code);
  }
  EXPECT_TRUE(client.WaitForClose(WAIT));
  EXPECT_EQ(server.PendingAnswerCount(), 0u);
}

TEST(FakeGameServerTest, DelayedAnswersOfAClosedConnectionAreDropped) {
  auto config = GameConfig();
  config.greeting.reset();
  config.manualAnswerClock = true;
  FakeGameServer server(config);
  server.AddAnswerRule(GameCode::CLIENT_READY, "", {{25, Bytes{1}, 3.0}});
  {
    TestClient client;
    ASSERT_FALSE(client.Connect(server.Address(), server.Port(), WAIT));
    client.Send(GameCode::CLIENT_READY, {});
    ASSERT_TRUE(server.WaitForFrameCount(GameCode::CLIENT_READY, 1, WAIT));
    EXPECT_EQ(server.PendingAnswerCount(), 1u);
  }
  ASSERT_TRUE(server.WaitForDisconnect(1, WAIT));
  EXPECT_EQ(server.PendingAnswerCount(), 0u);
  server.AdvanceAnswerClock(10.0);
  EXPECT_TRUE(server.SentFrames().empty());
}

TEST(FakeGameServerTest, WithholdsLoginRepliesUnderTheirOwnCodes) {
  auto config = GameConfig();
  config.loginReply.reset();
  config.channelMoveReply.reset();
  FakeGameServer server(config);
  TestClient client;
  ASSERT_FALSE(client.Connect(server.Address(), server.Port(), WAIT));
  ASSERT_TRUE(client.ReadFrame(WAIT));
  client.Send(GameCode::CHANNEL_MOVE_AUTH, PacketBuilder().AddUInt32(42).AddString("move-token").Take());
  auto move = server.WaitForFrame(GameCode::CHANNEL_MOVE_AUTH, WAIT);
  ASSERT_TRUE(move);
  EXPECT_EQ(move->fields.Integer("account_id"), 42);
  EXPECT_EQ(move->fields.Text("token"), "move-token");
  EXPECT_EQ(server.WithheldLoginCount(), 1u);
  EXPECT_FALSE(client.ReadFrame(QUIET));

  EXPECT_EQ(server.AnswerWithheldLogins(bodies::ChannelMoveAuthReply(1)), 1u);
  auto reply = client.ReadFrame(WAIT);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->code, GameCode::CHANNEL_MOVE_AUTH);
  EXPECT_EQ(reply->body, Bytes{1});
}

TEST(FakeGameServerTest, RefusesConnectsAfterTheLimitAndAcceptsAgainOnCommand) {
  auto config = GameConfig();
  config.refuseAfter = 1;
  FakeGameServer server(config);
  TestClient first;
  ASSERT_FALSE(first.Connect(server.Address(), server.Port(), WAIT));
  ASSERT_TRUE(server.WaitForConnections(1, WAIT));
  ASSERT_TRUE(first.ReadFrame(WAIT));

  TestClient second;
  EXPECT_EQ(second.Connect(server.Address(), server.Port(), WAIT), asio::error::connection_refused);
  EXPECT_EQ(server.GetConnectMode(), ConnectMode::Refuse);
  EXPECT_TRUE(server.SendPacket(1, GameCode::CLIENT_SEED, bodies::ClientSeed(5))) << "the open connection stays";

  server.RefuseAfter(std::nullopt);
  server.SetConnectMode(ConnectMode::Accept);
  TestClient third;
  EXPECT_FALSE(third.Connect(server.Address(), server.Port(), WAIT));
  EXPECT_TRUE(server.WaitForConnections(2, WAIT));
}

TEST(FakeGameServerTest, HangsConnectsUntilTheClientGivesUp) {
  FakeGameServer server(GameConfig());
  server.SetConnectMode(ConnectMode::Hang);
  TestClient client;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(client.Connect(server.Address(), server.Port(), 300ms), asio::error::timed_out);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_EQ(server.AcceptedCount(), 0u);

  server.SetConnectMode(ConnectMode::Accept);
  TestClient later;
  EXPECT_FALSE(later.Connect(server.Address(), server.Port(), WAIT));
  EXPECT_TRUE(server.WaitForConnections(1, WAIT));
}

TEST(BlockedPortsTest, ARefusingPortRefusesAndAHangingListenerTimesOut) {
  RefusingPort refusing;
  TestClient refused;
  EXPECT_EQ(refused.Connect(refusing.Address(), refusing.Port(), WAIT), asio::error::connection_refused);

  HangingListener hanging("127.0.0.5");
  EXPECT_GE(hanging.FillerCount(), 2u);
  for (int attempt = 0; attempt < 2; ++attempt) {
    TestClient client;
    EXPECT_EQ(client.Connect(hanging.Address(), hanging.Port(), 250ms), asio::error::timed_out) << attempt;
  }
  EXPECT_THROW(RefusingPort("8.8.8.8"), std::invalid_argument);
}

}  // namespace
}  // namespace loopback
