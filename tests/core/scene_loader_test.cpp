/*
 * Checks how the client picks its tenant and platform settings and moves between scenes. A
 * SceneLoader component takes both from a master record as it is added, then listens for the
 * requests that the static SceneLoader::LoadScene sends out. It starts the load through the
 * engine's scene manager; a later frame completes it, updates the current scene and tells the
 * OnLoadScene listeners. The tenant, platform block and current scene are static and shared by the
 * loaders of one run, so tests that need a clean choice start a new engine.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/client_scenes.h"
#include "core/scenes/asset_reference.h"
#include "core/config/client_config.h"
#include "core/scenes/scene_loader.h"
#include "core/config/tenant_database.h"
#include "engine/platform/application.h"
#include "engine/objects/data_asset.h"
#include "engine/objects/game_object.h"
#include "engine/scenes/scene.h"
#include "engine/scenes/template.h"
#include "testing/frame_pump.h"
#include "tests/core/support/report_capture.h"

namespace {

using nlohmann::json;
using PlatformType = TenantDatabase::PlatformType;
using Ids = std::vector<int>;

// The object's name, deliberately not the same text as "LoginStage", the key it is registered
// under. Lookups by name use this one, reports mention the key.
constexpr const char* LOGIN_STAGE = "Login stage";

// Registers a small scene for every id and records what happens: `builds` gets the ids whose
// content was created, `loaded` the ids announced to listeners. Comparing the two tells a load
// that never ran from one that was not announced.
class SceneLoaderTest : public ::testing::Test {
 protected:
  SceneLoaderTest() {
    for (int id = 0; id < SceneID::COUNT; ++id) {
      scenes.AddScene(id, "scene" + std::to_string(id), [this, id] {
        builds.push_back(id);
        engine::GameObject::Create("content of " + std::to_string(id));
      });
    }
    loadedSub = SceneLoader::OnLoadScene().Add([this](int id) {
      loaded.push_back(id);
      // Noted inside the callback, to prove that the current scene has already changed when
      // listeners hear of the load.
      currentSeenByListeners.push_back(SceneLoader::CurrentScene());
    });
  }

  // The asset name given here is what SceneLoader::Tenant() returns later.
  TenantDatabase* MakeTenant(const std::string& name, const json& record) {
    auto* tenant = assets.Create<TenantDatabase>(name);
    tenant->ReadConfig(record, "tenants." + name);
    return tenant;
  }
  TenantDatabase* MakeTenant(const std::string& name = "ashenreach") {
    // Has both an Android and a Huawei block, so the forced flag alone decides which one is
    // chosen.
    return MakeTenant(name, json::parse(R"({
      "version": "1.0.23", "scheme": "ashenreach", "loginScene": "LoginStage",
      "platformConfigs": [{"platformType": "Android", "gamePackage": "com.example.android"},
                          {"platformType": "Huawei", "gamePackage": "com.example.huawei"}]
    })"));
  }
  TenantMasterDatabase* MakeMaster(TenantDatabase* current, bool forcedHuawei = false) {
    // The counter gives each master record its own asset name, since some tests make several.
    auto* master = assets.Create<TenantMasterDatabase>("master" + std::to_string(++masters));
    master->SetCurrentDatabase(current, forcedHuawei);
    return master;
  }
  SceneLoader* CreateLoader(TenantMasterDatabase* master) {
    auto* carrier = engine::GameObject::Create("loader");
    // The loader has to outlive the scene changes it performs; otherwise the first load would
    // remove it and later requests would find no listener.
    carrier->DontDestroyOnLoad();
    // The master record is passed along with the component because the loader makes its choice
    // while it is being added. Setting it afterwards would be too late.
    return carrier->AddComponent<SceneLoader>(master);
  }
  void RegisterLoginStage() {
    // Uses the same key as `loginScene` in the default tenant record; the two must match for the
    // login object to be found.
    TemplateCatalog::Register(AssetReference::BuiltIn("LoginStage"),
                              engine::Template::Parse("LoginStage", std::string(R"({"name": ")") + LOGIN_STAGE + "\"}"));
  }
  // Requests a scene and runs the frame in which its load completes.
  void LoadAndFinish(int id) {
    SceneLoader::LoadScene(id);
    engine.pump.Frame();
  }
  std::vector<engine::GameObject*> Named(const std::string& name) {
    std::vector<engine::GameObject*> out;
    for (auto* go : engine::GameObject::All()) {
      // Objects already marked as destroyed are skipped, so a count reflects what is still alive.
      if (go->Name() == name && !go->IsDestroyed()) out.push_back(go);
    }
    return out;
  }

  // Order matters here. The engine comes first because the references below point into its
  // context, and the subscription comes after the vectors so that it is destroyed before the lists
  // its callback writes to.
  testkit::TestEngine engine;
  engine::SceneManager& scenes = engine.context.Scenes();
  engine::DataAssetRegistry& assets = engine.context.Assets();
  coretest::ReportCapture reports;
  Ids builds;
  Ids loaded;
  Ids currentSeenByListeners;
  engine::Subscription loadedSub;
  int masters = 0;
};

TEST_F(SceneLoaderTest, ChoosesTheTenantItsAndroidBlockAndQualityLevelOne) {
  // Starts from 0, so the level of 1 found below must have been set by the loader.
  engine.context.App().SetQualityLevel(0);
  TenantDatabase* tenant = MakeTenant();
  CreateLoader(MakeMaster(tenant));
  // The choice is already there without a frame having run.
  EXPECT_EQ(SceneLoader::TenantDatabase(), tenant);
  ASSERT_NE(SceneLoader::TenantDatabaseConfig(), nullptr);
  EXPECT_EQ(SceneLoader::TenantDatabaseConfig()->PlatformType(), PlatformType::Android);
  EXPECT_EQ(SceneLoader::TenantDatabaseConfig()->Package(), "com.example.android");
  EXPECT_EQ(SceneLoader::Version(), "1.0.23");
  EXPECT_EQ(SceneLoader::Scheme(), "ashenreach");
  EXPECT_EQ(SceneLoader::Tenant(), "ashenreach");
  EXPECT_EQ(engine.context.App().QualityLevel(), 1);
  EXPECT_EQ(SceneLoader::BuildVersion(), 70u);
  EXPECT_EQ(SceneLoader::CurrentScene(), SceneID::Init);
  EXPECT_TRUE(reports.Empty());
}

TEST_F(SceneLoaderTest, PlatformBlockChoice) {
  struct Case {
    const char* name;
    const char* blocks;
    bool forcedHuawei;
    const char* package;  // null: no block chosen
  };
  // A forced choice does not fall back: with Huawei forced and just an Android block present,
  // nothing is chosen. When two blocks have the same platform, the first one in the list wins.
  const Case cases[] = {
      {"Android by default", R"([{"platformType": "Huawei", "gamePackage": "h"},
                                 {"platformType": "Android", "gamePackage": "a"}])", false, "a"},
      {"Huawei when forced", R"([{"platformType": "Android", "gamePackage": "a"},
                                 {"platformType": "Huawei", "gamePackage": "h"}])", true, "h"},
      {"forced Huawei without a Huawei block", R"([{"platformType": "Android", "gamePackage": "a"}])", true, nullptr},
      {"no Android block", R"([{"platformType": "IOS", "gamePackage": "i"}])", false, nullptr},
      {"first of two Android blocks", R"([{"platformType": "Android", "gamePackage": "first"},
                                          {"platformType": "Android", "gamePackage": "second"}])", false, "first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TestEngine run;  // a fresh run: the choice is made once per run
    coretest::ReportCapture runReports;
    auto* tenant = run.context.Assets().Create<TenantDatabase>("t");
    // The record holds nothing but platform blocks, so a missing block is the one thing left to
    // report.
    tenant->ReadConfig(json{{"platformConfigs", json::parse(c.blocks)}}, "tenants.t");
    auto* master = run.context.Assets().Create<TenantMasterDatabase>("m");
    master->SetCurrentDatabase(tenant, c.forcedHuawei);
    engine::GameObject::Create("loader")->AddComponent<SceneLoader>(master);

    EXPECT_EQ(SceneLoader::TenantDatabase(), tenant);
    if (c.package) {
      ASSERT_NE(SceneLoader::TenantDatabaseConfig(), nullptr);
      EXPECT_EQ(SceneLoader::TenantDatabaseConfig()->Package(), c.package);
      // Compares addresses: when a block was chosen, the fallback function returns that very block
      // and not a copy or the defaults.
      EXPECT_EQ(&SceneLoader::PlatformConfigOrDefault(), SceneLoader::TenantDatabaseConfig());
      EXPECT_TRUE(runReports.Empty());
    } else {
      EXPECT_EQ(SceneLoader::TenantDatabaseConfig(), nullptr);
      // What the connect server must still be sent: the Android block's defaults.
      const auto& fallback = SceneLoader::PlatformConfigOrDefault();
      EXPECT_EQ(fallback.PlatformType(), PlatformType::Android);
      EXPECT_EQ(fallback.PlatformVersion(), "1.0.23");
      EXPECT_EQ(fallback.PlatformVersionCode(), 1);
      EXPECT_EQ(fallback.Package(), "");
      // Exactly one report, so the problem is noted once and not again each time the settings are
      // read.
      EXPECT_EQ(runReports.Count(), 1u);
      EXPECT_TRUE(runReports.Contains("platform block"));
    }
  }
}

TEST_F(SceneLoaderTest, TheFirstLoadersChoiceHoldsAndLaterLoadersFillOnlyWhatIsEmpty) {
  // Has an Android block only, which leaves the platform block empty when Huawei is forced while
  // the tenant itself is set.
  TenantDatabase* first = MakeTenant("first", json::parse(R"({"platformConfigs": [{"platformType": "Android"}]})"));
  TenantDatabase* second = MakeTenant("second");
  CreateLoader(MakeMaster(first, true));  // forced Huawei, but `first` has none
  EXPECT_EQ(SceneLoader::TenantDatabase(), first);
  EXPECT_EQ(SceneLoader::TenantDatabaseConfig(), nullptr);

  SceneLoader* later = CreateLoader(MakeMaster(second, false));
  // The tenant was already set and stays. The platform block was still empty, so this loader's
  // unforced choice fills it with Android.
  EXPECT_EQ(SceneLoader::TenantDatabase(), first);
  ASSERT_NE(SceneLoader::TenantDatabaseConfig(), nullptr);
  EXPECT_EQ(SceneLoader::TenantDatabaseConfig()->PlatformType(), PlatformType::Android);
  EXPECT_EQ(SceneLoader::Tenant(), "first");

  // `second` does have a Huawei block and it is forced here, but tenant and block are both filled
  // by now, so neither changes.
  CreateLoader(MakeMaster(second, true));
  EXPECT_EQ(SceneLoader::Tenant(), "first");
  EXPECT_EQ(SceneLoader::TenantDatabaseConfig()->PlatformType(), PlatformType::Android);
  (void)later;
}

TEST_F(SceneLoaderTest, WithoutATenantTheTextsAreEmptyAndScenesStillLoad) {
  // Registered on purpose: its absence below then shows that the login object depends on the
  // tenant, not merely on what the catalog holds.
  RegisterLoginStage();
  CreateLoader(MakeMaster(nullptr));
  EXPECT_EQ(SceneLoader::TenantDatabase(), nullptr);
  EXPECT_EQ(SceneLoader::TenantDatabaseConfig(), nullptr);
  EXPECT_EQ(SceneLoader::Version(), "");
  EXPECT_EQ(SceneLoader::Scheme(), "");
  EXPECT_EQ(SceneLoader::Tenant(), "");
  LoadAndFinish(SceneID::Login);
  EXPECT_EQ(SceneLoader::CurrentScene(), SceneID::Login);
  EXPECT_TRUE(Named(LOGIN_STAGE).empty());
}

TEST_F(SceneLoaderTest, ALoaderWithoutItsMasterRecordIsReportedAndStillLoads) {
  auto* carrier = engine::GameObject::Create("loader");
  carrier->DontDestroyOnLoad();
  // Added without a master record. The loader reports that but keeps listening, so scenes still
  // load while the tenant text stays empty.
  carrier->AddComponent<SceneLoader>();
  EXPECT_TRUE(reports.Contains("no tenant master record"));
  EXPECT_EQ(SceneLoader::Tenant(), "");
  LoadAndFinish(SceneID::Update);
  EXPECT_EQ(SceneLoader::CurrentScene(), SceneID::Update);
}

TEST_F(SceneLoaderTest, ALoadCompletesInALaterFrameAndIsAnnouncedOnce) {
  SceneLoader* loader = CreateLoader(MakeMaster(MakeTenant()));
  SceneLoader::LoadScene(SceneID::Update);
  // The loading id changes with the request, the current id only when the load completes. Between
  // the two they differ, and nothing has been announced yet.
  EXPECT_EQ(loader->LoadingSceneId(), SceneID::Update);
  EXPECT_EQ(SceneLoader::CurrentScene(), SceneID::Init);
  EXPECT_TRUE(loaded.empty());
  engine.pump.Frame();
  EXPECT_EQ(builds, (Ids{1}));
  EXPECT_EQ(loaded, (Ids{1}));
  EXPECT_EQ(currentSeenByListeners, (Ids{1}));
  EXPECT_TRUE(SceneLoader::IsUpdate());
  // Further frames must not announce the finished load a second time.
  engine.pump.Frames(3);
  EXPECT_EQ(loaded, (Ids{1}));
  // The loader's object survives the loads it performs.
  EXPECT_FALSE(loader->IsDestroyed());
  EXPECT_EQ(Named("content of 1").size(), 1u);
}

TEST_F(SceneLoaderTest, RequestsForTheCurrentOrLoadingSceneAreIgnored) {
  SceneLoader* loader = CreateLoader(MakeMaster(MakeTenant()));
  // At start both ids are 0: a request for scene 0 does nothing.
  SceneLoader::LoadScene(SceneID::Init);
  // Nothing was started at all, which is stricter than a load that happens to end in the same
  // scene.
  EXPECT_EQ(scenes.PendingOperations(), 0u);
  engine.pump.Frames(2);
  EXPECT_TRUE(builds.empty());
  EXPECT_TRUE(loaded.empty());

  // The scene being loaded.
  SceneLoader::LoadScene(SceneID::Login);
  SceneLoader::LoadScene(SceneID::Login);
  // The second request names the scene already being loaded, so a single operation is pending.
  EXPECT_EQ(scenes.PendingOperations(), 1u);
  engine.pump.Frame();
  SceneLoader::LoadScene(SceneID::Login);  // now the current one
  EXPECT_EQ(scenes.PendingOperations(), 0u);
  engine.pump.Frames(2);
  EXPECT_EQ(builds, (Ids{3}));
  EXPECT_EQ(loaded, (Ids{3}));
  // The loading id is not cleared on completion; it keeps the last scene asked for.
  EXPECT_EQ(loader->LoadingSceneId(), SceneID::Login);
}

TEST_F(SceneLoaderTest, ARequestWhileAnotherSceneLoadsStartsAtOnceAndBothComplete) {
  CreateLoader(MakeMaster(MakeTenant()));
  SceneLoader::LoadScene(SceneID::CharacterSelect);
  SceneLoader::LoadScene(SceneID::CharacterCreate);
  // The second request neither waits for the first nor replaces it. Both finish in the order they
  // were asked for, so the later one, 5, ends up current.
  EXPECT_EQ(scenes.PendingOperations(), 2u);
  engine.pump.Frames(3);
  EXPECT_EQ(builds, (Ids{4, 5}));
  EXPECT_EQ(loaded, (Ids{4, 5}));
  EXPECT_EQ(currentSeenByListeners, (Ids{4, 5}));
  EXPECT_EQ(SceneLoader::CurrentScene(), SceneID::CharacterCreate);
  EXPECT_TRUE(SceneLoader::IsCharacterCreate());
}

TEST_F(SceneLoaderTest, EachLoadOfTheLoginSceneAddsTheTenantsLoginObject) {
  RegisterLoginStage();
  CreateLoader(MakeMaster(MakeTenant()));
  LoadAndFinish(SceneID::Login);
  ASSERT_EQ(Named(LOGIN_STAGE).size(), 1u);
  // The login object belongs to the login scene and is not persistent. That is why it disappears
  // with the next load and does not pile up when the scene is entered again.
  EXPECT_EQ(Named(LOGIN_STAGE)[0]->SceneId(), SceneID::Login);
  LoadAndFinish(SceneID::CharacterSelect);
  EXPECT_TRUE(Named(LOGIN_STAGE).empty());
  LoadAndFinish(SceneID::Login);
  ASSERT_EQ(Named(LOGIN_STAGE).size(), 1u);
  EXPECT_EQ(Named(LOGIN_STAGE)[0]->SceneId(), SceneID::Login);
  EXPECT_EQ(loaded, (Ids{3, 4, 3}));
  // Other scenes get no login object.
  LoadAndFinish(SceneID::Gameplay);
  EXPECT_TRUE(Named(LOGIN_STAGE).empty());
}

TEST_F(SceneLoaderTest, ALoginObjectThatIsNotRegisteredIsReportedAndSkipped) {
  CreateLoader(MakeMaster(MakeTenant()));
  LoadAndFinish(SceneID::Login);
  EXPECT_EQ(SceneLoader::CurrentScene(), SceneID::Login);
  EXPECT_TRUE(Named(LOGIN_STAGE).empty());
  // The report carries the key that was looked up, which tells a maintainer which registration is
  // absent. The scene itself still becomes current.
  EXPECT_TRUE(reports.Contains("LoginStage"));
}

TEST_F(SceneLoaderTest, AFailingListenerDoesNotStopTheLoadFromFinishing) {
  RegisterLoginStage();
  CreateLoader(MakeMaster(MakeTenant()));
  // The exception is caught and reported around the listener. The login object must still appear,
  // so one bad listener cannot cut the rest of the load short.
  auto failing = SceneLoader::OnLoadScene().Add([](int) { throw std::runtime_error("listener broke"); });
  LoadAndFinish(SceneID::Login);
  EXPECT_EQ(SceneLoader::CurrentScene(), SceneID::Login);
  EXPECT_EQ(Named(LOGIN_STAGE).size(), 1u);
  EXPECT_TRUE(reports.Contains("listener broke"));
}

TEST_F(SceneLoaderTest, RequestsAreDroppedWhileNoLoaderListens) {
  SceneLoader::LoadScene(SceneID::Update);
  // A request goes out as an event. With no loader subscribed nobody starts a load, and nothing is
  // kept for later.
  EXPECT_EQ(scenes.PendingOperations(), 0u);

  SceneLoader* loader = CreateLoader(MakeMaster(MakeTenant()));
  engine::Destroy(loader->GetGameObject());
  // Destroy takes full effect by the end of this frame; the loader has then dropped its
  // subscription, as the listener count below confirms.
  engine.pump.Frame();
  SceneLoader::LoadScene(SceneID::Update);
  EXPECT_EQ(scenes.PendingOperations(), 0u);
  // Gives a request that had been stored by mistake the time to show up.
  engine.pump.Frames(2);
  EXPECT_TRUE(loaded.empty());
  EXPECT_EQ(SceneLoader::OnLoadSceneRequest().Count(), 0u);
}

TEST_F(SceneLoaderTest, IdsOutsideTheBuildListAreRefusedWithoutBlockingLaterRequests) {
  SceneLoader* loader = CreateLoader(MakeMaster(MakeTenant()));
  // 7 is the first id past the end, as the scenes run from 0 to 6; -1 and 1000 are further out on
  // either side.
  for (int id : {7, -1, 1000}) {
    SceneLoader::LoadScene(id);
    EXPECT_EQ(scenes.PendingOperations(), 0u) << id;
    // A refused id must not be kept as the loading id, or the loader would look busy with a scene
    // that can never finish.
    EXPECT_EQ(loader->LoadingSceneId(), 0) << id;
    EXPECT_TRUE(reports.Contains("scene " + std::to_string(id) + " is not in the build list")) << id;
    // Cleared so that each id has to produce its own report.
    reports.Clear();
  }
  LoadAndFinish(SceneID::ServerSelect);
  EXPECT_EQ(SceneLoader::CurrentScene(), SceneID::ServerSelect);
}

TEST_F(SceneLoaderTest, ADisabledLoaderRefusesToStartALoadAndKeepsItsLoadingId) {
  SceneLoader* loader = CreateLoader(MakeMaster(MakeTenant()));
  loader->SetEnabled(false);
  SceneLoader::LoadScene(SceneID::Update);
  EXPECT_EQ(scenes.PendingOperations(), 0u);
  // The disabled loader still hears the request and reports it, but the id stays 0. Had it been
  // changed to Update, the same request after enabling would be ignored as already loading.
  EXPECT_EQ(loader->LoadingSceneId(), 0);
  EXPECT_EQ(reports.Count(), 1u);
  loader->SetEnabled(true);
  LoadAndFinish(SceneID::Update);
  EXPECT_EQ(SceneLoader::CurrentScene(), SceneID::Update);
}

TEST_F(SceneLoaderTest, ScenePropertiesFollowTheCurrentScene) {
  CreateLoader(MakeMaster(MakeTenant()));
  struct Row {
    int scene;
    bool update, login, select, create, gameplay;
  };
  // Scene 0 comes last because the loader starts there and would ignore the request; after scene 6
  // it is a real change. Scene 2 has no property of its own, so all five flags are false.
  const Row rows[] = {
      {1, true, false, false, false, false}, {2, false, false, false, false, false},
      {3, false, true, false, false, false}, {4, false, false, true, false, false},
      {5, false, false, false, true, false}, {6, false, false, false, false, true},
      {0, false, false, false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.scene);
    LoadAndFinish(r.scene);
    EXPECT_EQ(SceneLoader::CurrentScene(), r.scene);
    EXPECT_EQ(SceneLoader::IsUpdate(), r.update);
    EXPECT_EQ(SceneLoader::IsLogin(), r.login);
    EXPECT_EQ(SceneLoader::IsCharacterSelect(), r.select);
    EXPECT_EQ(SceneLoader::IsCharacterCreate(), r.create);
    EXPECT_EQ(SceneLoader::IsGameplay(), r.gameplay);
  }
}

TEST_F(SceneLoaderTest, LoadLoginAsksForSceneThree) {
  SceneLoader* loader = CreateLoader(MakeMaster(MakeTenant()));
  SceneLoader::LoadLogin();
  EXPECT_EQ(loader->LoadingSceneId(), SceneID::Login);
  engine.pump.Frame();
  EXPECT_TRUE(SceneLoader::IsLogin());
}

TEST_F(SceneLoaderTest, ALoaderFromATemplateFindsItsMasterRecordByName) {
  TenantDatabase* tenant = MakeTenant();
  // Has to be in the registry before the template is instantiated, because the field below refers
  // to it by this name.
  auto* master = assets.Create<TenantMasterDatabase>("Master");
  master->SetCurrentDatabase(tenant, false);
  const auto objectTemplate = engine::Template::Parse(
      "init", R"({"name": "loader", "components": [
                   {"type": "SceneLoader", "fields": {"_tenantMasterDatabase": "Master"}}]})");
  SceneLoader* loader = objectTemplate.Instantiate()->GetComponent<SceneLoader>();
  ASSERT_NE(loader, nullptr);
  EXPECT_EQ(loader->GetTenantMasterDatabase(), master);
  EXPECT_EQ(SceneLoader::Tenant(), "ashenreach");
}

// The loader's state is static, so without a reset it would leak from one engine to the next. The
// first run sets a tenant, a listener and scene 1 to make a leak visible.
TEST(SceneLoaderStateTest, EveryRunStartsAtSceneZeroWithoutATenantOrListeners) {
  {
    // The inner block destroys this engine before the second one is made, so the two runs follow
    // each other and do not overlap.
    testkit::TestEngine run;
    auto* tenant = run.context.Assets().Create<TenantDatabase>("t");
    auto* master = run.context.Assets().Create<TenantMasterDatabase>("m");
    master->SetCurrentDatabase(tenant, false);
    run.context.Scenes().AddScene(0, "a", {});
    run.context.Scenes().AddScene(1, "b", {});
    auto* carrier = engine::GameObject::Create("loader");
    carrier->DontDestroyOnLoad();
    carrier->AddComponent<SceneLoader>(master);
    SceneLoader::LoadScene(1);
    run.pump.Frame();
    ASSERT_EQ(SceneLoader::CurrentScene(), 1);
  }
  testkit::TestEngine run;
  EXPECT_EQ(SceneLoader::CurrentScene(), 0);
  EXPECT_EQ(SceneLoader::TenantDatabase(), nullptr);
  EXPECT_EQ(SceneLoader::OnLoadSceneRequest().Count(), 0u);
}

// Uses the real configuration file and scene registration in place of the test records above, so a
// mistake in the shipped data fails here too.
TEST(ClientScenesTest, TheShippedConfigurationBootsTheFirstSceneWithOneLoader) {
  testkit::TestEngine run;
  coretest::ReportCapture runReports;
  const ClientConfig config =
      ClientConfig::Load(std::filesystem::path(CLIENT_SOURCE_DIR) / "config" / "client.json");
  TenantMasterDatabase* master = config.LoadTenants(run.context.Assets());
  engine::SceneManager& scenes = run.context.Scenes();
  RegisterClientScenes(scenes, master);
  for (int id = 0; id < SceneID::COUNT; ++id) EXPECT_TRUE(scenes.HasScene(id)) << id;
  EXPECT_EQ(scenes.SceneName(SceneID::Gameplay), "Gameplay");
  // COUNT is one past the last id, so nothing may be registered under it.
  EXPECT_FALSE(scenes.HasScene(SceneID::COUNT));

  // Asked of the scene manager directly, because no loader exists yet to hear
  // SceneLoader::LoadScene: loading this scene is what creates it.
  scenes.LoadSceneAsync(SceneID::Init);
  run.pump.Frame();
  auto loaders = engine::FindObjectsOfType<SceneLoader>(true);
  ASSERT_EQ(loaders.size(), 1u);
  EXPECT_EQ(loaders[0]->GetGameObject()->Name(), SCENE_LOADER_OBJECT);
  // Being persistent is what keeps the loader alive through the two loads that follow.
  EXPECT_EQ(loaders[0]->GetGameObject()->SceneId(), engine::PERSISTENT_SCENE);
  EXPECT_EQ(SceneLoader::Tenant(), "ashenreach");
  ASSERT_NE(SceneLoader::TenantDatabaseConfig(), nullptr);
  EXPECT_EQ(SceneLoader::TenantDatabaseConfig()->PlatformType(), PlatformType::Android);

  SceneLoader::LoadScene(SceneID::Update);
  run.pump.Frame();
  EXPECT_TRUE(SceneLoader::IsUpdate());
  SceneLoader::LoadScene(SceneID::Init);
  run.pump.Frame();
  EXPECT_EQ(SceneLoader::CurrentScene(), SceneID::Init);
  // Coming back to the first scene, which is where the loader is created, must not leave a second
  // one: each extra listener would react to every request.
  EXPECT_EQ(engine::FindObjectsOfType<SceneLoader>(true).size(), 1u);
  EXPECT_TRUE(runReports.Empty());
}

}  // namespace
