// The own unit in the world scene as the program builds it
// (RegisterClientScenes, scene 6): the map load binds it through the world
// manager's hooks, a warp keeps it and the next load binds it again with
// packet 40, and character select removes it with every other unit.

#include <gtest/gtest.h>

#include <span>
#include <vector>

#include <glm/glm.hpp>

#include "content/asset_manager.h"
#include "core/packets/in_packet.h"
#include "core/packets/out_packet.h"
#include "core/scenes/scene_loader.h"
#include "engine/assets/bundle.h"
#include "engine/objects/game_object.h"
#include "engine/objects/transform.h"
#include "network/packet_code.h"
#include "network/packet_receiver.h"
#include "shell/world_scene.h"
#include "testing/fixture_map.h"
#include "testing/loopback/packet_io.h"
#include "tests/shell/support/common_scene_fixture.h"
#include "units/user_manager.h"
#include "units/viewport_manager.h"
#include "units/world_player.h"
#include "world/world_manager.h"

namespace {

using testkit::FixtureMap;

constexpr std::uint32_t OWN_INDEX = 100;

loopback::Bytes Place(std::uint16_t world, float x, float z, float direction) {
  loopback::PacketBuilder body;
  body.AddUInt16(world).AddFloat(x).AddFloat(z).AddFloat(direction).AddInt64(77);
  return body.Take();
}

bool Near(glm::vec3 a, glm::vec3 b) { return glm::length(a - b) < 1e-3f; }

class WorldUnitsTest : public common_scene_test::SceneFixture {
 protected:
  WorldUnitsTest() {
    // The map's bundle is in store, so the world scene fetches nothing.
    AssetManager::AddAssetBundle(FixtureMap::BundleName(1), engine::AssetBundle::LoadFromMemory(map.BundleBytes(1)));
    ChooseCharacter(OWN_INDEX, 50.5f, 60.5f, 90.0f);
    user = UserManager::Instance();
  }
  // Scene 6 through the scene loader, as the program enters it, so that the
  // run is in the gameplay scene when the map has loaded.
  WorldScene* EnterWorld() {
    EnterProgramGameplay();
    return engine::FindObjectOfType<WorldScene>();
  }
  bool Loaded() {
    return env.engine.pump.RunUntil([] { return !WorldManager::IsLoading() && ViewportManager::GetPlayerMine(); });
  }
  std::size_t SentCount(std::uint16_t code) const {
    std::size_t n = 0;
    for (const OutPacket& p : sent)
      if (p.Code() == code) ++n;
    return n;
  }

  FixtureMap map = FixtureMap::Build();
  UserManager* user = nullptr;
  std::vector<OutPacket> sent;
  OutPacket::SinkRegistration sink = OutPacket::SetGameServerSink([this](OutPacket&& p) { sent.push_back(std::move(p)); });
};

TEST_F(WorldUnitsTest, TheMapLoadBindsTheOwnUnitAWarpKeepsItAndCharacterSelectRemovesIt) {
  ASSERT_NE(EnterWorld(), nullptr);
  ASSERT_TRUE(Loaded());
  ASSERT_NE(WorldManager::MapScene(), nullptr);
  WorldPlayer* me = ViewportManager::GetPlayerMine();
  EXPECT_EQ(me->Index, OWN_INDEX);
  EXPECT_TRUE(Near(me->GetTransform()->Position(), {50.5f, 5.05f, 60.5f})) << "on the map's ground";
  EXPECT_EQ(SentCount(PacketCode::WORLD_LOADED), 0u) << "a new own unit is not announced";
  EXPECT_FALSE(user->IsLoadingWorld()) << "the world load is over";

  ASSERT_NE(ViewportManager::CreateCreature(7), nullptr);
  const loopback::Bytes warp = Place(0, 30.5f, 40.5f, 180.0f);
  InPacket packet(PacketCode::WARP, std::span<const std::uint8_t>(warp.data(), warp.size()));
  PacketReceiver::ReceivePacket(packet);
  ASSERT_TRUE(Loaded());
  env.engine.pump.Frame();
  EXPECT_EQ(ViewportManager::GetPlayerMine(), me);
  EXPECT_EQ(ViewportManager::FindUnit(7), nullptr) << "the warp removed the others";
  EXPECT_TRUE(Near(me->GetTransform()->Position(), {30.5f, 3.05f, 40.5f}));
  EXPECT_EQ(SentCount(PacketCode::WORLD_LOADED), 1u);

  SceneLoader::LoadScene(SceneID::CharacterSelect);
  ASSERT_TRUE(env.engine.pump.RunUntil([] { return SceneLoader::IsCharacterSelect(); }));
  EXPECT_EQ(ViewportManager::GetPlayerMine(), nullptr);
  EXPECT_TRUE(ViewportManager::UnitList().empty());
}

}  // namespace
