// A channel move while in the world, in the program's own scenes
// (RegisterClientScenes): a new game server that never answers the connect
// takes three attempts of 5 s, one connect time-out, and the client goes
// back to the login scene.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>


#include "app/client_scenes.h"
#include "core/config/client_config.h"
#include "core/packets/in_packet.h"
#include "core/scenes/scene_loader.h"
#include "core/config/tenant_database.h"
#include "engine/objects/game_object.h"
#include "engine/scenes/scene.h"
#include "network/frame_keys.h"
#include "network/network_manager.h"
#include "network/network_manager_css.h"
#include "network/packet_code.h"
#include "network/packet_receiver.h"
#include "shell/login_scene.h"
#include "testing/shipped_config.h"
#include "testing/loopback/blocked_ports.h"
#include "testing/loopback/fake_game_server.h"
#include "testing/loopback/key_tables.h"
#include "testing/scripted_page.h"
#include "tests/core/support/utilities_env.h"
#include "tests/network/support/link_test_support.h"

namespace {

using namespace link_test;

const std::filesystem::path CONFIG = std::filesystem::path(CLIENT_SOURCE_DIR) / "config" / "client.json";

class ChannelMoveInTheWorldTest : public ::testing::Test {
 protected:
  // The shipped configuration; nothing outside the test answers for the
  // connect server or the user data.
  ClientConfig Config() const { return testkit::ShippedConfigPointedAt(CONFIG, refusing.Address(), refusing.Port()); }

  testkit::FramePump& Pump() { return env.engine.pump; }
  bool Until(const std::function<bool()>& predicate) { return PumpUntil(Pump(), predicate); }
  void Advance(double seconds) {
    for (int i = 0, n = static_cast<int>(seconds * 10 + 0.5); i < n; ++i) Pump().Frame(0.1);
  }

  utilities_test::Env env;
  std::shared_ptr<testkit::ScriptedPage> page = testkit::ScriptedPage::Create(testkit::ScriptedPage::NoticeMode::Manual);
  engine::Subscription install = page->InstallFor("*");
  loopback::RefusingPort refusing;
};

TEST_F(ChannelMoveInTheWorldTest, AnUnreachableChannelTakesThreeAttemptsOneTimeOutAndGoesBackToLogin) {
  const ClientConfig config = Config();
  auto keys = std::make_shared<const FrameKeys>(FrameKeys::FromClientConfig(config));
  NetworkManager::SetFrameKeys(keys);
  NetworkManagerCSS::SetFrameKeys(keys);
  RegisterClientScenes(env.engine.context.Scenes(), config.LoadTenants(env.engine.context.Assets()));
  (void)env.engine.context.Scenes().LoadSceneAsync(SceneID::Init);
  Pump().Frame();

  int connectTimeOuts = 0;
  int loginReplies = 0;
  engine::SubscriptionSet subs;
  subs += NetworkManager::OnConnectTimeOut().Add([&] { ++connectTimeOuts; });
  // The login reply stops the authorisation timer, as the login scene does.
  subs += PacketReceiver::RegisterCallback(PacketCode::LOGIN, [&](InPacket&) {
    ++loginReplies;
    NetworkManager::AbortAuthThread();
  });

  // In the world on a game server of the shipped keys.
  loopback::FakeGameServer::Config gs;
  gs.keys = loopback::LoadKeyTables(CONFIG);
  loopback::FakeGameServer server(gs);
  NetworkManager::HandleConnect(std::vector<std::any>{std::any(server.Address()), std::any(server.Port())});
  ASSERT_TRUE(Until([&] { return loginReplies == 1; }));
  SceneLoader::LoadScene(SceneID::Gameplay);
  ASSERT_TRUE(Until([] { return SceneLoader::IsGameplay() && NetworkManager::IsConnected(); }));

  // The game server orders a move to a channel that never answers.
  loopback::HangingListener hanging;
  const std::uint64_t before = NetworkManager::ConnectionNumber();
  NetworkManager::ChangeChannel(hanging.Address(), hanging.Port(), "move-token");
  EXPECT_TRUE(server.WaitForDisconnect(*server.LastConnection(), WAIT)) << "the old channel is left";
  for (std::uint64_t attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_TRUE(Until([&] { return NetworkManager::ConnectionNumber() == before + attempt; }));
    Advance(4.9);
    EXPECT_EQ(connectTimeOuts, 0);
    EXPECT_TRUE(SceneLoader::IsGameplay());
    Advance(0.2);
  }
  ASSERT_TRUE(Until([&] { return connectTimeOuts > 0; }));
  ASSERT_TRUE(Until([] { return SceneLoader::CurrentScene() == SceneID::Login; }));
  EXPECT_NE(engine::FindObjectOfType<LoginScene>(), nullptr) << "the program's login scene";

  Advance(12);
  PumpFor(Pump(), QUIET);
  EXPECT_EQ(connectTimeOuts, 1) << "once, and no fourth attempt";
  EXPECT_EQ(NetworkManager::ConnectionNumber(), 0u);
  EXPECT_EQ(SceneLoader::CurrentScene(), SceneID::Login);
  EXPECT_EQ(server.AcceptedCount(), 1u);
}

}  // namespace
