/*
 * Steers the player's own unit by taps, joystick and server orders, and compares what it does
 * locally with the move packets it sends. An event raised on a channel is answered within the
 * call, so packets can be read at once, while walking needs pumped frames. Sent packets are
 * decoded into plain records and checked field by field. The fixture clears the sent list once the
 * unit is ready, and tests clear it again between steps, so packet indexes count from the last
 * clear; the serial runs on regardless.
 */
#include <gtest/gtest.h>

#include <any>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "core/events/event_channels.h"
#include "core/events/input_channels.h"
#include "core/events/input_gate.h"
#include "engine/objects/context.h"
#include "engine/objects/transform.h"
#include "network/network_manager.h"
#include "network/packet_code.h"
#include "tests/units/support/world_units.h"
#include "units/attack_manager.h"
#include "units/auto_attack_proc.h"
#include "units/character_manager.h"
#include "world/path_finder.h"

namespace {

using unittest::BodyOf;
using unittest::MakeAnimation;
using unittest::Near;

constexpr float SPEED = 5.0f;
constexpr std::int64_t STAMP = 77;  // the fixture's character choice

// One move packet as the server reads it.
struct Move {
  std::int64_t stamp = 0;
  std::uint32_t serial = 0;
  float speed = 0.0f;
  // The start value is not zero, so a byte that was never read cannot pass for the zero the packet
  // must carry. The state starts the same way.
  std::uint8_t zero = 0xFF;
  float frameTime = 0.0f;
  std::uint8_t state = 0xFF;
  std::vector<glm::vec2> points;  // the target of states 1 and 3, the path of state 2
  bool clockAtEnd = false;        // exactly the 8-byte clock is left
};

// The reads have to stay in this order, since it is the layout of the packet. Only the part after
// the state differs: one point, a counted list of points, or nothing for a stop.
Move Read(const OutPacket& packet) {
  loopback::PacketReader in(BodyOf(packet));
  Move m;
  m.stamp = in.GetInt64();
  m.serial = in.GetUInt32();
  m.speed = in.GetFloat();
  m.zero = in.GetUInt8();
  m.frameTime = in.GetFloat();
  m.state = in.GetUInt8();
  if (m.state == WorldPlayer::MOVE_WALK || m.state == WorldPlayer::MOVE_ATTEMPT) {
    // Reading x into a local first keeps the two reads in packet order.
    const float x = in.GetFloat();
    m.points.push_back({x, in.GetFloat()});
  } else if (m.state == WorldPlayer::MOVE_PATH) {
    const std::uint32_t count = in.GetUInt32();
    // The end check stops the loop at the data's end when the count promises more points than
    // there are.
    for (std::uint32_t i = 0; i < count && !in.AtEnd(); ++i) {
      const float x = in.GetFloat();
      m.points.push_back({x, in.GetFloat()});
    }
  }
  // A surplus byte or a missing one makes this false, so one flag covers the whole layout before
  // the clock.
  m.clockAtEnd = in.Remaining() == 8 && !in.Truncated();
  return m;
}

// The fixture map with the own unit at (50.5, 50.5), free to walk at SPEED.
struct OwnMovement : ::testing::Test, unittest::WorldUnits {
  OwnMovement() {
    LoadMap();
    me = Me(50.5f, 50.5f);
    me->SetMovementSpeed(SPEED);
    // The walk loops and the attack record below does not; that difference is how the tests put
    // the unit in an attack.
    me->SetWalkAnimation(MakeAnimation(unittest::WALK_STATE, {AnimationData::FLAG_LOOP}));
    auto& assets = engine::Context::Current().Assets();
    // Channels are shared assets found by name, so raising these reaches the listeners of the unit
    // itself.
    terrain = assets.FindOrCreate<Vector3EventChannelSO>(std::string(TERRAIN_CLICK_CHANNEL));
    joystick = assets.FindOrCreate<ObjectEventChannelSO>(std::string(JOYSTICK_CHANNEL));
    sent.clear();
  }
  std::vector<Move> Moves() const {
    std::vector<Move> out;
    for (const OutPacket* p : Sent(PacketCode::WALK)) out.push_back(Read(*p));
    return out;
  }
  // The payload is a list of two values: the stick and the flag that turns it by the camera angle.
  // Here the flag is off.
  void Stick(glm::vec2 v) { joystick->RaiseEvent(std::any(std::vector<std::any>{std::any(v), std::any(false)})); }
  glm::vec3 At() const { return me->GetTransform()->Position(); }
  // A non-looping record plays, as an attack's does.
  void PlayAttack() { me->PlayAnimation(MakeAnimation(unittest::ATTACK_STATE, {})); }

  WorldPlayer* me = nullptr;
  Vector3EventChannelSO* terrain = nullptr;
  ObjectEventChannelSO* joystick = nullptr;
};

TEST_F(OwnMovement, ATapWalksThePathFindersPathAndSendsExactlyItsPoints) {
  const glm::vec3 tap(54.3f, 0.0f, 52.7f);
  // Ask for the path before the tap, while the unit still stands at the start. Both searches then
  // begin at the same place and must give the same points.
  const auto expected = PathFinder::Get(At(), tap, true);
  ASSERT_TRUE(expected && !expected->empty());

  terrain->RaiseEvent(tap);
  const auto moves = Moves();
  ASSERT_EQ(moves.size(), 1u);
  const Move& m = moves[0];
  EXPECT_EQ(m.stamp, STAMP);
  EXPECT_EQ(m.serial, 1u) << "the first move after the character choice";
  EXPECT_FLOAT_EQ(m.speed, SPEED);
  EXPECT_EQ(m.zero, 0);
  EXPECT_EQ(m.state, WorldPlayer::MOVE_PATH);
  EXPECT_EQ(m.points, *expected);
  EXPECT_TRUE(m.clockAtEnd);
  EXPECT_TRUE(me->IsMove);
  EXPECT_TRUE(me->UsingPath());
  EXPECT_EQ(me->MovementType(), 1);

  // The unit walks the path locally and stops on its last point; the
  // server knows the path's end, so no stop goes out.
  engine.pump.RunFor(3.0);
  EXPECT_FALSE(me->IsMove);
  // Path points are flat: their second value is the world's z.
  EXPECT_NEAR(At().x, expected->back().x, 1e-3f);
  EXPECT_NEAR(At().z, expected->back().y, 1e-3f);
  EXPECT_EQ(Moves().size(), 1u);

  // A stop of the player's own makes a stop packet with the next serial.
  terrain->RaiseEvent(tap + glm::vec3(-3.0f, 0.0f, 0.0f));
  me->SetMoving(false, false);
  const auto after = Moves();
  // The three packets are the first path, the second path and the stop. The arrival in between
  // sent nothing and so used up no serial.
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[2].state, WorldPlayer::MOVE_STOP);
  EXPECT_EQ(after[2].serial, 3u);
  EXPECT_TRUE(after[2].points.empty());
  EXPECT_TRUE(after[2].clockAtEnd);
}

TEST_F(OwnMovement, TapsThatMakeNoWalkSendNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    glm::vec3 tap;
  };
  // The own-tile case differs from the start in both coordinates but rounds down to the same tile
  // (50, 50). The pocket is valid ground with no way in, so there only the path search can refuse.
  // The value 1e30 is finite, so a test for NaN and infinity would let it through; it has to be
  // caught by the map's bounds before it becomes a tile index.
  const Case cases[] = {
      {"the own tile", {50.9f, 0.0f, 50.1f}},
      {"not a number", {nan, 0.0f, 52.5f}},
      {"infinite", {52.5f, 0.0f, inf}},
      {"west of the map", {-0.5f, 0.0f, 52.5f}},
      {"north of the map", {52.5f, 0.0f, 256.0f}},
      {"far off the map", {1e30f, 0.0f, 1e30f}},
      {"unreachable: inside the closed pocket",
       {testkit::FixtureMap::POCKET.x + 0.5f, 0.0f, testkit::FixtureMap::POCKET.y + 0.5f}},
  };
  for (const Case& c : cases) {
    terrain->RaiseEvent(c.tap);
    EXPECT_TRUE(Sent(PacketCode::WALK).empty()) << c.what;
    EXPECT_FALSE(me->IsMove) << c.what;
    EXPECT_TRUE(Near(At(), WorldManager::GetHeight(50.5f, 50.5f))) << c.what;
  }
  // A refused tap must not use up a serial either, or the first real move would not be number 1.
  EXPECT_EQ(UserManager::MovementSerial(), 0);
}

TEST_F(OwnMovement, ATapDuringAnAttackAsksTheServerAndTheAttackButtonOnlyTurns) {
  PlayAttack();
  terrain->RaiseEvent({53.5f, 0.0f, 50.5f});
  auto moves = Moves();
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].state, WorldPlayer::MOVE_ATTEMPT);
  // An attempt carries the tapped point itself, not a path to it.
  EXPECT_EQ(moves[0].points, (std::vector<glm::vec2>{{53.5f, 50.5f}}));
  EXPECT_TRUE(moves[0].clockAtEnd);
  EXPECT_FALSE(me->IsMove) << "the server decides";

  // With the attack button held a tap only turns a unit that is free to move.
  me->PlayIdle();
  sent.clear();
  AttackManager::SetAttackButton(true);
  const float before = me->LookAtDirection;
  terrain->RaiseEvent({55.5f, 0.0f, 50.5f});
  EXPECT_TRUE(Sent(PacketCode::WALK).empty());
  EXPECT_FALSE(me->IsMove);
  // The tap lies straight along x from the unit, which is a heading of 90 degrees.
  EXPECT_NEAR(me->LookAtDirection, 90.0f, 1e-3f) << "turns toward the tap";
  // The button and the teleporting flag live outside the fixture, so each is set back once its
  // check is done.
  AttackManager::SetAttackButton(false);

  // While teleporting nothing at all.
  CharacterManager::Instance()->SetIsTeleporting(true);
  terrain->RaiseEvent({53.5f, 0.0f, 50.5f});
  EXPECT_TRUE(Sent(PacketCode::WALK).empty());
  CharacterManager::Instance()->SetIsTeleporting(false);
}

TEST_F(OwnMovement, OnlyTheOwnPlayerHearsTheChannels) {
  WorldPlayer* other = Player(8, 60.5f, 60.5f);
  // The other player gets a speed so that only not listening can keep it still.
  other->SetMovementSpeed(SPEED);
  me->IsLive = false;  // the own unit cannot act, so any move is the other's
  terrain->RaiseEvent({63.5f, 0.0f, 60.5f});
  Stick({1.0f, 0.0f});
  EXPECT_FALSE(other->IsMove);
  EXPECT_TRUE(sent.empty());
}

TEST_F(OwnMovement, AHeldJoystickReportsOneWalkThenOneEveryHalfUnit) {
  // This flag is global too and is cleared at the end of the test.
  InputGate::SetUsingJoystick(true);
  std::vector<glm::vec3> reportedAt;
  for (int frame = 0; frame < 60; ++frame) {
    const std::size_t before = Sent(PacketCode::WALK).size();
    // A held stick raises its event every frame. The position is noted before the frame is pumped,
    // so it is where the unit stood when the packet left.
    Stick({1.0f, 0.0f});
    if (Sent(PacketCode::WALK).size() > before) reportedAt.push_back(At());
    engine.pump.Frame();
  }
  const auto moves = Moves();
  ASSERT_GE(moves.size(), 3u);
  EXPECT_EQ(moves.size(), reportedAt.size()) << "at most one report a frame";
  for (std::size_t i = 0; i < moves.size(); ++i) {
    const Move& m = moves[i];
    EXPECT_EQ(m.state, WorldPlayer::MOVE_WALK);
    EXPECT_EQ(m.serial, i + 1);
    ASSERT_EQ(m.points.size(), 1u);
    // The target is one unit ahead of where the unit stood when it was sent.
    EXPECT_NEAR(m.points[0].x, reportedAt[i].x + 1.0f, 1e-4f);
    EXPECT_NEAR(m.points[0].y, 50.5f, 1e-4f);
    if (i > 0) {
      // Each target is one unit ahead, so the gap between two targets is the distance walked
      // between the reports. It reaches at least 0.5, and exceeds that by at most one frame's
      // step, because the distance is only looked at once a frame. With frames of 0.02 s that step
      // would be 0.1 and the gap below 0.6.
      const float gap = m.points[0].x - moves[i - 1].points[0].x;
      EXPECT_GE(gap, WorldPlayer::JOYSTICK_REPORT_DISTANCE);
      EXPECT_LT(gap, WorldPlayer::JOYSTICK_REPORT_DISTANCE + SPEED * testkit::FramePump::DEFAULT_DT + 1e-4f);
    }
  }
  EXPECT_GT(At().x, 52.0f) << "the unit walks while the stick is held";

  // Let go: the next push reports at once again.
  joystick->RaiseEvent(std::any());
  EXPECT_FALSE(me->IsJoystick());
  sent.clear();
  Stick({0.0f, 1.0f});
  ASSERT_EQ(Moves().size(), 1u);
  InputGate::SetUsingJoystick(false);
}

TEST_F(OwnMovement, TheJoysticksStepFollowsTheCameraAngleAndIsClamped) {
  struct Case {
    glm::vec2 stick;
    bool force;
    glm::vec2 step;  // offset of the reported target from the unit
  };
  const float h = 1.0f / std::sqrt(2.0f);
  // The stick is clamped per axis, then scaled to length 1. For (5, -9) that gives (1, -1) and
  // then about (0.707, -0.707); scaling without the clamp would give about (0.49, -0.87), another
  // direction. With the flag set, (1, 0) turns by -45 degrees to (0.707, -0.707).
  const Case cases[] = {
      {{0.3f, 0.0f}, false, {1.0f, 0.0f}},   // one unit ahead however far the stick
      {{5.0f, -9.0f}, false, {h, -h}},       // clamped to (1, -1)
      {{1.0f, 0.0f}, true, {h, -h}},         // turned by -45 degrees
      {{0.0f, 1.0f}, true, {h, h}},
  };
  for (const Case& c : cases) {
    // Each case starts from the same state: stopped, back at the start, and with the stick
    // released so that the push reports at once. What the reset itself sends is cleared away.
    me->SetMoving(false, true);
    me->UpdatePosition(50.5f, 50.5f, 0.0f, 1);
    joystick->RaiseEvent(std::any());
    sent.clear();
    joystick->RaiseEvent(std::any(std::vector<std::any>{std::any(c.stick), std::any(c.force)}));
    const auto moves = Moves();
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_NEAR(moves[0].points[0].x - 50.5f, c.step.x, 1e-4f);
    EXPECT_NEAR(moves[0].points[0].y - 50.5f, c.step.y, 1e-4f);
  }
  // A still stick, and values that are not the channel's, do nothing.
  sent.clear();
  Stick({0.0f, 0.0f});
  // The channel carries values of any type, so a number, a list that is too short and a stick that
  // is not a number all have to be ignored without a packet.
  joystick->RaiseEvent(std::any(42));
  joystick->RaiseEvent(std::any(std::vector<std::any>{std::any(1.0f)}));
  Stick({std::numeric_limits<float>::quiet_NaN(), 1.0f});
  EXPECT_TRUE(sent.empty());
}

TEST_F(OwnMovement, TheJoystickIntoAWallTurnsTheUnitWithoutMovingIt) {
  // Half a unit before the wall is the middle of the last open tile. The unit starts facing 180
  // degrees, so a turn toward the wall shows as a changed heading.
  const float x = testkit::FixtureMap::WALL_X - 0.5f;
  me->UpdatePosition(x, 50.5f, 180.0f, 1);
  const float before = me->LookAtDirection;
  Stick({1.0f, 0.0f});
  engine.pump.Frames(10);
  EXPECT_NEAR(At().x, x, 1e-4f);
  EXPECT_NE(me->LookAtDirection, before) << "turns toward the wall";
  // A stop is allowed here, but a walk is not: the unit never gets anywhere it could report.
  EXPECT_TRUE(Sent(PacketCode::WALK).empty() || Moves().back().state == WorldPlayer::MOVE_STOP);
  for (const Move& m : Moves()) EXPECT_NE(m.state, WorldPlayer::MOVE_WALK);

  // While an attack plays, the step is asked for instead.
  sent.clear();
  me->UpdatePosition(50.5f, 50.5f, 0.0f, 1);
  PlayAttack();
  Stick({0.0f, 1.0f});
  const auto moves = Moves();
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].state, WorldPlayer::MOVE_ATTEMPT);
  // One unit ahead along z: 50.5 becomes 51.5.
  EXPECT_EQ(moves[0].points, (std::vector<glm::vec2>{{50.5f, 51.5f}}));
}

TEST_F(OwnMovement, AnAutomaticMoveKeepsItsTargetUntilATapClearsIt) {
  // The order is a mode byte, followed by a target only when one is given. Mode 0 sets a target
  // and starts the walk, and mode 1 clears it.
  auto order = [](std::uint8_t mode, std::optional<glm::vec2> at) {
    loopback::PacketBuilder out;
    out.AddUInt8(mode);
    if (at) out.AddFloat(at->x).AddFloat(at->y);
    return out;
  };
  Route(PacketCode::AUTOMATIC_MOVE, order(0, glm::vec2(55.5f, 50.5f)));
  EXPECT_FLOAT_EQ(UserManager::AutomaticMoveX(), 55.5f);
  EXPECT_FLOAT_EQ(UserManager::AutomaticMoveY(), 50.5f);
  EXPECT_TRUE(me->IsMove) << "the unit walks there by path";
  ASSERT_EQ(Moves().size(), 1u);
  EXPECT_EQ(Moves()[0].state, WorldPlayer::MOVE_PATH);

  Route(PacketCode::AUTOMATIC_MOVE, order(7, std::nullopt));
  EXPECT_FLOAT_EQ(UserManager::AutomaticMoveX(), 55.5f) << "an unknown mode changes nothing";
  Route(PacketCode::AUTOMATIC_MOVE, order(1, std::nullopt));
  EXPECT_FLOAT_EQ(UserManager::AutomaticMoveX(), 0.0f);

  Route(PacketCode::AUTOMATIC_MOVE, order(0, glm::vec2(58.5f, 50.5f)));
  ASSERT_FLOAT_EQ(UserManager::AutomaticMoveX(), 58.5f);
  engine.pump.Frame();
  terrain->RaiseEvent({50.5f, 0.0f, 54.5f});
  EXPECT_FLOAT_EQ(UserManager::AutomaticMoveX(), 0.0f) << "a tap that starts a path clears it";
  EXPECT_FLOAT_EQ(UserManager::AutomaticMoveY(), 0.0f);

  // A target that is no place is refused by the router.
  const std::size_t moves = Sent(PacketCode::WALK).size();
  Route(PacketCode::AUTOMATIC_MOVE, order(0, glm::vec2(std::numeric_limits<float>::infinity(), 50.5f)));
  EXPECT_EQ(Sent(PacketCode::WALK).size(), moves);
  EXPECT_FALSE(reports.Empty());
}

TEST_F(OwnMovement, MovePacketsCarryTheStampOfTheirPlaceAndOneSerialAcrossWarps) {
  auto place = [](std::uint16_t world, float x, float z, std::int64_t stamp) {
    loopback::PacketBuilder out;
    out.AddUInt16(world).AddFloat(x).AddFloat(z).AddFloat(0.0f).AddInt64(stamp);
    return out;
  };
  // Entering the scene is followed by loading the map and making the own unit again, so the
  // pointer set by the fixture is replaced before it is used.
  Enter(SceneID::Gameplay);
  LoadMap();
  me = Me(50.5f, 50.5f);
  me->SetMovementSpeed(SPEED);
  sent.clear();

  // A walk has to be under way when the warp comes, as that is what makes the warp send a stop.
  terrain->RaiseEvent({54.5f, 0.0f, 50.5f});  // path, serial 1
  Route(PacketCode::WARP, place(0, 30.5f, 30.5f, 91));  // the stop goes out with the old stamp
  const auto moves = Moves();
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[0].stamp, STAMP);
  EXPECT_EQ(moves[1].state, WorldPlayer::MOVE_STOP);
  EXPECT_EQ(moves[1].stamp, STAMP);
  EXPECT_EQ(moves[1].serial, 2u);

  // A respawn during a server glide ends the glide at once.
  me->UpdatePosition(34.5f, 30.5f, 0.0f, 2);
  ASSERT_TRUE(me->IsTranslated());
  Route(PacketCode::RESPAWN, place(0, 30.5f, 30.5f, 92));
  ASSERT_EQ(UserManager::MapChangeTimestamp(), 92);
  EXPECT_FALSE(me->IsTranslated()) << "the teleport event stops the glide";
  // Fetch the own unit again after the respawn instead of relying on the earlier pointer.
  me = ViewportManager::GetPlayerMine();
  ASSERT_NE(me, nullptr);
  // A stop built by hand shows the stamp and serial that the next packet would carry. The path and
  // the warp's stop used 1 and 2, so this one is 3.
  me->CreateMovePacket(WorldPlayer::MOVE_STOP).SendTick();
  const Move last = Moves().back();
  EXPECT_EQ(last.stamp, 92);
  EXPECT_EQ(last.serial, 3u) << "neither warp nor respawn restarts the serial";

  Choose(0, 30.5f, 30.5f);
  me->CreateMovePacket(WorldPlayer::MOVE_STOP).SendTick();
  EXPECT_EQ(Moves().back().serial, 1u) << "a character choice does";
}

TEST_F(OwnMovement, ALinkDropStopsTheUnitAndTheGateOpensEveryQuarterSecond) {
  terrain->RaiseEvent({54.5f, 0.0f, 50.5f});
  ASSERT_TRUE(me->IsMove);
  // The stop is made even though the link is gone, and the unit stands still without a frame being
  // pumped.
  NetworkManager::OnDisconnect().Raise();
  EXPECT_FALSE(me->IsMove);
  EXPECT_EQ(Moves().back().state, WorldPlayer::MOVE_STOP);

  engine.pump.RunFor(1.0);
  // A true answer closes the gate again, so asking twice in a row gives true and then false. After
  // 0.2 s it is still shut; at 0.3 s the quarter second is over and it opens. The refused question
  // in between does not restart the wait.
  EXPECT_TRUE(me->IsPathFindingEnabled());
  EXPECT_FALSE(me->IsPathFindingEnabled());
  engine.pump.RunFor(0.2);
  EXPECT_FALSE(me->IsPathFindingEnabled());
  engine.pump.RunFor(0.1);
  EXPECT_TRUE(me->IsPathFindingEnabled());
}

}  // namespace
