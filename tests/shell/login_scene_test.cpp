// The login scene: saved accounts and channel, the channel pick, the
// failure notices and the game server's login answer.

#include <gtest/gtest.h>

#include <any>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config/app_helper.h"
#include "core/events/event_channels.h"
#include "core/util/my_util.h"
#include "core/scenes/scene_loader.h"
#include "engine/objects/context.h"
#include "network/login_data.h"
#include "network/network_manager.h"
#include "network/network_manager_css.h"
#include "network/packet_receiver.h"
#include "shell/login_scene.h"
#include "tests/shell/support/common_scene_fixture.h"

namespace {

using common_scene_test::SceneFixture;

// The fields of one connect-server login answer that vary between tests; ConnectServerLogin fills
// in the others.
struct AccountReply {
  std::uint32_t id;
  bool keep;
  std::string data;  // auto-login JSON text, sent only when keep
};

class LoginSceneTest : public SceneFixture {
 protected:
  LoginSceneTest() {
    channel = env.engine.context.Assets().Create<ObjectEventChannelSO>("GameServerConnect");
    connects += channel->OnEventRaised.Add([this](const std::any& value) {
      // any_cast needs the exact stored type and throws otherwise, so this also checks that the
      // address travels as a std::string and the port as a 16-bit number, in that order.
      const auto& list = std::any_cast<const std::vector<std::any>&>(value);
      requests.emplace_back(std::any_cast<std::string>(list[0]), std::any_cast<std::uint16_t>(list[1]));
    });
    sceneRequests += SceneLoader::OnLoadSceneRequest().Add([this](int id) { loads.push_back(id); });
  }

  LoginScene* MakeLogin() {
    // Set by the scene's factory through a reference, so the load has to finish before this
    // function returns.
    LoginScene* made = nullptr;
    env.engine.context.Scenes().AddScene(3, "Login", [&] {
      engine::GameObject* object = engine::GameObject::Create("Login");
      object->AddComponent<engine::HtmlView>()->SetUrl(std::string(common_scene_test::PAGE));
      made = object->AddComponent<LoginScene>();
      made->SetConnectEvent(engine::Ref<ObjectEventChannelSO>(channel));
    });
    (void)env.engine.context.Scenes().LoadSceneAsync(3);
    env.engine.pump.Frame();
    Up();
    env.engine.pump.Frame();
    // Removes the start events, so tests see just what they cause themselves.
    page->ClearEvents();
    return made;
  }

  static void ConnectServerLogin(const AccountReply& reply, const std::string& token = "tok") {
    OutPacket out(2, 256);
    // The order of these calls is the order in which the receiver reads the fields. The auto-login
    // text follows only when keep is set.
    out.AddUInt32(reply.id).AddString("account-data").AddString(token).AddBool(reply.keep);
    if (reply.keep) out.AddString(reply.data);
    InPacket in = utilities_test::BodyOf(out);
    NetworkManagerCSS::ReceivePacket(in);
  }
  static void GameServerLogin(bool accepted) {
    OutPacket out(1, 16);
    out.AddBool(accepted);
    InPacket in = utilities_test::BodyOf(out);
    PacketReceiver::ReceivePacket(in);
  }

  // The saved-accounts answer as JSON.
  nlohmann::json SavedAccounts() {
    // Without this, a request that got no answer could pass on the payload of an earlier one.
    page->ClearEvents();
    EXPECT_TRUE(page->Raise("client:auth.saved_accounts.request"));
    env.engine.pump.Frame();
    auto payload = page->LastPayload("server:auth.saved_accounts.result");
    EXPECT_TRUE(payload.has_value());
    // A missing answer becomes JSON null, so the test fails on its comparison and not on a parse
    // exception.
    return nlohmann::json::parse(payload.value_or("null"));
  }

  ObjectEventChannelSO* channel = nullptr;
  engine::SubscriptionSet connects;
  engine::SubscriptionSet sceneRequests;
  std::vector<std::pair<std::string, std::uint16_t>> requests;
  std::vector<int> loads;
};

TEST_F(LoginSceneTest, SavedAccountsFollowTheLoginRepliesWithKeepSet) {
  MakeLogin();
  EXPECT_EQ(SavedAccounts(), nlohmann::json::object()) << "first run";

  ConnectServerLogin({7, true, R"({"k":"a"})"}, "secret-token");
  EXPECT_EQ(LoginData::AccountId(), 7u);
  ConnectServerLogin({9, true, R"({"k":"b"})"});
  // Account 7 is already in the list, so it keeps its first place and only its data changes from
  // "a" to "c".
  ConnectServerLogin({7, true, R"({"k":"c"})"});
  EXPECT_EQ(SavedAccounts(), nlohmann::json::parse(
                                 R"({"accounts":[{"id_account":7,"data":{"k":"c"}},{"id_account":9,"data":{"k":"b"}}]})"))
      << "a known account has only its data replaced, a new one is appended";

  // Stored as Base64 of the JSON text.
  const std::string stored = AppHelper::GetStringKey("saved_account", "");
  EXPECT_EQ(nlohmann::json::parse(MyUtil::FromBase64(stored)), SavedAccounts());

  // A reply without keep takes its account off the list. Account 7 remains after this one, so the
  // key goes only with the next.
  ConnectServerLogin({9, false, ""});
  ConnectServerLogin({7, false, ""});
  EXPECT_EQ(AppHelper::GetStringKey("saved_account", "<absent>"), "<absent>") << "the last account leaves: key deleted";
  EXPECT_EQ(SavedAccounts(), nlohmann::json::object());
}

TEST_F(LoginSceneTest, CorruptSavedAccountsAnswerEmptyAndAreRebuilt) {
  AppHelper::UpdateStringKey("saved_account", "%%% not base64 %%%", true);
  MakeLogin();
  EXPECT_EQ(SavedAccounts(), nlohmann::json::object());
  ConnectServerLogin({3, true, "not json"});
  EXPECT_EQ(SavedAccounts(), nlohmann::json::parse(R"({"accounts":[{"id_account":3,"data":null}]})"))
      << "rebuilt from scratch; auto-login data that does not parse is kept as null";
}

TEST_F(LoginSceneTest, ChannelPickConnectsAndIsRememberedVerbatim) {
  MakeLogin();
  EXPECT_TRUE(page->Raise("client:cs.saved_channel.request"));
  env.engine.pump.Frame();
  EXPECT_EQ(page->LastPayload("server:cs.saved_channel.result"), "{}");

  const std::string pick = R"({"ip":"127.0.0.1","port":44408,"name":"Channel 1"})";
  EXPECT_TRUE(page->Raise("client:cs.server_connect.connect", pick));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], (std::pair<std::string, std::uint16_t>{"127.0.0.1", 44408}));

  EXPECT_TRUE(page->Raise("client:cs.saved_channel.request"));
  env.engine.pump.Frame();
  EXPECT_EQ(page->LastPayload("server:cs.saved_channel.result"), pick) << "the page's own text, extra fields kept";

  // An empty address, a missing address and text that is not JSON. None may raise a connect
  // request or overwrite the saved pick.
  for (const std::string bad : {R"({"ip":"","port":1})", R"({"port":1})", "not json"}) {
    EXPECT_TRUE(page->Raise("client:cs.server_connect.connect", bad));
  }
  EXPECT_EQ(requests.size(), 1u) << "no address: no connection";
  EXPECT_EQ(AppHelper::GetStringKey("saved_channel", ""), pick) << "and the saved pick stays";
}

TEST_F(LoginSceneTest, ChannelNumbersOutsideTheirFieldsAreRefusedAndNotSaved) {
  ASSERT_NE(LoadProgramScene<LoginScene>(SceneID::Login), nullptr);
  Up();
  // 65536 is one above what 16 bits hold. Cut to 16 bits it would become 0, and 70000 would become
  // 4464, so the range has to be checked before the value is narrowed.
  for (const std::string port : {"70000", "65536", "-1", "1.5", "1e10"}) {
    SCOPED_TRACE(port);
    // Each pass expects exactly one report, so those of the previous port must go first.
    NetworkManagerCSS::CleanQueue();
    EXPECT_TRUE(page->Raise("client:cs.server_connect.connect", R"({"ip":"127.0.0.1","port":)" + port + "}"));
    EXPECT_TRUE(requests.empty()) << "no connection";
    EXPECT_EQ(AppHelper::GetStringKey("saved_channel", "<absent>"), "<absent>") << "nothing saved";
    EXPECT_EQ(Reports().size(), 1u) << "reported as a pick that does not parse";
  }
  // The highest port that fits is still accepted, which pins the limit from the other side.
  const std::string top = R"({"ip":"127.0.0.1","port":65535})";
  EXPECT_TRUE(page->Raise("client:cs.server_connect.connect", top));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], (std::pair<std::string, std::uint16_t>{"127.0.0.1", 65535}));
  EXPECT_EQ(AppHelper::GetStringKey("saved_channel", ""), top);
}

TEST_F(LoginSceneTest, ReadyRequestGetsTheLoginComponentsOnlyWhenThereAreSome) {
  MakeLogin();
  LoginData::SetLoginComponents("");
  EXPECT_TRUE(page->Raise("client:zn.ready.request"));
  env.engine.pump.Frame();
  EXPECT_EQ(page->Count("server:zn.ui_component_state.result"), 0u);

  LoginData::SetLoginComponents(R"({"google":true})");
  // The components are sent again on a later ready request, whereas the base controller's ready
  // result goes out once per load.
  EXPECT_TRUE(page->Raise("client:zn.ready.request"));
  env.engine.pump.Frame();
  EXPECT_EQ(page->LastPayload("server:zn.ui_component_state.result"), R"({"google":true})");
}

TEST_F(LoginSceneTest, EachFailureRaisesOneTimeout) {
  MakeLogin();
  NetworkManager::OnConnectTimeOut().Raise();
  NetworkManager::OnAuthorizationTimeout().Raise();
  PacketReceiver::OnConnectFailed().Raise();
  env.engine.pump.Frame();
  // Three different sources, one event from each, all under the same name and without a payload.
  EXPECT_EQ(page->Count("server:auth.timeout"), 3u);
  for (const auto& event : page->EventsNamed("server:auth.timeout")) EXPECT_FALSE(event.Payload.has_value());
}

TEST_F(LoginSceneTest, AcceptedGameServerLoginOpensCharacterSelect) {
  MakeLogin();
  // Refused first, because an accepted login records a scene request that would hide a wrong one
  // from the refusal.
  GameServerLogin(false);
  env.engine.pump.Frame();
  EXPECT_TRUE(loads.empty()) << "a refused login stays in the login scene";

  GameServerLogin(true);
  env.engine.pump.Frame();
  EXPECT_EQ(loads, std::vector<int>{SceneID::CharacterSelect});
}

TEST_F(LoginSceneTest, DestroyedSceneHearsNothing) {
  LoginScene* scene = MakeLogin();
  engine::Destroy(scene->GetGameObject());
  // Destroy, unlike DestroyImmediate, takes effect with the frame, so one has to run before the
  // packets arrive.
  env.engine.pump.Frame();
  ConnectServerLogin({5, true, "{}"});
  GameServerLogin(true);
  NetworkManager::OnConnectTimeOut().Raise();
  env.engine.pump.Frame();
  EXPECT_TRUE(loads.empty());
  // The reply asked to keep account 5, so a handler still subscribed would have written this key.
  EXPECT_EQ(AppHelper::GetStringKey("saved_account", "<absent>"), "<absent>");
}

}  // namespace
