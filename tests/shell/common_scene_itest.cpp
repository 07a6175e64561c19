// The scene base's relays against the loopback servers: the page's generic
// events go out as packets 188 and 37, the servers' page events come back.

#include "shell/common_scene.h"

#include <gtest/gtest.h>

#include <any>
#include <string>
#include <vector>

#include "network/login_data.h"
#include "network/network_dispatcher.h"
#include "network/network_manager.h"
#include "network/network_manager_css.h"
#include "testing/loopback/fake_connect_server.h"
#include "testing/loopback/fake_game_server.h"
#include "testing/loopback/packet_fields.h"
#include "tests/network/support/link_test_support.h"
#include "tests/shell/support/common_scene_fixture.h"

namespace {

using namespace common_scene_test;
using namespace link_test;

// Joins a scene, the two client links and two fake servers in one process. The scene comes first,
// then MakeLinks, then ConnectBoth, since connecting needs the link objects, their keys and the
// login data.
class CommonSceneRelayTest : public SceneFixture {
 protected:
  // After the scene is built: its load would remove objects made before.
  void MakeLinks() {
    engine::GameObject* links = engine::GameObject::Create("Links");
    links->AddComponent<NetworkDispatcher>();
    links->AddComponent<NetworkManager>();
    links->AddComponent<NetworkManagerCSS>();
    // Both links need tables that match those in the servers' configs, or neither side could read
    // the other's frames.
    NetworkManager::SetFrameKeys(TestFrameKeys());
    NetworkManagerCSS::SetFrameKeys(TestFrameKeys());
    LoginData::SetAccountId(7);
    LoginData::SetAccountData("account");
    LoginData::SetJWT("token");
  }

  // Runs engine frames until the predicate holds or the wait runs out, so the predicate itself
  // must not block.
  bool Until(const std::function<bool()>& predicate) { return PumpUntil(env.engine.pump, predicate); }

  void ConnectBoth(loopback::FakeGameServer& game, loopback::FakeConnectServer& connect) {
    // The port is known only once the server runs, so the JSON is put together here.
    NetworkManagerCSS::ReceivedData(R"({"connect_ip":"127.0.0.1","connect_port":)" + std::to_string(connect.Port()) +
                                    "}");
    NetworkManagerCSS::SetReadyForConnection(true);
    NetworkManagerCSS::StartConnection();
    // The arguments are untyped, so their order matters: the address first, the port second.
    NetworkManager::HandleConnect(std::vector<std::any>{std::any(game.Address()), std::any(game.Port())});
    // The client can see its connection before the server has filed it.
    ASSERT_TRUE(Until([&] {
      return NetworkManagerCSS::IsHandShake() && NetworkManager::IsConnected() && !game.OpenConnections().empty() &&
             !connect.OpenConnections().empty();
    }))
        << "connect server handshake " << NetworkManagerCSS::IsHandShake() << ", game server connected "
        << NetworkManager::IsConnected() << ", accepted " << game.AcceptedCount() << "/" << connect.AcceptedCount()
        << ", errors " << env.engine.errors.Messages().size() << " "
        << (env.engine.errors.Empty() ? std::string() : env.engine.errors.Messages()[0]);
  }

  static loopback::FakeGameServer::Config GameConfig() {
    loopback::FakeGameServer::Config config;
    config.keys = TestKeyTables();
    return config;
  }
  static loopback::FakeConnectServer::Config ConnectConfig() {
    loopback::FakeConnectServer::Config config;
    config.keys = TestKeyTables();
    config.address = "127.0.0.1";
    return config;
  }
};

TEST_F(CommonSceneRelayTest, PageEventsReachBothServersAndTheirPageEventsComeBack) {
  loopback::FakeGameServer game(GameConfig());
  loopback::FakeConnectServer connect(ConnectConfig());
  CommonScene* scene = Make();
  ASSERT_NE(scene, nullptr);
  MakeLinks();
  ConnectBoth(game, connect);

  // Server page events before the page is ready wait in the queue.
  ASSERT_EQ(game.SendPacketToAll(188, loopback::bodies::UiEvent("server:gs.early", R"({"n":1})")), 1u);
  // Only one event is sent just above, so the three awaited include others raised on the way. The
  // page is not up yet and must have seen none of them.
  ASSERT_TRUE(Until([&] { return scene->QueuedEventCount() >= 3; }));
  EXPECT_TRUE(page->Events().empty());

  Up();
  page->Raise("ui_event", R"({"action":"attack","id":5})");
  page->Raise("ui_event_cs", "plain text");
  std::optional<loopback::FrameRecord> toGame;
  // A wait of zero makes this a single look. Waiting inside the predicate would stall the pump
  // that keeps the client running.
  ASSERT_TRUE(Until([&] { return (toGame = game.WaitForFrame(188, std::chrono::milliseconds(0))).has_value(); }));
  EXPECT_EQ(toGame->fields.Text("text"), R"({"action":"attack","id":5})");
  std::optional<loopback::FrameRecord> toConnect;
  ASSERT_TRUE(
      Until([&] { return (toConnect = connect.WaitForFrame(37, std::chrono::milliseconds(0))).has_value(); }));
  EXPECT_EQ(toConnect->fields.Text("text"), "plain text");

  ASSERT_EQ(connect.SendPacketToAll(37, loopback::bodies::UiEvent("server:cs.login.result", R"({"ok":true})")), 1u);
  ASSERT_TRUE(Until([&] { return page->Count("server:cs.login.result") == 1; }));
  EXPECT_EQ(page->LastPayload("server:cs.login.result"), std::optional<std::string>(R"({"ok":true})"));
  // This one was sent before the page was up, so its arrival shows that the queue was passed on to
  // the page.
  EXPECT_EQ(page->LastPayload("server:gs.early"), std::optional<std::string>(R"({"n":1})"));

  // A server cannot reach a client handler: its event names go to the page only.
  int readyCalls = 0;
  scene->RegisterForEvent("client:test.private", [&] { ++readyCalls; });
  ASSERT_EQ(game.SendPacketToAll(188, loopback::bodies::UiEvent("client:test.private", "")), 1u);
  // The page's copy is awaited first; a count of 0 checked earlier would prove nothing, as the
  // event might still be on its way.
  ASSERT_TRUE(Until([&] { return page->Count("client:test.private") == 1; }));
  EXPECT_EQ(readyCalls, 0);

  // After the scene ends nothing more reaches its page.
  engine::DestroyImmediate(scene->GetGameObject());
  // The links sit on an object of their own and outlive the scene, so the server still has a
  // connection to send to.
  ASSERT_EQ(connect.SendPacketToAll(37, loopback::bodies::UiEvent("server:cs.late", "")), 1u);
  // An absence cannot be awaited, so frames run for a fixed time before the check.
  PumpFor(env.engine.pump, QUIET);
  EXPECT_EQ(page->Count("server:cs.late"), 0u);
}

}  // namespace
