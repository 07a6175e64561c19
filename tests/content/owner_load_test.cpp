/*
 * Tests of object loads that belong to an owner. Each request goes through OwnerLoad for a Marker,
 * which counts the placements that reach it, while UnitContentLoader decides when the objects
 * arrive. The slot travels in the request's record, so on arrival it can be compared with what the
 * owner wants by then. An object that is not placed has to turn up free in the pool of GLOW.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "content/asset_loader.h"
#include "content/owner_load.h"
#include "core/scenes/pool_manager.h"
#include "engine/objects/game_object.h"
#include "testing/frame_pump.h"
#include "testing/unit_content.h"

namespace {

using testkit::ArrivalKind;

// An owner that wants the loads of one slot only.
class Marker final : public engine::Component {
 public:
  int wantedSlot = 1;
  int placed = 0;
  int lastSlot = -1;
};

struct MarkerLoad : AsyncData {
  int Slot = 0;
};

const std::string GLOW = std::string(testkit::EFFECT_PATH) + "Glow";

class OwnerLoadTest : public ::testing::Test {
 protected:
  OwnerLoadTest() {
    engine::GameObject::Create("loader")->AddComponent<AssetLoader>();
    loader = testkit::UnitContentLoader::Install();
    loader->Add(testkit::EffectBundle({"Glow"}));
    marker = engine::GameObject::Create("marker")->AddComponent<Marker>();
  }

  // Without an owner the load is for the fixture's marker. The callbacks get the owner passed in
  // and capture no pointer to it, so a destroyed owner is not touched through them.
  std::shared_ptr<AssetLoaderData> Load(int slot, bool throwing = false, std::string asset = "Glow",
                                        Marker* owner = nullptr) {
    auto data = std::make_shared<MarkerLoad>();
    data->Slot = slot;
    return OwnerLoad<Marker, MarkerLoad>::Request(
        owner ? *owner : *marker, testkit::EFFECT_BUNDLE, testkit::EFFECT_PATH, std::move(asset), data,
        [throwing](Marker& owner, engine::GameObject*, MarkerLoad& d) {
          if (throwing) throw std::runtime_error("placing failed");
          ++owner.placed;
          owner.lastSlot = d.Slot;
        },
        [](Marker& owner, const MarkerLoad& d) { return d.Slot == owner.wantedSlot; });
  }
  // A pool that does not exist yet counts as no free objects.
  static std::size_t Free() {
    const PoolObject* pool = PoolManager::Exist(GLOW);
    return pool ? pool->FreeCount() : 0;
  }

  testkit::TestEngine engine;
  std::shared_ptr<testkit::UnitContentLoader> loader;
  Marker* marker = nullptr;
};

TEST_F(OwnerLoadTest, TheTypedCompletionRunsOnlyForAWantingLiveOwner) {
  loader->SetPlan({ArrivalKind::Never});
  Marker* gone = engine::GameObject::Create("gone")->AddComponent<Marker>();
  Load(1);
  Load(2);  // not wanted by the time it arrives
  Load(1, false, "Glow", gone);
  // The owner is gone before anything is delivered, so the third load arrives with nobody to take
  // it.
  engine::Destroy(gone->GetGameObject());
  engine.pump.Frame();
  EXPECT_EQ(marker->placed, 0);
  EXPECT_EQ(loader->DeliverHeld(GLOW), 3);
  EXPECT_EQ(marker->placed, 1);
  EXPECT_EQ(marker->lastSlot, 1) << "the record comes back typed";
  EXPECT_EQ(Free(), 2u) << "the unwanted one and the one for the gone owner are back in the pool";

  // With its pool made, a load arrives within the request.
  Load(1);
  EXPECT_EQ(marker->placed, 2);
  // Still 3: the fourth load was served from the pool and never reached the content loader.
  EXPECT_EQ(loader->Requests(GLOW), 3);
  EXPECT_TRUE(engine.errors.Empty());
}

TEST_F(OwnerLoadTest, AThrowingCompletionGivesTheObjectBackAndAnEmptyAssetCallsNothing) {
  EXPECT_EQ(Load(1, false, ""), nullptr);
  EXPECT_EQ(marker->placed, 0);
  Load(1, true);
  // The throw comes before the count goes up, so only the free object shows that the load arrived.
  EXPECT_EQ(Free(), 1u) << "reported by the loader, and not left in use";
  Load(1);
  EXPECT_EQ(marker->placed, 1);
}

TEST_F(OwnerLoadTest, GivingBackReturnsPooledObjectsPutUnderItFirst) {
  Load(1);
  Load(1);
  const PoolObject* pool = PoolManager::Exist(GLOW);
  ASSERT_NE(pool, nullptr);
  engine::GameObject* outer = pool->PoolList()[0]->GetGameObject();
  engine::GameObject* inner = pool->PoolList()[1]->GetGameObject();
  engine::GameObject* plain = engine::GameObject::Create("plain child");
  inner->GetTransform()->SetParent(outer->GetTransform(), false);
  plain->GetTransform()->SetParent(outer->GetTransform(), false);
  // Both objects are in use and one hangs under the other. Returning only the outer one would
  // leave Free() at 1.
  GiveBackToPool(outer);
  EXPECT_EQ(Free(), 2u);
  EXPECT_EQ(inner->GetTransform()->Parent(), pool->Holder()->GetTransform());
  EXPECT_EQ(plain->GetTransform()->Parent(), outer->GetTransform()) << "objects of no pool stay with it";
}

}  // namespace
