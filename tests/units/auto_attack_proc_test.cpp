// The own character's automatic follow, one frame at a time: the walk to a
// unit out of reach and the attack on arrival, the pickup of a followed
// item (sent or refused), the talk to a followed NPC, and the ends of a
// follow. Also the monsters counted near the own unit.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "network/packet_code.h"
#include "tests/units/support/world_units.h"
#include "units/attack_manager.h"
#include "units/auto_attack_proc.h"
#include "units/loot_manager.h"

namespace {

using unittest::BodyOf;
using unittest::OWN_INDEX;

const glm::vec3 NO_POINT{-1.0f, -1.0f, -1.0f};

// The own unit at (50.5, 50.5), walking 5 units a second, and a monster (7)
// four tiles east; the path gate has been open for a while.
struct Chase : unittest::WorldUnits {
  Chase() {
    LoadMap();
    me = Me(50.5f, 50.5f);
    me->SetMovementSpeed(5.0f);
    monster = Creature(7, 54.5f, 50.5f);
    engine.pump.Frames(30);
  }
  // Frames with one follow step each until the predicate holds.
  bool FollowUntil(const std::function<bool()>& done, int frames = 300) {
    for (int i = 0; i < frames; ++i) {
      if (done()) return true;
      AutoAttackProc::FollowTarget();
      engine.pump.Frame();
    }
    return done();
  }
  engine::Transform* Spot(float x, float z) {
    engine::GameObject* object = engine::GameObject::Create("spot");
    object->GetTransform()->SetPosition(glm::vec3(x, 0.0f, z));
    return object->GetTransform();
  }

  WorldPlayer* me = nullptr;
  WorldCreature* monster = nullptr;
};

TEST(AutoFollowTest, AUnitOutOfReachIsWalkedToAndAttackedOnArrival) {
  Chase chase;
  ASSERT_FALSE(AttackManager::ProcessAttack(7, false, NO_POINT));
  ASSERT_TRUE(AutoAttackProc::IsFollowingTarget());

  AutoAttackProc::FollowTarget();
  EXPECT_TRUE(chase.me->IsMove) << "a path to the monster is walked";
  EXPECT_TRUE(chase.me->UsingPath());
  EXPECT_TRUE(unittest::Near(AutoAttackProc::FollowingTargetPosition(), chase.monster->GetTransform()->Position()));

  // The monster steps away: no new path inside the 0.25 s gate, one after it.
  chase.monster->UpdatePosition(55.5f, 50.5f, 0.0f, 1);
  chase.engine.pump.Frame();
  AutoAttackProc::FollowTarget();
  EXPECT_FLOAT_EQ(AutoAttackProc::FollowingTargetPosition().x, 54.5f);
  chase.engine.pump.Frames(20);
  AutoAttackProc::FollowTarget();
  EXPECT_FLOAT_EQ(AutoAttackProc::FollowingTargetPosition().x, 55.5f);

  ASSERT_TRUE(chase.FollowUntil([&] { return !chase.Sent(PacketCode::ATTACK).empty(); }));
  EXPECT_FALSE(AutoAttackProc::IsFollowingTarget()) << "the request ends the follow";
  EXPECT_FALSE(chase.me->IsMove) << "the attack stops the walk";
  loopback::PacketReader body(BodyOf(*chase.Sent(PacketCode::ATTACK)[0]));
  EXPECT_EQ(body.GetUInt32(), OWN_INDEX);
  EXPECT_EQ(body.GetUInt32(), 7u);
  EXPECT_LE(WorldData::DistanceFloor(chase.me->GetTransform()->Position(), chase.monster->GetTransform()->Position()),
            1.0f);
  EXPECT_EQ(ViewportManager::Target(), 7u) << "the follow hands the followed place as the point";
  EXPECT_TRUE(chase.reports.Empty());
}

TEST(AutoFollowTest, APathThatCannotBeFoundIsTriedAgainNextTime) {
  Chase chase;
  // Walled in on all eight sides.
  const auto pocket = testkit::FixtureMap::POCKET;
  chase.monster->UpdatePosition(pocket.x + 0.5f, pocket.y + 0.5f, 0.0f, 1);
  AutoAttackProc::BeingFollowTarget(7, chase.monster->GetTransform(), 1.0f, false);
  AutoAttackProc::FollowTarget();
  EXPECT_FALSE(chase.me->IsMove);
  EXPECT_EQ(AutoAttackProc::FollowingTargetPosition(), glm::vec3(0.0f));
  EXPECT_TRUE(AutoAttackProc::IsFollowingTarget());
}

TEST(AutoFollowTest, AFollowedItemIsAskedForOnArrivalAndTheFollowEndsEvenWhenThePickupIsRefused) {
  Chase chase;
  AutoAttackProc::BeingFollowItem(5, chase.Spot(51.5f, 50.5f));
  // Nothing while the own unit still walks.
  chase.me->SetMoving(true, true);
  AutoAttackProc::FollowTarget();
  EXPECT_TRUE(AutoAttackProc::IsFollowingTarget());
  chase.me->SetMoving(false, true);

  AutoAttackProc::FollowTarget();
  EXPECT_FALSE(AutoAttackProc::IsFollowingTarget());
  ASSERT_EQ(chase.Sent(PacketCode::ITEM_LOOT).size(), 1u);
  loopback::PacketReader body(BodyOf(*chase.Sent(PacketCode::ITEM_LOOT)[0]));
  EXPECT_EQ(body.GetUInt32(), 5u);
  EXPECT_TRUE(body.AtEnd()) << "no clock on the pickup request";

  // A second item while the first request waits: refused, and the follow still ends.
  AutoAttackProc::BeingFollowItem(6, chase.Spot(50.5f, 51.5f));
  AutoAttackProc::FollowTarget();
  EXPECT_FALSE(AutoAttackProc::IsFollowingTarget());
  EXPECT_EQ(chase.Sent(PacketCode::ITEM_LOOT).size(), 1u);
  // After five seconds of game time the wait is over.
  chase.engine.pump.Frames(301);
  LootManager::Loot(6, false);
  EXPECT_EQ(chase.Sent(PacketCode::ITEM_LOOT).size(), 2u);
}

TEST(AutoFollowTest, AFollowedNpcIsTalkedToOnArrival) {
  Chase chase;
  chase.monster->Type = WorldObjectType::NPC;
  chase.monster->UpdatePosition(52.5f, 50.5f, 0.0f, 1);
  AutoAttackProc::BeingFollowNPC(7, chase.monster->GetTransform(), 1.0f);
  ASSERT_TRUE(chase.FollowUntil([] { return !AutoAttackProc::IsFollowingTarget(); }));
  // The walk runs to the end of its path before the talk.
  EXPECT_FALSE(chase.me->IsMove);
  EXPECT_LE(WorldData::DistanceToInt(chase.me->GetTransform()->Position(), chase.monster->GetTransform()->Position()),
            1);
  ASSERT_EQ(chase.Sent(PacketCode::NPC_TALK).size(), 1u);
  loopback::PacketReader body(BodyOf(*chase.Sent(PacketCode::NPC_TALK)[0]));
  EXPECT_EQ(body.GetUInt32(), 7u);
  EXPECT_TRUE(chase.Sent(PacketCode::ATTACK).empty());
}

TEST(AutoFollowTest, TheFollowEndsWithoutAnOwnUnitATargetOrLife) {
  struct Case {
    const char* name;
    std::function<void(Chase&)> change;
  };
  const std::vector<Case> cases = {
      {"own unit dead", [](Chase& c) { c.me->IsLive = false; }},
      {"own unit gone", [](Chase&) { ViewportManager::SetMe(nullptr); }},
      {"target gone", [](Chase& c) { engine::DestroyImmediate(c.monster->GetGameObject()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Chase chase;
    AutoAttackProc::BeingFollowTarget(7, chase.monster->GetTransform(), 1.0f, true);
    EXPECT_TRUE(AttackManager::IsAttackSkill());
    c.change(chase);
    AutoAttackProc::FollowTarget();
    EXPECT_FALSE(AutoAttackProc::IsFollowingTarget());
    EXPECT_EQ(AutoAttackProc::FollowingTargetId(), AutoAttackProc::NO_INDEX);
  }
}

TEST(AutoFollowTest, MonstersNearTheOwnUnitAndThoseAttackingIt) {
  Chase chase;
  WorldCreature* attacker = chase.Creature(8, 52.5f, 52.5f);
  attacker->LastTarget = OWN_INDEX;
  chase.Creature(9, 58.5f, 50.5f);  // eight tiles: not near
  chase.Creature(10, 49.5f, 50.5f)->IsSummoned = true;
  chase.Creature(11, 51.5f, 50.5f)->IsLive = false;
  chase.Creature(12, 50.5f, 49.5f)->Type = WorldObjectType::NPC;
  chase.Player(13, 50.5f, 51.5f);
  std::vector<WorldCreature*> around;
  std::vector<WorldCreature*> attacking;
  ViewportManager::GetMonstersNearMe(around, attacking);
  EXPECT_EQ(around, (std::vector<WorldCreature*>{chase.monster, attacker}));
  EXPECT_EQ(attacking, (std::vector<WorldCreature*>{attacker}));
}

}  // namespace
