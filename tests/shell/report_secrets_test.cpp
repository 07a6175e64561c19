// Error reports never carry text the client read: a secret planted in every
// outside input that can fail to read (page payloads through the scene base,
// the connect server's login reply, the saved accounts, the stored settings,
// update data, user data, the preference file, manifests, templates) shows up
// in no report the connect server receives (packet 13, after its handshake,
// so every report goes out), in no engine log line and in no error the
// readers throw to their callers.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "content/content_manifest_json.h"
#include "core/config/app_helper.h"
#include "core/packets/in_packet.h"
#include "core/report/logger.h"
#include "core/util/my_util.h"
#include "core/packets/out_packet.h"
#include "engine/io/files.h"
#include "engine/objects/game_object.h"
#include "engine/html/html_view.h"
#include "engine/platform/preferences.h"
#include "engine/scenes/scene.h"
#include "engine/scenes/template.h"
#include "network/network_manager_css.h"
#include "network/packet_code_css.h"
#include "network/tcp_receive.h"
#include "core/events/event_types.h"
#include "shell/login_scene.h"
#include "shell/update_manager.h"
#include "testing/scripted_page.h"
#include "tests/core/support/utilities_env.h"
#include "tests/network/support/frame_test_keys.h"

namespace {

constexpr std::string_view SECRET = "Zq7pWsecretXv9";
// A report that leaks part of the text still shows its start.
constexpr std::string_view SECRET_START = "Zq7pW";
const std::string S(SECRET);

// The connect server's end of the link: decodes every frame and keeps the
// exception reports.
class ReportSocket final : public NetworkManagerCSS::Socket {
 public:
  ReportSocket() : _receiver(TestFrameKeys()) {
    _sub = _receiver.RecivedPacket.Add([this](InPacket& p) {
      if (p.Code() != PacketCodeCSS::EXCEPTION) return;
      std::string text = p.GetString();
      std::string data = p.GetString();
      reports.push_back(text + " | " + data);
    });
  }
  void Write(OutPacket frame, WriteDone done) override {
    _receiver.WriteData(frame.AsSegment());
    done(nullptr);
  }
  void Shutdown() noexcept override {}

  std::vector<std::string> reports;

 private:
  TcpReceive _receiver;
  engine::Subscription _sub;
};

// One run of the client's services: the context reports engine errors as
// the program does, the connect-server link is handshaken, a scripted page
// serves every address.
struct ClientRun {
  ClientRun() {
    env.engine.context.SetErrorSink(Logger::ReportEngineError);
    NetworkManagerCSS::SetFrameKeys(TestFrameKeys());
    NetworkManagerCSS::SetConnectionRequest([] {});
    NetworkManagerCSS::SetClientInformationWriter([](OutPacket& p, const std::string&) { p.AddString("info"); });
    NetworkManagerCSS::HandleConnectSuccess(socket);
    InPacket hello(PacketCodeCSS::CONNECT_SUCCESS, 0);
    NetworkManagerCSS::HandleOnConnectServiceSuccess(hello);
  }

  // The login scene, its page up and ready.
  void Login() {
    env.engine.context.Scenes().AddScene(3, "Login", [] {
      engine::GameObject* object = engine::GameObject::Create("Login");
      object->AddComponent<engine::HtmlView>()->SetUrl("local://ui/login/index.html");
      object->AddComponent<LoginScene>();
    });
    (void)env.engine.context.Scenes().LoadSceneAsync(3);
    env.engine.pump.Frame();
    ASSERT_TRUE(page->PlayReadyForBindings());
    ASSERT_TRUE(page->PlayFinishLoad());
    ASSERT_TRUE(page->Raise("client:zn.ready.request"));
    env.engine.pump.Frame();
  }
  void Page(std::string_view event, const std::string& payload) {
    Login();
    EXPECT_TRUE(page->Raise(event, payload)) << event;
    env.engine.pump.Frame();
  }
  // The connect server's login reply (packet 2) whose auto-login data is
  // `data` and, when `cut`, ends without its terminating zero.
  void LoginReply(bool keep, const std::string& data, bool cut) {
    Login();
    OutPacket out(PacketCodeCSS::LOGIN, 256);
    out.AddUInt32(7).AddString("account-data").AddString("token").AddBool(keep);
    if (keep) out.AddString(data);
    auto frame = out.AsSegment();
    auto body = frame.subspan(OutPacket::FRAME_HEADER_SIZE);
    if (cut) body = body.first(body.size() - 1);
    InPacket in(PacketCodeCSS::LOGIN, body);
    NetworkManagerCSS::ReceivePacket(in);
    env.engine.pump.Frame();
  }
  engine::PreferenceStore& Prefs() { return env.engine.context.Preferences(); }

  utilities_test::Env env;
  std::shared_ptr<ReportSocket> socket = std::make_shared<ReportSocket>();
  std::shared_ptr<testkit::ScriptedPage> page =
      testkit::ScriptedPage::Create(testkit::ScriptedPage::NoticeMode::Manual);
  engine::Subscription install = page->InstallFor("*");
};

// The text an input's reader throws to its caller, which reports it.
template <typename F>
std::string Thrown(F read) {
  try {
    read();
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
    return e.what();
  }
  return {};
}

struct Case {
  const char* input;
  std::function<std::string(ClientRun&)> play;  // gives the text thrown to a caller, if any
  bool reported = true;                   // whether the failure is reported at all
};

TEST(ReportSecretsTest, NoReportQuotesTheTextThatFailedToRead) {
  const Case cases[] = {
      {"settings from the page",
       [](ClientRun& r) {
         r.Page(EventTypes::CS::UPDATE_SETTINGS_REQUEST, R"([{"id":1,"value":2,"label":")" + S);
         return std::string();
       }},
      {"exception request that is not JSON",
       [](ClientRun& r) {
         r.Page(EventTypes::ZN::EXCEPTION_REQUEST, R"({"password":")" + S);
         return std::string();
       }},
      {"page data write, cut short",
       [](ClientRun& r) {
         r.Page(EventTypes::ZN::DATA_UPDATE_REQUEST, R"({"key":"k","value":")" + S);
         return std::string();
       }},
      {"page data write of the wrong kind",
       [](ClientRun& r) {
         r.Page(EventTypes::ZN::DATA_UPDATE_REQUEST, R"({"key":["password", ")" + S + R"("],"value":1})");
         return std::string();
       }},
      {"sound request",
       [](ClientRun& r) {
         r.Page(EventTypes::ZN::PLAY_SOUND, R"({"bundleId":")" + S);
         return std::string();
       }},
      {"address request",
       [](ClientRun& r) {
         r.Page(EventTypes::ZN::OPEN_URL, R"({"url":"https://host/?password=)" + S);
         return std::string();
       }},
      {"channel pick",
       [](ClientRun& r) {
         r.Page(EventTypes::CS::SERVER_CONNECT, R"({"port": 1, "ip":")" + S);
         return std::string();
       }},
      {"login reply with auto-login data cut short",
       [](ClientRun& r) {
         r.LoginReply(true, R"({"auto_login":")" + S, true);
         return std::string();
       }},
      {"login reply with broken auto-login data",
       [](ClientRun& r) {
         r.LoginReply(true, R"({"auto_login":")" + S + R"(" "x"})", false);
         return std::string();
       }},
      {"saved accounts read by the login reply",
       [](ClientRun& r) {
         r.Prefs().SetString("saved_account", MyUtil::ToBase64(R"({"accounts":[{"id_account":7,"data":")" + S));
         r.LoginReply(false, "", false);
         return std::string();
       }},
      {"saved accounts asked for by the page",
       [](ClientRun& r) {
         r.Prefs().SetString("saved_account", MyUtil::ToBase64(R"({"accounts":[{"id_account":")" + S + R"("}]})"));
         r.Page(EventTypes::AUTH::SAVED_ACCOUNTS_REQUEST, "");
         return std::string();
       }},
      {"stored settings",
       [](ClientRun& r) {
         r.Prefs().SetString("settings", R"([{"id":1,"value":1,"label":")" + S);
         r.Login();
         return std::string();
       }},
      {"patch versions of the update data",
       [](ClientRun&) {
         (void)MyUtil::FromJson<std::optional<UIVersion>>(R"({"Version":[1, ")" + S);
         return std::string();
       }},
      {"patch versions of the wrong kind",
       [](ClientRun&) {
         (void)MyUtil::FromJson<std::optional<UIVersion>>(R"({"Version":")" + S + R"("})");
         return std::string();
       }},
      {"user data", [](ClientRun&) {
         NetworkManagerCSS::ReceivedData(R"({"connect_ip":")" + S);
         NetworkManagerCSS::ReceivedData(R"({"connect_ip":[")" + S + R"("]})");
         return std::string();
       },
       false},
      {"preference file cut short",
       [](ClientRun& r) {
         engine::Files::WriteTextAtomic(r.env.app.PersistentDataFolder() / engine::PreferenceStore::FILE_NAME,
                                        R"({"version":1,"values":{"saved":{"type":"string","value":")" + S);
         r.Prefs();
         r.env.engine.pump.Frame();
         return r.Prefs().LoadError();
       }},
      {"preference file with a bad entry",
       [](ClientRun& r) {
         engine::Files::WriteTextAtomic(r.env.app.PersistentDataFolder() / engine::PreferenceStore::FILE_NAME,
                                        R"({"version":1,"values":{")" + S + R"(":{"type":"blob","value":1}}})");
         r.Prefs();
         r.env.engine.pump.Frame();
         return r.Prefs().LoadError();
       }},
      {"content manifest",
       [](ClientRun&) { return Thrown([] { ContentManifestJson::FromJson(R"({"bundles":[{"name":")" + S); }); }},
      {"local bundle index",
       [](ClientRun&) { return Thrown([] { ContentManifestJson::LocalIndexFromJson(R"({"bundles":{")" + S); }); }},
      {"template from a bundle",
       [](ClientRun&) { return Thrown([] { engine::Template::Parse("t", R"({"name":")" + S); }); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    ClientRun run;
    const std::string thrown = c.play(run);
    EXPECT_EQ(thrown.find(SECRET_START), std::string::npos) << thrown;
    if (c.reported) EXPECT_FALSE(run.socket->reports.empty()) << "the failure was not reported at all";
    for (const std::string& report : run.socket->reports) {
      EXPECT_EQ(report.find(SECRET_START), std::string::npos) << report;
    }
    for (const std::string& line : run.env.log) EXPECT_EQ(line.find(SECRET_START), std::string::npos) << line;
  }
}

// What a report of a JSON error says instead: its kind and where it stopped.
TEST(ReportSecretsTest, JsonErrorsAreReportedByKindAndPosition) {
  ClientRun run;
  (void)MyUtil::FromJson<std::optional<UIVersion>>(R"({"Version":")" + S);
  (void)MyUtil::FromJson<std::optional<UIVersion>>(R"({"Version":")" + S + R"("})");
  ASSERT_EQ(run.socket->reports.size(), 2u);
  // The text is 26 bytes long: it ended at byte 27.
  EXPECT_NE(run.socket->reports[0].find("JSON parse error 101 at byte 27"), std::string::npos)
      << run.socket->reports[0];
  EXPECT_NE(run.socket->reports[1].find("JSON type error 302"), std::string::npos) << run.socket->reports[1];
}

}  // namespace
