// The content store makes a stored bundle's scenes loadable by name, as the
// map change loads and unloads them.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "content/asset_manager.h"
#include "engine/assets/bundle.h"
#include "engine/objects/context.h"
#include "engine/objects/game_object.h"
#include "engine/scenes/scene.h"
#include "testing/bundle_builder.h"
#include "testing/frame_pump.h"

namespace {

using engine::LoadSceneMode;
using Strings = std::vector<std::string>;

class StoreScenesTest : public ::testing::Test {
 protected:
  static std::shared_ptr<engine::AssetBundle> MapBundle(const std::string& name, const std::string& root) {
    return testkit::BundleBuilder(name)
        .Texture("Holes", 2, 2)
        .Scene("Assets/Maps/World4.unity", {R"({"name": ")" + root + R"("})"})
        .Scene("Assets/Maps/World4_Sky.unity", {R"({"name": "Sky"})"})
        .Open();
  }
  Strings Roots() {
    Strings out;
    for (int id : scenes.LoadedScenes()) {
      for (auto* go : scenes.RootObjects(id)) out.push_back(go->Name());
    }
    return out;
  }
  // The map change: each scene of the stored bundle, additively and in order.
  void LoadAll(const std::string& bundleId) {
    const std::vector<std::string> paths = AssetManager::GetAllAssetBundleScenes(bundleId).value();
    for (const std::string& path : paths) {
      engine::AsyncOperation op = scenes.LoadSceneAsync(path, LoadSceneMode::Additive);
      engine.pump.Frame();
      ASSERT_TRUE(op.IsDone() && !op.Failed()) << path;
    }
  }

  testkit::TestEngine engine;
  engine::SceneManager& scenes = engine.context.Scenes();
};

TEST_F(StoreScenesTest, StoredBundlesScenesLoadAndUnloadByName) {
  EXPECT_EQ(scenes.SceneIdByName("World4"), engine::NO_SCENE);
  AssetManager::AddAssetBundle("world4", MapBundle("world4", "Terrain"));
  LoadAll("world4");
  EXPECT_EQ(Roots(), (Strings{"Terrain", "Sky"}));

  scenes.UnloadSceneAsync("World4_Sky");
  engine.pump.Frame();
  EXPECT_EQ(Roots(), Strings{"Terrain"});

  // The bundle leaves the store with its objects; its loaded scene runs on.
  AssetManager::UnloadAssetBundle("world4", true);
  EXPECT_EQ(Roots(), Strings{"Terrain"});
  EXPECT_THROW(scenes.LoadSceneAsync("World4_Sky", LoadSceneMode::Additive), engine::Error);
  engine::AsyncOperation unload = scenes.UnloadSceneAsync("World4");
  engine.pump.Frame();
  EXPECT_FALSE(unload.Failed());
  EXPECT_TRUE(Roots().empty());
  EXPECT_EQ(scenes.SceneIdByName("World4"), engine::NO_SCENE);
}

TEST_F(StoreScenesTest, ReplacingOrEmptyingAnEntryChangesItsScenes) {
  AssetManager::AddAssetBundle("world4", MapBundle("world4", "Old"));
  AssetManager::AddAssetBundle("world4", MapBundle("world4", "New"));
  scenes.LoadSceneAsync("World4", LoadSceneMode::Additive);
  engine.pump.Frame();
  EXPECT_EQ(Roots(), Strings{"New"});

  // An entry without a bundle has no scenes.
  AssetManager::AddAssetBundle("world4", nullptr);
  EXPECT_EQ(scenes.SceneIdByName("World4_Sky"), engine::NO_SCENE);
  EXPECT_EQ(Roots(), Strings{"New"});

  // Two stored bundles with the same scene: the last stored is loaded, and
  // the other comes back when that one goes.
  AssetManager::AddAssetBundle("world4_c", MapBundle("world4_c", "Compressed"));
  AssetManager::AddAssetBundle("world4", MapBundle("world4", "Plain"));
  const int plain = scenes.SceneIdByName("World4_Sky");
  AssetManager::UnloadAssetBundle("world4", false);
  const int compressed = scenes.SceneIdByName("World4_Sky");
  EXPECT_NE(compressed, engine::NO_SCENE);
  EXPECT_NE(compressed, plain);
  EXPECT_EQ(scenes.BundleSceneIds("world4_c").size(), 2u);
}

}  // namespace
