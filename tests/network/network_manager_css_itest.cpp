/*
 * Runs the connect-server link over real loopback sockets against a fake server in the same
 * process. A test hands over the user data, marks the link ready and starts the connection, then
 * pumps frames until the expected state appears. Two kinds of time are kept apart: socket results
 * need real time, while time-outs, back-off pauses and the stable period follow the frame clock,
 * which a test moves by hand. This lets a test show that something happens at once, or not before
 * its pause is over.
 */
#include "network/network_manager_css.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config/client_limits.h"
#include "core/packets/out_packet.h"
#include "core/scenes/scene_loader.h"
#include "core/config/settings_data.h"
#include "core/config/settings_manager.h"
#include "core/config/tenant_database.h"
#include "engine/objects/data_asset.h"
#include "engine/platform/device.h"
#include "engine/objects/game_object.h"
#include "engine/scenes/scene.h"
#include "network/login_data.h"
#include "network/network_dispatcher.h"
#include "network/packet_code_css.h"
#include "network/client_information.h"
#include "network/tcp_connection.h"
#include "network/ui_packet.h"
#include "shell/update_manager.h"
#include "testing/loopback/blocked_ports.h"
#include "testing/loopback/client_information_reader.h"
#include "testing/loopback/fake_connect_server.h"
#include "testing/loopback/packet_fields.h"
#include "tests/core/support/utilities_env.h"
#include "tests/network/support/link_test_support.h"

namespace {

using namespace link_test;

// Port 0 lets the system pick a free port, so tests ask the server for its Port() before they
// write the user data.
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
  // Both components sit on an object that survives scene changes, since one test loads a scene
  // while the link is in use. The frame keys must be set before a connection is made; without them
  // the link cannot frame a packet.
  NetworkManagerCSSTest() {
    engine::GameObject* object = engine::GameObject::Create("ConnectServer");
    object->DontDestroyOnLoad();
    object->AddComponent<NetworkDispatcher>();
    object->AddComponent<NetworkManagerCSS>();
    NetworkManagerCSS::SetFrameKeys(TestFrameKeys());
    // Counts connections as they are made, not handshakes: with a server that never greets, the
    // count still reaches 1.
    _sub = NetworkManagerCSS::OnConnect().Add([this] { ++connects; });
  }
  testkit::FramePump& Pump() { return env.engine.pump; }
  bool Until(const std::function<bool()>& predicate) { return PumpUntil(Pump(), predicate); }
  // Moves the clock in frames of 0.1 s. The added 0.5 rounds to the nearest frame count, because a
  // product such as 9.8 * 10 need not be exact in floating point: 98.5 is cut to 98 frames.
  void Advance(double seconds) {
    for (int i = 0, n = static_cast<int>(seconds * 10 + 0.5); i < n; ++i) Pump().Frame(0.1);
  }
  // Moves the clock in frames of 0.05 s.
  void AdvanceFine(double seconds) {
    for (int i = 0, n = static_cast<int>(seconds * 20 + 0.5); i < n; ++i) Pump().Frame(0.05);
  }
  // The user data comes first because it holds the addresses and the port that the attempt started
  // in the last call will use. An empty text is possible when a tenant address has been set
  // before.
  void Ready(const std::string& json) {
    NetworkManagerCSS::ReceivedData(json);
    NetworkManagerCSS::SetReadyForConnection(true);
    NetworkManagerCSS::StartConnection();
  }

  // Declared before the subscription, so the subscription ends first on destruction, while the
  // engine and the counter its callback uses still exist.
  utilities_test::Env env;
  int connects = 0;

 private:
  engine::Subscription _sub;
};

TEST_F(NetworkManagerCSSTest, QueueWaitsForTheHandshakeThenGoesOutAfterTheClientInformation) {
  using Mode = loopback::FakeConnectServer::HandshakeMode;
  // This server greets only when told to, which holds the link in the state between connected and
  // handshaken.
  loopback::FakeConnectServer server(ServerConfig("127.0.0.1", 0, Mode::OnCommand));
  NetworkManagerCSS::SendPacket(Packet(37));
  NetworkManagerCSS::SendPacket(Packet(13));
  NetworkManagerCSS::SendPacket(Packet(37));
  // The third packet has the code of the first, and one packet per code may wait, so it is not
  // added.
  EXPECT_EQ(NetworkManagerCSS::QueuedCodes(), (std::vector<std::uint16_t>{37, 13}));
  Ready(R"({"connect_ip":"127.0.0.1","connect_port":)" + std::to_string(server.Port()) + "}");
  ASSERT_TRUE(Until([&] { return NetworkManagerCSS::IsConnected(); }));
  ASSERT_TRUE(server.WaitForConnections(1, WAIT));
  // Waits in real time for a frame that must not come. Checking without the wait would prove
  // little, as a frame could still be on its way.
  EXPECT_FALSE(server.WaitForFrameCount(37, 1, QUIET)) << "nothing goes out before the handshake";
  server.SendHandshakeToAll();
  ASSERT_TRUE(Until([&] { return NetworkManagerCSS::IsHandShake(); }));
  ASSERT_TRUE(server.WaitForFrameCount(13, 1, WAIT));
  std::vector<std::uint16_t> codes;
  for (const auto& f : server.ReceivedFrames()) codes.push_back(f.code);
  // Code 100 is the client information. It must be the first frame after the greeting; the queue
  // follows in the order in which the packets were added.
  EXPECT_EQ(codes, (std::vector<std::uint16_t>{100, 37, 13}));
  EXPECT_TRUE(NetworkManagerCSS::SendQueue().empty());
  EXPECT_TRUE(server.FrameErrors().empty());
}

TEST_F(NetworkManagerCSSTest, NoHandshakeWithinTenSecondsMovesToTheNextPoolAddress) {
  using Mode = loopback::FakeConnectServer::HandshakeMode;
  loopback::FakeConnectServer a(ServerConfig("127.0.0.1", 0, Mode::Never));
  // The user data has one port for the whole pool, so the second server must listen on the same
  // port as the first. A different loopback address makes that possible.
  loopback::FakeConnectServer b(ServerConfig("127.0.0.2", a.Port(), Mode::Immediate));
  Ready(R"({"connect_ip":"127.0.0.1","servers":["127.0.0.2"],"connect_port":)" + std::to_string(a.Port()) + "}");
  ASSERT_TRUE(Until([&] { return connects == 1; }));
  EXPECT_EQ(NetworkManagerCSS::IpPoolIndex(), 0);
  // Stops at 9.8 s, just short of the limit of ten seconds. The 0.4 s below bring the total to
  // 10.2 s, which crosses it.
  Advance(9.8);
  EXPECT_EQ(b.AcceptedCount(), 0u);
  Advance(0.4);
  ASSERT_TRUE(Until([&] { return NetworkManagerCSS::IsHandShake(); }));
  EXPECT_EQ(NetworkManagerCSS::IpPoolIndex(), 1);
  // The server counts a connection once it has greeted it, which may be
  // after the client has read the greeting.
  EXPECT_TRUE(b.WaitForConnections(1, WAIT));
  EXPECT_EQ(b.AcceptedCount(), 1u);
  EXPECT_EQ(NetworkManagerCSS::ReconnectFailures(), 1) << "a handshake alone does not reset the back-off";
}

// The back-off is less the time the failed attempt took: after a handshake
// time-out of 10 s the next attempt comes at once, however many came before.
TEST_F(NetworkManagerCSSTest, AfterAHandshakeTimeOutTheNextAttemptComesAtOnce) {
  using Mode = loopback::FakeConnectServer::HandshakeMode;
  loopback::FakeConnectServer server(ServerConfig("127.0.0.1", 0, Mode::Never));
  Ready(R"({"connect_ip":"127.0.0.1","connect_port":)" + std::to_string(server.Port()) + "}");
  // After one to four failures the back-off would be 0, 0.5, 1 and 2 s. The ten seconds spent
  // waiting for the handshake are more than any of these, so no pause is left.
  for (int attempt = 1; attempt <= 4; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_TRUE(Until([&] { return connects == attempt; }));
    Advance(9.8);
    EXPECT_EQ(NetworkManagerCSS::ReconnectFailures(), attempt - 1);
    // The clock stops in the frame that counts the failure. The next connection must then come
    // without clock time, which the line below checks.
    ASSERT_TRUE(AdvanceUntil(Pump(), [&] { return NetworkManagerCSS::ReconnectFailures() == attempt; }, 0.4, 0.1));
    ASSERT_TRUE(Until([&] { return connects == attempt + 1; })) << "with the clock standing still";
  }
  EXPECT_EQ(NetworkManagerCSS::ReconnectFailures(), 4);
}

// A server that drops every connection right after its handshake must not
// get the client information ten times a second: each drop is one more
// failure, and only a connection that stays up resets the back-off.
TEST_F(NetworkManagerCSSTest, AServerThatDropsEachConnectionAfterItsHandshakeIsBackedOffUntilOneStaysUp) {
  using Mode = loopback::FakeConnectServer::HandshakeMode;
  auto config = ServerConfig("127.0.0.1", 0, Mode::Immediate);
  config.dropAfterHandshake = true;
  loopback::FakeConnectServer server(config);
  Ready(R"({"connect_ip":"127.0.0.1","connect_port":)" + std::to_string(server.Port()) + "}");
  // The pause after the first, second, third and fourth drop, as ReconnectDelay gives it for 1 to
  // 4 failures.
  const double pauses[] = {0, 0.5, 1, 2};
  for (std::size_t drops = 1; drops <= std::size(pauses); ++drops) {
    SCOPED_TRACE("after drop " + std::to_string(drops));
    ASSERT_TRUE(Until([&] { return NetworkManagerCSS::ReconnectFailures() == static_cast<int>(drops); }));
    const double pause = pauses[drops - 1];
    if (pause > 0) {
      // Lets real time pass with the clock at rest, so an attempt that ignored the pause would
      // have time to show itself.
      PumpFor(Pump(), QUIET);
      EXPECT_FALSE(NetworkManagerCSS::IsConnecting()) << "no attempt before the pause";
      // Ends one frame of 0.05 s before the pause is over: for 0.5 s that is 9 frames, or 0.45 s.
      // The next frames must start the attempt.
      AdvanceFine(pause - 0.05);
      EXPECT_FALSE(NetworkManagerCSS::IsConnecting()) << "too early";
      // Switched off during the last pause, before the retry starts, so that the fifth connection
      // is the one that stays up.
      if (drops == std::size(pauses)) server.SetDropAfterHandshake(false);
      ASSERT_TRUE(AdvanceUntil(Pump(), [] { return NetworkManagerCSS::IsConnecting(); }, 0.1));
    }
    ASSERT_TRUE(Until([&] { return server.AcceptedCount() == drops + 1; }));
  }
  ASSERT_TRUE(Until([] { return NetworkManagerCSS::IsHandShake(); }));
  // The count is still 4 although the handshake is done: a greeting does not clear it, or a server
  // that greets and drops would be tried again without a pause.
  EXPECT_EQ(NetworkManagerCSS::ReconnectFailures(), static_cast<int>(std::size(pauses)));
  const auto last = *server.LastConnection();
  // Matches on the connection as well as the code, because the dropped connections may have
  // delivered client information too.
  ASSERT_TRUE(server.WaitForMatch([&](const loopback::FrameRecord& f) { return f.code == 100 && f.connection == last; },
                                  WAIT));

  // Up for the stable time: its close starts the back-off afresh.
  Advance(10.5);
  server.CloseAll();
  // Five connections were accepted in the loop, one at the start and one after each of the four
  // drops. The retry after this close is the sixth.
  ASSERT_TRUE(Until([&] { return server.AcceptedCount() == std::size(pauses) + 2; })) << "the first retry, at once";
  EXPECT_EQ(NetworkManagerCSS::ReconnectFailures(), 1);
}

// The pool is connect_ip followed by the servers in their order, and it starts again at the front
// after the last. A connect_port of 0 stands for the default port.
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

// With the last argument true the tenant's address wins over the pool, even though user data is
// there. The index of -1 shows that no pool address was ever taken.
TEST_F(NetworkManagerCSSTest, ForcedTenantAddressNeverMovesThePool) {
  NetworkManagerCSS::ReceivedData(R"({"connect_ip":"A","servers":["B"]})");
  NetworkManagerCSS::SetTenantAddress("fixed", 1234, true);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(NetworkManagerCSS::NextAddress(), (std::pair<std::string, std::uint16_t>{"fixed", 1234}));
  EXPECT_EQ(NetworkManagerCSS::IpPoolIndex(), -1);
}

TEST_F(NetworkManagerCSSTest, ReconnectBackOff) {
  // The first retry has no pause; from the second on it starts at 0.5 s and doubles. Six failures
  // give 8 s, seven would give 16 s and are held at 10 s. The entry for 30 checks that a long run
  // of failures stays at that limit.
  const std::vector<std::pair<int, double>> table{{1, 0}, {2, 0.5}, {3, 1}, {4, 2}, {6, 8}, {7, 10}, {30, 10}};
  for (auto [failures, delay] : table) EXPECT_DOUBLE_EQ(NetworkManagerCSS::ReconnectDelay(failures), delay) << failures;
}

TEST_F(NetworkManagerCSSTest, ServerCloseReconnectsAtOnceAndHandshakesAgain) {
  using Mode = loopback::FakeConnectServer::HandshakeMode;
  loopback::FakeConnectServer server(ServerConfig("127.0.0.1", 0, Mode::Immediate));
  Ready(R"({"connect_ip":"127.0.0.1","connect_port":)" + std::to_string(server.Port()) + "}");
  ASSERT_TRUE(Until([&] { return NetworkManagerCSS::IsHandShake(); }));
  // The client information leaves after the handshake; a close before the
  // server has read it would lose it with the connection.
  ASSERT_TRUE(server.WaitForFrameCount(100, 1, WAIT));
  // Closes from the server's side after the handshake. This counts as the first failure, whose
  // pause is zero, so the client must be back without the clock moving.
  server.CloseAll();
  ASSERT_TRUE(Until([&] { return connects == 2 && NetworkManagerCSS::IsHandShake(); }))
      << "the first retry needs no clock time";
  EXPECT_TRUE(server.WaitForConnections(2, WAIT));
  EXPECT_EQ(server.AcceptedCount(), 2u);
  EXPECT_TRUE(server.WaitForFrameCount(100, 2, WAIT)) << "client information on each connection";
}

TEST_F(NetworkManagerCSSTest, HandshakeTimerStopsWhenTheLinkCloses) {
  using Mode = loopback::FakeConnectServer::HandshakeMode;
  loopback::FakeConnectServer server(ServerConfig("127.0.0.1", 0, Mode::Never));
  Ready(R"({"connect_ip":"127.0.0.1","connect_port":)" + std::to_string(server.Port()) + "}");
  ASSERT_TRUE(Until([&] { return connects == 1; }));
  // The argument false asks for no reconnection, so a second connection could only come from a
  // handshake timer that was still running.
  NetworkManagerCSS::CloseConnection(false);
  // Goes past the ten-second limit, and the pumping below gives a wrong attempt real time to reach
  // the server.
  Advance(11);
  PumpFor(Pump(), QUIET);
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(server.AcceptedCount(), 1u);
  EXPECT_FALSE(NetworkManagerCSS::IsConnecting());
}

TEST_F(NetworkManagerCSSTest, ForceConnectionGoesToTheTenantsAddress) {
  using Mode = loopback::FakeConnectServer::HandshakeMode;
  loopback::FakeConnectServer server(ServerConfig("127.0.0.1", 0, Mode::Immediate));
  // The pool address refuses connections, so a handshake can be reached only through the tenant's
  // address.
  loopback::RefusingPort pool("127.0.0.1");
  NetworkManagerCSS::ReceivedData(R"({"connect_ip":"127.0.0.1","connect_port":)" + std::to_string(pool.Port()) + "}");
  // The address is not forced here. ForceConnection by itself must choose it over the pool, and
  // the pool index must stay at -1.
  NetworkManagerCSS::SetTenantAddress("127.0.0.1", server.Port(), false);
  NetworkManagerCSS::SetReadyForConnection(true);
  NetworkManagerCSS::ForceConnection();
  ASSERT_TRUE(Until([&] { return NetworkManagerCSS::IsHandShake(); }));
  EXPECT_TRUE(server.WaitForConnections(1, WAIT));
  EXPECT_EQ(server.AcceptedCount(), 1u);
  EXPECT_EQ(NetworkManagerCSS::IpPoolIndex(), -1);
}

// A dead address: the first retry at once, then 0.5 s doubling to 10 s; a
// connection that stays up resets the back-off.
TEST_F(NetworkManagerCSSTest, RetriesOnADeadAddressBackOffAndAStableConnectionResetsThem) {
  loopback::RefusingPort dead("127.0.0.1");
  NetworkManagerCSS::SetTenantAddress(dead.Address(), dead.Port(), true);
  Ready("");
  // The pause after each failure from the first to the eighth. The last two entries show that the
  // pause stays at 10 s once it has got there.
  const double delays[] = {0, 0.5, 1, 2, 4, 8, 10, 10};
  int failures = 0;
  for (double delay : delays) {
    SCOPED_TRACE("after failure " + std::to_string(failures + 1));
    ASSERT_TRUE(Until([&] { return NetworkManagerCSS::ReconnectFailures() == failures + 1; }));
    ++failures;
    // The attempt must be over as well as counted before the clock moves; otherwise the "too
    // early" checks below would see the old attempt and take it for the retry.
    ASSERT_TRUE(Until([] { return !NetworkManagerCSS::IsConnecting(); }));
    // The retry is under way (or refused already); with a pause, the clock
    // stops in the frame it starts, where the next pause is counted from.
    auto retried = [&] { return NetworkManagerCSS::IsConnecting() || NetworkManagerCSS::ReconnectFailures() > failures; };
    if (delay > 0) {
      // Stops one 0.05 s frame short of the pause. For 4 s this is 79 frames, or 3.95 s.
      AdvanceFine(delay - 0.05);
      EXPECT_FALSE(NetworkManagerCSS::IsConnecting()) << "too early";
      EXPECT_EQ(NetworkManagerCSS::ReconnectFailures(), failures) << "too early";
      ASSERT_TRUE(AdvanceUntil(Pump(), retried, 0.1));
    }
    ASSERT_TRUE(Until(retried));
  }
  EXPECT_EQ(connects, 0);

  // The tenant's address comes back to life: the next retry, 10 s on, connects.
  using Mode = loopback::FakeConnectServer::HandshakeMode;
  // The loop ends with eight failures counted and the next retry under way. That retry must be
  // refused too, as the ninth failure, before a live address is set.
  ASSERT_TRUE(Until([&] { return NetworkManagerCSS::ReconnectFailures() == failures + 1; }));
  ASSERT_TRUE(Until([] { return !NetworkManagerCSS::IsConnecting(); }));
  loopback::FakeConnectServer server(ServerConfig("127.0.0.1", 0, Mode::Immediate));
  // The new server has its own port. The address is changed during the pause, which works because
  // the link picks the address when an attempt starts and not when it is planned.
  NetworkManagerCSS::SetTenantAddress(server.Address(), server.Port(), true);
  AdvanceFine(10.05);
  ASSERT_TRUE(Until([] { return NetworkManagerCSS::IsHandShake(); }));
  ASSERT_TRUE(server.WaitForFrameCount(100, 1, WAIT));
  // Longer than the link must stay up to count as stable. Without it the close below would be the
  // tenth failure and bring a 10 s pause instead of an immediate retry.
  Advance(10.5);
  server.CloseAll();
  ASSERT_TRUE(Until([&] { return connects == 2 && NetworkManagerCSS::IsHandShake(); }))
      << "after a connection that stayed up the first retry is at once again";
  EXPECT_EQ(NetworkManagerCSS::ReconnectFailures(), 1);
}

// A write that fails on the production socket (the server stopped reading
// and the link's write queue overflowed) takes the link's failure path: the
// link closes at once, connects again, and the report of the failure waits
// for that connection's handshake.
TEST_F(NetworkManagerCSSTest, AFailedWriteOnTheSocketClosesReconnectsAndReportsOnTheNextConnection) {
  using Mode = loopback::FakeConnectServer::HandshakeMode;
  loopback::FakeConnectServer server(ServerConfig("127.0.0.1", 0, Mode::Immediate));
  Ready(R"({"connect_ip":"127.0.0.1","connect_port":)" + std::to_string(server.Port()) + "}");
  ASSERT_TRUE(Until([] { return NetworkManagerCSS::IsHandShake(); }));
  ASSERT_TRUE(server.WaitForConnections(1, WAIT));
  const auto first = *server.LastConnection();
  // The connection stays open but its data is no longer taken, so the send buffers fill and the
  // link's own write queue grows behind them.
  ASSERT_TRUE(server.StopReading(first));

  const std::string filler(64 * 1024, 'f');
  // Sends up to 2000 packets of 64 KiB, about 125 MiB, so that the buffers overflow whatever size
  // the system gives them. The loop ends as soon as the link has connected again.
  for (int i = 0; i < 2000 && connects == 1; ++i) {
    OutPacket packet = Packet(PacketCodeCSS::UI_EVENT);
    packet.AddString(filler);
    NetworkManagerCSS::SendPacket(std::move(packet));
    // The result of a write is handled on the main thread, so frames must run during the flood. A
    // frame of length 0 allows this without moving the clock.
    if (i % 16 == 0) Pump().Frame(0);
  }
  ASSERT_TRUE(Until([&] { return connects == 2 && NetworkManagerCSS::IsHandShake(); }));
  // Many writes may fail on the one connection, but they count as a single failure.
  EXPECT_EQ(NetworkManagerCSS::ReconnectFailures(), 1);
  ASSERT_TRUE(server.WaitForConnections(2, WAIT));
  const auto second = *server.LastConnection();
  EXPECT_NE(second, first);

  std::optional<loopback::FrameRecord> report;
  // Asks with a wait of zero, because blocking here would stop the frames that the link needs to
  // send its report.
  ASSERT_TRUE(Until([&] { return (report = server.WaitForFrame(13, std::chrono::milliseconds(0))).has_value(); }));
  EXPECT_EQ(report->connection, second) << "not on the connection that failed";
  EXPECT_NE(report->fields.Text("exception").find("send failed"), std::string::npos);
}

// The 26 fields of the client information, as the server reads them, come
// from the client's configuration and state.
TEST_F(NetworkManagerCSSTest, ClientInformationCarriesTheClientsConfiguration) {
  // The values differ from one another, so a field written in the wrong place would show up in the
  // comparison below.
  engine::DeviceInfo device;
  device.DeviceUniqueIdentifier = "device-7f3a";
  device.DeviceName = "Test Phone";
  device.DeviceModel = "Maker Model X";
  device.Type = engine::DeviceType::Console;
  device.Region = "DE";
  device.SystemLanguage = engine::SystemLanguage::German;
  device.Platform = "Android";
  device.ApplicationIdentifier = "com.example.test";
  device.ProductName = "Ashen Client";
  device.InstallMode = engine::InstallMode::DeveloperBuild;
  device.SandboxType = engine::SandboxType::NotSandboxed;
  device.GraphicsDeviceType = "OpenGLES3";
  device.GraphicsDeviceVersion = "OpenGL ES 3.2";
  device.GraphicsDeviceName = "Adreno 740";
  env.app.SetDevice(device);

  auto& assets = env.engine.context.Assets();
  auto* tenant = assets.Create<TenantDatabase>("ashenreach");
  // The entry for the other platform comes first and has other numbers. Taking the first entry
  // instead of the one for the device's platform would give 9.9 and 99 rather than 3.1.4 and 314.
  tenant->ReadConfig(nlohmann::json::parse(R"({
    "version": "2.4.1",
    "platformConfigs": [{"platformType": "IOS", "platformVersion": "9.9", "platformVersionCode": 99},
                        {"platformType": "Android", "platformVersion": "3.1.4", "platformVersionCode": 314}]
  })"), "tenants.ashenreach");
  auto* master = assets.Create<TenantMasterDatabase>("master");
  master->SetCurrentDatabase(tenant, false);
  engine::GameObject* loader = engine::GameObject::Create("SceneLoader");
  loader->DontDestroyOnLoad();
  loader->AddComponent<SceneLoader>(master);
  // A loaded scene gives the client information a scene to report; with no scene loaded the value
  // would be 0, the same as a field left unset.
  env.engine.context.Scenes().AddScene(SceneID::Update, "update", [] {});
  SceneLoader::LoadScene(SceneID::Update);
  ASSERT_TRUE(Until([] { return SceneLoader::CurrentScene() == SceneID::Update; }));
  LoginData::SetServerSelectTenant("eu-west");

  using Mode = loopback::FakeConnectServer::HandshakeMode;
  loopback::FakeConnectServer server(ServerConfig("127.0.0.1", 0, Mode::Immediate));
  // Built after the server, whose port it needs. The whole text must come back unchanged in the
  // userData field, including the parts the link itself uses for the address.
  const std::string userData = R"({"user_ip":"10.1.2.3","user_country":"DE","connect_ip":"127.0.0.1","connect_port":)" +
                               std::to_string(server.Port()) + "}";
  Ready(userData);
  ASSERT_TRUE(Until([] { return NetworkManagerCSS::IsHandShake(); }));
  const std::optional<loopback::ClientInformationRecord> read = server.WaitForClientInformation(1, WAIT);
  ASSERT_TRUE(read.has_value()) << "the server read the 26 fields and nothing more";
  EXPECT_EQ(server.MalformedClientInformationCount(), 0u);

  loopback::ClientInformationRecord expected;
  expected.buildVersion = 70;
  // The platform appears twice in different forms: in lower case here, and as the device gives it
  // in runningPlatform.
  expected.platform = "android";
  expected.deviceId = "device-7f3a";
  expected.deviceName = "Test Phone";
  expected.deviceModel = "Maker Model X";
  expected.deviceType = "Console";
  expected.language = "German";
  expected.windowName = "Ashen Client";
  expected.processName = "explorer.exe";
  expected.reservedByte = 0;
  expected.region = "DE";
  expected.userData = userData;
  expected.applicationId = "com.example.test";
  expected.platformVersion = "3.1.4";
  expected.platformVersionCode = 314;
  expected.serverSelectTenant = "eu-west";
  expected.runningPlatform = "Android";
  expected.sandboxType = "NotSandboxed";
  expected.installMode = "DeveloperBuild";
  expected.version = "2.4.1";
  expected.uiVersion = ClientInformation::CurrentUiVersion();  // no branch installed in this run
  expected.graphicsDeviceType = "OpenGLES3";
  expected.graphicsDeviceVersion = "OpenGL ES 3.2";
  expected.graphicsDeviceName = "Adreno 740";
  expected.currentScene = SceneID::Update;
  expected.reservedUInt = 0;
  EXPECT_EQ(read->ToJson(), expected.ToJson());
  const auto connection = server.LastConnection();
  ASSERT_TRUE(connection.has_value());
  // The record kept for this connection must be the same one that was read as the first client
  // information.
  EXPECT_EQ(server.ClientInformation(*connection), read);
}

}  // namespace
