/*
 * Tests of the registry of announced bundles, the store of loaded ones and the built-in package.
 * An announcement's hash text becomes a version key; whether the disk cache holds that version
 * decides if an update is required and if a bundle already loaded may stay in the store. Most
 * tests hold on to a texture loaded from a bundle, to tell a plain unload from one that also
 * destroys the loaded objects. The built-in tests swap the package halfway to show what is cached
 * and what is looked up again.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "content/asset_bundle_manager.h"
#include "content/asset_manager.h"
#include "engine/assets/bundle.h"
#include "engine/assets/bundle_cache.h"
#include "engine/io/files.h"
#include "engine/objects/game_object.h"
#include "engine/presentation/widgets.h"
#include "testing/bundle_builder.h"
#include "tests/core/support/report_capture.h"
#include "tests/core/support/utilities_env.h"

namespace {

using Bundle = std::shared_ptr<engine::AssetBundle>;

// MakeBundle opens a bundle without adding a cached version, and PutInCache writes a file without
// loading it, so a test can set up the store and the cache independently.
class RegistryTest : public ::testing::Test {
 protected:
  // A small bundle with a texture, so tests can see whether the objects
  // loaded from it were destroyed with it.
  static Bundle MakeBundle(const std::string& name) {
    return testkit::BundleBuilder(name).Texture("Tex", 2, 2).Text("Lines", "a\r\nb\r\nc").Open();
  }
  // Puts a copy of the bundle into the cache under the version of `hashText`.
  static void PutInCache(const std::string& name, const std::string& hashText) {
    // The key comes from the registry's own VersionKey, so a copy stored for "v2" is found when
    // "v2" is announced.
    const auto path = engine::Bundles().CachedFilePath(name, AssetBundleManager::VersionKey(hashText));
    engine::Files::CreateFolders(path.parent_path());
    testkit::BundleBuilder(name).Text("x", "y").WriteTo(path);
  }
  static BundleData Announcement(const std::string& name, std::uint32_t size, const std::string& hash) {
    BundleData data;
    data.Name = name;
    data.Size = size;
    data.Hash = hash;
    return data;
  }

  utilities_test::Env env;
  coretest::ReportCapture reports;
};

TEST_F(RegistryTest, ReannouncementChangesOnlyTheVersionKey) {
  AssetBundleManager::AddData("http://a/", Announcement("effect", 100, "v1"));
  AssetBundleManager::AddData("http://b/", Announcement("effect", 999, "v2"));
  const AssetBundleData* record = AssetBundleManager::GetAssetBundleData("effect");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->URL, "http://a/effect") << "no separator is inserted, the first address stays";
  EXPECT_EQ(record->Size, 100u);
  // The record keeps the computed hash and not the announced text. No copy of "effect" is cached
  // here, hence the required update below.
  EXPECT_EQ(record->Hash, engine::Hash128::Compute("v2"));
  EXPECT_TRUE(record->IsUpdateRequired);
  EXPECT_EQ(AssetBundleManager::GetAssetBundleData("other"), nullptr);
  EXPECT_FALSE(AssetBundleManager::IsData("other"));
}

TEST_F(RegistryTest, RegistryKeepsTheOrderOfFirstAnnouncementAndIgnoresNamelessOnes) {
  // The second "database" neither adds an entry nor moves the first, so four named announcements
  // leave three ids.
  for (const char* id : {"sound_mo", "database", "effect", "database"}) {
    AssetBundleManager::AddData("http://h/", Announcement(id, 1, "v"));
  }
  AssetBundleManager::AddData("http://h/", Announcement("", 1, "v"));
  EXPECT_EQ(AssetBundleManager::GetAssetBundleList().Ids(), (std::vector<std::string>{"sound_mo", "database", "effect"}));
}

// One loaded bundle that meets an announcement of version "v2", and what should be left of it
// afterwards.
struct VersionCase {
  std::string id;
  bool cached;          // the cache already holds the announced version
  bool staysStored;     // the loaded bundle survives the announcement
  bool objectsDestroyed;
};

TEST_F(RegistryTest, AnnouncedVersionDecidesWhetherTheLoadedBundleStays) {
  // When the announced version is cached, the loaded bundle stays. Otherwise it leaves the store,
  // and for the numbered worlds its objects are destroyed too; "world" without a number is treated
  // like m_2_4. "world3" comes twice on purpose: the second time its record already exists, and
  // the same hash now finds a cached copy, so the required update is taken back.
  const std::vector<VersionCase> cases = {
      {"database", true, true, false},  {"m_2_4", false, false, false},  {"world", false, false, false},
      {"world3", false, false, true},   {"world3_c", false, false, true}, {"world3", true, true, false},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.id + (c.cached ? " cached" : " new version"));
    // An earlier case may have left "v2" of the same id in the cache, which would make a new
    // version look cached.
    engine::Bundles().ClearAll();
    PutInCache(c.id, "old");
    if (c.cached) PutInCache(c.id, "v2");
    Bundle bundle = MakeBundle(c.id);
    // Holding the pointer keeps the texture object readable after the unload, so it can still be
    // asked whether it was destroyed.
    std::shared_ptr<engine::Texture2D> loaded = bundle->LoadAsset<engine::Texture2D>("Tex");
    AssetManager::AddAssetBundle(c.id, bundle);

    AssetBundleManager::AddData("http://h/", Announcement(c.id, 1, "v2"));

    EXPECT_EQ(AssetBundleManager::GetAssetBundleData(c.id)->IsUpdateRequired, !c.cached);
    EXPECT_EQ(AssetManager::GetAssetBundle(c.id) == bundle, c.staysStored);
    EXPECT_EQ(engine::IsAssetDestroyed(loaded), c.objectsDestroyed);
    // A new version makes every older copy useless.
    const std::size_t versions = engine::Bundles().GetCachedVersions(c.id).size();
    // Two copies are "old" and "v2". With a new version "old" is deleted and nothing has been
    // downloaded yet, which leaves none.
    EXPECT_EQ(versions, c.cached ? 2u : 0u);
    // Bundles that stayed are taken out here, so that a later case does not find them; for the
    // others there is nothing left to unload.
    AssetManager::UnloadAssetBundle(c.id, false);
  }
}

TEST_F(RegistryTest, StoreEntriesMayHoldNoBundle) {
  AssetManager::AddAssetBundle("empty", nullptr);
  // An entry without a bundle counts as present, so a true answer here does not promise a usable
  // pointer from GetAssetBundle.
  EXPECT_TRUE(AssetManager::HasAssetBundle("empty"));
  EXPECT_EQ(AssetManager::GetAssetBundle("empty"), nullptr);
  EXPECT_FALSE(AssetManager::LoadText("empty", "", "Lines").has_value());

  Bundle bundle = MakeBundle("empty");
  AssetManager::AddAssetBundle("empty", bundle);
  EXPECT_EQ(AssetManager::GetAssetBundle("empty"), bundle);

  AssetManager::UnloadAssetBundle("never", true);  // nothing there: nothing happens
  EXPECT_EQ(AssetManager::StoredIds(), std::vector<std::string>{"empty"});
}

TEST_F(RegistryTest, ReplacingAStoredBundleUnloadsTheOldOneWithItsObjects) {
  Bundle first = MakeBundle("fx");
  auto texture = first->LoadAsset<engine::Texture2D>("Tex");
  AssetManager::AddAssetBundle("fx", first);
  // The store has to compare the pointers first. Treating this as a replacement would unload the
  // very bundle it goes on holding.
  AssetManager::AddAssetBundle("fx", first);  // the same bundle again is not unloaded
  EXPECT_FALSE(first->IsUnloaded());

  Bundle second = MakeBundle("fx");
  AssetManager::AddAssetBundle("fx", second);
  EXPECT_TRUE(first->IsUnloaded());
  // Replacing a bundle acts like unloading it with its objects, so nothing loaded from the old one
  // may still be in use.
  EXPECT_TRUE(engine::IsAssetDestroyed(texture));
  EXPECT_EQ(AssetManager::GetAssetBundle("fx"), second);
}

TEST_F(RegistryTest, UnloadKeepsOrDestroysTheLoadedObjects) {
  // The bundle is closed and its entry removed either way; the flag decides only about the objects
  // already loaded from it.
  for (bool unloadAll : {false, true}) {
    Bundle bundle = MakeBundle("fx");
    auto texture = bundle->LoadAsset<engine::Texture2D>("Tex");
    AssetManager::AddAssetBundle("fx", bundle);
    AssetManager::UnloadAssetBundle("fx", unloadAll);
    EXPECT_FALSE(AssetManager::HasAssetBundle("fx"));
    EXPECT_TRUE(bundle->IsUnloaded());
    EXPECT_EQ(engine::IsAssetDestroyed(texture), unloadAll);
  }
}

TEST_F(RegistryTest, TextReadsOfStoredBundles) {
  AssetManager::AddAssetBundle(
      "database", testkit::BundleBuilder("database").Text("Crlf", "a\r\nb\r\nc").Text("Lf", "1\n2\n").Text("Empty", "").Scene("Maps/W.unity", {R"({"name": "Ground"})"}).Open());

  // Lines are split at "\n" alone, so "\r" stays at the end of a line and callers that compare
  // whole lines have to expect it. The path plays no part in finding the asset. Below, the "\n"
  // that ends "1\n2\n" yields a last, empty line.
  EXPECT_EQ(AssetManager::LoadText("database", "ignored/", "Crlf"), (std::vector<std::string>{"a\r", "b\r", "c"}));
  EXPECT_EQ(AssetManager::LoadText("database", "", "Lf"), (std::vector<std::string>{"1", "2", ""}));
  // A text that exists but is empty gives no lines at all, the same answer as a missing one.
  for (const char* asset : {"", "Missing", "Empty"}) {
    EXPECT_FALSE(AssetManager::LoadText("database", "", asset).has_value()) << asset;
  }
  EXPECT_FALSE(AssetManager::LoadText("not_loaded", "", "Lf").has_value());

  EXPECT_EQ(AssetManager::LoadTextAsset("database", "", "Lf"), std::optional<std::string>("1\n2\n"));
  // Unlike LoadText, a missing asset or bundle gives an empty string here; only an empty asset
  // name gives no value. An empty result therefore does not tell a missing text from an empty one.
  EXPECT_EQ(AssetManager::LoadTextAsset("database", "", "Missing"), std::optional<std::string>(""));
  EXPECT_EQ(AssetManager::LoadTextAsset("not_loaded", "", "Lf"), std::optional<std::string>(""));
  EXPECT_FALSE(AssetManager::LoadTextAsset("database", "", "").has_value());

  EXPECT_EQ(AssetManager::GetAllAssetBundleScenes("database"), std::vector<std::string>{"Maps/W.unity"});
  EXPECT_FALSE(AssetManager::GetAllAssetBundleScenes("not_loaded").has_value());

  // A stored bundle that was unloaded behind the store's back reads as missing.
  AssetManager::GetAssetBundle("database")->Unload(false);
  EXPECT_FALSE(AssetManager::LoadText("database", "", "Lf").has_value());
}

TEST_F(RegistryTest, CorruptedFileReportsAndDropsTheBundleEverywhere) {
  // The bundle is put in all three places, cache, registry and store, so that each check below has
  // something to lose.
  PutInCache("database", "v1");
  AssetBundleManager::AddData("http://h/", Announcement("database", 10, "v1"));
  Bundle bundle = MakeBundle("database");
  auto texture = bundle->LoadAsset<engine::Texture2D>("Tex");
  AssetManager::AddAssetBundle("database", bundle);

  AssetBundleManager::CorruptedFile(std::runtime_error("bad row 7"), "Database/Item", "database");

  ASSERT_EQ(reports.Count(), 1u);
  // The report's text may hold more than the error message, so it is searched and not compared.
  EXPECT_NE(reports.Reports()[0].text.find("bad row 7"), std::string::npos);
  EXPECT_EQ(reports.Reports()[0].data, "Database/Item");
  EXPECT_FALSE(AssetBundleManager::IsData("database"));
  EXPECT_FALSE(AssetManager::HasAssetBundle("database"));
  EXPECT_TRUE(engine::IsAssetDestroyed(texture));
  EXPECT_TRUE(engine::Bundles().GetCachedVersions("database").empty());
}

class BuiltInTest : public RegistryTest {
 protected:
  // Installing again replaces the package, which lets a test change it halfway.
  void Install(testkit::BundleBuilder builder) { engine::Bundles().SetBuiltinBundle(builder.Open()); }
};

TEST_F(BuiltInTest, PrefabsComeFromTheBuiltInBundleAndStayCached) {
  Install(testkit::BundleBuilder("builtin")
              .Template("Icon", R"({"name": "Icon", "components": [{"type": "Image"}]})")
              .Template("Plain", R"({"name": "Plain"})"));
  engine::GameObject* parent = engine::GameObject::Create("Parent");

  engine::GameObject* icon = AssetManager::LoadPrefab("Icon", parent->GetTransform());
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->GetTransform()->Parent(), parent->GetTransform());
  EXPECT_EQ(AssetManager::LoadPrefab("Missing"), nullptr);

  // A different package from now on: what was found stays cached, what was
  // missing is looked up again.
  Install(testkit::BundleBuilder("builtin").Template("Missing", R"({"name": "Found"})"));
  // The second package has no "Icon", so this copy can only come from what was cached before. A
  // failed lookup is not remembered, or "Missing" would stay null below.
  EXPECT_NE(AssetManager::LoadPrefab("Icon"), nullptr);
  engine::GameObject* found = AssetManager::LoadPrefab("Missing");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Name(), "Found");
  EXPECT_NE(AssetManager::LoadPrefabWithComponent<engine::Image>("Icon"), nullptr);
}

TEST_F(BuiltInTest, PrefabWithoutTheComponentIsDestroyed) {
  Install(testkit::BundleBuilder("builtin").Template("Plain", R"({"name": "Plain"})"));
  EXPECT_EQ(AssetManager::LoadPrefabWithComponent<engine::Image>("Plain"), nullptr);
  // No frame is run in between: the copy made to look for the component must be out of reach as
  // soon as the call returns.
  EXPECT_EQ(engine::GameObject::Find("Plain"), nullptr);
  EXPECT_EQ(AssetManager::LoadPrefabWithComponent<engine::Image>("Missing"), nullptr);
}

TEST_F(BuiltInTest, CursorFallsBackToIdle) {
  Install(testkit::BundleBuilder("builtin").Texture("Cursor/Idle", 2, 2).Texture("Cursor/Attack01", 4, 4));
  // The widths tell the textures apart: 2 is Idle, 4 is Attack01. A kind without a texture gets
  // Idle, and so does a value outside the enum such as 99.
  EXPECT_EQ(AssetManager::GetCursor(CursorType::Attack01)->Width(), 4);
  EXPECT_EQ(AssetManager::GetCursor(CursorType::Loot)->Width(), 2);
  EXPECT_EQ(AssetManager::GetCursor(static_cast<CursorType>(99))->Width(), 2);

  Install(testkit::BundleBuilder("builtin").Texture("Cursor/Attack01", 4, 4));
  // Idle was served from the first package and is null now, so cursors follow the installed
  // package, while prefabs stay cached.
  EXPECT_EQ(AssetManager::GetCursor(CursorType::Idle), nullptr);
  EXPECT_EQ(AssetManager::GetCursor(CursorType::Loot), nullptr);
  EXPECT_NE(AssetManager::GetCursor(CursorType::Attack01), nullptr);
}

TEST_F(BuiltInTest, ShippedBuiltInBundleHasEveryCursorAndTheUnitTemplates) {
  // The bundle's description is read from the source tree as plain text, so this checks that the
  // names are listed, not that the assets load.
  const std::filesystem::path source = std::filesystem::path(CLIENT_SOURCE_DIR) / "resources/builtin/bundle.json";
  const std::string index = engine::Files::ReadText(source);
  // The loop counts from 0 up to and including Null, so Null needs an entry too. A kind added
  // after Null would not be checked.
  for (int kind = 0; kind <= static_cast<int>(CursorType::Null); ++kind) {
    // The quotes are part of the search, so a longer name that merely begins the same way does not
    // match.
    const std::string name = "\"Cursor/" + std::string(CursorTypeName(static_cast<CursorType>(kind))) + "\"";
    EXPECT_NE(index.find(name), std::string::npos) << name;
  }
  EXPECT_NE(index.find("\"Player\""), std::string::npos);
  EXPECT_NE(index.find("\"Monster\""), std::string::npos);
}

}  // namespace
