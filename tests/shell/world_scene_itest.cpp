// The world scene on a real game-server link, in the program's own scenes
// (RegisterClientScenes): a drop and the reconnect with the new login, and
// the channel move to a second server with both of its answers.

#include <gtest/gtest.h>

#include <filesystem>
#include <any>
#include <functional>
#include <span>
#include <memory>
#include <string>
#include <vector>


#include "app/client_scenes.h"
#include "core/config/client_config.h"
#include "core/config/tenant_database.h"
#include "core/packets/in_packet.h"
#include "core/scenes/scene_loader.h"
#include "engine/objects/game_object.h"
#include "engine/scenes/scene.h"
#include "network/frame_keys.h"
#include "network/network_manager.h"
#include "network/network_manager_css.h"
#include "network/packet_code.h"
#include "network/packet_receiver.h"
#include "shell/login_scene.h"
#include "shell/world_scene.h"
#include "testing/shipped_config.h"
#include "testing/loopback/blocked_ports.h"
#include "testing/loopback/fake_game_server.h"
#include "testing/loopback/key_tables.h"
#include "testing/loopback/packet_fields.h"
#include "testing/loopback/packet_io.h"
#include "testing/scripted_page.h"
#include "tests/core/support/utilities_env.h"
#include "tests/network/support/link_test_support.h"
#include "units/user_manager.h"
#include "content/asset_bundle_id.h"
#include "content/asset_bundle_manager.h"
#include "content/asset_manager.h"
#include "core/records/game_defines.h"
#include "engine/platform/preferences.h"
#include "testing/bundle_builder.h"
#include "testing/loopback/bundle_announcement.h"
#include "testing/loopback/fake_content_host.h"
#include "tests/shell/support/common_scene_fixture.h"
#include "world/world_manager.h"

namespace {

using namespace link_test;
namespace bodies = loopback::bodies;

// Built on CLIENT_SOURCE_DIR, so the path doesn't depend on the working directory. The client's
// configuration and the fake server's key tables are both loaded from this one file, which gives
// the two ends of the link matching keys.
const std::filesystem::path CONFIG = std::filesystem::path(CLIENT_SOURCE_DIR) / "config" / "client.json";
constexpr std::string_view RECONNECT_PREFIX = "server:gs.reconnect.";

class WorldSceneLinkTest : public ::testing::Test {
 protected:
  // Runs after all members are initialised, which Config() needs because it reads the address and
  // port of `refusing`. Both managers hold their keys statically, so the keys are set here, before
  // a test opens a link or hands over a packet.
  WorldSceneLinkTest() {
    page->SetReadyRequestAfterLoad(true);
    auto keys = std::make_shared<const FrameKeys>(FrameKeys::FromClientConfig(Config()));
    NetworkManager::SetFrameKeys(keys);
    NetworkManagerCSS::SetFrameKeys(keys);
  }

  // The shipped configuration; nothing outside the test answers for the
  // connect server or the user data.
  ClientConfig Config() const { return testkit::ShippedConfigPointedAt(CONFIG, refusing.Address(), refusing.Port()); }

  loopback::FakeGameServer::Config ServerConfig() const {
    loopback::FakeGameServer::Config gs;
    gs.keys = loopback::LoadKeyTables(CONFIG);
    return gs;
  }

  // The program's scenes, connected to `server` and in the world with the
  // page up.
  void EnterWorld(loopback::FakeGameServer& server) {
    // Steps run in a fixed order: scenes are registered before one is loaded, the link is up and
    // logged in before Gameplay is loaded, and the world counts as entered only when the scene
    // object exists and the page has its ready result. The ASSERT macros return from the enclosing
    // function, which is why this one returns void.
    RegisterClientScenes(env.engine.context.Scenes(), Config().LoadTenants(env.engine.context.Assets()));
    (void)env.engine.context.Scenes().LoadSceneAsync(SceneID::Init);
    Pump().Frame();
    // The login reply stops the authorisation timer, as the login scene does.
    int loginReplies = 0;
    // Registered before HandleConnect so that the reply can't be missed. The callback captures the
    // local counter by reference, so the subscription must not outlive this function; it is reset
    // as soon as the login is through.
    engine::Subscription login = PacketReceiver::RegisterCallback(PacketCode::LOGIN, [&](InPacket&) {
      ++loginReplies;
      NetworkManager::AbortAuthThread();
    });
    NetworkManager::HandleConnect(std::vector<std::any>{std::any(server.Address()), std::any(server.Port())});
    ASSERT_TRUE(Until([&] { return loginReplies == 1 && NetworkManager::IsConnected(); }));
    login.Reset();
    SceneLoader::LoadScene(SceneID::Gameplay);
    ASSERT_TRUE(Until([this] {
      return SceneLoader::IsGameplay() && engine::FindObjectOfType<WorldScene>() && page->Count("server:zn.ready.result") > 0;
    }));
    // Everything the page recorded on the way in is dropped. ReconnectEvents() and the loader
    // check of the channel move therefore see only what happened after the world was entered.
    page->ClearEvents();
  }

  // Filters the page's events by prefix and keeps their order: "server:gs.reconnect.start" becomes
  // "start", and other events are skipped. The tests compare the whole list, so a repeated or
  // extra step shows up as a difference.
  std::vector<std::string> ReconnectEvents() const {
    std::vector<std::string> names;
    for (const std::string& name : page->EventNames()) {
      if (name.starts_with(RECONNECT_PREFIX)) names.push_back(name.substr(RECONNECT_PREFIX.size()));
    }
    return names;
  }

  testkit::FramePump& Pump() { return env.engine.pump; }
  bool Until(const std::function<bool()>& predicate, double dt = 0) { return PumpUntil(Pump(), predicate, WAIT, dt); }

  utilities_test::Env env;
  // Declared before `install`, whose initialiser uses it. Members are destroyed in reverse order,
  // so the subscription goes before the fixture's hold on the page.
  std::shared_ptr<testkit::ScriptedPage> page = testkit::ScriptedPage::Create();
  engine::Subscription install = page->InstallFor("*");
  loopback::RefusingPort refusing;
};

TEST_F(WorldSceneLinkTest, DropReconnectsWithTheNewLoginAndReloadsTheWorld) {
  loopback::FakeGameServer server(ServerConfig());
  EnterWorld(server);

  ASSERT_TRUE(server.CloseConnection(*server.LastConnection()));
  // Waits for at least two events and then compares the exact list, so a surplus event fails the
  // comparison at once instead of running the wait to its limit.
  ASSERT_TRUE(Until([this] { return ReconnectEvents().size() >= 2; }));
  EXPECT_EQ(ReconnectEvents(), (std::vector<std::string>{"start", "login"}));
  // Frames keep running for the quiet period to give an early reconnect the chance to show itself.
  // The count of 1 is the connection made by EnterWorld.
  PumpFor(Pump(), QUIET);
  EXPECT_EQ(server.AcceptedCount(), 1u) << "no reconnect before the page's new login";

  // The connect server's answer to the page's login.
  const loopback::Bytes reply = bodies::ConnectLoginReply(31, "account-data", "new-token");
  // The packet is built over a span, which doesn't own its bytes, so `reply` is a named local that
  // outlives it.
  InPacket login(2, std::span<const std::uint8_t>(reply.data(), reply.size()));
  // Handed straight to the receiver, with no connect server involved. No frame is pumped before
  // the next check, so the second "start" has to be raised within this call.
  NetworkManagerCSS::ReceivePacket(login);
  EXPECT_EQ(ReconnectEvents(), (std::vector<std::string>{"start", "login", "start"}));

  // The link reconnects (after its back-off) and logs in with the new token;
  // the server accepts and the page is asked for the character.
  // The clock moves only between attempts, so that a slow connect is not
  // taken for a time-out.
  ASSERT_TRUE(Pump().RunUntilReal([this] { return ReconnectEvents().size() >= 4; }, WAIT, [] {
    return NetworkManager::IsConnecting() || NetworkManager::IsConnected() ? 0.0 : 0.05;
  }));
  EXPECT_EQ(ReconnectEvents().back(), "character_select");
  EXPECT_EQ(server.AcceptedCount(), 2u);
  const auto logins = server.ReceivedFrames(PacketCode::LOGIN);
  // One login from EnterWorld and one from the reconnect. The last must carry the new token and
  // belong to the newest connection.
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(logins.back().fields.Text("token"), "new-token");
  EXPECT_EQ(logins.back().connection, *server.LastConnection());

  loopback::PacketBuilder character;
  // The leading 3 is the value that UserManager's World() must return once the fifth event, "end",
  // has arrived.
  character.AddUInt16(3).AddFloat(10.0f).AddFloat(20.0f).AddFloat(0.0f).AddInt64(1);
  server.SendPacket(*server.LastConnection(), PacketCode::CHARACTER_SELECT, character.Body());
  ASSERT_TRUE(Until([this] { return ReconnectEvents().size() >= 5; }));
  EXPECT_EQ(ReconnectEvents().back(), "end");
  EXPECT_EQ(UserManager::Instance()->World(), 3);
  EXPECT_TRUE(SceneLoader::IsGameplay());
}

// The move's answer from the new server: 1 back to login, 0 the character again.
class ChannelMoveAnswerTest : public WorldSceneLinkTest, public ::testing::WithParamInterface<std::uint8_t> {};

TEST_P(ChannelMoveAnswerTest, MoveConnectsToTheNewServerWhoseAnswerDecidesTheScene) {
  const std::uint8_t status = GetParam();
  loopback::FakeGameServer first(ServerConfig());
  auto secondConfig = ServerConfig();
  secondConfig.name = "second";
  // The answer is put in the configuration before the server is built, so the second server can
  // reply to the move by itself. The test never sends that answer.
  secondConfig.channelMoveReply = bodies::ChannelMoveAuthReply(status);
  loopback::FakeGameServer second(secondConfig);
  EnterWorld(first);

  first.SendPacket(*first.LastConnection(), PacketCode::CHANNEL_MOVE_DATA,
                   bodies::ChannelMoveData(second.Address(), second.Port(), "move-token"));
  // Waiting for the move's own frame, not just for a connection, makes sure its token can be read
  // below.
  ASSERT_TRUE(Until([&] { return !second.ReceivedFrames(PacketCode::CHANNEL_MOVE_AUTH).empty(); }));
  EXPECT_TRUE(first.WaitForDisconnect(*first.LastConnection(), WAIT)) << "the old channel is left";
  const auto moves = second.ReceivedFrames(PacketCode::CHANNEL_MOVE_AUTH);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].fields.Text("token"), "move-token");
  EXPECT_TRUE(second.ReceivedFrames(PacketCode::LOGIN).empty()) << "a channel change, not a login";

  if (status == 1) {
    ASSERT_TRUE(Until([] { return SceneLoader::CurrentScene() == SceneID::Login; }));
    EXPECT_NE(engine::FindObjectOfType<LoginScene>(), nullptr);
  } else {
    ASSERT_TRUE(Until([this] { return !ReconnectEvents().empty(); }));
    // The list holds "character_select" alone. With no "start" or "login" before it, leaving the
    // first server was not handled as a dropped link.
    EXPECT_EQ(ReconnectEvents(), std::vector<std::string>{"character_select"});
    EXPECT_TRUE(SceneLoader::IsGameplay());
    EXPECT_TRUE(NetworkManager::IsConnected());
  }
  // The front entry is the first loader request since EnterWorld cleared the events. Later
  // requests may follow it, so only the first is compared.
  const auto loaders = page->EventsNamed("server:zn.loader.request");
  ASSERT_FALSE(loaders.empty());
  EXPECT_EQ(loaders.front().Payload, std::optional<std::string>(R"({"display":true})")) << "the move shows the loader";
}

// The parameter is the status byte, and the lambda turns it into the test name's suffix.
// Googletest needs these suffixes to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(BothAnswers, ChannelMoveAnswerTest, ::testing::Values(std::uint8_t{1}, std::uint8_t{0}),
                         [](const auto& info) { return info.param == 1 ? "BackToLogin" : "ChooseTheCharacterAgain"; });

// ---- world bundles during a download ----

struct BundleCase {
  // Becomes the suffix of the test's name, so it must be unique and free of spaces and
  // punctuation.
  std::string name;
  bool classicMaps;
  // Only the classic bundle is optional; the normal one is announced in every case.
  bool classicAnnounced;
  bool classicStored;  // else the normal bundle is
};

class WorldBundleTest : public common_scene_test::SceneFixture, public ::testing::WithParamInterface<BundleCase> {
 protected:
  // IsClassicMaps is static and set by the cases, so it is reset here to keep one test's choice
  // out of the next.
  ~WorldBundleTest() override { GameDefines::Reset(); }

  void Announce(const std::string& id) {
    // Publishes a small bundle on the fake host and registers it with the size and hash taken from
    // that publication, so what the client expects matches what the host serves.
    const auto announcement =
        loopback::BundleAnnouncement::Publish(host, id, testkit::BundleBuilder(id).Text("t", "x").Bytes());
    AssetBundleManager::AddData(announcement.BaseAddress,
                                BundleData{announcement.BundleId, announcement.Size, announcement.Hash});
  }
  std::size_t Downloads(const std::string& id) { return host.RequestCount(loopback::BundleAnnouncement::PathOf(id)); }

  loopback::FakeContentHost host;
};

TEST_P(WorldBundleTest, DownloadFetchesTheClassicOrTheNormalBundleThenSavesThePreferences) {
  const BundleCase& c = GetParam();
  // Chosen before the scene is loaded, so the scene never runs with the other setting.
  GameDefines::IsClassicMaps = c.classicMaps;
  WorldScene* scene = LoadProgramScene<WorldScene>(SceneID::Gameplay);
  ASSERT_NE(scene, nullptr);
  Up();
  // The scene's own map change (its map has no bundle here) runs to its end first.
  ASSERT_TRUE(PumpUntil(env.engine.pump, [] { return !WorldManager::IsLoading(); }));
  const std::string classic = AssetBundleID::CURRENT_CLASSIC_WORLD();
  const std::string normal = AssetBundleID::CURRENT_WORLD();
  if (c.classicAnnounced) Announce(classic);
  Announce(normal);
  // Gives the preferences an unsaved change. Without it, the IsDirty() check at the end could pass
  // although nothing had been saved.
  engine::Context::Current().Preferences().SetInt("probe", 1);

  WorldManager::OnBeginDownload().Raise();
  // Checked before any frame is pumped, so the download state must already be set when Raise()
  // returns.
  EXPECT_TRUE(WorldManager::IsDownloading()) << "the map load waits";
  ASSERT_TRUE(PumpUntil(env.engine.pump, [] { return !WorldManager::IsDownloading(); }));
  EXPECT_FALSE(scene->IsCheckingWorldVersion());
  // Storage and request counts are checked for both bundles. For ClassicMapsWithoutAClassicBundle,
  // classicStored is false, so the classic bundle must be absent with 0 requests and the normal
  // one present with exactly 1: a fallback, without a try for the classic one.
  EXPECT_EQ(AssetManager::GetAssetBundle(classic) != nullptr, c.classicStored);
  EXPECT_EQ(AssetManager::GetAssetBundle(normal) != nullptr, !c.classicStored);
  EXPECT_EQ(Downloads(classic), c.classicStored ? 1u : 0u);
  EXPECT_EQ(Downloads(normal), c.classicStored ? 0u : 1u);
  EXPECT_FALSE(engine::Context::Current().Preferences().IsDirty()) << "saved to disk";
}

INSTANTIATE_TEST_SUITE_P(
    ClassicOrNormal, WorldBundleTest,
    ::testing::Values(BundleCase{"NormalMaps", false, true, false}, BundleCase{"ClassicMaps", true, true, true},
                      BundleCase{"ClassicMapsWithoutAClassicBundle", true, false, false}),
    [](const auto& info) { return info.param.name; });

// A plain TEST_F on the parameterised fixture. It has no parameter, so GetParam() must not be
// called here.
TEST_F(WorldBundleTest, LeavingTheSceneDuringTheFetchLetsTheMapLoadGoOn) {
  WorldScene* scene = LoadProgramScene<WorldScene>(SceneID::Gameplay);
  ASSERT_NE(scene, nullptr);
  ASSERT_TRUE(PumpUntil(env.engine.pump, [] { return !WorldManager::IsLoading(); }));
  // Announced at an address that never answers: the fetch retries without end.
  AssetBundleManager::AddData("http://127.0.0.1:1/", BundleData{AssetBundleID::CURRENT_WORLD(), 10, std::string(64, 'a')});
  WorldManager::OnBeginDownload().Raise();
  env.engine.pump.Frame();
  // Makes sure the check is really under way; otherwise the final expectation would hold without
  // the scene having been left in the middle of a fetch.
  ASSERT_TRUE(scene->IsCheckingWorldVersion());
  LoadProgramScene(SceneID::CharacterSelect);
  // One frame after the scene change has to be enough to clear the download state, since the fetch
  // itself won't finish.
  env.engine.pump.Frame();
  EXPECT_FALSE(WorldManager::IsDownloading());
}

}  // namespace
