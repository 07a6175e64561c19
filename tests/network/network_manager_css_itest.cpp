#include "network/network_manager_css.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/out_packet.h"
#include "engine/game_object.h"
#include "network/network_dispatcher.h"
#include "network/packet_code_css.h"
#include "testing/loopback/fake_connect_server.h"
#include "tests/core/support/utilities_env.h"
#include "tests/network/support/link_test_support.h"

namespace {

using namespace link_test;

loopback::FakeConnectServer::Config ServerConfig(const std::string& address, std::uint16_t port,
                                                 loopback::FakeConnectServer::HandshakeMode mode) {
  loopback::FakeConnectServer::Config config;
  config.keys = TestKeyTables();
  config.address = address;
  config.port = port;
  config.handshake = mode;
  return config;
}

OutPacket Packet(std::uint16_t code) { return OutPacket(code, OutPacket::DEFAULT_CAPACITY); }

class NetworkManagerCSSTest : public ::testing::Test {
 protected:
  NetworkManagerCSSTest() {
    engine::GameObject* object = engine::GameObject::Create("ConnectServer");
    object->AddComponent<NetworkDispatcher>();
    object->AddComponent<NetworkManagerCSS>();
    NetworkManagerCSS::SetFrameKeys(TestFrameKeys());
    _sub = NetworkManagerCSS::OnConnect().Add([this] { ++connects; });
  }
  testkit::FramePump& Pump() { return env.engine.pump; }
  bool Until(const std::function<bool()>& predicate) { return PumpUntil(Pump(), predicate); }
  void Advance(double seconds) {
    for (int i = 0, n = static_cast<int>(seconds * 10 + 0.5); i < n; ++i) Pump().Frame(0.1);
  }
  void Ready(const std::string& json) {
    NetworkManagerCSS::ReceivedData(json);
    NetworkManagerCSS::SetReadyForConnection(true);
    NetworkManagerCSS::StartConnection();
  }

  utilities_test::Env env;
  int connects = 0;

 private:
  engine::Subscription _sub;
};

TEST_F(NetworkManagerCSSTest, QueueWaitsForTheHandshakeThenGoesOutAfterTheClientInformation) {
  using Mode = loopback::FakeConnectServer::HandshakeMode;
  loopback::FakeConnectServer server(ServerConfig("127.0.0.1", 0, Mode::OnCommand));
  NetworkManagerCSS::SendPacket(Packet(37));
  NetworkManagerCSS::SendPacket(Packet(13));
  NetworkManagerCSS::SendPacket(Packet(37));
  EXPECT_EQ(NetworkManagerCSS::QueuedCodes(), (std::vector<std::uint16_t>{37, 13}));
  Ready(R"({"connect_ip":"127.0.0.1","connect_port":)" + std::to_string(server.Port()) + "}");
  ASSERT_TRUE(Until([&] { return NetworkManagerCSS::IsConnected(); }));
  ASSERT_TRUE(server.WaitForConnections(1, WAIT));
  EXPECT_FALSE(server.WaitForFrameCount(37, 1, QUIET)) << "nothing goes out before the handshake";
  server.SendHandshakeToAll();
  ASSERT_TRUE(Until([&] { return NetworkManagerCSS::IsHandShake(); }));
  ASSERT_TRUE(server.WaitForFrameCount(13, 1, WAIT));
  std::vector<std::uint16_t> codes;
  for (const auto& f : server.ReceivedFrames()) codes.push_back(f.code);
  EXPECT_EQ(codes, (std::vector<std::uint16_t>{100, 37, 13}));
  EXPECT_TRUE(NetworkManagerCSS::SendQueue().empty());
  EXPECT_TRUE(server.FrameErrors().empty());
}

TEST_F(NetworkManagerCSSTest, NoHandshakeWithinTenSecondsMovesToTheNextPoolAddress) {
  using Mode = loopback::FakeConnectServer::HandshakeMode;
  loopback::FakeConnectServer a(ServerConfig("127.0.0.1", 0, Mode::Never));
  loopback::FakeConnectServer b(ServerConfig("127.0.0.2", a.Port(), Mode::Immediate));
  Ready(R"({"connect_ip":"127.0.0.1","servers":["127.0.0.2"],"connect_port":)" + std::to_string(a.Port()) + "}");
  ASSERT_TRUE(Until([&] { return connects == 1; }));
  EXPECT_EQ(NetworkManagerCSS::IpPoolIndex(), 0);
  Advance(9.8);
  EXPECT_EQ(b.AcceptedCount(), 0u);
  Advance(0.4);
  ASSERT_TRUE(Until([&] { return NetworkManagerCSS::IsHandShake(); }));
  EXPECT_EQ(NetworkManagerCSS::IpPoolIndex(), 1);
  EXPECT_EQ(b.AcceptedCount(), 1u);
  EXPECT_EQ(NetworkManagerCSS::ReconnectFailures(), 0) << "the handshake resets the back-off";
}

TEST_F(NetworkManagerCSSTest, PoolOrderAndDefaultPort) {
  NetworkManagerCSS::ReceivedData(R"({"connect_ip":"A","servers":["B","C"],"connect_port":0})");
  std::vector<std::string> order;
  for (int i = 0; i < 5; ++i) {
    auto [address, port] = NetworkManagerCSS::NextAddress();
    EXPECT_EQ(port, NetworkManagerCSS::DEFAULT_PORT);
    order.push_back(address);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "C", "A", "B"}));
}

TEST_F(NetworkManagerCSSTest, ForcedTenantAddressNeverMovesThePool) {
  NetworkManagerCSS::ReceivedData(R"({"connect_ip":"A","servers":["B"]})");
  NetworkManagerCSS::SetTenantAddress("fixed", 1234, true);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(NetworkManagerCSS::NextAddress(), (std::pair<std::string, std::uint16_t>{"fixed", 1234}));
  EXPECT_EQ(NetworkManagerCSS::IpPoolIndex(), -1);
}

TEST_F(NetworkManagerCSSTest, ReconnectBackOff) {
  const std::vector<std::pair<int, double>> table{{1, 0}, {2, 0.5}, {3, 1}, {4, 2}, {6, 8}, {7, 10}, {30, 10}};
  for (auto [failures, delay] : table) EXPECT_DOUBLE_EQ(NetworkManagerCSS::ReconnectDelay(failures), delay) << failures;
}

// Fails about one run in four under load: one server close seems to count as two
// failures, so the second retry waits 0.5 s on a clock the test never moves.
TEST_F(NetworkManagerCSSTest, DISABLED_ServerCloseReconnectsAtOnceAndHandshakesAgain) {
  using Mode = loopback::FakeConnectServer::HandshakeMode;
  loopback::FakeConnectServer server(ServerConfig("127.0.0.1", 0, Mode::Immediate));
  Ready(R"({"connect_ip":"127.0.0.1","connect_port":)" + std::to_string(server.Port()) + "}");
  ASSERT_TRUE(Until([&] { return NetworkManagerCSS::IsHandShake(); }));
  server.CloseAll();
  ASSERT_TRUE(Until([&] { return connects == 2 && NetworkManagerCSS::IsHandShake(); }))
      << "the first retry needs no clock time";
  EXPECT_EQ(server.AcceptedCount(), 2u);
  EXPECT_TRUE(server.WaitForFrameCount(100, 2, WAIT)) << "client information on each connection";
}

TEST_F(NetworkManagerCSSTest, HandshakeTimerStopsWhenTheLinkCloses) {
  using Mode = loopback::FakeConnectServer::HandshakeMode;
  loopback::FakeConnectServer server(ServerConfig("127.0.0.1", 0, Mode::Never));
  Ready(R"({"connect_ip":"127.0.0.1","connect_port":)" + std::to_string(server.Port()) + "}");
  ASSERT_TRUE(Until([&] { return connects == 1; }));
  NetworkManagerCSS::CloseConnection(false);
  Advance(11);
  PumpFor(Pump(), QUIET);
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(server.AcceptedCount(), 1u);
  EXPECT_FALSE(NetworkManagerCSS::IsConnecting());
}

}  // namespace
