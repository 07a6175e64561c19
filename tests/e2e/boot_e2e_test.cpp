// The client program's boot against loopback servers: from the first scene
// through the user data, the connect server's handshake and update data, a
// UI patch, fonts, the data-table bundle and the data tables to the login
// scene, whose page gets its ready answer. The client runs as it ships (a
// child process with a generated configuration and a page script); the
// servers run here, on ephemeral ports, and their records are checked
// against the client's transcript and its data folder.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/bundle_builder.h"
#include "testing/child_process.h"
#include "testing/loopback/bundle_announcement.h"
#include "testing/loopback/fake_connect_server.h"
#include "testing/loopback/fake_content_host.h"
#include "testing/loopback/fake_patch_server.h"
#include "testing/loopback/fake_user_data_service.h"
#include "testing/loopback/key_tables.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using loopback::ConnectCode;

const fs::path SOURCE = CLIENT_SOURCE_DIR;
const fs::path BINARIES = CLIENT_BINARY_DIR;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

// Files named `name` anywhere below the folder.
std::vector<fs::path> FindFiles(const fs::path& folder, const std::string& name) {
  std::vector<fs::path> found;
  if (!fs::exists(folder)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().filename() == name) found.push_back(entry.path());
  return found;
}

// The position of the first line holding all the parts, or npos.
std::size_t LineWith(const std::string& transcript, const std::vector<std::string>& parts) {
  std::size_t at = 0;
  while (at < transcript.size()) {
    const std::size_t end = std::min(transcript.find('\n', at), transcript.size());
    const std::string_view line(transcript.data() + at, end - at);
    bool all = true;
    for (const std::string& part : parts) all = all && line.find(part) != std::string_view::npos;
    if (all) return at;
    at = end + 1;
  }
  return std::string::npos;
}

// A folder under /tmp, removed with everything in it.
struct ScratchFolder {
  ScratchFolder() {
    char pattern[] = "/tmp/boot_e2e_XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) throw std::runtime_error("cannot make a scratch folder");
    path = made;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

class BootE2ETest : public ::testing::Test {
 protected:
  static constexpr const char* LOGIN_PAGE = "<html><body>login, patch 1</body></html>";
  static constexpr const char* FONT_FILE = "DemoSans-Regular.ttf";

  BootE2ETest() {
    const auto keys = loopback::LoadKeyTables(SOURCE / "config" / "client.json");
    loopback::FakeConnectServer::Config connectConfig;
    connectConfig.keys = keys;
    connect = std::make_unique<loopback::FakeConnectServer>(connectConfig);

    loopback::UserDataAnswer answer;
    answer.connect_ip = "127.0.0.1";
    answer.connect_port = connect->Port();
    userData.SetAnswer(answer);

    // The data-table bundle, with rows in the tables the boot loads.
    database = testkit::BundleBuilder("database")
                   .Text("ItemArrow", "4\t7\tArrowIce\n")
                   .Text("QuestIcon", "1\t10\n2\t20\n")
                   .Text("NpcDialogLink", "100\tGreeting_Smith\n")
                   .Text("MonsterModel", "1\t1\n")
                   .Bytes();
    const auto announcement = loopback::BundleAnnouncement::Publish(content, "database", database);
    // A bundle the client asks for by packet 27 would be answered too.
    connect->SetBundleAnswer("database", announcement.Body());

    patches.SetVersions("main", {1});
    patches.SetPatch("main", 1,
                     loopback::PatchArchive::Files({{"login/index.html", LOGIN_PAGE},
                                                    {"assets/fonts/" + std::string(FONT_FILE), "font bytes"}}));

    data.bundleBase = announcement.BaseAddress;
    data.bundles = {{"database", announcement.Size, announcement.Hash}};
    data.loginComponents = R"({"guest":false})";
    data.patchServers = {patches.Url()};
    data.fonts = {{FONT_FILE, "Demo Sans", 1, 4}};
    data.branches = {"main"};
    SendUpdateData(data);

    WriteConfiguration();
    WritePages();
  }

  // A connect server sends the update data once the client has introduced itself.
  void SendUpdateData(const loopback::UpdateDataFields& fields) {
    connect->ClearAnswerRules();
    connect->AddAnswerRule(ConnectCode::CONNECT_SUCCESS, "", {{ConnectCode::UPDATE_DATA, fields.Body()}});
  }

  // The shipped configuration with its tenant pointed at the servers here.
  void WriteConfiguration() {
    auto config = nlohmann::ordered_json::parse(ReadFile(SOURCE / "config" / "client.json"));
    for (auto& [name, tenant] : config["tenants"].items()) {
      if (!tenant.is_object()) continue;
      tenant["userDataURL"] = userData.Url("/api/cs");
      tenant["connectServerIp"] = "127.0.0.1";
      tenant["connectServerPort"] = connect->Port();
    }
    WriteFile(scratch / "client.json", config.dump(2));
  }

  // The login page asks for its ready data as soon as it is loaded; the
  // server-select page too, and then asks for the login scene.
  void WritePages() {
    nlohmann::json toLogin = {{"on", "server:zn.ready.result"},
                              {"once", true},
                              {"raise", {{{"event", "client:zn.load_scene.request"}, {"payload", "3"}}}}};
    nlohmann::json pages = {
        {"pages",
         {{{"match", "*/login/index.html"}, {"ready_request", true}, {"rules", nlohmann::json::array()}},
          {{"match", "*/serverselect/index.html"}, {"ready_request", true}, {"rules", {toLogin}}}}}};
    WriteFile(scratch / "pages.json", pages.dump(2));
  }

  // Runs the client until its login page has had the ready answer, then
  // stops it with SIGTERM as a user would; gives its exit status.
  std::optional<int> RunClientToLoginPage(std::string& transcript) {
    testkit::ChildProcess client(BINARIES / "client",
                                 {"--config", (scratch / "client.json").string(), "--data-dir", DataFolder().string(),
                                  "--pages", (scratch / "pages.json").string(), "--verbose", "--fps", "120",
                                  "--seconds", "60"},
                                 SOURCE);
    const bool answered = client.WaitForOutput("page login <- server:zn.ready.result", 60s);
    client.Signal(SIGTERM);
    const auto status = client.Wait(20s);
    transcript = client.Out();
    if (!answered) ADD_FAILURE() << "the login page got no ready answer; client output:\n" << client.Out() << client.Err();
    return status;
  }

  fs::path DataFolder() const { return scratch / "data"; }

  ScratchFolder folder;
  const fs::path scratch = folder.path;
  loopback::FakeUserDataService userData;
  std::unique_ptr<loopback::FakeConnectServer> connect;
  loopback::FakeContentHost content;
  loopback::FakePatchServer patches;
  std::vector<std::uint8_t> database;
  loopback::UpdateDataFields data;
};

TEST_F(BootE2ETest, FirstSceneToTheLoginPageThroughPatchBundleAndTables) {
  std::string transcript;
  const auto status = RunClientToLoginPage(transcript);
  ASSERT_TRUE(status.has_value()) << "the client did not stop on SIGTERM";
  EXPECT_EQ(*status, 0) << transcript;

  // The client's side: scene 0, then straight to login (no server select),
  // and the login page's ready request answered after it was sent.
  const std::size_t first = LineWith(transcript, {"scene 0 loaded"});
  const std::size_t login = LineWith(transcript, {"scene 3 loaded"});
  const std::size_t request = LineWith(transcript, {"page login -> client:zn.ready.request"});
  const std::size_t result = LineWith(transcript, {"page login <- server:zn.ready.result"});
  ASSERT_NE(first, std::string::npos) << transcript;
  ASSERT_NE(login, std::string::npos) << transcript;
  ASSERT_NE(request, std::string::npos) << transcript;
  ASSERT_NE(result, std::string::npos) << transcript;
  EXPECT_LT(first, login);
  EXPECT_LT(login, request);
  EXPECT_LT(request, result);
  EXPECT_EQ(LineWith(transcript, {"scene 2 loaded"}), std::string::npos);
  // The tenant's login options reach the login page with its ready answer.
  EXPECT_NE(LineWith(transcript, {"page login <- server:zn.ui_component_state.result"}), std::string::npos);

  // The servers' side, in the order of the road.
  const auto userRequests = userData.Requests();
  ASSERT_EQ(userRequests.size(), 1u);
  EXPECT_EQ(userRequests[0].path, "/api/cs");
  const auto information = connect->LastClientInformation();
  ASSERT_TRUE(information.has_value()) << "no readable client information";
  EXPECT_EQ(information->runningPlatform, "Android");
  EXPECT_EQ(information->deviceModel, "Google Pixel 7");
  EXPECT_EQ(connect->MalformedClientInformationCount(), 0u);
  EXPECT_EQ(patches.RequestPaths(), (std::vector<std::string>{"/main/versions.json", "/main/patch_v_1.zip"}));
  EXPECT_EQ(content.RequestCount(loopback::BundleAnnouncement::PathOf("database")), 1u);
  // Every step went without a fault the client would report.
  for (const auto& report : connect->ReceivedFrames(ConnectCode::EXCEPTION))
    ADD_FAILURE() << "error report: " << report.fields.Describe();

  // What the road left on the device: the patched branch, the pages served
  // from the view runtime's resource folder, the bundle in the cache.
  EXPECT_EQ(ReadFile(DataFolder() / "branch" / "main" / "login" / "index.html"), LOGIN_PAGE);
  EXPECT_TRUE(fs::is_regular_file(DataFolder() / "branch" / "main" / "assets" / "fonts" / FONT_FILE));
  const auto pages = FindFiles(DataFolder(), "index.html");
  EXPECT_EQ(pages.size(), 2u) << "the branch folder and its copy in the resource folder";
  for (const fs::path& page : pages) EXPECT_EQ(ReadFile(page), LOGIN_PAGE) << page;
  const auto preferences = nlohmann::json::parse(ReadFile(DataFolder() / "preferences.json"), nullptr, false);
  ASSERT_TRUE(preferences.is_object()) << "preferences.json does not read";
  EXPECT_EQ(preferences["values"]["ui_last_version_main"]["value"], 1);
  EXPECT_EQ(preferences["values"]["ui_last_branch"]["value"], "main");
  bool cached = false;
  for (const auto& entry : fs::recursive_directory_iterator(DataFolder()))
    cached = cached || (entry.is_regular_file() && entry.file_size() == database.size() &&
                        entry.path().string().find("database") != std::string::npos);
  EXPECT_TRUE(cached) << "no cached copy of the database bundle below " << DataFolder();
}

TEST_F(BootE2ETest, SecondStartKeepsTheInstalledPatchAndTheCachedBundle) {
  std::string first;
  ASSERT_EQ(RunClientToLoginPage(first), std::optional<int>(0)) << first;
  const std::size_t patchRequests = patches.Requests().size();

  std::string second;
  ASSERT_EQ(RunClientToLoginPage(second), std::optional<int>(0)) << second;

  // The second boot asks for the versions again, finds nothing newer and
  // downloads neither the patch nor the bundle.
  const auto paths = patches.RequestPaths();
  ASSERT_EQ(paths.size(), patchRequests + 1);
  EXPECT_EQ(paths.back(), "/main/versions.json");
  EXPECT_EQ(content.RequestCount(loopback::BundleAnnouncement::PathOf("database")), 1u);
  EXPECT_EQ(userData.Requests().size(), 2u);
  EXPECT_EQ(connect->ReceivedFrames(ConnectCode::CONNECT_SUCCESS).size(), 2u);
  EXPECT_NE(LineWith(second, {"page login <- server:zn.ready.result"}), std::string::npos);
  for (const auto& report : connect->ReceivedFrames(ConnectCode::EXCEPTION))
    ADD_FAILURE() << "error report: " << report.fields.Describe();
}

TEST_F(BootE2ETest, ServerSelectPageComesFirstWhenTheUpdateDataEnablesIt) {
  data.serverSelect = true;
  data.serverSelectTenant = "ashenreach";
  SendUpdateData(data);
  std::string transcript;
  const auto status = RunClientToLoginPage(transcript);
  ASSERT_TRUE(status.has_value()) << "the client did not stop on SIGTERM";
  EXPECT_EQ(*status, 0) << transcript;

  // Scene 2 holds its page, which gets its ready answer and takes the
  // client on to the login scene.
  std::size_t last = 0;
  for (const char* step : {"scene 0 loaded", "scene 2 loaded", "page serverselect -> client:zn.ready.request",
                           "page serverselect <- server:zn.ready.result",
                           "page serverselect -> client:zn.load_scene.request", "scene 3 loaded",
                           "page login <- server:zn.ready.result"}) {
    const std::size_t at = LineWith(transcript, {step});
    ASSERT_NE(at, std::string::npos) << step << "\n" << transcript;
    EXPECT_GE(at, last) << step << " out of order\n" << transcript;
    last = at;
  }
  for (const auto& report : connect->ReceivedFrames(ConnectCode::EXCEPTION))
    ADD_FAILURE() << "error report: " << report.fields.Describe();
}

// A preference store that cannot be written (a folder where its file goes)
// does not stop the boot: the patch is installed once, the run goes on with
// what it holds in memory, and the failed saves are reported once, without
// the path of the data folder.
TEST_F(BootE2ETest, UnwritablePreferencesAreReportedOnceAndTheBootGoesOn) {
  fs::create_directories(DataFolder() / "preferences.json");
  std::string transcript;
  ASSERT_EQ(RunClientToLoginPage(transcript), std::optional<int>(0)) << transcript;

  EXPECT_EQ(patches.RequestPaths(), (std::vector<std::string>{"/main/versions.json", "/main/patch_v_1.zip"}));
  EXPECT_EQ(ReadFile(DataFolder() / "branch" / "main" / "login" / "index.html"), LOGIN_PAGE);
  const auto reports = connect->ReceivedFrames(ConnectCode::EXCEPTION);
  ASSERT_EQ(reports.size(), 1u) << transcript;
  const std::string body(reports[0].body.begin(), reports[0].body.end());
  const std::string text = body.substr(0, body.find('\0'));
  EXPECT_NE(text.find("preferences not saved"), std::string::npos) << text;
  EXPECT_EQ(body.find(scratch.string()), std::string::npos) << text;
  EXPECT_EQ(body.find("preferences.json"), std::string::npos) << text;
  EXPECT_TRUE(fs::is_directory(DataFolder() / "preferences.json"));
}

// A first patch server that trickles its answer without end gives way, at
// the configured limit of one request, to the next one, and the boot goes on.
TEST_F(BootE2ETest, ATricklingFirstPatchServerGivesWayAtTheRequestLimit) {
  loopback::FakePatchServer trickling;
  loopback::FakePatchServer::Stream trickle;
  trickle.endless = true;
  trickle.pieceBytes = 1;
  trickle.pause = 200ms;
  trickling.SetStreamedBody("/main/versions.json", trickle);
  data.patchServers = {trickling.Url(), patches.Url()};
  SendUpdateData(data);
  auto config = nlohmann::ordered_json::parse(ReadFile(scratch / "client.json"));
  config["limits"]["patch_request_seconds"] = 1;
  WriteFile(scratch / "client.json", config.dump(2));

  std::string transcript;
  ASSERT_EQ(RunClientToLoginPage(transcript), std::optional<int>(0)) << transcript;
  EXPECT_EQ(trickling.RequestPaths(), (std::vector<std::string>{"/main/versions.json"}));
  EXPECT_EQ(patches.RequestPaths(), (std::vector<std::string>{"/main/versions.json", "/main/patch_v_1.zip"}));
  EXPECT_EQ(ReadFile(DataFolder() / "branch" / "main" / "login" / "index.html"), LOGIN_PAGE);
}

// The demo's own answers and pages (what scripts/demo runs) carry the
// client through the whole road to the world scene, and the devserver's log
// and the client's transcript keep the demo account's secrets out.
// The devserver on ephemeral ports with the demo's answers and pages, and
// the client against it with the pages and these arguments.
struct DemoRun {
  explicit DemoRun(std::vector<std::string> untilArguments) {
    devserver = std::make_unique<testkit::ChildProcess>(
        BINARIES / "devserver",
        std::vector<std::string>{"--connect-port", "0", "--game-port", "0", "--user-data-port", "0",
                                 "--content-port", "0", "--patch-port", "0", "--keys", "config/client.json",
                                 "--config", "demo/answers.json", "--write-config",
                                 (scratch.path / "client.json").string(), "--write-pages", "demo/pages.json",
                                 (scratch.path / "pages.json").string()},
        SOURCE);
    if (!devserver->WaitForOutput("devserver ready", 30s)) return;
    ready = true;
    std::vector<std::string> arguments{"--config", (scratch.path / "client.json").string(), "--data-dir",
                                       (scratch.path / "data").string(), "--pages",
                                       (scratch.path / "pages.json").string(), "--verbose", "--seconds", "60"};
    arguments.insert(arguments.end(), untilArguments.begin(), untilArguments.end());
    client = std::make_unique<testkit::ChildProcess>(BINARIES / "client", arguments, SOURCE);
  }
  ScratchFolder scratch;
  std::unique_ptr<testkit::ChildProcess> devserver;
  std::unique_ptr<testkit::ChildProcess> client;
  bool ready = false;
};

TEST(DemoRoadE2ETest, DevserverWithTheDemoAnswersTakesTheClientToTheWorldScene) {
  DemoRun run({"--until-scene", "6"});
  ASSERT_TRUE(run.ready) << run.devserver->Out() << run.devserver->Err();
  testkit::ChildProcess& devserver = *run.devserver;
  testkit::ChildProcess& client = *run.client;
  const auto status = client.Wait(90s);
  // Lets the devserver print what it received last before it stops.
  ASSERT_TRUE(devserver.WaitForOutput("closed by client", 10s)) << devserver.Out();
  devserver.Signal(SIGTERM);
  EXPECT_EQ(devserver.Wait(20s), std::optional<int>(0)) << devserver.Err();
  ASSERT_EQ(status, std::optional<int>(0)) << client.Out() << client.Err();

  const std::string& transcript = client.Out();
  const std::string& log = devserver.Out();
  std::size_t last = 0;
  for (const char* step : {"scene 0 loaded", "scene 3 loaded", "page login -> ui_event_cs",
                           "page login <- server:auth.login.result", "page login -> client:cs.server_connect.connect",
                           "scene 4 loaded", "page characterselect -> ui_event", "scene 6 loaded"}) {
    const std::size_t at = LineWith(transcript, {step});
    ASSERT_NE(at, std::string::npos) << step << "\n" << transcript;
    EXPECT_GE(at, last) << step << " out of order\n" << transcript;
    last = at;
  }
  for (const char* served : {"[patch] GET /main/versions.json", "[patch] GET /main/patch_v_1.zip",
                             "[patch] GET /main/patch_v_2.zip", "[content] GET /bundles/database",
                             "[connect] #1 send 2 ", "[game] #1 send 1 ", "[game] #1 send 5 "})
    EXPECT_NE(log.find(served), std::string::npos) << served << "\n" << log;
  EXPECT_EQ(log.find("recv 13 "), std::string::npos) << "the client reported an error\n" << log;
  for (const char* secret : {"demo-password", "demo-session-token", "demo-account-data"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_EQ(transcript.find(secret), std::string::npos) << secret;
  }
}

// The same answers and pages into the world: the client loads the fixture
// map from the world bundle the devserver serves and reports it loaded
// (packet 6); the game server then drops the link, and the client runs its
// reconnect (the page logs in again through the connect server and chooses
// the character again) and loads the world a second time.
TEST(DemoWorldE2ETest, TheClientLoadsTheFixtureMapSurvivesADropAndLoadsItAgain) {
  DemoRun run({"--until-world-loads", "2"});
  ASSERT_TRUE(run.ready) << run.devserver->Out() << run.devserver->Err();
  testkit::ChildProcess& devserver = *run.devserver;
  testkit::ChildProcess& client = *run.client;
  const auto status = client.Wait(90s);
  ASSERT_TRUE(devserver.WaitForOutput("[game] #2 recv 6 ", 10s)) << devserver.Out();
  devserver.Signal(SIGTERM);
  EXPECT_EQ(devserver.Wait(20s), std::optional<int>(0)) << devserver.Err();
  ASSERT_EQ(status, std::optional<int>(0)) << client.Out() << client.Err();

  const std::string& transcript = client.Out();
  std::size_t last = 0;
  for (const char* step :
       {"scene 6 loaded", "world: ready, packet 6 sent",
        "world: map 0 loaded (scene World1, tiles read), own position (130.5, 121)",
        "game server: disconnected", "page world <- server:gs.reconnect.start",
        "page world <- server:gs.reconnect.login", "page world -> ui_event_cs", "connect server: login reply",
        "page world <- server:gs.reconnect.start", "page world <- server:gs.reconnect.character_select",
        "page world -> ui_event", "page world <- server:gs.reconnect.end", "world: ready, packet 6 sent",
        "world: map 0 loaded (scene World1, tiles read)"}) {
    const std::size_t at = transcript.find(step, last);
    ASSERT_NE(at, std::string::npos) << step << " (in order)\n" << transcript;
    last = at + 1;
  }
  const std::string& log = devserver.Out();
  last = 0;
  // The second world load binds the unit kept through the drop again (40).
  for (const char* served : {"[game] #1 send 5 ", "[content] GET /bundles/world1", "[game] #1 recv 6 ",
                             "[game] #2 send 1 ", "[game] #2 send 5 ", "[game] #2 recv 40 ", "[game] #2 recv 6 "}) {
    const std::size_t at = log.find(served, last);
    ASSERT_NE(at, std::string::npos) << served << " (in order)\n" << log;
    last = at + 1;
  }
  // The bundle was fetched once: the reconnect found it loaded.
  EXPECT_EQ(log.find("[content] GET /bundles/world1", log.find("[content] GET /bundles/world1") + 1), std::string::npos)
      << log;
  EXPECT_EQ(log.find("recv 13 "), std::string::npos) << "the client reported an error\n" << log;
  for (const char* secret : {"demo-password", "demo-session-token", "demo-account-data"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_EQ(transcript.find(secret), std::string::npos) << secret;
  }
}

// After the reconnect's client-ready packet the demo's game server puts
// players and creatures in view around the own position, removes one after
// a delay and shows its corpse: the client's transcript names each unit
// arriving, and the one leaving, by index, kind and position, in the order
// the server sent them, and never by the names the records carry.
TEST(DemoWorldE2ETest, UnitsComeIntoViewAfterTheReconnectActAndOneLeaves) {
  DemoRun run({"--until-world-loads", "2", "--linger", "4"});
  ASSERT_TRUE(run.ready) << run.devserver->Out() << run.devserver->Err();
  testkit::ChildProcess& devserver = *run.devserver;
  testkit::ChildProcess& client = *run.client;
  const auto status = client.Wait(90s);
  ASSERT_TRUE(devserver.WaitForOutput("[game] #2 send 338 ", 10s)) << devserver.Out();
  devserver.Signal(SIGTERM);
  EXPECT_EQ(devserver.Wait(20s), std::optional<int>(0)) << devserver.Err();
  ASSERT_EQ(status, std::optional<int>(0)) << client.Out() << client.Err();

  const std::string& transcript = client.Out();
  const std::size_t firstLoad = transcript.find("world: map 0 loaded");
  ASSERT_NE(firstLoad, std::string::npos) << transcript;
  EXPECT_NE(transcript.find("unit 7 (own player) came into view"), std::string::npos) << transcript;
  EXPECT_EQ(transcript.find("unit 7 (own player) left"), std::string::npos) << "the own unit outlives the drop\n"
                                                                             << transcript;
  const std::size_t secondReady =
      transcript.find("world: ready, packet 6 sent", transcript.find("game server: disconnected"));
  ASSERT_NE(secondReady, std::string::npos) << transcript;
  EXPECT_GT(transcript.find("unit 101 "), secondReady) << "the first link's packet 6 brought no units\n" << transcript;
  std::size_t last = secondReady;
  // The short scene: gear on arrival, a walk along a server path, a gear
  // change, a death, a departure, and the walk's end at its last point.
  for (const char* step : {"unit 101 (player) came into view at (134.5, 124.5)",
                           "unit 101 (player) wears item 1030 in slot 0",
                           "unit 101 (player) wears item 6150 in slot 7",
                           "unit 102 (player) came into view at (132.5, 116.5)",
                           "unit 102 (player) wears item 2050 in slot 0",
                           "unit 201 (creature) came into view at (136.5, 121.5)",
                           "unit 202 (creature) came into view at (131.5, 127.5)",
                           "unit 203 (npc) came into view at (138.5, 117.5)",
                           "unit 101 (player) starts walking",
                           "unit 102 (player) wears item 2061 in slot 0",
                           "unit 201 (creature) died at (136.5, 121.5)",
                           "unit 202 (creature) left at (131.5, 127.5)",
                           "unit 101 (player) stops walking at (140.5, 128.5)"}) {
    const std::size_t at = transcript.find(step, last);
    ASSERT_NE(at, std::string::npos) << step << " (in order)\n" << transcript;
    last = at + std::string_view(step).size();
  }
  // The dead creature goes in its own time; the living stay.
  for (const char* stays : {"unit 101 (player) left", "unit 102 (player) left", "unit 203 (npc) left"})
    EXPECT_EQ(transcript.find(stays), std::string::npos) << stays << "\n" << transcript;
  for (const char* name : {"Rook", "Wren", "Cave Hound", "Old Boar", "Keeper"})
    EXPECT_EQ(transcript.find(name), std::string::npos) << name;

  const std::string& log = devserver.Out();
  last = log.find("[game] #2 recv 6 ");
  ASSERT_NE(last, std::string::npos) << log;
  for (const char* sent : {"[game] #2 send 25 ", "[game] #2 send 25 ", "[game] #2 send 26 ", "[game] #2 send 26 ",
                           "[game] #2 send 26 ", "[game] #2 send 14 ", "[game] #2 send 14 ", "[game] #2 send 29 ",
                           "[game] #2 send 19 ", "[game] #2 send 48 ", "[game] #2 send 15 ", "[game] #2 send 33 ",
                           "[game] #2 send 28 ", "[game] #2 send 338 "}) {
    const std::size_t at = log.find(sent, last);
    ASSERT_NE(at, std::string::npos) << sent << " (in order)\n" << log;
    last = at + 1;
  }
  EXPECT_EQ(log.find("[game] #1 send 25 "), std::string::npos) << log;
  EXPECT_EQ(log.find("recv 13 "), std::string::npos) << "the client reported an error\n" << log;
}

// The fields the devserver logged for each packet of one code that the
// client sent on the second game-server link, in order.
std::vector<nlohmann::json> Received(const std::string& log, std::uint16_t code) {
  std::vector<nlohmann::json> out;
  const std::string marker = "[game] #2 recv " + std::to_string(code) + " ";
  for (std::size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
    const std::size_t open = log.find('{', at);
    const std::size_t end = log.find('\n', at);
    if (open == std::string::npos || open > end) continue;
    out.push_back(nlohmann::json::parse(log.substr(open, end - open), nullptr, false));
  }
  return out;
}

// The demo's session after the reconnect: the page's joystick walks the own
// character (packets 29 in state 1, one step ahead along the camera's
// 45-degree view), the page taps the monster 204 and holds the attack
// button, which attacks the monster (packet 32, the nearest target when the
// tap found none); the server sees the walks before the attack.
TEST(DemoWorldE2ETest, ThePagesJoystickWalksTheOwnCharacterAndTheAttackButtonAttacks) {
  DemoRun run({"--until-world-loads", "2", "--linger", "10"});
  ASSERT_TRUE(run.ready) << run.devserver->Out() << run.devserver->Err();
  testkit::ChildProcess& devserver = *run.devserver;
  testkit::ChildProcess& client = *run.client;
  const auto status = client.Wait(90s);
  devserver.WaitForOutput("closed by client", 10s);
  devserver.Signal(SIGTERM);
  EXPECT_EQ(devserver.Wait(20s), std::optional<int>(0)) << devserver.Err();
  ASSERT_EQ(status, std::optional<int>(0)) << client.Out() << client.Err();

  const std::string& log = devserver.Out();
  const std::vector<nlohmann::json> moves = Received(log, 29);
  ASSERT_FALSE(moves.empty()) << log;
  // One serial across the link's move packets, from 1 after the character choice.
  for (std::size_t i = 0; i < moves.size(); ++i) {
    EXPECT_EQ(moves[i].value("move_serial", 0u), i + 1) << moves[i].dump();
    EXPECT_EQ(moves[i].value("map_stamp", -1), 0);
    EXPECT_EQ(moves[i].value("zero", -1), 0);
    EXPECT_FLOAT_EQ(moves[i].value("speed", 0.0f), 4.0f);
  }
  const nlohmann::json& first = moves.front();
  ASSERT_EQ(first.value("state", -1), 1) << "the joystick walks\n" << log;
  const float step = 1.0f / std::sqrt(2.0f);
  EXPECT_NEAR(first.value("x", 0.0f), 130.5f + step, 1e-4f) << first.dump();
  EXPECT_NEAR(first.value("z", 0.0f), 121.0f + step, 1e-4f) << first.dump();

  const std::vector<nlohmann::json> attacks = Received(log, 32);
  ASSERT_FALSE(attacks.empty()) << log;
  EXPECT_EQ(attacks.front().value("own_index", 0u), 7u);
  EXPECT_EQ(attacks.front().value("target", 0u), 204u) << attacks.front().dump();
  EXPECT_EQ(attacks.front().value("skill", true), false);
  const std::size_t firstWalk = log.find("[game] #2 recv 29 ");
  const std::size_t firstAttack = log.find("[game] #2 recv 32 ");
  EXPECT_LT(firstWalk, firstAttack) << "the walk before the attack\n" << log;

  const std::string& transcript = client.Out();
  EXPECT_NE(transcript.find("page world -> tap unit 204"), std::string::npos) << transcript;
  EXPECT_EQ(transcript.find("tap unit 204 missed"), std::string::npos) << "the camera shows the monster\n" << transcript;
  EXPECT_EQ(log.find("recv 13 "), std::string::npos) << "the client reported an error\n" << log;
}

}  // namespace
