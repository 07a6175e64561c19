// The client's own scenes (RegisterClientScenes with the shipped
// configuration) run in-process against loopback servers: the user-data
// service and connect server of the boot, a patch server, and scripted
// pages. What is checked is where the scene builders put things: the
// objects that apply the user settings for the whole run, the first scene's
// widgets that go with it, and the page scenes with their controllers.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/client_scenes.h"
#include "core/config/client_config.h"
#include "network/frame_keys.h"
#include "core/config/client_limits.h"
#include "units/gameplay_settings.h"
#include "units/global_settings.h"
#include "core/scenes/scene_loader.h"
#include "core/config/settings_manager.h"
#include "core/config/tenant_database.h"
#include "engine/presentation/audio_mixer.h"
#include "engine/objects/context.h"
#include "engine/objects/game_object.h"
#include "engine/html/html_view.h"
#include "engine/scenes/scene.h"
#include "engine/presentation/volume_profile.h"
#include "network/network_manager.h"
#include "network/network_manager_css.h"
#include "shell/common_scene.h"
#include "shell/first_scene_widgets.h"
#include "shell/login_scene.h"
#include "shell/server_select_scene.h"
#include "shell/update_manager.h"
#include "skills/audio_manager.h"
#include "skills/post_processing.h"
#include "testing/loopback/fake_connect_server.h"
#include "testing/loopback/fake_patch_server.h"
#include "testing/loopback/fake_user_data_service.h"
#include "testing/loopback/key_tables.h"
#include "testing/loopback/packet_io.h"
#include "testing/scripted_page.h"
#include "tests/core/support/utilities_env.h"
#include "units/attack_manager.h"
#include "units/character_manager.h"
#include "units/equipment_manager.h"
#include "units/loot_manager.h"
#include "units/user_manager.h"
#include "units/viewport_manager.h"
#include "units/visual_effect_manager.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using loopback::ConnectCode;
using loopback::UpdateDataFields;
using testkit::ScriptedPage;

const fs::path SOURCE = CLIENT_SOURCE_DIR;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first scene's mixer and post-processing profile.
engine::AudioMixer* Mixer() { return engine::Context::Current().Assets().Find<engine::AudioMixer>(AUDIO_MIXER_ASSET); }
engine::VolumeProfile* Profile() {
  return engine::Context::Current().Assets().Find<engine::VolumeProfile>(POST_PROCESSING_PROFILE_ASSET);
}
float Decibels(const char* parameter) {
  float db = 999;
  if (engine::AudioMixer* mixer = Mixer()) mixer->GetFloat(parameter, db);
  return db;
}

// A page folder's scripted page, asking for its ready data once loaded.
struct Page {
  explicit Page(const std::string& folder) : page(ScriptedPage::Create()), token(page->InstallFor("*/" + folder + "/index.html")) {
    page->SetReadyRequestAfterLoad(true);
  }
  bool Ready() const { return page->Count("server:zn.ready.result") > 0; }
  std::shared_ptr<ScriptedPage> page;
  engine::Subscription token;
};

class ClientScenesTest : public ::testing::Test {
 protected:
  ClientScenesTest() : connect(ConnectConfig()) {
    NetworkManagerCSS::CleanQueue();
    loopback::UserDataAnswer answer;
    answer.connect_ip = connect.Address();
    answer.connect_port = connect.Port();
    userData.SetAnswer(answer);
  }

  static loopback::FakeConnectServer::Config ConnectConfig() {
    loopback::FakeConnectServer::Config config;
    config.keys = loopback::LoadKeyTables(SOURCE / "config" / "client.json");
    return config;
  }

  // Update data with one branch and no patch server: the boot goes straight
  // through fonts and tables to the first interactive scene.
  static UpdateDataFields BootData() {
    UpdateDataFields data;
    data.branches = {"main"};
    return data;
  }

  // Starts the run as the program does: the shipped configuration, its
  // tenants pointed at the servers here, the client's scenes, scene 0. The
  // connect server sends `data` once the client has introduced itself.
  void Start(const UpdateDataFields& data) {
    connect.AddAnswerRule(ConnectCode::CONNECT_SUCCESS, "", {{ConnectCode::UPDATE_DATA, data.Body()}});
    auto json = nlohmann::json::parse(ReadFile(SOURCE / "config" / "client.json"));
    for (auto& [name, tenant] : json["tenants"].items()) {
      if (!tenant.is_object()) continue;
      tenant["userDataURL"] = userData.Url("/api/cs");
      tenant["connectServerIp"] = connect.Address();
      tenant["connectServerPort"] = connect.Port();
    }
    const ClientConfig config = ClientConfig::Parse(json.dump(), "client.json");
    auto keys = std::make_shared<const FrameKeys>(FrameKeys::FromClientConfig(config));
    NetworkManager::SetFrameKeys(keys);
    NetworkManagerCSS::SetFrameKeys(keys);
    ClientLimits::Install(config.LoadLimits());
    engine::Context& context = env.engine.context;
    RegisterClientScenes(context.Scenes(), engine::Ref<TenantMasterDatabase>(config.LoadTenants(context.Assets())));
    (void)context.Scenes().LoadSceneAsync(SceneID::Init);
  }

  // Frames until the predicate holds, bounded in wall time. The clock stands
  // still while the links connect (their timers run on it) and moves 1/60 s
  // a frame once the update data is in (the boot waits on it).
  bool Until(const std::function<bool()>& predicate, std::chrono::milliseconds limit = 20s) {
    return env.engine.pump.RunUntilReal(predicate, limit,
                                        [] { return UpdateManager::BranchList().empty() ? 0.0 : 1.0 / 60.0; });
  }
  bool InScene(int id, const Page& page) {
    return Until([&] { return SceneLoader::CurrentScene() == id && page.Ready(); });
  }

  utilities_test::Env env;
  loopback::FakeUserDataService userData;
  loopback::FakeConnectServer connect;
};

// ---- user settings ----

// A setting the page changes, and where the client shows it.
struct SettingRow {
  std::uint32_t id;
  std::uint32_t byDefault;
  std::uint32_t byPage;
  std::function<double()> held;
  std::function<double(std::uint32_t)> expected;
};

double Flag(std::uint32_t v) { return v != 0 ? 1 : 0; }
double Same(std::uint32_t v) { return static_cast<std::int32_t>(v); }
// A volume setting in decibels under the first scene's mixer, whose tops are 0 dB.
double Volume(std::uint32_t v) {
  const double db = -40.0 + std::min<double>(v, 100) / 100.0 * 40.0;
  return db == -40.0 ? -80.0 : db;
}
std::string FrameLabel(std::uint32_t option) { return option == 4 ? "60" : option == 1 ? "25" : "30"; }
double FrameRate(std::uint32_t option) { return std::stod(FrameLabel(option)); }

// Every setting that a component of the first scene applies.
std::vector<SettingRow> AppliedSettings() {
  // -1: the first scene has no such profile or effect.
  auto bloom = [] {
    const engine::Bloom* b = Profile() ? Profile()->TryGet<engine::Bloom>() : nullptr;
    return b ? (b->active ? 1.0 : 0.0) : -1.0;
  };
  auto gamma = [] {
    const engine::LiftGammaGain* g = Profile() ? Profile()->TryGet<engine::LiftGammaGain>() : nullptr;
    return g ? (g->active ? 1.0 : 0.0) : -1.0;
  };
  auto gammaValue = [] {
    const engine::LiftGammaGain* g = Profile() ? Profile()->TryGet<engine::LiftGammaGain>() : nullptr;
    return g ? std::round((g->gamma.value.w + 1) * 100) : -1.0;
  };
  auto volume = [](const char* parameter) { return [parameter] { return static_cast<double>(Decibels(parameter)); }; };
  return {
      {4, 0, 1, [] { return CharacterManager::Instance()->MovementType(); }, Same},
      {9, 4, 1, [] { return engine::Context::Current().App().TargetFrameRate(); }, FrameRate},
      {10, 0, 1, bloom, Flag},
      {11, 0, 1, gamma, Flag},
      {12, 100, 150, gammaValue, Same},
      {13, 100, 50, volume("Master Volume"), Volume},
      {14, 100, 0, volume("Music Volume"), Volume},
      {15, 80, 25, volume("Sound Volume"), Volume},
      {16, 60, 100, volume("Ambient Volume"), Volume},
      {17, 40, 10, volume("NPCDialog Volume"), Volume},
      {22, 1, 0, [] { return UserManager::Instance()->IsDisplayExperience() ? 1 : 0; }, Flag},
      {23, 1, 0, [] { return LootManager::IsDisplayZuvel() ? 1 : 0; }, Flag},
      {24, 1, 0, [] { return LootManager::IsDisplayItemName() ? 1 : 0; }, Flag},
      {25, 1, 0, [] { return AttackManager::DisplayDamageEnemies() ? 1 : 0; }, Flag},
      {26, 1, 0, [] { return ViewportManager::IsDialogDisplay() ? 1 : 0; }, Flag},
      {27, 3, 1, [] { return ViewportManager::NameDisplayStatus(); }, Same},
      {28, 3, 2, [] { return ViewportManager::HPDisplayStatus(); }, Same},
      {29, 3, 0, [] { return ViewportManager::CurrentShadowStatus(); }, Same},
      {30, 2, 1, [] { return ViewportManager::EquipmentDisplay(); }, Same},
      {31, 2, 0, [] { return ViewportManager::MountDisplay(); }, Same},
      {32, 2, 1, [] { return ViewportManager::ZevoDisplay(); }, Same},
      {33, 0, 2, [] { return VisualEffectManager::Status(); }, Same},
      {34, 1, 0, [] { return EquipmentManager::IsVisualEffect() ? 1 : 0; }, Flag},
      {35, 100, 40, [] { return ViewportManager::PlayerSoulDisplay(); }, Same},
      {36, 100, 60, [] { return ViewportManager::MonsterSoulDisplay(); }, Same},
  };
}

void ExpectHeld(const std::vector<SettingRow>& rows, bool byPage, const char* phase, std::uint32_t except = 0) {
  for (const SettingRow& r : rows) {
    if (r.id == except) continue;
    const std::uint32_t v = byPage ? r.byPage : r.byDefault;
    EXPECT_DOUBLE_EQ(r.held(), r.expected(v)) << phase << ": setting " << r.id << " (" << SettingId::Name(r.id) << ")";
  }
}

std::string PageSettings(const std::vector<SettingRow>& rows, bool byPage) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const SettingRow& r : rows) {
    const std::uint32_t v = byPage ? r.byPage : r.byDefault;
    list.push_back({{"id", r.id}, {"value", v}, {"label", r.id == SettingId::FPS ? FrameLabel(v) : ""}});
  }
  return list.dump();
}

TEST_F(ClientScenesTest, ServerDefaultsAndThePagesChangesReachTheirComponentsInEveryScene) {
  const std::vector<SettingRow> rows = AppliedSettings();
  UpdateDataFields data = BootData();
  for (const SettingRow& r : rows) {
    data.settings.push_back({r.id, r.byDefault, r.id == SettingId::FPS ? FrameLabel(r.byDefault) : ""});
  }
  Page login("login");
  Page create("charactercreate");
  env.app.SetTargetFrameRate(200);
  Start(data);
  ASSERT_TRUE(InScene(SceneID::Login, login)) << "the boot did not reach the login page";
  ExpectHeld(rows, false, "server defaults");

  // The login page changes every one of them.
  ASSERT_TRUE(login.page->Raise("client:cs.update_settings.request", PageSettings(rows, true)));
  EXPECT_EQ(login.page->Count("server:cs.update_settings.result"), 1u);
  ExpectHeld(rows, true, "login page");

  // One of each, on objects that outlive the first scene.
  for (const engine::Component* c :
       std::vector<const engine::Component*>{engine::FindObjectOfType<GameplaySettings>(true),
                                             engine::FindObjectOfType<GlobalSettings>(true),
                                             engine::FindObjectOfType<AudioManager>(true),
                                             engine::FindObjectOfType<PostProcessing>(true)}) {
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetGameObject()->SceneId(), engine::PERSISTENT_SCENE) << c->GetGameObject()->Name();
  }
  ASSERT_NE(Mixer(), nullptr);
  ASSERT_NE(Profile(), nullptr);
  EXPECT_EQ(engine::FindObjectOfType<AudioManager>(true)->Mixer(), Mixer());
  EXPECT_EQ(engine::FindObjectOfType<PostProcessing>(true)->Profile(), Profile());

  // A scene later the components are the same ones, they hear the scene
  // start's announcement, and that scene's page changes them back.
  SceneLoader::LoadScene(SceneID::CharacterCreate);
  ASSERT_TRUE(InScene(SceneID::CharacterCreate, create));
  EXPECT_EQ(engine::FindObjectsOfType<GameplaySettings>(true).size(), 1u);
  EXPECT_EQ(engine::FindObjectsOfType<GlobalSettings>(true).size(), 1u);
  EXPECT_EQ(engine::FindObjectsOfType<AudioManager>(true).size(), 1u);
  EXPECT_EQ(engine::FindObjectsOfType<PostProcessing>(true).size(), 1u);
  // Item effects come back on with every scene load, whatever was set.
  ExpectHeld(rows, true, "next scene", SettingId::ItemVisualEffect);
  EXPECT_TRUE(EquipmentManager::IsVisualEffect());
  ASSERT_TRUE(create.page->Raise("client:cs.update_settings.request", PageSettings(rows, false)));
  ExpectHeld(rows, false, "next scene's page");
}

// ---- the first scene's widgets ----

TEST_F(ClientScenesTest, FirstSceneWidgetsGoWithTheFirstSceneAndLaterUpdatesReachThePage) {
  loopback::FakePatchServer patches;
  patches.SetVersions("main", {});
  Page login("login");
  UpdateDataFields data = BootData();
  data.patchServers = {patches.Url()};
  Start(data);

  // In the first scene: the spinner shows, the widgets belong to the scene,
  // the UI system's host outlives it.
  ASSERT_TRUE(Until([] { return UpdateManager::Instance() && UpdateManager::Instance()->UISystem(); }));
  UpdateManager* manager = UpdateManager::Instance();
  engine::GameObject* spinner = engine::GameObject::Find("Spinner");
  ASSERT_NE(spinner, nullptr);
  EXPECT_TRUE(spinner->ActiveSelf());
  EXPECT_EQ(spinner->SceneId(), SceneID::Init);
  EXPECT_EQ(manager->UISystem()->GetGameObject()->SceneId(), engine::PERSISTENT_SCENE);
  const engine::Ref<engine::GameObject> spinnerRef(spinner);

  ASSERT_TRUE(InScene(SceneID::Login, login));
  EXPECT_FALSE(spinnerRef) << "the spinner outlived the first scene";
  EXPECT_TRUE(engine::FindObjectsOfType<FirstSceneButton>(true).empty());
  EXPECT_TRUE(engine::FindObjectsOfType<ProgressBar>(true).empty());
  ASSERT_NE(manager->UISystem(), nullptr) << "the UI system went with the first scene";
  EXPECT_EQ(login.page->Count("server:zn.branch.result"), 0u);

  // Update data again, now with two branches and a new patch of the first:
  // without the first scene's buttons the first branch is taken at once,
  // and the patch's progress goes to the page, which is reloaded after it.
  patches.SetVersions("main", {1});
  patches.SetPatch("main", 1, loopback::PatchArchive::Files({{"login/index.html", "patched"}}));
  UpdateDataFields again = data;
  again.branches = {"main", "beta"};
  ASSERT_EQ(connect.SendPacketToAll(ConnectCode::UPDATE_DATA, again.Body()), 1u);
  ASSERT_TRUE(Until([&] { return login.page->ReloadCount() > 0; })) << "the patch did not end in a page reload";
  EXPECT_EQ(UpdateManager::Branch(), "main");
  EXPECT_EQ(UpdateManager::Version(), 1);
  EXPECT_GT(login.page->Count("server:zn.branch.result"), 0u);
  EXPECT_TRUE(engine::FindObjectsOfType<FirstSceneButton>(true).empty());
  EXPECT_EQ(SceneLoader::CurrentScene(), SceneID::Login);
}

// ---- page scenes ----

TEST_F(ClientScenesTest, ServerSelectHoldsItsControllerAndPageAndLeadsToLogin) {
  Page serverSelect("serverselect");
  Page login("login");
  UpdateDataFields data = BootData();
  data.serverSelect = true;
  data.serverSelectTenant = "ashenreach";
  Start(data);
  ASSERT_TRUE(InScene(SceneID::ServerSelect, serverSelect)) << "the server-select page got no ready answer";

  auto controllers = engine::FindObjectsOfType<ServerSelectScene>(true);
  ASSERT_EQ(controllers.size(), 1u);
  EXPECT_EQ(controllers[0]->GetGameObject()->SceneId(), SceneID::ServerSelect);
  EXPECT_EQ(controllers[0]->SceneId(), SceneID::ServerSelect);
  EXPECT_EQ(controllers[0]->View()->Url(),
            HtmlViewUpdater::PageAddress(UpdateManager::InterfacePath(), "ServerSelect"));
  const auto ready = nlohmann::json::parse(serverSelect.page->LastPayload("server:zn.ready.result").value_or("{}"));
  EXPECT_EQ(ready.value("sceneId", -1), SceneID::ServerSelect);

  // The scene base's services and relays: a page event to the connect
  // server, the connect server's page event back, and the scene change.
  ASSERT_TRUE(serverSelect.page->Raise("ui_event_cs", R"({"type":"server.list"})"));
  ASSERT_TRUE(Until([&] { return !connect.ReceivedFrames(ConnectCode::UI_EVENT).empty(); }));
  const loopback::Bytes list =
      loopback::PacketBuilder().AddString("server:cs.server_list.result").AddString(R"({"servers":[]})").Take();
  ASSERT_EQ(connect.SendPacketToAll(ConnectCode::UI_EVENT, list), 1u);
  ASSERT_TRUE(Until([&] { return serverSelect.page->Count("server:cs.server_list.result") > 0; }));
  ASSERT_TRUE(serverSelect.page->Raise("client:zn.load_scene.request", "3"));
  ASSERT_TRUE(InScene(SceneID::Login, login));
  EXPECT_TRUE(engine::FindObjectsOfType<ServerSelectScene>(true).empty());
  EXPECT_EQ(engine::FindObjectsOfType<LoginScene>(true).size(), 1u);
}

}  // namespace
