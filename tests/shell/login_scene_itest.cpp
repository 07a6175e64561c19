// The login scene with the real game-server link: the page's channel pick
// against a game server that never answers the connect.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/config/client_config.h"
#include "core/events/event_channels.h"
#include "network/frame_keys.h"
#include "network/network_dispatcher.h"
#include "network/network_manager.h"
#include "shell/login_scene.h"
#include "testing/loopback/blocked_ports.h"
#include "tests/shell/support/common_scene_fixture.h"

namespace {

using namespace std::chrono_literals;

class LoginLinkTest : public common_scene_test::SceneFixture {
 protected:
  // Frames with the clock moving `seconds` in 0.1 s steps, each frame also
  // giving the I/O thread a moment.
  void Advance(double seconds) {
    // Adding 0.5 rounds to the nearest step, so a product just under a whole number loses no
    // frame: 4.9 s gives 49 frames and 0.2 s gives 2.
    for (int i = 0, n = static_cast<int>(seconds * 10 + 0.5); i < n; ++i) {
      env.engine.pump.Frame(0.1);
      std::this_thread::yield();
    }
  }
  template <typename F>
  bool Until(F done, std::chrono::milliseconds limit = 5s) {
    // The limit is real time, unlike the stepped clock in Advance, because connecting happens on
    // another thread.
    return env.engine.pump.RunUntilReal(done, limit);
  }
};

TEST_F(LoginLinkTest, AChannelThatNeverAnswersGivesThePageOneTimeoutAfterThreeAttempts) {
  auto* channel = env.engine.context.Assets().Create<ObjectEventChannelSO>("GameServerConnect");
  engine::GameObject* network = engine::GameObject::Create("Network");
  network->DontDestroyOnLoad();  // the scene load below replaces the rest
  network->AddComponent<NetworkDispatcher>();
  // Network manager and login scene share this one channel object; it is how the page's pick
  // reaches the link.
  network->AddComponent<NetworkManager>()->SetConnectEvent(engine::Ref<ObjectEventChannelSO>(channel));
  NetworkManager::SetFrameKeys(std::make_shared<const FrameKeys>(
      FrameKeys::FromClientConfig(ClientConfig::Load(std::string(CLIENT_SOURCE_DIR) + "/config/client.json"))));

  LoginScene* scene = nullptr;
  env.engine.context.Scenes().AddScene(3, "Login", [&] {
    engine::GameObject* object = engine::GameObject::Create("Login");
    object->AddComponent<engine::HtmlView>()->SetUrl(std::string(common_scene_test::PAGE));
    scene = object->AddComponent<LoginScene>();
    scene->SetConnectEvent(engine::Ref<ObjectEventChannelSO>(channel));
  });
  (void)env.engine.context.Scenes().LoadSceneAsync(3);
  env.engine.pump.Frame();
  Up();
  env.engine.pump.Frame();

  loopback::HangingListener hanging;
  ASSERT_TRUE(page->Raise("client:cs.server_connect.connect",
                          R"({"ip":")" + hanging.Address() + R"(","port":)" + std::to_string(hanging.Port()) + "}"));
  for (std::uint64_t attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    // Each attempt has its own number, so this waits until the next one has begun before the clock
    // moves.
    ASSERT_TRUE(Until([&] { return NetworkManager::ConnectionNumber() == attempt; }));
    // The two advances, 4.9 s and 0.2 s, bracket a 5 s limit. The page must have heard nothing by
    // then, even in the third attempt.
    Advance(4.9);
    EXPECT_EQ(page->Count("server:auth.timeout"), 0u);
    Advance(0.2);
  }
  ASSERT_TRUE(Until([&] { return page->Count("server:auth.timeout") > 0; }));
  // Long enough for two more such limits, so a fourth attempt or a second notice would show.
  Advance(12);
  EXPECT_EQ(page->Count("server:auth.timeout"), 1u) << "once, and no fourth attempt";
  EXPECT_EQ(NetworkManager::ConnectionNumber(), 0u);
}

}  // namespace
