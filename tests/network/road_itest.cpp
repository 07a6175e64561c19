// The client's road from start-up to a logged-in game-server connection and
// back after a loss, against the loopback servers: user data, connect
// server, handshake, client information, the page's login request queued
// before the handshake, the login reply, the game server's greeting, the
// login with the token, the ping, a server-side close and the reconnection.

#include <gtest/gtest.h>

#include <any>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/events/event_channels.h"
#include "core/packets/in_packet.h"
#include "core/packets/out_packet.h"
#include "core/scenes/scene_loader.h"
#include "core/config/settings_manager.h"
#include "core/config/tenant_database.h"
#include "engine/objects/game_object.h"
#include "network/connect_server_service.h"
#include "network/login_data.h"
#include "network/network_dispatcher.h"
#include "network/network_manager.h"
#include "network/network_manager_css.h"
#include "network/packet_code.h"
#include "network/packet_code_css.h"
#include "network/packet_receiver.h"
#include "network/client_information.h"
#include "shell/update_manager.h"
#include "testing/loopback/client_information_reader.h"
#include "testing/loopback/fake_connect_server.h"
#include "testing/loopback/fake_game_server.h"
#include "testing/loopback/fake_user_data_service.h"
#include "tests/core/support/utilities_env.h"
#include "tests/network/support/link_test_support.h"

namespace {

using namespace link_test;

// The connect server's loginRequestMarker and the JSON of the queued request both take this text,
// and that match lets the server recognise the login request and answer it.
constexpr const char* LOGIN_MARKER = "auth.login";
// These three values go into the connect server's login reply and are then compared with
// LoginData. The account data and token are compared once more in the login that the game server
// receives.
constexpr std::uint32_t ACCOUNT_ID = 4242;
constexpr const char* ACCOUNT_DATA = "account-data-4242";
constexpr const char* TOKEN = "token-4242";

// The fixture holds the three loopback servers, the client's components and the two scenes'
// callbacks. The callbacks carry the flow from the connect server's reply to the game server, so
// the test itself only waits and checks. Members are built in the order of declaration: env comes
// first and outlives the rest.
class RoadTest : public ::testing::Test {
 protected:
  RoadTest()
      : connectServer(ConnectConfig()), gameServer(GameConfig()) {
    // The changed copy stays in the fixture after SetDevice, because ExpectedClientInformation()
    // reads the fields not overridden here, such as DeviceModel, from it.
    device = env.app.Device();
    device.DeviceUniqueIdentifier = "device-0001";
    device.DeviceName = "Pixel 7";
    device.ProductName = "Ashen Reach";
    device.Region = "DE";
    env.app.SetDevice(device);

    auto* tenant = env.engine.context.Assets().Create<TenantDatabase>("ashenreach");
    // The connect server named here is not taken from the fake one. The fake server's real address
    // and port reach the client through the user data answer, so that answer has to be used for
    // the connection to arrive.
    tenant->ReadConfig(nlohmann::json{{"version", "1.0.23"},
                                      {"connectServerIp", "127.0.0.9"},
                                      {"connectServerPort", 1},
                                      {"userDataURL", userData.Url()},
                                      {"platformConfigs",
                                       {{{"platformType", "Android"},
                                         {"gamePackage", "com.example.ashen"},
                                         {"platformVersion", "2.4.1"},
                                         {"platformVersionCode", 241}}}}},
                       "tenants.ashenreach");
    auto* master = env.engine.context.Assets().Create<TenantMasterDatabase>("master");
    master->SetCurrentDatabase(tenant, false);
    startEvent = env.engine.context.Assets().Create<VoidEventChannelSO>("StartConnection");

    engine::GameObject* first = engine::GameObject::Create("Init");
    first->AddComponent<SceneLoader>(master);
    first->AddComponent<NetworkDispatcher>();
    first->AddComponent<NetworkManagerCSS>();
    first->AddComponent<NetworkManager>();
    // Both links need the same keys that ConnectConfig() and GameConfig() give the servers through
    // TestKeyTables(); otherwise neither side could read the other's frames.
    NetworkManagerCSS::SetFrameKeys(TestFrameKeys());
    NetworkManager::SetFrameKeys(TestFrameKeys());

    // The login scene's part: the connect server's reply fills the login
    // state, then the client connects to the chosen game server.
    _subs += NetworkManagerCSS::RegisterCallback(PacketCodeCSS::LOGIN, [this](InPacket& packet) {
      ++connectLoginReplies;
      // The login state is filled before the connect is started, because the game login that
      // follows must carry this account data and token.
      LoginData::ReadLogin(packet);
      NetworkManager::HandleConnect(std::vector<std::any>{std::any(gameServer.Address()), std::any(gameServer.Port())});
    });
    _subs += PacketReceiver::RegisterCallback(PacketCode::LOGIN, [this](InPacket&) {
      // Counts replies over the whole test: 1 after the first login, 2 after the login on the new
      // connection.
      ++gameLoginReplies;
      NetworkManager::AbortAuthThread();
    });
    // The world scene's part: a lost connection is taken up again.
    _subs += NetworkManager::OnDisconnect().Add([this] {
      // The count and the Reconnect() call share one callback. Once the test sees disconnects == 1
      // between frames, the reconnection has already been asked for, so its connection type can be
      // checked at once.
      ++disconnects;
      NetworkManager::Reconnect();
    });
  }

  static loopback::FakeConnectServer::Config ConnectConfig() {
    loopback::FakeConnectServer::Config config;
    config.keys = TestKeyTables();
    // The server holds its handshake back until SendHandshakeToAll(), which gives the test a
    // stretch with the link up but no handshake, to see that the queued request stays queued.
    config.handshake = loopback::FakeConnectServer::HandshakeMode::OnCommand;
    config.loginRequestMarker = LOGIN_MARKER;
    config.loginReply = loopback::bodies::ConnectLoginReply(ACCOUNT_ID, ACCOUNT_DATA, TOKEN);
    return config;
  }
  static loopback::FakeGameServer::Config GameConfig() {
    loopback::FakeGameServer::Config config;
    config.keys = TestKeyTables();
    config.address = "127.0.0.3";
    return config;
  }

  // This text is both the body that the user data service returns and the userData expected in the
  // client information, so the client must pass the answer on unchanged. It needs connectServer to
  // be constructed, as it reads its address and port.
  std::string UserDataAnswer() const {
    loopback::UserDataAnswer answer;
    answer.connect_ip = connectServer.Address();
    answer.connect_port = connectServer.Port();
    return answer.ToJson().dump();
  }

  // The manual clock stands still during these waits, since PumpUntil runs frames of 0 by default.
  // Only wall time, up to WAIT, limits them.
  bool Until(const std::function<bool()>& predicate) { return PumpUntil(env.engine.pump, predicate); }
  // Asks the server with a zero wait between frames. A blocking wait here would stop the frames
  // that the client needs to get as far as sending the frame. Returns an empty optional when WAIT
  // runs out, so callers assert before using it.
  std::optional<loopback::FrameRecord> Next(loopback::FrameServer& server, std::uint16_t code) {
    std::optional<loopback::FrameRecord> frame;
    PumpUntil(env.engine.pump,
              [&] { return (frame = server.WaitForFrame(code, std::chrono::milliseconds(0))).has_value(); });
    return frame;
  }

  // What each of the 26 fields must carry, from where each value lives.
  loopback::ClientInformationRecord ExpectedClientInformation() const {
    // Values set in the constructor are written out again as literals, while those left at the
    // environment's defaults are read back from the device copy or from the client's own settings.
    loopback::ClientInformationRecord r;
    r.buildVersion = 70;
    r.platform = "android";
    r.deviceId = "device-0001";
    r.deviceName = "Pixel 7";
    r.deviceModel = device.DeviceModel;
    r.deviceType = "Handheld";
    r.language = SettingsManager::GetLanguage();
    r.windowName = "Ashen Reach";
    r.processName = "explorer.exe";
    r.reservedByte = 0;
    r.region = "DE";
    r.userData = UserDataAnswer();
    r.applicationId = device.ApplicationIdentifier;
    // This and the version code come from the tenant's Android entry in platformConfigs, while
    // version below is the tenant's own "1.0.23".
    r.platformVersion = "2.4.1";
    r.platformVersionCode = 241;
    r.serverSelectTenant = "";
    r.runningPlatform = "Android";
    r.sandboxType = "Unknown";
    r.installMode = "Store";
    r.version = "1.0.23";
    r.uiVersion = ClientInformation::CurrentUiVersion();
    r.graphicsDeviceType = device.GraphicsDeviceType;
    r.graphicsDeviceVersion = device.GraphicsDeviceVersion;
    r.graphicsDeviceName = device.GraphicsDeviceName;
    r.currentScene = 0;
    r.reservedUInt = 0;
    return r;
  }

  utilities_test::Env env;
  loopback::FakeUserDataService userData;
  loopback::FakeConnectServer connectServer;
  loopback::FakeGameServer gameServer;
  engine::DeviceInfo device;
  VoidEventChannelSO* startEvent = nullptr;
  int connectLoginReplies = 0;
  int gameLoginReplies = 0;
  int disconnects = 0;

 private:
  // Declared last and so destroyed first, while the counters and gameServer that the callbacks
  // reach through this are still alive.
  engine::SubscriptionSet _subs;
};

TEST_F(RoadTest, FromUserDataToALoggedInGameServerAndBackAfterALoss) {
  // The answer must be in place before the event is raised, because the request for it may follow
  // at once.
  userData.SetBody(UserDataAnswer());
  engine::GameObject::Create("ConnectServerService")->AddComponent<ConnectServerService>(
      env.engine.context.Assets().Find<TenantMasterDatabase>("master"), startEvent);
  startEvent->RaiseEvent();

  // The page's login request, given before the link is up, waits for the handshake.
  OutPacket loginRequest(PacketCodeCSS::UI_EVENT, OutPacket::DEFAULT_CAPACITY);
  // The joined pieces give {"event":"auth.login","user":"someone"}, which contains the marker the
  // connect server looks for.
  loginRequest.AddString(std::string(R"({"event":")") + LOGIN_MARKER + R"(","user":"someone"})");
  loginRequest.SendCSS();
  EXPECT_EQ(NetworkManagerCSS::QueuedCodes(), (std::vector<std::uint16_t>{37}));

  // User data, then the connect server from its pool.
  auto request = userData.WaitForRequest(WAIT);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->tenant, "ashenreach");
  EXPECT_EQ(request->product, "Ashen Reach");
  ASSERT_TRUE(Until([] { return NetworkManagerCSS::IsConnected(); }));
  ASSERT_TRUE(connectServer.WaitForConnections(1, WAIT));
  // The link is up here, so only the missing handshake can keep the request back. An absence can
  // only be checked for a bounded time, hence the full QUIET wait.
  EXPECT_FALSE(connectServer.WaitForFrameCount(PacketCodeCSS::UI_EVENT, 1, QUIET)) << "nothing before the handshake";

  // Handshake: the client information first, then the queued request.
  connectServer.SendHandshakeToAll();
  std::optional<loopback::ClientInformationRecord> info;
  PumpUntil(env.engine.pump, [&] {
    return (info = connectServer.WaitForClientInformation(1, std::chrono::milliseconds(0))).has_value();
  });
  ASSERT_TRUE(info) << "26 fields, nothing left over";
  EXPECT_EQ(info->ToJson(), ExpectedClientInformation().ToJson());
  EXPECT_EQ(connectServer.MalformedClientInformationCount(), 0u);
  // Waiting for the queued request before listing the frames makes sure that both have arrived.
  // The list must then be exactly 100, the client information, followed by 37, the request.
  ASSERT_TRUE(Until([&] { return connectServer.WaitForFrameCount(PacketCodeCSS::UI_EVENT, 1, std::chrono::milliseconds(0)); }));
  std::vector<std::uint16_t> order;
  for (const auto& frame : connectServer.ReceivedFrames()) order.push_back(frame.code);
  EXPECT_EQ(order, (std::vector<std::uint16_t>{100, 37}));

  // Login reply 2 fills the login state and sends the client to the game server.
  ASSERT_TRUE(Until([&] { return connectLoginReplies == 1; }));
  EXPECT_EQ(LoginData::AccountId(), ACCOUNT_ID);
  EXPECT_EQ(LoginData::AccountData(), ACCOUNT_DATA);
  EXPECT_EQ(LoginData::JWT(), TOKEN);

  // Greeting 1, login 1 with the token, the login reply, the first ping.
  auto login = Next(gameServer, PacketCode::LOGIN);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->fields.Text("account_data"), ACCOUNT_DATA);
  EXPECT_EQ(login->fields.Text("token"), TOKEN);
  ASSERT_TRUE(Until([&] { return gameLoginReplies == 1; }));
  ASSERT_TRUE(Next(gameServer, PacketCode::PING));
  EXPECT_TRUE(NetworkManager::IsConnected());

  // The game server drops the client: OnDisconnect, a reconnection, the same login.
  gameServer.CloseAll();
  ASSERT_TRUE(Until([&] { return disconnects == 1; }));
  // The type shows that the client is on the reconnect path and not on a fresh connect started by
  // a second login reply.
  EXPECT_EQ(NetworkManager::CurrentConnectionType(), NetworkManager::ConnectionType::Reconnect);
  auto again = Next(gameServer, PacketCode::LOGIN);
  ASSERT_TRUE(again) << "logged in again on the new connection";
  EXPECT_EQ(again->fields.Text("token"), TOKEN);
  // A different connection id shows that this login came over the new connection and is not the
  // first one seen again.
  EXPECT_NE(again->connection, login->connection);
  ASSERT_TRUE(Until([&] { return gameLoginReplies == 2; }));
  // The count includes the dropped connection: one before the loss and one after it.
  EXPECT_TRUE(gameServer.WaitForConnections(2, WAIT));

  // The connect-server link was not touched by the game server's loss.
  EXPECT_TRUE(NetworkManagerCSS::IsHandShake());
  // One accepted connection here and one user data request below show that the reconnection goes
  // straight to the game server, without repeating the earlier steps.
  EXPECT_EQ(connectServer.AcceptedCount(), 1u);
  EXPECT_TRUE(connectServer.FrameErrors().empty());
  EXPECT_TRUE(gameServer.FrameErrors().empty());
  EXPECT_EQ(userData.Requests().size(), 1u);
}

}  // namespace
