// The front door end to end: the client program, with scripted pages,
// against loopback servers started here; from the first scene through the
// login to character select, and on to the world scene when the game server
// confirms the character. Also a refused login, a game server that never
// answers the login, and a drop in character select.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/child_process.h"
#include "testing/loopback/fake_connect_server.h"
#include "testing/loopback/fake_game_server.h"
#include "testing/loopback/fake_patch_server.h"
#include "testing/loopback/fake_user_data_service.h"
#include "testing/loopback/key_tables.h"
#include "testing/loopback/packet_fields.h"
#include "testing/loopback/packet_io.h"

namespace {

using namespace std::chrono_literals;
using loopback::Bytes;

// Both directories are macros that the build has to supply. The config path is used twice: as the
// source of the key tables for the fake servers and as the template for the client's own file.
const std::filesystem::path CLIENT = std::filesystem::path(CLIENT_BINARY_DIR) / "client";
const std::filesystem::path CONFIG = std::filesystem::path(CLIENT_SOURCE_DIR) / "config" / "client.json";
// Upper bound for each single wait on the client. It is longer than any run limit passed with
// --seconds (50 by default, 40 at most elsewhere), so a client that misses its target scene ends
// by itself before the test gives up on it.
constexpr auto ROAD = 60s;

// The connect server hands out both values in its login reply. They are distinctive strings, so
// finding one in a frame body or in the client's output can't be a chance match.
constexpr const char* TOKEN = "tok-5f0c1e9a-secret";
constexpr const char* ACCOUNT_DATA = "account-data-secret";

// Builds one event for a page to raise. A null payload leaves the key out altogether, while a
// string is stored as it is, so structured payloads are passed as JSON text, for example
// pick.dump().
nlohmann::json Raise(const std::string& event, const nlohmann::json& payload = nullptr) {
  nlohmann::json answer = {{"event", event}};
  if (!payload.is_null()) answer["payload"] = payload;
  return answer;
}

nlohmann::json Rule(const std::string& on, nlohmann::json raise) {
  return {{"on", on}, {"once", true}, {"raise", std::move(raise)}};
}

class RoadTest : public ::testing::Test {
 protected:
  // The order matters here: the connect server must be running before the user data answer is
  // built, because that answer carries its port. Tests change rules or replies afterwards, before
  // they call Start.
  RoadTest() {
    // The process id and the test name together keep tests that run at the same time out of each
    // other's files.
    folder = std::filesystem::temp_directory_path() / ("road-e2e-" + std::to_string(::getpid()) + "-" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can come round again, so a folder left by an earlier run is cleared first.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // The keys come from the same configuration that the client's file is derived from, so both
    // ends work with the same tables.
    keys = loopback::LoadKeyTables(CONFIG.string());

    loopback::FakeConnectServer::Config cs;
    cs.keys = keys;
    connect = std::make_unique<loopback::FakeConnectServer>(cs);
    loopback::UpdateDataFields update;
    update.branches = {"main"};
    update.uiAddress = "http://127.0.0.1:9/ui";  // the pages come from the script
    // A connect server sends its update data once the client has introduced itself.
    connect->AddAnswerRule(100, "", {{1, update.Body()}});
    // The page's login request: the login reply, then the server's page event.
    connect->AddAnswerRule(37, "demo-login",
                           {{2, loopback::bodies::ConnectLoginReply(42, ACCOUNT_DATA, TOKEN, R"({"auto":1})")},
                            {37, loopback::bodies::UiEvent("server:auth.login.result", R"({"success":true})")}});

    loopback::FakeGameServer::Config gs;
    gs.keys = keys;
    game = std::make_unique<loopback::FakeGameServer>(gs);
    loopback::PacketBuilder play;
    // The order and the widths of these calls are the layout of the body: a 16-bit integer, three
    // floats, then a 64-bit integer. Changing either shifts what follows.
    play.AddUInt16(3).AddFloat(120.5f).AddFloat(64.0f).AddFloat(90.0f).AddInt64(1);
    // The text matches the event that the character select script raises. Without this answer the
    // client stays in character select, which the drop test relies on.
    game->AddAnswerRule(188, "demo-play", {{5, play.Body()}});

    loopback::FakeUserDataService::Config ud;
    loopback::UserDataAnswer answer;
    answer.connect_ip = "127.0.0.1";
    answer.connect_port = connect->Port();
    ud.body = answer.ToJson().dump();
    userData = std::make_unique<loopback::FakeUserDataService>(ud);
  }
  // The client is a local of the test body, so it is already destroyed when the folder goes. The
  // servers are members and are destroyed only after this body has run.
  ~RoadTest() override { std::filesystem::remove_all(folder); }

  // The shipped configuration, pointed at this test's servers.
  std::filesystem::path WriteConfig() {
    std::ifstream in(CONFIG);
    nlohmann::json config = nlohmann::json::parse(in);
    const std::string tenant = config["tenant_master"]["currentDatabase"];
    // This is a reference into config, so the assignments below change the document that is
    // written out. Everything else in the shipped file stays as it was.
    auto& record = config["tenants"][tenant];
    record["connectServerIp"] = "127.0.0.1";
    record["connectServerPort"] = connect->Port();
    record["userDataURL"] = userData->Url();
    auto path = folder / "client.json";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // path is handed to anyone.
    std::ofstream(path) << config.dump(1);
    return path;
  }

  // Login page: log in, then pick the test's game server. Character select:
  // show the first character, then play it.
  nlohmann::json Pages() const {
    const nlohmann::json pick = {{"ip", "127.0.0.1"}, {"port", game->Port()}};
    // The nested array calls spell out an outer list holding one row of four numbers, since bare
    // braces leave the library to choose between array, object and copy.
    const nlohmann::json character = {
        {"Id", 1},
        {"Equipment", nlohmann::json::array({nlohmann::json::array({0, 1, 0, 0})})},
        {"IdleAnimationData", nullptr},
        {"ClassData",
         {{"id", 2}, {"name", "Knight"}, {"gender", 0}, {"changeup", 0}, {"version", 1}, {"changeup_model", 0}}},
        {"PKLevel", 0},
        {"Coordinate", nullptr}};
    // Each page acts only on the events named here. A refused login raises
    // server:auth.login.failed, which has no rule, so the script then never asks for a game
    // server.
    return {{"pages",
             {{{"match", "*login/index.html"},
               {"rules",
                {Rule("server:zn.ready.result", {Raise("client:auth.saved_accounts.request"),
                                                 Raise("ui_event_cs", R"({"event":"demo-login","user":"demo"})")}),
                 Rule("server:auth.login.result", {Raise("client:cs.server_connect.connect", pick.dump())})}}},
              {{"match", "*characterselect/index.html"},
               {"rules",
                {Rule("server:zn.ready.result", {Raise("client:gs.character_select.request", character.dump()),
                                                 Raise("ui_event", R"({"event":"demo-play","slot":0})")})}}}}}};
  }

  // Writes the page script and the configuration, then launches the client. The scene is its
  // number as text, such as "6"; the seconds limit the run if that scene is never reached, and
  // should stay below ROAD.
  std::unique_ptr<testkit::ChildProcess> Start(const nlohmann::json& pages, const std::string& untilScene,
                                               const std::string& seconds = "50") {
    auto pagesPath = folder / "pages.json";
    std::ofstream(pagesPath) << pages.dump(1);
    return std::make_unique<testkit::ChildProcess>(
        CLIENT, std::vector<std::string>{"--config", WriteConfig().string(), "--data-dir", (folder / "data").string(),
                                         "--pages", pagesPath.string(), "--verbose", "--fps", "60", "--until-scene",
                                         untilScene, "--seconds", seconds});
  }

  // What both servers saw and sent, for failure messages.
  std::string ServerLog() const {
    std::string text;
    // The casts give both pointers one type, which the braced list needs. The text holds all
    // connect server entries and then all game server entries, so it isn't sorted by time across
    // the two.
    for (const auto* server : {static_cast<const loopback::FrameServer*>(connect.get()),
                               static_cast<const loopback::FrameServer*>(game.get())}) {
      for (const auto& entry : server->Log()) text += entry.Describe() + "\n";
    }
    return text;
  }

  // Positions of the lines in the client's transcript, in the order given;
  // fails when one is missing or out of order.
  static void ExpectInOrder(const std::string& out, const std::vector<std::string>& lines) {
    // The search resumes behind each match: a 14-character line found at 10 moves it to 24. A line
    // listed twice therefore needs two occurrences. A failed assertion leaves only this helper,
    // and the calling test carries on.
    std::size_t at = 0;
    for (const auto& line : lines) {
      const auto found = out.find(line, at);
      ASSERT_NE(found, std::string::npos) << "missing after position " << at << ": \"" << line << "\"\n" << out;
      at = found + line.size();
    }
  }

  std::filesystem::path folder;
  loopback::KeyTables keys;
  std::unique_ptr<loopback::FakeConnectServer> connect;
  std::unique_ptr<loopback::FakeGameServer> game;
  std::unique_ptr<loopback::FakeUserDataService> userData;
};

TEST_F(RoadTest, FromTheFirstSceneToCharacterSelectAndOnToTheWorld) {
  auto client = Start(Pages(), "6");
  auto status = client->Wait(ROAD);
  ASSERT_TRUE(status.has_value()) << "the road took too long\n" << client->Out() << client->Err() << ServerLog();
  // Taken after the client has exited, so the logs cover the whole run. It is attached only to
  // failures below this line.
  SCOPED_TRACE(ServerLog() + client->Err());
  EXPECT_EQ(*status, 0) << client->Out() << client->Err();
  const std::string& out = client->Out();

  ExpectInOrder(out, {"scene 0 loaded",
                      "scene 3 loaded (Login)",
                      "page login -> client:zn.ready.request",
                      "page login <- server:zn.ready.result",
                      "page login -> ui_event_cs",
                      "page login <- server:auth.login.result",
                      "page login -> client:cs.server_connect.connect",
                      "scene 4 loaded (CharacterSelect)",
                      "page characterselect -> client:zn.ready.request",
                      "page characterselect <- server:zn.ready.result",
                      "page characterselect -> client:gs.character_select.request",
                      "page characterselect -> ui_event",
                      "scene 6 loaded (Gameplay)"});

  // The servers' side of the same road.
  ASSERT_TRUE(connect->LastClientInformation().has_value()) << "client information on the handshake";
  auto pageEvents = connect->ReceivedFrames(37);
  ASSERT_FALSE(pageEvents.empty());
  auto logins = game->ReceivedFrames(1);
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_NE(std::string(logins[0].body.begin(), logins[0].body.end()).find(TOKEN), std::string::npos)
      << "the game-server login carries the connect server's token";
  EXPECT_EQ(game->ReceivedFrames(188).size(), 1u);
  // The frame times tie the two servers together: page event first, then the game server login,
  // then the play request.
  EXPECT_LT(pageEvents.front().time, logins.front().time);
  EXPECT_LT(logins.front().time, game->ReceivedFrames(188).front().time);

  // Secrets stay out of the client's output.
  EXPECT_EQ(out.find(TOKEN), std::string::npos);
  EXPECT_EQ(out.find(ACCOUNT_DATA), std::string::npos);
  EXPECT_EQ(client->Err().find(TOKEN), std::string::npos);
}

TEST_F(RoadTest, WrongLoginReachesOnlyThePage) {
  // This drops every rule from the constructor, including the update data, so that one has to be
  // added again for the client to get as far as the login page.
  connect->ClearAnswerRules();
  loopback::UpdateDataFields update;
  update.branches = {"main"};
  update.uiAddress = "http://127.0.0.1:9/ui";
  connect->AddAnswerRule(100, "", {{1, update.Body()}});
  connect->AddAnswerRule(37, "demo-login",
                         {{37, loopback::bodies::UiEvent("server:auth.login.failed", R"({"success":false})")}});
  // Scene 4 is never reached here, so the five-second limit is what ends the client.
  auto client = Start(Pages(), "4", "5");
  auto status = client->Wait(ROAD);
  ASSERT_TRUE(status.has_value()) << client->Out();
  ExpectInOrder(client->Out(), {"scene 3 loaded", "page login -> ui_event_cs", "page login <- server:auth.login.failed"});
  EXPECT_EQ(game->AcceptedCount(), 0u) << "no channel was picked";
  EXPECT_EQ(client->Out().find("scene 4 loaded"), std::string::npos);
}

TEST_F(RoadTest, RefusedGameServerLoginStaysInTheLoginScene) {
  // Set before the client starts, so the first login already meets the refusal.
  game->SetLoginReply(loopback::bodies::GameLoginReply(false));
  auto client = Start(Pages(), "4", "6");
  auto status = client->Wait(ROAD);
  ASSERT_TRUE(status.has_value()) << client->Out();
  EXPECT_EQ(*status, 0);
  // Exactly one login also shows that the client did not try again before its run ended.
  EXPECT_EQ(game->ReceivedFrames(1).size(), 1u) << client->Out();
  EXPECT_EQ(client->Out().find("scene 4 loaded"), std::string::npos) << client->Out();
  // Shows that the client did reach the login scene; otherwise the missing scene 4 would prove
  // nothing.
  EXPECT_NE(client->Out().find("scene 3 loaded"), std::string::npos);
}

TEST_F(RoadTest, GameServerThatNeverAnswersTheLoginTimesOutOnThePage) {
  game->SetLoginReply(std::nullopt);
  // The run limit must leave room for the client's own login timeout, or the client would end
  // before the awaited line appears.
  auto client = Start(Pages(), "4", "16");
  ASSERT_TRUE(client->WaitForOutput("page login <- server:auth.timeout", ROAD)) << client->Out();
  client->Signal(SIGTERM);
  auto status = client->Wait(ROAD);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(client->Out().find("scene 4 loaded"), std::string::npos);
  EXPECT_EQ(game->WithheldLoginCount(), 0u) << "the link closed itself before telling the page";
}

TEST_F(RoadTest, DropInCharacterSelectReturnsToTheLoginScene) {
  game->ClearAnswerRules();  // no play answer: the client waits in character select
  auto client = Start(Pages(), "6", "40");
  // Wait until the page has sent its play event, so the connections are cut while the client is in
  // character select and not on the way there.
  ASSERT_TRUE(client->WaitForOutput("page characterselect -> ui_event", ROAD)) << client->Out();
  game->CloseAll();
  ASSERT_TRUE(client->WaitForOutput(
      [](const std::string& out, const std::string&) {
        // The login scene was already loaded once at the start, so a plain search for scene 3
        // would succeed at once. Only a load that comes after scene 4 counts as the return.
        const auto select = out.find("scene 4 loaded");
        return select != std::string::npos && out.find("scene 3 loaded", select) != std::string::npos;
      },
      ROAD))
      << client->Out();
  client->Signal(SIGTERM);
  ASSERT_TRUE(client->Wait(ROAD).has_value());
}

}  // namespace
