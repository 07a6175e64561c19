/*
 * Runs single attack requests through AttackManager::ProcessAttack on a small fixture world and
 * judges them by the return value, the ATTACK packets captured on the loopback and the state of
 * the automatic follow. A test builds an Arena, changes one condition, makes the call and, where a
 * request goes out, reads the packet body back field by field. The managers involved are reached
 * through static functions, so a new Arena is built for each table row and state that would
 * outlast it is put back by hand.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/events/event_data.h"
#include "core/records/skill_def.h"
#include "engine/time/time.h"
#include "network/packet_code.h"
#include "tests/units/support/world_units.h"
#include "units/attack_manager.h"
#include "units/auto_attack_proc.h"
#include "units/character_manager.h"
#include "core/events/input_gate.h"
#include "units/skill_manager.h"
#include "world/world_location.h"
#include "world/zado_war.h"

namespace {

using unittest::BodyOf;
using unittest::MakeAnimation;
using unittest::OWN_INDEX;
using SkillSelect = EventData::GS::HUD::SkillSelect;

// Stands for "no ground point given". Any other point counts as a click on the ground, even one
// far from the unit.
const glm::vec3 NO_POINT{-1.0f, -1.0f, -1.0f};
constexpr std::uint16_t FIREBALL = 100;  // an ordinary hostile skill

// The own unit at (50.5, 50.5) on the fixture map, free to act, a monster
// one tile east (index 7) and a player without the PvP flag (index 8).
struct Arena : unittest::WorldUnits {
  // The map is loaded before the units are placed on it. The player stands diagonally, about 1.41
  // tiles away, so plain attacks that must succeed against it first move it to (50.5, 51.5),
  // exactly one tile off.
  Arena() {
    LoadMap();
    me = Me(50.5f, 50.5f);
    monster = Creature(7, 51.5f, 50.5f);
    player = Player(8, 51.5f, 51.5f);
  }
  // Selects a learned, available skill, changed by `tweak` first.
  void Select(std::uint16_t id, int range, std::uint8_t targetType, std::uint8_t targetArea = 0,
              const std::function<void(SkillSelect&)>& tweak = {}) {
    // A target type of 0 is used below for skills that need a unit as target, and 1 for skills
    // that can go out without one.
    SkillSelect skill;
    skill.Id = id;
    skill.Available = true;
    skill.data.emplace();
    skill.data->Learned = true;
    skill.data->Range = range;
    skill.data->TargetType = targetType;
    skill.data->TargetArea = targetArea;
    // Runs last, so a tweak can clear a flag without being overwritten, or drop the whole data
    // record after it has been filled.
    if (tweak) tweak(skill);
    SkillManager::SetSelectedSkill(skill);
  }
  void Move(WorldUnit* unit, float x, float z) { unit->UpdatePosition(x, z, 0.0f, 1); }
  // The body of the one attack request sent, or none.
  std::optional<loopback::PacketReader> Request() const {
    const auto attacks = Sent(PacketCode::ATTACK);
    // Two or more requests give none as well, so a caller that asserts on the result also proves
    // that exactly one was sent.
    if (attacks.size() != 1) return std::nullopt;
    return loopback::PacketReader(BodyOf(*attacks[0]));
  }

  WorldPlayer* me = nullptr;
  WorldCreature* monster = nullptr;
  WorldPlayer* player = nullptr;
};

// The first 23 bytes of the attack body: two 4-byte ids, a 1-byte flag, a 2-byte skill id and
// three 4-byte floats.
struct Fields {
  std::uint32_t attacker;
  std::uint32_t target;
  bool isSkill;
  std::uint16_t skill;
  float x, z, direction;
};

// Each getter moves the reader on, so the order of these lines is the wire layout. The reader is
// taken by reference, which lets the caller carry on with the fields that follow the direction.
Fields Read(loopback::PacketReader& body) {
  Fields f;
  f.attacker = body.GetUInt32();
  f.target = body.GetUInt32();
  f.isSkill = body.GetBool();
  f.skill = body.GetUInt16();
  f.x = body.GetFloat();
  f.z = body.GetFloat();
  f.direction = body.GetFloat();
  return f;
}

TEST(AttackTest, APlainAttackInReachTurnsTheUnitAndSendsTheRequest) {
  Arena arena;
  // No further frame runs between the request and the checks, so the game time and delta time read
  // there are the ones the request was built with.
  arena.engine.pump.Frames(3);
  // Starts a follow by hand; without it, the check that no follow is left would pass even if the
  // request never ended one.
  AutoAttackProc::BeingFollowTarget(7, arena.monster->GetTransform(), 1.0f, false);
  ASSERT_TRUE(AttackManager::ProcessAttack(7, false, NO_POINT));
  EXPECT_FALSE(AutoAttackProc::IsFollowingTarget()) << "the follow ends with the request";
  EXPECT_NEAR(arena.me->Direction(), 90.0f, 1e-3f) << "facing the monster to the east";
  EXPECT_EQ(ViewportManager::Target(), ViewportManager::NO_TARGET) << "no point given: the target is not chosen";

  auto body = arena.Request();
  ASSERT_TRUE(body);
  // The 23 bytes taken by Read plus 22 more: a float, two single bytes, two floats and the 8-byte
  // clock.
  EXPECT_EQ(body->Remaining(), 45u);
  const Fields f = Read(*body);
  EXPECT_EQ(f.attacker, OWN_INDEX);
  EXPECT_EQ(f.target, 7u);
  EXPECT_FALSE(f.isSkill);
  EXPECT_EQ(f.skill, 0);
  EXPECT_FLOAT_EQ(f.x, 51.5f);
  EXPECT_FLOAT_EQ(f.z, 50.5f);
  EXPECT_NEAR(f.direction, 90.0f, 1e-3f);
  EXPECT_FLOAT_EQ(body->GetFloat(), static_cast<float>(engine::Time::GameTime()));
  EXPECT_EQ(body->GetUInt8(), 0);
  EXPECT_EQ(body->GetUInt8(), 0);
  EXPECT_FLOAT_EQ(body->GetFloat(), static_cast<float>(engine::Time::DeltaTime()));
  EXPECT_FLOAT_EQ(body->GetFloat(), 0.0f);
  // The clock closes it; it counts real milliseconds, so it may have moved on since.
  const std::int64_t tick = body->GetInt64();
  EXPECT_LE(tick, OutPacket::SynchronisedTick());
  // Allows up to a second between sending and checking, so a slow run does not fail.
  EXPECT_GE(tick, OutPacket::SynchronisedTick() - 1000);
  EXPECT_TRUE(body->AtEnd());

  // A ground point given with the unit (a click) makes the unit the target.
  ASSERT_TRUE(AttackManager::ProcessAttack(7, false, glm::vec3(3.0f, 0.0f, 3.0f)));
  // The point (3, 3) is nowhere near the monster at (51.5, 50.5): what counts is that a point was
  // given, not where it lies.
  EXPECT_EQ(ViewportManager::Target(), 7u);
}

TEST(AttackTest, EveryCheckOfTheStepRefusesSilentlyOrLetsTheRequestGo) {
  // The defaults describe a plain attack on the monster, without a point, that is refused and
  // starts no follow. A row names only what differs, but the fields are positional, so a row that
  // sets `sent` has to spell out all those before it.
  struct Case {
    const char* name;
    std::function<void(Arena&)> setUp;
    std::uint32_t target = 7;
    bool right = false;
    glm::vec3 point = NO_POINT;
    bool follows = false;
    bool sent = false;
  };
  // Across the wall at x 128, three tiles apart.
  auto acrossTheWall = [](Arena& a) {
    // Three tiles apart, or about 3.16 for the player, which is inside the range of 5 these rows
    // select. Range is therefore not what decides them.
    a.Move(a.me, 126.5f, 50.5f);
    a.Move(a.monster, 129.5f, 50.5f);
    a.Move(a.player, 129.5f, 51.5f);
  };
  auto ctrl = [](Arena& a) { a.engine.context.GetInput().PressKey(engine::Key::LeftCtrl); };
  // A refusal alone does not show which check caused it. Several refused rows therefore have a
  // counterpart that changes the deciding condition and goes through, such as the same wall on
  // another map or the same player with a party flag.
  const std::vector<Case> cases = {
      {"no own unit", [](Arena&) { ViewportManager::SetMe(nullptr); }},
      {"own unit dead", [](Arena& a) { a.me->IsLive = false; }},
      {"own unit stunned", [](Arena& a) { a.me->SetStun(true); }},
      {"own attack still playing",
       [](Arena& a) { a.me->PlayAnimation(MakeAnimation(unittest::ATTACK_STATE, {})); }},
      {"skill asked, none selected", [](Arena&) {}, 7, true},
      {"skill not available", [](Arena& a) { a.Select(FIREBALL, 5, 0, 0, [](SkillSelect& s) { s.Available = false; }); }, 7, true},
      {"skill not learned", [](Arena& a) { a.Select(FIREBALL, 5, 0, 0, [](SkillSelect& s) { s.data->Learned = false; }); }, 7, true},
      {"skill without its data", [](Arena& a) { a.Select(FIREBALL, 5, 0, 0, [](SkillSelect& s) { s.data.reset(); }); },
       7, true},
      {"skill disabled", [](Arena& a) { a.Select(FIREBALL, 5, 0, 0, [](SkillSelect& s) { s.data->Disabled = true; }); }, 7, true},
      {"teleport under way",
       [](Arena& a) {
         a.Select(SkillDef::TELEPORT, 0, 1);
         CharacterManager::Instance()->SetIsTeleporting(true);
       },
       ViewportManager::NO_TARGET, true},
      {"plain attack on nobody", [](Arena&) {}, 99},
      {"dead target", [](Arena& a) { a.monster->IsLive = false; }},
      {"own unit in a safe zone",
       [](Arena& a) {
         a.Move(a.me, 25.5f, 25.5f);
         a.Move(a.monster, 26.5f, 25.5f);
       }},
      {"target in a safe zone",
       [](Arena& a) {
         // The pair stands across the zone's edge, the monster inside at x 29.5 and the own unit
         // outside at 30.5, so here it is the target's tile that refuses. The row before puts the
         // own unit inside.
         a.Move(a.me, 30.5f, 25.5f);
         a.Move(a.monster, 29.5f, 25.5f);
       }},
      {"wall between",
       [](Arena& a) {
         // The distance of three tiles is within the range of 5, so the wall is what refuses.
         // Unlike a target out of range, a target behind a wall starts no follow.
         a.Select(FIREBALL, 5, 0);
         a.Move(a.me, 126.5f, 50.5f);
         a.Move(a.monster, 129.5f, 50.5f);
       },
       7, true},
      {"target a non-player character", [](Arena& a) { a.monster->Type = WorldObjectType::NPC; }},
      {"target the own unit", [](Arena&) {}, OWN_INDEX},
      {"plain attack on a peaceful player", [](Arena&) {}, 8},
      {"hostile skill needing a target, at a peaceful player", [](Arena& a) { a.Select(FIREBALL, 5, 0); }, 8, true},
      {"heal needing a target, at an attackable player",
       [](Arena& a) {
         // The flag turns the player into an opponent, and a heal that needs a target may not go
         // to one. With target type 1 the same heal goes out without the target, as the table of
         // chosen targets shows.
         a.player->SetPvP(true);
         a.Select(SkillDef::HEAL, 5, 0);
       },
       8, true},
      {"buff-gated skill on a target without the buff", [](Arena& a) { a.Select(SkillDef::POISON_STORM, 5, 1); }, 7,
       true},
      {"mass teleport to a player outside the party", [](Arena& a) { a.Select(SkillDef::MASS_TELEPORT, 5, 1); }, 8,
       true},
      {"ground skill out of range", [](Arena& a) { a.Select(FIREBALL, 2, 1); }, ViewportManager::NO_TARGET, true,
       glm::vec3(60.5f, 0.0f, 50.5f)},
      {"plain attack out of reach", [](Arena& a) { a.Move(a.monster, 53.5f, 50.5f); }, 7, false, NO_POINT, true},
      {"skill out of range follows with the skill's range",
       [](Arena& a) {
         // Three tiles against a range of 1, so the unit has to walk first. The range of 1 also
         // lets this row share the expected follow distance with the melee row.
         a.Select(FIREBALL, 1, 0);
         a.Move(a.monster, 53.5f, 50.5f);
       },
       7, true, NO_POINT, true},
      // Walls.
      {"wall on Vedere Ruvud does not hold",
       [acrossTheWall](Arena& a) {
         acrossTheWall(a);
         // Wall, distance and skill match the refused row "wall between"; the world number is what
         // lets the request through.
         WorldManager::SetWorld(WorldLocation::VedereRuvud);
         a.Select(FIREBALL, 5, 0);
       },
       7, true, NO_POINT, false, true},
      {"teleport goes through a wall",
       [acrossTheWall](Arena& a) {
         acrossTheWall(a);
         a.Select(SkillDef::TELEPORT, 5, 1);
       },
       ViewportManager::NO_TARGET, true, glm::vec3(129.5f, 0.0f, 50.5f), false, true},
      {"mass teleport to a party member goes through a wall",
       [acrossTheWall](Arena& a) {
         acrossTheWall(a);
         // Without the party flag, the row "mass teleport to a player outside the party" refuses
         // the same skill on the same player.
         a.player->SetParty(true);
         a.Select(SkillDef::MASS_TELEPORT, 5, 1);
       },
       8, true, NO_POINT, false, true},
      {"mass teleport without a target", [](Arena& a) { a.Select(SkillDef::MASS_TELEPORT, 5, 1); },
       ViewportManager::NO_TARGET, true},
      {"mass teleport at a monster", [](Arena& a) { a.Select(SkillDef::MASS_TELEPORT, 5, 1); }, 7, true},
      // Safe zones.
      {"safe zone on Diriz Ozezed does not hold",
       [](Arena& a) {
         WorldManager::SetWorld(WorldLocation::DirizOzezed);
         // These are the positions of the refused row "own unit in a safe zone", so the map makes
         // the difference.
         a.Move(a.me, 25.5f, 25.5f);
         a.Move(a.monster, 26.5f, 25.5f);
       },
       7, false, NO_POINT, false, true},
      {"a ground point in a safe zone", [](Arena& a) { a.Select(FIREBALL, 30, 1); }, ViewportManager::NO_TARGET,
       true, glm::vec3(29.5f, 0.0f, 29.5f)},
      // Players.
      {"Ctrl makes a peaceful player attackable",
       [ctrl](Arena& a) {
         ctrl(a);
         a.Move(a.player, 50.5f, 51.5f);
       },
       8, false, NO_POINT, false, true},
      {"the free-for-all makes a peaceful player attackable",
       [](Arena& a) {
         // Later rows expect a peaceful player to be refused again, so this setting must not
         // survive into the next Arena.
         AttackManager::SetIsPVP(true);
         a.Move(a.player, 50.5f, 51.5f);
       },
       8, false, NO_POINT, false, true},
      {"a player with the PvP flag", [](Arena& a) {
         a.player->SetPvP(true);
         a.Move(a.player, 50.5f, 51.5f);
       }, 8, false, NO_POINT, false, true},
      {"Ctrl does not count while the page has the focus",
       [ctrl](Arena& a) {
         ctrl(a);
         // The key stays pressed and the player is one tile away as in the Ctrl row that succeeds,
         // so the refusal comes from the focus.
         InputGate::SetInterfaceFocused(true);
         a.Move(a.player, 50.5f, 51.5f);
       },
       8},
      {"heal at a player made attackable by Ctrl, needing a target",
       [ctrl](Arena& a) {
         // Without Ctrl this heal would be sent with the player as its target. Holding the key
         // makes the player an opponent, and the heal is refused.
         ctrl(a);
         a.Select(SkillDef::HEAL, 5, 0);
       },
       8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Arena arena;
    c.setUp(arena);
    EXPECT_EQ(AttackManager::ProcessAttack(c.target, c.right, c.point), c.sent);
    EXPECT_EQ(arena.Sent(PacketCode::ATTACK).size(), c.sent ? 1u : 0u);
    // The focus is cleared here because the next row presses Ctrl and depends on it counting. With
    // the focus left on, that player would be peaceful and the heal would go out. The checks above
    // do not abort, so this line is reached even when they fail.
    InputGate::SetInterfaceFocused(false);
    EXPECT_EQ(AutoAttackProc::IsFollowingTarget(), c.follows);
    if (c.follows) {
      EXPECT_EQ(AutoAttackProc::FollowingTargetId(), c.target);
      // Both following rows expect the same distance. A new row that follows at another one needs
      // its own expected value in Case.
      EXPECT_FLOAT_EQ(AutoAttackProc::Distance(), static_cast<float>(AttackManager::MELEE_REACH));
    }
    EXPECT_TRUE(arena.reports.Empty());
  }
}

TEST(AttackTest, SafeZonesHoldExceptOnTwoMapsAndDuringAGuildWarBattle) {
  struct Case {
    std::uint16_t world;
    bool battle;
    bool sent;
  };
  // The first row is refused and the others differ from it in one input, either the map or the
  // battle, with the units in the same places across the zone's edge.
  for (const Case& c : {Case{0, false, false}, Case{11, false, true}, Case{18, false, true}, Case{0, true, true}}) {
    SCOPED_TRACE(testing::Message() << "map " << c.world << (c.battle ? " in battle" : ""));
    Arena arena;
    WorldManager::SetWorld(c.world);
    // Set for every row, also to false, so the result does not depend on the order of the rows.
    ZadoWar::SetIsBattle(c.battle);
    arena.Move(arena.me, 30.5f, 25.5f);
    arena.Move(arena.monster, 29.5f, 25.5f);
    EXPECT_EQ(AttackManager::ProcessAttack(7, false, NO_POINT), c.sent);
  }
}

TEST(AttackTest, SkillsChooseTheirTargetAndPoint) {
  // The target and point asked for come first, then those expected in the packet. sentPoint is
  // flat: its y holds the world z.
  struct Case {
    const char* name;
    std::function<void(Arena&)> setUp;
    std::uint32_t target;
    glm::vec3 point;
    std::uint32_t sentTarget;
    glm::vec2 sentPoint;
  };
  // Target and place are chosen separately. An attackable player is dropped as a heal's target,
  // yet its place (51.5, 51.5) is still sent; an area on the caster keeps target 7 but sends the
  // own place. Teleport with range 2 accepts a point 40 tiles away and sends (50.5, 50.5).
  const std::vector<Case> cases = {
      {"heal at an attackable player goes out without a target",
       [](Arena& a) {
         a.player->SetPvP(true);
         a.Select(SkillDef::HEAL, 5, 1);
       },
       8, NO_POINT, ViewportManager::NO_TARGET, {51.5f, 51.5f}},
      {"heal at a peaceful player keeps it",
       [](Arena& a) { a.Select(SkillDef::HEAL, 5, 0); }, 8, NO_POINT, 8, {51.5f, 51.5f}},
      {"teleport is held to no range and sends the own place",
       [](Arena& a) { a.Select(SkillDef::TELEPORT, 2, 1); }, ViewportManager::NO_TARGET,
       glm::vec3(90.5f, 0.0f, 50.5f), ViewportManager::NO_TARGET, {50.5f, 50.5f}},
      {"an area on the caster sends the own place",
       [](Arena& a) { a.Select(FIREBALL, 5, 0, 1); }, 7, NO_POINT, 7, {50.5f, 50.5f}},
      {"defense has no target", [](Arena& a) { a.Select(SkillDef::DEFENSE, 0, 1); }, 7, NO_POINT,
       ViewportManager::NO_TARGET, {51.5f, 50.5f}},
      {"mass teleport to a party member",
       [](Arena& a) {
         a.player->SetParty(true);
         a.Select(SkillDef::MASS_TELEPORT, 5, 1);
       },
       8, NO_POINT, 8, {51.5f, 51.5f}},
      {"buff-gated skill on a target with the buff",
       [](Arena& a) {
         // The buff that the gate for this skill looks for. The table of refusals has the same
         // skill at the same monster without it.
         a.monster->AddBuff(277);
         a.Select(SkillDef::POISON_STORM, 5, 0);
       },
       7, NO_POINT, 7, {51.5f, 50.5f}},
      {"ground skill in range", [](Arena& a) { a.Select(FIREBALL, 5, 1); }, ViewportManager::NO_TARGET,
       glm::vec3(53.5f, 0.0f, 52.5f), ViewportManager::NO_TARGET, {53.5f, 52.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Arena arena;
    c.setUp(arena);
    // An assertion rather than an expectation, because there is no body to read if the request was
    // refused.
    ASSERT_TRUE(AttackManager::ProcessAttack(c.target, true, c.point));
    auto body = arena.Request();
    ASSERT_TRUE(body);
    const Fields f = Read(*body);
    EXPECT_EQ(f.target, c.sentTarget);
    EXPECT_TRUE(f.isSkill);
    EXPECT_EQ(f.skill, SkillManager::SelectedSkill()->Id);
    EXPECT_FLOAT_EQ(f.x, c.sentPoint.x);
    EXPECT_FLOAT_EQ(f.z, c.sentPoint.y);
  }
}

TEST(AttackTest, PlayersBecomeAttackableByTheirFlagOrTheFreeForAll) {
  Arena arena;
  // A null unit is a valid argument and counts as attackable.
  EXPECT_TRUE(AttackManager::IsAttackable(nullptr));
  EXPECT_FALSE(AttackManager::IsAttackable(arena.player));
  arena.Move(arena.player, 50.5f, 51.5f);
  EXPECT_FALSE(AttackManager::ProcessAttack(8, false, NO_POINT));
  AttackManager::SetIsPVP(true);
  EXPECT_TRUE(AttackManager::ProcessAttack(8, false, NO_POINT));
  // Raising the event is enough to reach the listener that clears the flag; no scene is loaded.
  SceneLoader::OnLoadScene().Raise(SceneID::CharacterSelect);
  EXPECT_FALSE(AttackManager::IsPVP()) << "the character scenes end the free-for-all";
  // Set only after the free-for-all has ended, so the player's own flag is what makes it
  // attackable.
  arena.player->SetPvP(true);
  EXPECT_TRUE(AttackManager::IsAttackable(arena.player));
}

TEST(AttackTest, TheFreeForAllEndsWithTheLoginAndCharacterScenesOnly) {
  Arena arena;
  for (int scene : {SceneID::Login, SceneID::CharacterSelect, SceneID::CharacterCreate, SceneID::Gameplay}) {
    SCOPED_TRACE(testing::Message() << "scene " << scene);
    // Switched on again for every scene, as the one before may have ended it. Otherwise the later
    // scenes would find it off already and prove nothing.
    AttackManager::SetIsPVP(true);
    SceneLoader::OnLoadScene().Raise(scene);
    EXPECT_EQ(AttackManager::IsPVP(), scene == SceneID::Gameplay);
  }
}

TEST(AttackTest, AMovingSkillAsksForThePlaceBeforeItsTarget) {
  Arena arena;
  // Four tiles away with a skill range of 5: the target is already in reach, so the position
  // packet belongs to the skill and not to a follow.
  arena.Move(arena.monster, 54.5f, 50.5f);
  arena.Select(FIREBALL, 5, 0, 0, [](SkillSelect& s) { s.data->MoveToTarget = true; });
  ASSERT_TRUE(AttackManager::ProcessAttack(7, true, NO_POINT));
  // Looks at everything sent, not only the attacks, because the order of the two packets is what
  // matters here.
  ASSERT_EQ(arena.sent.size(), 2u);
  ASSERT_EQ(arena.sent[0].Code(), PacketCode::POSITION) << "the position goes before the attack";
  loopback::PacketReader body(BodyOf(arena.sent[0]));
  EXPECT_EQ(body.GetUInt32(), OWN_INDEX);
  // One tile short of the target along the straight line, height included.
  EXPECT_NEAR(body.GetFloat(), 53.5f, 0.02f);
  EXPECT_FLOAT_EQ(body.GetFloat(), 50.5f);
  EXPECT_NEAR(body.GetFloat(), 90.0f, 1e-3f);
  EXPECT_EQ(body.GetInt64(), UserManager::MapChangeTimestamp());
  // The clock value is not compared, only read past, so that the end of the body can be checked.
  body.GetInt64();
  EXPECT_TRUE(body.AtEnd());
  EXPECT_EQ(arena.sent[1].Code(), PacketCode::ATTACK);
}

}  // namespace
