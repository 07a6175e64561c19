/*
 * Tests how the client's JSON configuration is read and handed out: parsing makes a config object,
 * and separate loaders turn its sections into device information, frame keys, limits and tenant
 * and logo assets. Most tests take the shipped file, change one thing in memory and load the
 * result. Errors must name the file and, for a section, the dotted path of the field. Tenant
 * loading fills assets in the engine's registry, so those tests also check that a failed load adds
 * none and that a second load reuses the ones already there.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config/client_config.h"
#include "network/frame_keys.h"
#include "core/config/client_limits.h"
#include "core/config/tenant_database.h"
#include "engine/objects/data_asset.h"
#include "engine/platform/device.h"
#include "testing/frame_pump.h"
#include "tests/engine/support/scratch_folder.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The tests depend on the content of this file: changing a value checked below, such as a port or
// the current tenant, makes them fail.
const fs::path SHIPPED_CONFIG = fs::path(CLIENT_SOURCE_DIR) / "config" / "client.json";

// The file is parsed again on each call, so a test can change its copy without affecting another.
json ShippedJson() {
  std::ifstream in(SHIPPED_CONFIG);
  return json::parse(in);
}

// Binary mode keeps the text byte for byte, which the size check relies on. The stream is a
// temporary that closes at the end of its statement, so the file is complete when the path is
// returned.
fs::path WriteFile(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

class ClientConfigTest : public ::testing::Test {
 protected:
  // The second argument is only the name that errors carry; no file called test.json is needed.
  ClientConfig FromJson(const json& config) { return ClientConfig::Parse(config.dump(), "test.json"); }

  testkit::TestEngine engine;
  // This refers into the engine's context, so it must be declared after the engine.
  engine::DataAssetRegistry& assets = engine.context.Assets();
};

TEST_F(ClientConfigTest, TheShippedFileGivesEverySectionToItsOwner) {
  const ClientConfig config = ClientConfig::Load(SHIPPED_CONFIG);
  EXPECT_EQ(config.FileName(), SHIPPED_CONFIG.string());

  EXPECT_NO_THROW(FrameKeys::FromClientConfig(config));
  // The device section spells out the Android phone defaults.
  EXPECT_EQ(config.LoadDevice(), engine::DeviceInfo{});

  TenantMasterDatabase* master = config.LoadTenants(assets);
  ASSERT_NE(master, nullptr);
  EXPECT_EQ(master->Name(), ClientConfig::TENANT_MASTER_ASSET);
  EXPECT_FALSE(master->ForcedHuawei());
  TenantDatabase* tenant = master->CurrentDatabase();
  ASSERT_NE(tenant, nullptr);
  EXPECT_EQ(tenant->Name(), "ashenreach");
  // The registry must hold the very object that the master record points to, not a second one with
  // equal content.
  EXPECT_EQ(assets.Find<TenantDatabase>("ashenreach"), tenant);
  EXPECT_EQ(tenant->ConnectServerIp(), "127.0.0.1");
  EXPECT_EQ(tenant->ConnectServerPort(), 44407);
  EXPECT_FALSE(tenant->ConnectServerForced());
  EXPECT_EQ(master->UserDataURL(), "http://127.0.0.1:44409/api/cs");
  ASSERT_NE(tenant->GetPlatformConfig(TenantDatabase::PlatformType::Android), nullptr);
  // A platform without a block in the file gives null and does not fall back to another platform's
  // block.
  EXPECT_EQ(tenant->GetPlatformConfig(TenantDatabase::PlatformType::Huawei), nullptr);

  GameLogoDatabase* logos = config.LoadGameLogos(assets);
  ASSERT_EQ(logos->LogosDatas().size(), 3u);
  EXPECT_EQ(logos->LogosDatas()[1].mGameType, "Ashenreach");
}

TEST_F(ClientConfigTest, FileProblemsNameTheFile) {
  testsupport::ScratchFolder folder;
  const fs::path missing = folder / "missing.json";
  const fs::path broken = WriteFile(folder / "broken.json", "{\n  \"tenants\": {,\n}");
  const fs::path notObject = WriteFile(folder / "list.json", "[1, 2]");
  const fs::path empty = WriteFile(folder / "empty.json", "");
  // This is one byte over the limit. Blanks alone are not valid JSON either, so the "larger than"
  // message shows that the size is checked before the content is parsed.
  const fs::path large = WriteFile(folder / "large.json", std::string(ClientConfig::MAX_FILE_SIZE + 1, ' '));
  // The broken file is listed twice because its one message must contain both texts.
  const struct {
    fs::path file;
    const char* says;
  } cases[] = {
      {missing, "does not exist"},
      {folder.Path(), "not a regular file"},
      {broken, "not valid JSON"},
      {broken, "line 2"},
      {notObject, "must hold a JSON object"},
      {empty, "not valid JSON"},
      {large, "larger than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string() + " / " + c.says);
    try {
      ClientConfig::Load(c.file);
      // This is reached only if nothing was thrown, and the loop then goes on to the next case.
      ADD_FAILURE() << "loaded";
    } catch (const ClientConfigError& e) {
      EXPECT_EQ(e.File(), c.file.string());
      EXPECT_TRUE(std::string(e.what()).starts_with(c.file.string() + ": ")) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

// Field paths join section and member with dots and give array positions in brackets, as in
// platformConfigs[0]. A tenant whose name is empty therefore shows up as "tenants." with nothing
// after the dot.
TEST_F(ClientConfigTest, SectionProblemsNameTheFileAndTheFieldAndCreateNoAssets) {
  struct Case {
    const char* name;
    // Applied to a fresh copy of the shipped configuration, so each case has exactly one thing
    // wrong.
    std::function<void(json&)> change;
    const char* field;
  };
  const std::vector<Case> cases = {
      {"no tenants", [](json& c) { c.erase("tenants"); }, "tenants"},
      {"tenants not an object", [](json& c) { c["tenants"] = json::array(); }, "tenants"},
      {"no master record", [](json& c) { c.erase("tenant_master"); }, "tenant_master"},
      {"tenant record not an object", [](json& c) { c["tenants"]["ashenreach"] = 1; }, "tenants.ashenreach"},
      {"tenant without a name", [](json& c) { c["tenants"][""] = json::object(); }, "tenants."},
      {"bad port",
       [](json& c) { c["tenants"]["ashenreach"]["connectServerPort"] = 70000; },
       "tenants.ashenreach.connectServerPort"},
      {"bad platform block",
       [](json& c) { c["tenants"]["ashenreach"]["platformConfigs"][0]["platformType"] = "Amiga"; },
       "tenants.ashenreach.platformConfigs[0].platformType"},
      {"master names an unknown tenant",
       [](json& c) { c["tenant_master"]["currentDatabase"] = "quorvale"; },
       "tenant_master.currentDatabase"},
      {"master flag not a bool", [](json& c) { c["tenant_master"]["forcedHuawei"] = 1; }, "tenant_master.forcedHuawei"},
      {"master with an unknown member", [](json& c) { c["tenant_master"]["tenant"] = "x"; }, "tenant_master.tenant"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json config = ShippedJson();
    c.change(config);
    const std::size_t before = assets.Count();
    try {
      FromJson(config).LoadTenants(assets);
      ADD_FAILURE() << "loaded";
    } catch (const ClientConfigError& e) {
      EXPECT_EQ(e.File(), "test.json");
      EXPECT_EQ(e.Field(), c.field);
      EXPECT_TRUE(std::string(e.what()).starts_with("test.json: " + std::string(c.field) + ": ")) << e.what();
    }
    // Some cases have valid tenants and fail only in the master record, such as the unknown
    // "quorvale". Even then no tenant asset may be left behind.
    EXPECT_EQ(assets.Count(), before);
  }
}

TEST_F(ClientConfigTest, DeviceAndFrameKeyProblemsNameTheFileAndTheField) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    // The device and the keys are read by different loaders, so each case brings the one that has
    // to fail.
    std::function<void(const ClientConfig&)> load;
    const char* field;
  };
  const auto device = [](const ClientConfig& c) { (void)c.LoadDevice(); };
  const auto keys = [](const ClientConfig& c) { (void)FrameKeys::FromClientConfig(c); };
  // A missing key table is an error here, whereas a missing device section just gives the
  // defaults.
  const std::vector<Case> cases = {
      {"device type unknown", [](json& c) { c["device"]["deviceType"] = "Toaster"; }, device, "device.deviceType"},
      {"device member unknown", [](json& c) { c["device"]["colour"] = "red"; }, device, "device.colour"},
      {"device not an object", [](json& c) { c["device"] = 5; }, device, "device"},
      {"key table bad", [](json& c) { c["frame_keys"]["key_1"] = "zz"; }, keys, "frame_keys.key_1"},
      {"key tables missing", [](json& c) { c.erase("frame_keys"); }, keys, "frame_keys"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json config = ShippedJson();
    c.change(config);
    try {
      c.load(FromJson(config));
      ADD_FAILURE() << "loaded";
    } catch (const ClientConfigError& e) {
      EXPECT_EQ(e.Field(), c.field);
      EXPECT_TRUE(std::string(e.what()).starts_with("test.json: " + std::string(c.field) + ": ")) << e.what();
    }
  }
}

TEST_F(ClientConfigTest, MissingOptionalSectionsTakeTheirDefaults) {
  json config = ShippedJson();
  config.erase("device");
  config.erase("game_logos");
  // Null is allowed and means that no tenant is selected, while a name that is not among the
  // tenants is an error.
  config["tenant_master"]["currentDatabase"] = nullptr;
  const ClientConfig parsed = FromJson(config);
  EXPECT_EQ(parsed.LoadDevice(), engine::DeviceInfo{});
  TenantMasterDatabase* master = parsed.LoadTenants(assets);
  EXPECT_EQ(master->CurrentDatabase(), nullptr);
  // With no current tenant the URL is empty, and asking for it is still allowed.
  EXPECT_EQ(master->UserDataURL(), "");
  // The tenants are loaded even though none of them is selected.
  EXPECT_NE(assets.Find<TenantDatabase>("ashenreach"), nullptr);
  EXPECT_EQ(parsed.LoadGameLogos(assets)->LogosDatas().size(), 3u);
}

TEST_F(ClientConfigTest, LoadingAgainRefillsTheSameAssets) {
  json config = ShippedJson();
  // A tenant may give a single member. It is present from the first load, so the count of two at
  // the end shows that the second load created nothing new.
  config["tenants"]["quorvale"] = json{{"version", "q1"}};
  TenantMasterDatabase* first = FromJson(config).LoadTenants(assets);
  TenantDatabase* ashenreach = first->CurrentDatabase();

  config["tenants"]["ashenreach"]["version"] = "9.9.9";
  config["tenant_master"]["currentDatabase"] = "quorvale";
  config["tenant_master"]["forcedHuawei"] = true;
  TenantMasterDatabase* second = FromJson(config).LoadTenants(assets);
  EXPECT_EQ(second, first);
  // Pointers handed out by the first load must stay valid, since other code may hold them; the new
  // version is visible through the old pointer.
  EXPECT_EQ(assets.Find<TenantDatabase>("ashenreach"), ashenreach);
  EXPECT_EQ(ashenreach->Version(), "9.9.9");
  ASSERT_NE(second->CurrentDatabase(), nullptr);
  EXPECT_EQ(second->CurrentDatabase()->Name(), "quorvale");
  EXPECT_TRUE(second->ForcedHuawei());
  EXPECT_EQ(assets.FindAll<TenantDatabase>().size(), 2u);
}

TEST_F(ClientConfigTest, CommentKeysAndForeignSectionsAreLeftAlone) {
  json config = ShippedJson();
  config["_note"] = "anything";
  config["some_other_part"] = json{{"x", 1}};
  // A leading underscore marks a comment at the top level, among the tenants and inside a tenant.
  // This one would otherwise be loaded as a second tenant.
  config["tenants"]["_draft"] = json{{"not", "a tenant"}};
  config["tenants"]["ashenreach"]["_why"] = "comment";
  FromJson(config).LoadTenants(assets);
  // Only the shipped tenant is left, so "_draft" created no asset.
  EXPECT_EQ(assets.FindAll<TenantDatabase>().size(), 1u);
  // A section that no loader here knows is kept and can still be asked for.
  EXPECT_TRUE(FromJson(config).HasSection("some_other_part"));
}

TEST(ClientConfigArgumentsTest, TheConfigArgumentNamesTheFile) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(ClientConfig::PathFromArguments({}), fs::path(ClientConfig::DEFAULT_PATH));
  EXPECT_EQ(ClientConfig::PathFromArguments(Args{"client", "--data-dir", "x"}), fs::path(ClientConfig::DEFAULT_PATH));
  EXPECT_EQ(ClientConfig::PathFromArguments(Args{"client", "--config", "a.json"}), fs::path("a.json"));
  EXPECT_EQ(ClientConfig::PathFromArguments(Args{"client", "--config=b.json"}), fs::path("b.json"));
  // The last mention wins, whichever of the two spellings it uses, and the first list element is
  // examined like the rest.
  EXPECT_EQ(ClientConfig::PathFromArguments(Args{"--config", "a.json", "--config=c.json"}), fs::path("c.json"));
  // A missing or empty path is an error; falling back to the default path would hide the mistake.
  EXPECT_THROW(ClientConfig::PathFromArguments(Args{"client", "--config"}), std::invalid_argument);
  EXPECT_THROW(ClientConfig::PathFromArguments(Args{"client", "--config="}), std::invalid_argument);
}

}  // namespace

TEST_F(ClientConfigTest, LimitsComeFromTheirSectionAndReachTheContext) {
  json config = ShippedJson();
  // The expected size is 256 MiB, or 268435456 bytes.
  EXPECT_EQ(FromJson(config).LoadLimits().patchDownloadBytes, 256LL * 1024 * 1024);
  config["limits"] = json{{"receive_queue_bytes", 1 << 20}, {"patch_request_seconds", 7}};
  const ClientLimits limits = FromJson(config).LoadLimits();
  EXPECT_EQ(limits.receiveQueueBytes, 1 << 20);
  EXPECT_EQ(limits.patchRequestSeconds, 7);
  // Members that the section leaves out keep the defaults of the struct, so a section may set just
  // a few.
  EXPECT_EQ(limits.stableConnectionSeconds, ClientLimits{}.stableConnectionSeconds);

  ClientLimits::Install(limits);
  EXPECT_EQ(ClientLimits::Current().patchRequestSeconds, 7);

  config.erase("limits");
  // Without the section the struct defaults apply, and the values installed above do not leak into
  // a new load.
  EXPECT_EQ(FromJson(config).LoadLimits().receiveQueueBytes, ClientLimits{}.receiveQueueBytes);

  // A misspelt or out-of-range member names the file and the field.
  for (const json& bad : {json{{"patch_request_second", 7}}, json{{"patch_request_seconds", 0}},
                          json{{"receive_queue_bytes", "big"}}}) {
    // The section is replaced as a whole, so each round has a single bad member and nothing left
    // from the round before.
    config["limits"] = bad;
    try {
      (void)FromJson(config).LoadLimits();
      ADD_FAILURE() << bad.dump();
    } catch (const ClientConfigError& e) {
      EXPECT_EQ(e.File(), "test.json");
      // The prefix is enough here, as the three rounds fail on different members: an unknown name,
      // a zero and a string in place of a number.
      EXPECT_TRUE(e.Field().starts_with("limits.")) << e.Field();
    }
  }
}
