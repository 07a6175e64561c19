#pragma once
// What the asset loader's integration tests share: a scene with the
// dispatcher, the connect-server link and the loader; a loopback content
// host; an optional fake connect server; fixture bundles; pumping bounded by
// wall time (downloads run on threads), with the manual clock still or
// moving.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "content/asset_bundle_manager.h"
#include "content/asset_loader.h"
#include "content/asset_manager.h"
#include "content/rc_manager_async.h"
#include "core/scenes/pool_manager.h"
#include "engine/objects/game_object.h"
#include "engine/assets/texture.h"
#include "network/network_dispatcher.h"
#include "network/network_manager_css.h"
#include "testing/bundle_builder.h"
#include "testing/loopback/bundle_announcement.h"
#include "testing/loopback/fake_connect_server.h"
#include "testing/loopback/fake_content_host.h"
#include "tests/core/support/report_capture.h"
#include "tests/core/support/utilities_env.h"
#include "tests/network/support/link_test_support.h"

namespace loader_test {

using namespace link_test;
using Mode = loopback::FakeConnectServer::HandshakeMode;

// An effect bundle: two object templates (inactive in the bundle, scaled
// (1, 2, 3)) and a sound.
inline std::vector<std::uint8_t> EffectBundle() {
  return testkit::BundleBuilder("fx")
      .Template("Spark", R"({"name": "Spark", "active": false, "transform": {"scale": [1, 2, 3]}})")
      .Template("Smoke", R"({"name": "Smoke"})")
      .Audio("Hit01", 4410)
      .Bytes();
}

// Item icons of type 7, version 2.
inline std::vector<std::uint8_t> IconBundle() {
  return testkit::BundleBuilder("icon_item_v2_7").Atlas("Atlas_7", "Icons7", {"Item_7_0", "Item_7_1"}).Bytes();
}

// What one object request received.
struct ObjectResult {
  int calls = 0;
  engine::Ref<engine::GameObject> object;
  bool gotNull = false;
  std::shared_ptr<AsyncData> data;
};

class LoaderFixture : public ::testing::Test {
 protected:
  LoaderFixture() {
    services = engine::GameObject::Create("Services");
    services->AddComponent<NetworkDispatcher>();
    services->AddComponent<NetworkManagerCSS>();
    NetworkManagerCSS::SetFrameKeys(TestFrameKeys());
    loader = services->AddComponent<AssetLoader>();
    errorSprite = std::make_shared<engine::Sprite>("Error", std::make_shared<engine::Texture2D>(1, 1));
    loader->SetErrorSprite(errorSprite);
  }

  // Serves the bundle and registers it as if announced.
  loopback::BundleAnnouncement Register(const std::string& id, const std::vector<std::uint8_t>& bytes) {
    loopback::BundleAnnouncement announcement = loopback::BundleAnnouncement::Publish(host, id, bytes);
    AssetBundleManager::AddData(announcement.BaseAddress,
                                BundleData{announcement.BundleId, announcement.Size, announcement.Hash});
    return announcement;
  }
  std::size_t Downloads(const std::string& id) { return host.RequestCount(loopback::BundleAnnouncement::PathOf(id)); }

  void StartServer(Mode mode) {
    loopback::FakeConnectServer::Config config;
    config.keys = TestKeyTables();
    config.address = "127.0.0.1";
    config.handshake = mode;
    server = std::make_unique<loopback::FakeConnectServer>(config);
  }
  // Connects the link to the server; waits for the TCP connection only.
  void Connect() {
    NetworkManagerCSS::ReceivedData(R"({"connect_ip":"127.0.0.1","connect_port":)" + std::to_string(server->Port()) +
                                    "}");
    NetworkManagerCSS::SetReadyForConnection(true);
    NetworkManagerCSS::StartConnection();
    ASSERT_TRUE(Until([] { return NetworkManagerCSS::IsConnected(); }));
  }
  std::vector<std::string> RequestedBundles() const {
    std::vector<std::string> ids;
    for (const auto& frame : server->ReceivedFrames(27)) ids.push_back(loopback::ReadBundleRequest(frame.body));
    return ids;
  }

  // Frames until the predicate holds (wall-time bound); the clock moves by
  // dt a frame.
  bool Until(const std::function<bool()>& predicate, double dt = 0) {
    return PumpUntil(env.engine.pump, predicate, WAIT, dt);
  }
  void Quiet() { PumpFor(env.engine.pump, QUIET); }

  std::shared_ptr<AssetLoaderData> RequestObject(ObjectResult& result, const std::string& bundle,
                                                 const std::string& asset,
                                                 std::shared_ptr<AsyncData> data = std::make_shared<AsyncData>()) {
    return RCManagerAsync::LoadGameObjectAsset(
        bundle, "Effect/", asset,
        [&result](engine::GameObject* go, const std::shared_ptr<AsyncData>& param) {
          ++result.calls;
          result.object = engine::Ref<engine::GameObject>(go);
          result.gotNull = go == nullptr;
          result.data = param;
        },
        std::move(data));
  }

  utilities_test::Env env;
  loopback::FakeContentHost host;
  std::unique_ptr<loopback::FakeConnectServer> server;
  coretest::ReportCapture reports;
  engine::GameObject* services = nullptr;
  AssetLoader* loader = nullptr;
  std::shared_ptr<const engine::Sprite> errorSprite;
};

}  // namespace loader_test
