// The unit core through its packets: placing, gliding, walking toward a
// point and along a server path, and what may stop a walk.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/packets/in_packet.h"
#include "core/scenes/scene_loader.h"
#include "engine/objects/transform.h"
#include "network/packet_code.h"
#include "network/packet_receiver.h"
#include "tests/units/support/unit_records.h"
#include "tests/units/support/world_units.h"
#include "units/attack_manager.h"
#include "units/viewport_manager.h"
#include "units/world_creature.h"
#include "units/world_player.h"
#include "world/world_manager.h"

namespace {

using unittest::Near;
using unittest::PlayerRecord;
using unittest::PlayerRecordFields;

// Seconds per frame. A glide of a fifth of a second thus takes about ten frames.
constexpr double DT = 0.02;

class UnitCoreTest : public ::testing::Test, protected unittest::WorldUnits {
 protected:
  // The reports are cleared last, so that anything written while the scene and map were set up
  // does not count in a test.
  void SetUp() override {
    Enter(SceneID::Gameplay);
    LoadMap();
    reports.Clear();
  }
  // A player in view with its skeleton, looping idle and walk records and a speed.
  WorldPlayer* Walker(std::uint32_t index, float x, float z, float speed) {
    // The player is made by the packet and not by a direct call, so the result is looked up by its
    // index and is null if the record made no unit.
    PlayerRecordFields fields;
    fields.x = x;
    fields.z = z;
    fields.speed = speed;
    Route(PacketCode::VIEWPORT_PLAYER, PlayerRecord(index, fields));
    // Its first frame plays idle on the skeleton that arrived with the record.
    engine.pump.Frame(DT);
    return ViewportManager::FindPlayer(index);
  }
  // Writes a path walk: unit index, mode 2, a point count, then an x and z pair for each point. A
  // negative count means the true number of points, while any other value is sent as it stands, so
  // a test can claim 1000 points and send three.
  void Walk(std::uint32_t index, const std::vector<glm::vec2>& points, std::int32_t count = -1) {
    loopback::PacketBuilder body;
    body.AddUInt32(index).AddUInt8(2).AddInt32(count < 0 ? static_cast<std::int32_t>(points.size()) : count);
    for (glm::vec2 p : points) body.AddFloat(p.x).AddFloat(p.y);
    Route(PacketCode::WALK, body);
  }
  // Targets are given as x and z only. The map supplies the height, so expected positions have to
  // be taken from it as well.
  glm::vec3 Ground(float x, float z) const { return WorldManager::GetHeight(x, z); }
};

TEST_F(UnitCoreTest, EachPositionTypeMovesTheObjectItsOwnWay) {
  WorldCreature* unit = Creature(7, 10.5f, 10.5f);
  const glm::vec3 start = unit->GetTransform()->Position();
  // Types 0 and 5 leave both the object and its movement target alone, even though a new place is
  // given.
  for (int type : {0, 5}) {
    unit->UpdatePosition(30.5f, 30.5f, 45.0f, type);
    EXPECT_TRUE(Near(unit->GetTransform()->Position(), start)) << type;
    EXPECT_TRUE(Near(unit->MovementTarget, start)) << type;
    EXPECT_FALSE(unit->IsTranslated());
  }
  unit->UpdatePosition(30.5f, 10.5f, 0.0f, 4);
  EXPECT_TRUE(Near(unit->GetTransform()->Position(), start)) << "a walk target does not move the object";
  EXPECT_TRUE(Near(unit->MovementTarget, Ground(30.5f, 10.5f)));
  // The target lies straight along +x, from 10.5 to 30.5 at the same z, and that direction is 90
  // degrees. The 0 passed in is not used.
  EXPECT_FLOAT_EQ(unit->LookAtDirection, 90.0f) << "it turns toward the target";
  EXPECT_TRUE(unit->IsRotating());

  WorldPlayer* me = Me(50.5f, 50.5f);
  const float facing = me->LookAtDirection;
  // The target lies along -x, so a unit that turned toward it would face 270. The facing saved
  // before the call must remain instead.
  me->UpdatePosition(40.5f, 50.5f, 0.0f, 4);
  EXPECT_FLOAT_EQ(me->LookAtDirection, facing) << "the own unit turns by its own steering";
}

TEST_F(UnitCoreTest, EveryGlideEndsAfterAFifthOfASecondEvenStraightDown) {
  struct Case {
    const char* what;
    glm::vec2 from, to;
    float lift;  // start this high above the ground
  };
  for (const Case& c : {Case{"ten units", {10.5f, 20.5f}, {20.5f, 20.5f}, 0.0f},
                        Case{"one unit", {10.5f, 20.5f}, {11.5f, 20.5f}, 0.0f},
                        Case{"straight down", {10.5f, 20.5f}, {10.5f, 20.5f}, 3.0f},
                        Case{"nowhere to go", {10.5f, 20.5f}, {10.5f, 20.5f}, 0.0f}}) {
    SCOPED_TRACE(c.what);
    // Index 7 is used again in every case, so the unit of the previous case is removed first.
    ViewportManager::RemoveAllUnits(true);
    WorldCreature* unit = Creature(7, c.from.x, c.from.y);
    // The lift changes the height alone. In the straight down case x and z already match the
    // target, so a glide that measured only those would never bring the unit to the ground.
    unit->GetTransform()->SetPosition(unit->GetTransform()->Position() + glm::vec3(0.0f, c.lift, 0.0f));
    unit->UpdatePosition(c.to.x, c.to.y, 90.0f, 2);
    const glm::vec3 target = Ground(c.to.x, c.to.y);
    engine.pump.RunFor(0.15, DT);
    // After 0.15 seconds a glide is still under way, unless the unit was at its target from the
    // start. Measuring the distance covers both without a flag in each case.
    const bool moving = glm::length(target - unit->GetTransform()->Position()) > 1e-3f;
    EXPECT_EQ(unit->IsTranslated(), moving);
    // Now 0.25 seconds have passed, which is beyond the fifth of a second whatever the distance
    // was.
    engine.pump.RunFor(0.1, DT);
    EXPECT_FALSE(unit->IsTranslated());
    EXPECT_TRUE(Near(unit->GetTransform()->Position(), target));
    engine.pump.RunFor(1.0, DT);
    EXPECT_FALSE(unit->IsRotating()) << "the smooth turn ends too, snapped to its angle";
    EXPECT_NEAR(unit->Direction(), 90.0f, 1e-3f);
  }
}

TEST_F(UnitCoreTest, AServerPathIsWalkedPointByPointAndEndsWithoutAStopPacket) {
  WorldPlayer* unit = Walker(5, 10.5f, 20.5f, 5.0f);
  ASSERT_NE(unit, nullptr);
  const std::vector<glm::vec2> points{{12.5f, 20.5f}, {12.5f, 22.5f}, {10.5f, 22.5f}};
  Walk(5, points, 1000);  // the count claims more points than the packet holds
  ASSERT_TRUE(reports.Empty());
  ASSERT_TRUE(unit->IsMove);
  EXPECT_TRUE(unit->UsingPath());
  EXPECT_EQ(unit->PathList().size(), points.size()) << "the points stop where the packet ends";
  EXPECT_TRUE(unit->IsServerMove());

  std::vector<float> legs;
  // The path is 2 + 2 + 2 units at speed 5, about 1.2 seconds or 60 frames. The limit of 400 only
  // stops a walk that would never end.
  for (int frame = 0; frame < 400 && unit->IsMove; ++frame) {
    engine.pump.Frame(DT);
    // Stores a direction only when it changes, so many frames on one leg leave a single entry.
    if (legs.empty() || legs.back() != unit->LookAtDirection) legs.push_back(unit->LookAtDirection);
    // The last frame may end the walk and switch to idle, hence the second condition.
    EXPECT_TRUE(unit->IsPlayingAnimation(unit->WalkAnimation().get()) || !unit->IsMove);
  }
  EXPECT_FALSE(unit->IsMove);
  EXPECT_TRUE(Near(unit->GetTransform()->Position(), Ground(10.5f, 22.5f)));
  // The legs run along +x, +z and -x, which are 90, 0 and 270 degrees.
  EXPECT_EQ(legs, (std::vector<float>{90.0f, 0.0f, 270.0f})) << "it turns toward each point in turn";
  EXPECT_FALSE(unit->UsingPath());
  EXPECT_TRUE(unit->IsIdle()) << "and stands idle at the end";
  EXPECT_TRUE(Sent(PacketCode::WALK).empty()) << "a server walk is not reported back";
}

TEST_F(UnitCoreTest, WalkModesStopWalkToAPointAndRefuseNonFiniteNumbers) {
  WorldPlayer* unit = Walker(5, 10.5f, 20.5f, 10.0f);
  loopback::PacketBuilder toPoint;
  // Mode 1 carries one target point and a final direction. Four units at speed 10 take 0.4
  // seconds, well within the second that is run below.
  toPoint.AddUInt32(5).AddUInt8(1).AddFloat(14.5f).AddFloat(20.5f).AddFloat(90.0f);
  Route(PacketCode::WALK, toPoint);
  EXPECT_TRUE(unit->IsMove);
  EXPECT_FALSE(unit->UsingPath());
  engine.pump.RunFor(1.0, DT);
  EXPECT_TRUE(Near(unit->GetTransform()->Position(), Ground(14.5f, 20.5f)));
  EXPECT_FALSE(unit->IsMove);

  Walk(5, {{20.5f, 20.5f}});
  engine.pump.Frame(DT);
  loopback::PacketBuilder stop;
  // Mode 0 needs nothing after the index and the mode.
  stop.AddUInt32(5).AddUInt8(0);
  Route(PacketCode::WALK, stop);
  EXPECT_FALSE(unit->IsMove);
  EXPECT_TRUE(unit->PathList().empty());

  const glm::vec3 before = unit->GetTransform()->Position();
  loopback::PacketBuilder nowhere;
  // The first point is good and the second holds a NaN. The path is refused as a whole, so the
  // unit does not set out for the first point either.
  nowhere.AddUInt32(5).AddUInt8(2).AddInt32(2).AddFloat(20.5f).AddFloat(20.5f).AddFloat(
      std::numeric_limits<float>::quiet_NaN()).AddFloat(1.0f);
  Route(PacketCode::WALK, nowhere);
  EXPECT_EQ(reports.Count(), 1u);
  EXPECT_FALSE(unit->IsMove) << "a refused path starts no walk";
  EXPECT_TRUE(unit->PathList().empty());
  // 3.0e38 still fits a float and is finite, so a test for NaN and infinity alone would let it
  // through.
  Walk(5, {{20.5f, 20.5f}, {3.0e38f, 20.5f}});
  EXPECT_FALSE(unit->IsMove) << "a point beyond every map is refused too";
  EXPECT_TRUE(unit->PathList().empty());
  Walk(5, {}, 0);
  EXPECT_FALSE(unit->IsMove) << "an empty path is a stop";
  EXPECT_TRUE(Near(unit->GetTransform()->Position(), before));
}

TEST_F(UnitCoreTest, WhatAUnitPlaysDecidesWhetherItMayWalk) {
  WorldPlayer* unit = Walker(5, 10.5f, 20.5f, 0.0f);
  EXPECT_EQ(unit->IsMoveAllowed(), WorldUnit::MoveAllowed::SUCCESS);
  unit->SetImmobilized(true);
  EXPECT_EQ(unit->IsMoveAllowed(), WorldUnit::MoveAllowed::IMMOBILIZED);
  unit->SetImmobilized(false);
  unit->UpdatePosition(14.5f, 20.5f, 0.0f, 2);
  EXPECT_EQ(unit->IsMoveAllowed(), WorldUnit::MoveAllowed::TRANSLATED);
  // Runs past the 0.2 seconds of the glide, since a unit still gliding would answer TRANSLATED and
  // hide the animation result.
  engine.pump.RunFor(0.3, DT);
  unit->PlayAnimation(unittest::MakeAnimation(unittest::ATTACK_STATE, {}));
  EXPECT_EQ(unit->IsMoveAllowed(), WorldUnit::MoveAllowed::ANIMATION) << "a record that does not loop";
  unit->IsLive = false;
  // The attack record has not been replaced, so being dead is reported ahead of the animation.
  EXPECT_EQ(unit->IsMoveAllowed(), WorldUnit::MoveAllowed::ALIVE);
  EXPECT_EQ(Creature(8, 5.5f, 5.5f)->IsMoveAllowed(), WorldUnit::MoveAllowed::ANIMATION) << "nothing plays";

  // With speed 0 the walk record plays but the unit stays where it is.
  WorldPlayer* still = Walker(6, 20.5f, 20.5f, 0.0f);
  Walk(6, {{24.5f, 20.5f}});
  engine.pump.RunFor(0.5, DT);
  EXPECT_TRUE(still->IsMove);
  EXPECT_TRUE(still->IsPlayingAnimation(still->WalkAnimation().get()));
  EXPECT_TRUE(Near(still->GetTransform()->Position(), Ground(20.5f, 20.5f)));
}

TEST_F(UnitCoreTest, TheOwnUnitSteeredByThePlayerStopsWhileTheAttackButtonIsHeld) {
  WorldPlayer* me = Me(50.5f, 50.5f);
  me->SetWalkAnimation(unittest::MakeAnimation(unittest::WALK_STATE, {AnimationData::FLAG_LOOP}));
  me->SetMovementSpeed(5.0f);
  me->SetMoving(true, false);
  me->SetMovementType(1);
  // Type 4 sets only a walk target. Walking toward it is left to the frames that follow.
  me->UpdatePosition(60.5f, 50.5f, 0.0f, 4);
  engine.pump.Frame(DT);
  EXPECT_TRUE(me->IsMove);
  AttackManager::SetAttackButton(true);
  engine.pump.Frame(DT);
  EXPECT_FALSE(me->IsMove);
  EXPECT_EQ(me->MovementType(), 0);
  // The button belongs to AttackManager and not to this fixture, so it is released here to keep it
  // from staying pressed for a later test.
  AttackManager::SetAttackButton(false);
}

TEST_F(UnitCoreTest, PositionAndAnimationRecordsReachTheUnitTheyName) {
  WorldPlayer* unit = Walker(5, 10.5f, 20.5f, 1.0f);
  loopback::PacketBuilder position;
  position.AddUInt32(5).AddFloat(12.5f).AddFloat(20.5f).AddFloat(270.0f);
  Route(PacketCode::POSITION, position);
  // A position packet starts a glide and not a jump, so the new place is checked only after 0.3
  // seconds.
  EXPECT_TRUE(unit->IsTranslated());
  engine.pump.RunFor(0.3, DT);
  EXPECT_TRUE(Near(unit->GetTransform()->Position(), Ground(12.5f, 20.5f)));

  loopback::PacketBuilder idle;
  idle.AddUInt32(5);
  unittest::AddAnimation(idle, unittest::ATTACK_STATE, {AnimationData::FLAG_LOOP});
  Route(PacketCode::IDLE_ANIMATION_DATA, idle);
  EXPECT_TRUE(unit->IsPlayingAnimation(unit->IdleAnimation().get())) << "an idle unit plays its new idle at once";

  unit->IsLive = false;
  // A fresh builder is needed, because appending would leave the earlier record in front of the
  // new one.
  position = {};
  position.AddUInt32(5).AddFloat(30.5f).AddFloat(20.5f).AddFloat(0.0f);
  Route(PacketCode::POSITION, position);
  EXPECT_FALSE(unit->IsTranslated()) << "the dead are not moved";
  EXPECT_TRUE(reports.Empty());
}

TEST_F(UnitCoreTest, AHandlerMayReplaceItselfWhileItRunsAndTheLaterOneWins) {
  WorldCreature* unit = Creature(7, 10.5f, 10.5f);
  std::vector<std::string> calls;
  std::string first = "first";  // copied into the handler, so freeing it early would show
  unit->RegisterPacket(PacketCode::DAMAGE, [unit, &calls, first](InPacket&) {
    // Registering the same code again replaces the handler that is still running. Its captured
    // string is used on the next line, so the old handler has to stay alive until it returns.
    unit->RegisterPacket(PacketCode::DAMAGE, [&calls](InPacket&) { calls.push_back("second"); });
    calls.push_back(first);
  });
  loopback::PacketBuilder body;
  body.AddUInt32(7);
  Route(PacketCode::DAMAGE, body);
  Route(PacketCode::DAMAGE, body);
  // The first packet runs the old handler to its end and the second packet reaches the new one;
  // neither packet runs both.
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
  // The replacement takes over the unit's entry, so the receiver still holds one callback for this
  // code.
  EXPECT_EQ(PacketReceiver::CallbackCount(PacketCode::DAMAGE), 1u);
}

}  // namespace
