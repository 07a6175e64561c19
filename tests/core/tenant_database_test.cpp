/*
 * Checks how tenant records, logo tables and asset references are read from JSON, and how
 * templates are registered and found. The record and logo tests share a pattern: ReadConfig gets a
 * JSON value and a path, a bad member is refused with an exception that names its full path, and
 * what was read before stays in place. Defaults are filled in by separate calls, OnValidate for
 * the platform blocks and OnLoad for the logo titles, and these leave a configured list alone.
 * Tests that need the asset registry or the template catalog create a TestEngine first, because
 * both belong to an engine context.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/scenes/asset_reference.h"
#include "core/config/config_reader.h"
#include "core/config/tenant_database.h"
#include "engine/objects/data_asset.h"
#include "engine/base/error.h"
#include "engine/objects/game_object.h"
#include "engine/scenes/template.h"
#include "testing/frame_pump.h"

namespace {

using nlohmann::json;
using PlatformType = TenantDatabase::PlatformType;

// Parses afresh on each call, so a test can change its copy without touching another's. The asset
// members mix the accepted forms (a plain name, a bundle with an asset, null), and the platform
// blocks give their type once by name and once by number.
json FullTenant() {
  return json::parse(R"({
    "version": "2.4.1",
    "logEnabled": true,
    "isLauncher": false,
    "isSplash": false,
    "isDebug": true,
    "useStoreServices": true,
    "isStoreReview": true,
    "isStoreInAppUpdate": true,
    "defaultLanguage": "German",
    "connectServerIp": "10.1.2.3",
    "connectServerPort": 65535,
    "connectServerForced": true,
    "scheme": "quorvale",
    "deepLinkDomainProtocols": [{"scheme": "https", "host": "q.example.com", "path": "/x"}],
    "deepLinkProtocols": [{"scheme": "quorvale", "host": "open", "path": "/"}],
    "loginAudioClip": {"bundle": "sound_login", "asset": "Theme"},
    "characterCreateAudioClip": "CreateTheme",
    "characterSelectAudioClip": null,
    "loginScene": "LoginStage",
    "characterCreateScene": {"bundle": "scenes", "asset": "Create"},
    "characterSelectScene": "SelectStage",
    "initSceneLogo": true,
    "userDataURL": "https://users.example.com/api/cs",
    "platformConfigs": [
      {"platformType": "Huawei", "gameType": "Quorvale", "gamePackage": "com.example.q.huawei",
       "gameCompany": "Q Co", "platformVersion": "3.1.0", "platformVersionCode": 31,
       "icon": "Icon", "iconRound": "IconRound", "logo": {"bundle": "logos", "asset": "Q"},
       "background": "Bg", "loginBackground": "LoginBg", "logoVideoClip": "Intro"},
      {"platformType": 1, "gamePackage": "com.example.q"}
    ]
  })");
}

// The second argument of ReadConfig is the path that error fields start with: a bad "version" is
// reported as "tenants.t.version". The expected fields in the refusal test depend on this prefix.
TenantDatabase& Read(TenantDatabase& tenant, const json& record) {
  tenant.ReadConfig(record, "tenants.t");
  return tenant;
}

TEST(TenantDatabaseTest, ReadsEveryFieldOfARecord) {
  TenantDatabase tenant;
  Read(tenant, FullTenant());
  EXPECT_EQ(tenant.Version(), "2.4.1");
  EXPECT_TRUE(tenant.LogEnabled());
  EXPECT_FALSE(tenant.IsLauncher());
  EXPECT_TRUE(tenant.UseStoreServices());
  EXPECT_EQ(tenant.DefaultLanguage(), engine::SystemLanguage::German);
  EXPECT_EQ(tenant.ConnectServerIp(), "10.1.2.3");
  // The largest port accepted; the refusal test below tries 65536, one more.
  EXPECT_EQ(tenant.ConnectServerPort(), 65535);
  EXPECT_TRUE(tenant.ConnectServerForced());
  EXPECT_EQ(tenant.Scheme(), "quorvale");
  EXPECT_EQ(tenant.LoginAudioClip(), AssetReference::InBundle("sound_login", "Theme"));
  EXPECT_EQ(tenant.CharacterCreateAudioClip(), AssetReference::BuiltIn("CreateTheme"));
  // The record holds null here, which reads as an unset reference and not as an error.
  EXPECT_FALSE(tenant.CharacterSelectAudioClip().IsSet());
  EXPECT_EQ(tenant.LoginScene(), AssetReference::BuiltIn("LoginStage"));
  EXPECT_EQ(tenant.CharacterCreateScene(), AssetReference::InBundle("scenes", "Create"));
  EXPECT_EQ(tenant.CharacterSelectScene(), AssetReference::BuiltIn("SelectStage"));
  EXPECT_TRUE(tenant.IsInitSceneLogo());
  EXPECT_EQ(tenant.UserDataURL(), "https://users.example.com/api/cs");

  // An assertion and not an expectation, because the lines below index the list and must not run
  // when it is shorter.
  ASSERT_EQ(tenant.PlatformConfigs().size(), 2u);
  const auto& huawei = tenant.PlatformConfigs()[0];
  EXPECT_EQ(huawei.PlatformType(), PlatformType::Huawei);
  // The title in the configuration and the enumerator have different names: "Quorvale" reads as
  // China.
  EXPECT_EQ(huawei.GameType(), GameType::China);
  EXPECT_EQ(huawei.Package(), "com.example.q.huawei");
  EXPECT_EQ(huawei.Company(), "Q Co");
  EXPECT_EQ(huawei.PlatformVersion(), "3.1.0");
  EXPECT_EQ(huawei.PlatformVersionCode(), 31);
  EXPECT_EQ(huawei.Icon(), AssetReference::BuiltIn("Icon"));
  EXPECT_EQ(huawei.IconRound(), AssetReference::BuiltIn("IconRound"));
  EXPECT_EQ(huawei.Logo(), AssetReference::InBundle("logos", "Q"));
  EXPECT_EQ(huawei.Background(), AssetReference::BuiltIn("Bg"));
  EXPECT_EQ(huawei.LoginBackground(), AssetReference::BuiltIn("LoginBg"));
  EXPECT_EQ(huawei.LogoVideoClip(), AssetReference::BuiltIn("Intro"));
  // A block that gives only some members keeps the defaults for the rest.
  const auto& android = tenant.PlatformConfigs()[1];
  // This block gave its type as the number 1, so the numbers of the enumerators are part of the
  // configuration format and must not be reordered.
  EXPECT_EQ(android.PlatformType(), PlatformType::Android);
  EXPECT_EQ(android.Package(), "com.example.q");
  EXPECT_EQ(android.PlatformVersion(), "1.0.23");
  EXPECT_EQ(android.PlatformVersionCode(), 1);
  EXPECT_FALSE(android.Logo().IsSet());
}

// No member is required at the top level of a record: an empty object reads without an error and
// leaves these values.
TEST(TenantDatabaseTest, AnEmptyRecordHasTheDefaults) {
  TenantDatabase tenant;
  Read(tenant, json::object());
  EXPECT_EQ(tenant.Version(), "");
  EXPECT_FALSE(tenant.LogEnabled());
  EXPECT_TRUE(tenant.IsLauncher());
  EXPECT_FALSE(tenant.UseStoreServices());
  EXPECT_EQ(tenant.DefaultLanguage(), engine::SystemLanguage::English);
  // Pins the number as well as the name, so inserting a language before English in the enumeration
  // fails here.
  EXPECT_EQ(static_cast<int>(tenant.DefaultLanguage()), 10);
  EXPECT_EQ(tenant.ConnectServerIp(), "");
  EXPECT_EQ(tenant.ConnectServerPort(), 0);
  EXPECT_FALSE(tenant.ConnectServerForced());
  EXPECT_FALSE(tenant.LoginScene().IsSet());
  EXPECT_FALSE(tenant.IsInitSceneLogo());
  // Checks just the two ends of the default address, so its host can change without touching this
  // test.
  EXPECT_TRUE(tenant.UserDataURL().starts_with("https://"));
  EXPECT_TRUE(tenant.UserDataURL().ends_with("/api/cs"));
  EXPECT_TRUE(tenant.PlatformConfigs().empty());
  // A lookup without a match gives a null pointer, so callers have to test the result before using
  // it.
  EXPECT_EQ(tenant.GetPlatformConfig(PlatformType::Android), nullptr);
}

// Each case spoils one member of an otherwise good record, so that member alone can cause the
// refusal. The test then checks the reported path and that the earlier record is still there.
TEST(TenantDatabaseTest, BadMembersAreRefusedByFieldAndLeaveTheRecordAsItWas) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    const char* field;
  };
  // Several cases sit just past a limit: port 65536 follows 65535, platform 6 follows Editor,
  // which is 5, and version code 2147483648 is one more than a signed 32-bit integer holds. List
  // positions in the paths count from zero, so a fault in the second platform block is reported
  // under platformConfigs[1]. Misspelt members are refused too, under the name as it was written.
  const std::vector<Case> cases = {
      {"version not a string", [](json& t) { t["version"] = 3; }, "tenants.t.version"},
      {"flag not a bool", [](json& t) { t["connectServerForced"] = "yes"; }, "tenants.t.connectServerForced"},
      {"port too large", [](json& t) { t["connectServerPort"] = 65536; }, "tenants.t.connectServerPort"},
      {"port negative", [](json& t) { t["connectServerPort"] = -1; }, "tenants.t.connectServerPort"},
      {"port fractional", [](json& t) { t["connectServerPort"] = 44407.5; }, "tenants.t.connectServerPort"},
      {"unknown language", [](json& t) { t["defaultLanguage"] = "Klingon"; }, "tenants.t.defaultLanguage"},
      {"language number out of range", [](json& t) { t["defaultLanguage"] = 44; }, "tenants.t.defaultLanguage"},
      {"misspelt member", [](json& t) { t["conectServerIp"] = "1.2.3.4"; }, "tenants.t.conectServerIp"},
      {"user-data address not http", [](json& t) { t["userDataURL"] = "ftp://x/api/cs"; }, "tenants.t.userDataURL"},
      {"asset of a wrong form", [](json& t) { t["loginScene"] = 7; }, "tenants.t.loginScene"},
      {"bundle asset without a name", [](json& t) { t["loginScene"] = {{"bundle", "b"}}; }, "tenants.t.loginScene"},
      {"deep links not a list", [](json& t) { t["deepLinkProtocols"] = "x"; }, "tenants.t.deepLinkProtocols"},
      {"deep link with an unknown member",
       [](json& t) { t["deepLinkDomainProtocols"][0]["port"] = 1; },
       "tenants.t.deepLinkDomainProtocols[0].port"},
      {"platform list not a list", [](json& t) { t["platformConfigs"] = json::object(); }, "tenants.t.platformConfigs"},
      {"block without a platform type",
       [](json& t) { t["platformConfigs"][1].erase("platformType"); },
       "tenants.t.platformConfigs[1].platformType"},
      {"unknown platform type",
       [](json& t) { t["platformConfigs"][0]["platformType"] = "Symbian"; },
       "tenants.t.platformConfigs[0].platformType"},
      {"platform number out of range",
       [](json& t) { t["platformConfigs"][0]["platformType"] = 6; },
       "tenants.t.platformConfigs[0].platformType"},
      {"version code too large",
       [](json& t) { t["platformConfigs"][0]["platformVersionCode"] = 2147483648LL; },
       "tenants.t.platformConfigs[0].platformVersionCode"},
      {"block not an object", [](json& t) { t["platformConfigs"][1] = 1; }, "tenants.t.platformConfigs[1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TenantDatabase tenant;
    // Loads a good record first, so that there is something the refused read could damage.
    Read(tenant, FullTenant());
    json bad = FullTenant();
    c.change(bad);
    // Caught by hand because both the field and the message are checked. ADD_FAILURE does not end
    // the test, so the checks after the catch still run when a bad record is accepted.
    try {
      tenant.ReadConfig(bad, "tenants.t");
      ADD_FAILURE() << "accepted";
    } catch (const ConfigFieldError& e) {
      EXPECT_EQ(e.Field(), c.field);
      EXPECT_TRUE(std::string(e.what()).starts_with(std::string(c.field) + ": ")) << e.what();
    }
    // These run after the refused read. For a fault in platformConfigs[1], a reader that cleared
    // the list and added blocks as it went would leave one block here instead of two.
    EXPECT_EQ(tenant.Version(), "2.4.1");
    EXPECT_EQ(tenant.PlatformConfigs().size(), 2u);
  }
  TenantDatabase tenant;
  // The record itself has to be an object; a list is refused before any member is looked at by
  // name.
  EXPECT_THROW(tenant.ReadConfig(json::array(), "tenants.t"), ConfigFieldError);
}

TEST(TenantDatabaseTest, GetPlatformConfigTakesTheFirstBlockOfTheType) {
  TenantDatabase tenant;
  Read(tenant, json::parse(R"({"platformConfigs": [
    {"platformType": "IOS", "gamePackage": "ios"},
    {"platformType": "Android", "gamePackage": "first"},
    {"platformType": "Android", "gamePackage": "second"}
  ]})"));
  // Stops the test on null, since the next line dereferences the same lookup.
  ASSERT_NE(tenant.GetPlatformConfig(PlatformType::Android), nullptr);
  EXPECT_EQ(tenant.GetPlatformConfig(PlatformType::Android)->Package(), "first");
  EXPECT_EQ(tenant.GetPlatformConfig(PlatformType::IOS)->Package(), "ios");
  EXPECT_EQ(tenant.GetPlatformConfig(PlatformType::Huawei), nullptr);
  EXPECT_EQ(tenant.GetPlatformConfig(PlatformType::None), nullptr);
}

// OnValidate fills an empty platform list with one block for each type, in the order of the
// enumeration, and leaves a list that has any block as it is.
TEST(TenantDatabaseTest, ValidationSeedsOneDefaultBlockPerPlatformOnlyWhenEmpty) {
  TenantDatabase tenant;
  tenant.OnValidate();
  ASSERT_EQ(tenant.PlatformConfigs().size(), 6u);
  // The position equals the enumerator's number, from 0 to 5. A new platform type changes this
  // count and also the out-of-range number 6 in the refusal test.
  for (int i = 0; i < 6; ++i) {
    const auto& block = tenant.PlatformConfigs()[static_cast<std::size_t>(i)];
    EXPECT_EQ(block.PlatformType(), static_cast<PlatformType>(i));
    EXPECT_EQ(block.PlatformVersion(), "1.0.23");
    EXPECT_EQ(block.PlatformVersionCode(), 1);
    EXPECT_EQ(block.Package(), "");
  }
  EXPECT_EQ(PlatformTypeName(tenant.PlatformConfigs()[5].PlatformType()), "Editor");

  // One configured block is enough to stop the seeding: the list stays at one and is not topped up
  // to six.
  TenantDatabase configured;
  Read(configured, json::parse(R"({"platformConfigs": [{"platformType": "Huawei"}]})"));
  configured.OnValidate();
  ASSERT_EQ(configured.PlatformConfigs().size(), 1u);
  EXPECT_EQ(configured.PlatformConfigs()[0].PlatformType(), PlatformType::Huawei);
}

// The registry creates and destroys the assets, and the tests hold plain pointers to them. Each
// test gets a new engine, so asset names such as "logos" can be used again.
class TenantAssetsTest : public ::testing::Test {
 protected:
  testkit::TestEngine engine;
  // Has to be declared after the engine: members are initialised in order of declaration, and this
  // one binds to the engine's context.
  engine::DataAssetRegistry& assets = engine.context.Assets();
};

TEST_F(TenantAssetsTest, MasterUserDataUrlFollowsItsCurrentRecord) {
  auto* master = assets.Create<TenantMasterDatabase>("master");
  // Without a current record the address is an empty string, so callers need no null check before
  // asking for it.
  EXPECT_EQ(master->CurrentDatabase(), nullptr);
  EXPECT_EQ(master->UserDataURL(), "");
  EXPECT_FALSE(master->ForcedHuawei());

  auto* tenant = assets.Create<TenantDatabase>("ashenreach");
  tenant->ReadConfig(json{{"userDataURL", "http://127.0.0.1:44409/api/cs"}}, "tenants.ashenreach");
  // The second argument is what ForcedHuawei gives back: false before this call, true after it.
  master->SetCurrentDatabase(tenant, true);
  EXPECT_EQ(master->CurrentDatabase(), tenant);
  EXPECT_TRUE(master->ForcedHuawei());
  EXPECT_EQ(master->UserDataURL(), "http://127.0.0.1:44409/api/cs");

  // A record that is gone reads as none, not as a dangling pointer.
  assets.Destroy(tenant);
  // The address is empty again as well, so the master reads it through the record and keeps no
  // copy that outlives it.
  EXPECT_EQ(master->CurrentDatabase(), nullptr);
  EXPECT_EQ(master->UserDataURL(), "");
}

TEST_F(TenantAssetsTest, AnEmptyLogoTableIsSeededOnceWithTheThreeTitles) {
  auto* logos = assets.Create<GameLogoDatabase>("logos");
  logos->OnLoad();
  ASSERT_EQ(logos->LogosDatas().size(), 3u);
  EXPECT_EQ(logos->LogosDatas()[0].mGameType, "empty");
  EXPECT_EQ(logos->LogosDatas()[1].mGameType, "Ashenreach");
  EXPECT_EQ(logos->LogosDatas()[2].mGameType, "Quorvale");
  for (const LogosData& d : logos->LogosDatas()) {
    EXPECT_TRUE(d.mLogos.empty());
    EXPECT_TRUE(d.mBackground.empty());
  }
  // The table now has three entries, so a second load adds nothing; seeding without that check
  // would give six.
  logos->OnLoad();
  EXPECT_EQ(logos->LogosDatas().size(), 3u);

  auto* configured = assets.Create<GameLogoDatabase>("configured");
  configured->ReadConfig(json::parse(R"({"logosDatas": [{"gameType": "Quorvale", "logos": ["Q"]}]})"), "game_logos");
  configured->OnLoad();
  ASSERT_EQ(configured->LogosDatas().size(), 1u);
  EXPECT_EQ(configured->LogosDatas()[0].mGameType, "Quorvale");
}

// A lookup can fail in two ways that callers can tell apart: an index outside the entry's list
// throws std::out_of_range, and a title without an entry throws engine::Error with the kind
// KeyNotFound.
TEST_F(TenantAssetsTest, LogoLookupsTakeTheFirstEntryAndRefuseUnknownTitlesAndIndexes) {
  auto* logos = assets.Create<GameLogoDatabase>("logos");
  logos->ReadConfig(json::parse(R"({"logosDatas": [
    {"gameType": "Ashenreach", "logos": ["A0", {"bundle": "logos", "asset": "A1"}], "background": ["B0"]},
    {"gameType": "Ashenreach", "logos": ["later"], "background": ["later"]},
    {"gameType": "Quorvale"}
  ]})"),
                    "game_logos");
  EXPECT_EQ(logos->GetLogo("Ashenreach", 0), AssetReference::BuiltIn("A0"));
  EXPECT_EQ(logos->GetLogo("Ashenreach", 1), AssetReference::InBundle("logos", "A1"));
  EXPECT_EQ(logos->GetBackground("Ashenreach", 0), AssetReference::BuiltIn("B0"));

  // The first Ashenreach entry has two logos, at 0 and 1. Index 2 throws instead of reaching
  // "later", so entries with the same title are not joined. The index is signed, and -1 is refused
  // as well.
  EXPECT_THROW(logos->GetLogo("Ashenreach", 2), std::out_of_range);
  EXPECT_THROW(logos->GetLogo("Ashenreach", -1), std::out_of_range);
  EXPECT_THROW(logos->GetBackground("Ashenreach", 1), std::out_of_range);
  // The title exists but its entry gave no logos, so this is an index error and not an unknown
  // title.
  EXPECT_THROW(logos->GetLogo("Quorvale", 0), std::out_of_range);
  // Titles match exactly.
  try {
    logos->GetLogo("ashenreach", 0);
    ADD_FAILURE() << "a title in other letter case matched";
  } catch (const engine::Error& e) {
    EXPECT_EQ(e.Kind(), engine::ErrorKind::KeyNotFound);
  }
  EXPECT_THROW(logos->GetBackground("Nowhere", 0), engine::Error);
}

TEST_F(TenantAssetsTest, BadLogoTablesAreRefusedByFieldAndKeepTheOldTable) {
  auto* logos = assets.Create<GameLogoDatabase>("logos");
  // Seeds three entries. The refused tables below hold at most one, so a table that was partly
  // taken over would change the count.
  logos->OnLoad();
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"({"logosDatas": 1})", "game_logos.logosDatas"},
      {R"({"logosDatas": [{"gameType": 3}]})", "game_logos.logosDatas[0].gameType"},
      {R"({"logosDatas": [{"logos": [1]}]})", "game_logos.logosDatas[0].logos[0]"},
      {R"({"logosDatas": [{"colour": "red"}]})", "game_logos.logosDatas[0].colour"},
      {R"({"logos": []})", "game_logos.logos"},
  };
  for (const auto& [text, field] : cases) {
    SCOPED_TRACE(text);
    try {
      logos->ReadConfig(json::parse(text), "game_logos");
      ADD_FAILURE() << "accepted";
    } catch (const ConfigFieldError& e) {
      EXPECT_EQ(e.Field(), field);
    }
    EXPECT_EQ(logos->LogosDatas().size(), 3u);
  }
}

// A reference is read from null (unset), a string (built in) or an object with both bundle and
// asset. ToJson writes the same forms, so a reference survives the round trip.
TEST(AssetReferenceTest, ReadsTheThreeConfigurationFormsAndRefusesOthers) {
  EXPECT_FALSE(AssetReference::FromJson(nullptr).IsSet());
  const AssetReference builtIn = AssetReference::FromJson("LoginStage");
  EXPECT_TRUE(builtIn.IsBuiltIn());
  EXPECT_EQ(builtIn.ToString(), "LoginStage");
  const AssetReference inBundle = AssetReference::FromJson(json{{"bundle", "login"}, {"asset", "Stage"}});
  EXPECT_FALSE(inBundle.IsBuiltIn());
  EXPECT_EQ(inBundle.ToString(), "login/Stage");
  EXPECT_EQ(AssetReference::FromJson(inBundle.ToJson()), inBundle);
  EXPECT_EQ(AssetReference::FromJson(builtIn.ToJson()), builtIn);
  EXPECT_TRUE(AssetReference().ToJson().is_null());

  // Both members of the object form are needed, neither may be missing and no further one is
  // accepted. The last name is one character over the limit, the shortest that is too long.
  const std::vector<json> bad = {
      json(""),
      json(12),
      json::array({"a"}),
      json{{"bundle", "b"}},
      json{{"asset", "a"}},
      json{{"bundle", ""}, {"asset", "a"}},
      json{{"bundle", "b"}, {"asset", "a"}, {"kind", "sprite"}},
      json("line\nbreak"),
      json(std::string(AssetReference::MAX_NAME_LENGTH + 1, 'x')),
  };
  for (const json& value : bad) {
    // FromJson sees the value alone and knows no path; ReadConfig is what reports a bad reference
    // with its field, as in the loginScene cases above.
    EXPECT_THROW(AssetReference::FromJson(value), std::invalid_argument) << value.dump();
  }
}

TEST(TemplateCatalogTest, FindsRegisteredTemplatesByReference) {
  // The catalog's functions take no context, so an engine has to exist before the first of them is
  // called.
  testkit::TestEngine engine;
  const AssetReference stage = AssetReference::BuiltIn("Stage");
  // Has the same asset name as the built-in reference, to show that the bundle is part of the key:
  // both are registered and the count is 2.
  const AssetReference bundled = AssetReference::InBundle("login", "Stage");
  EXPECT_FALSE(TemplateCatalog::Find(stage));
  TemplateCatalog::Register(stage, engine::Template::Parse("stage", R"({"name": "Built-in stage"})"));
  TemplateCatalog::Register(bundled, engine::Template::Parse("bundled", R"({"name": "Bundled stage"})"));
  EXPECT_EQ(TemplateCatalog::Count(), 2u);
  ASSERT_TRUE(TemplateCatalog::Find(stage));
  EXPECT_EQ(TemplateCatalog::Find(stage)->Instantiate()->Name(), "Built-in stage");
  EXPECT_EQ(TemplateCatalog::Find(bundled)->Instantiate()->Name(), "Bundled stage");

  // Registering under a known reference replaces the template, so the count stays at 2 and later
  // lookups give the new one.
  TemplateCatalog::Register(stage, engine::Template::Parse("stage", R"({"name": "Replaced"})"));
  EXPECT_EQ(TemplateCatalog::Count(), 2u);
  EXPECT_EQ(TemplateCatalog::Find(stage)->Instantiate()->Name(), "Replaced");
  EXPECT_TRUE(TemplateCatalog::Remove(stage));
  // Removing a reference that is no longer there is no error; the result tells whether something
  // was removed.
  EXPECT_FALSE(TemplateCatalog::Remove(stage));
  EXPECT_FALSE(TemplateCatalog::Find(stage));
  // An unset reference is harmless in a lookup, which finds nothing, but cannot serve as a key:
  // registering under it throws.
  EXPECT_FALSE(TemplateCatalog::Find(AssetReference()));
  EXPECT_THROW(TemplateCatalog::Register(AssetReference(), engine::Template::Parse("x", "{}")), engine::Error);
}

TEST(TemplateCatalogTest, EachContextStartsWithAnEmptyCatalog) {
  {
    // The inner block ends this engine before the next one is made, so a template kept in static
    // storage beyond its context would show up in the count below.
    testkit::TestEngine engine;
    TemplateCatalog::Register(AssetReference::BuiltIn("Stage"), engine::Template::Parse("s", "{}"));
  }
  testkit::TestEngine engine;
  EXPECT_EQ(TemplateCatalog::Count(), 0u);
}

}  // namespace
