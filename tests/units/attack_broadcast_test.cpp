// What an attack shows: the own attack's opening (animation from the
// server's table, skill visual, arrow, hit sound), the server's attack
// broadcasts (packet 32) for other units and the own one, the animation
// table (packet 18) and the own teleport. Packets come in through the router.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "content/asset_bundle_id.h"
#include "core/events/audio_requests.h"
#include "core/records/skill_def.h"
#include "engine/base/random.h"
#include "engine/io/hash.h"
#include "network/packet_code.h"
#include "testing/unit_content.h"
#include "tests/units/support/unit_records.h"
#include "tests/units/support/world_units.h"
#include "units/attack_manager.h"
#include "units/character_manager.h"
#include "units/equipment_data.h"
#include "units/skill_manager.h"
#include "units/unit_effects.h"

namespace {

using unittest::AddAnimation;
using unittest::MakeAnimation;
using unittest::OWN_INDEX;
using SkillSelect = EventData::GS::HUD::SkillSelect;

// Passed as the ground point by attacks that are not aimed at a place.
const glm::vec3 NO_POINT{-1.0f, -1.0f, -1.0f};
constexpr std::uint16_t FIREBALL = 100;  // an ordinary skill with no opening visual
// The order matters: the random source test uses the drawn number as an index into this list.
const char* const CLIPS[] = {"MeleeHit1", "MeleeHit2", "MeleeHit3", "MeleeHit4", "MeleeHit5"};

bool IsMeleeClip(const std::string& name) {
  for (const char* clip : CLIPS)
    if (name == clip) return true;
  return false;
}

// In the gameplay scene: the own unit at (50.5, 50.5), a monster one tile
// east (7) and a player (8); the clips asked for and the template loads.
struct Battle : unittest::WorldUnits {
  // The scene and map come first because the units are placed in them, and the loader is installed
  // before the units so that it sees what they ask for. Launches and arrows are static and would
  // carry over from an earlier Battle, so they are cleared, as are reports made during the setup.
  Battle() {
    Enter(SceneID::Gameplay);
    LoadMap();
    loader = testkit::UnitContentLoader::Install();
    me = Me(50.5f, 50.5f);
    monster = Creature(7, 51.5f, 50.5f);
    player = Player(8, 52.5f, 52.5f);
    player->IsVisible = true;
    player->SetClass(CharacterClassData(2, 0, 0, 1, 0));
    player->LoadModel();
    player->SetIdleAnimation(MakeAnimation(unittest::IDLE_STATE, {AnimationData::FLAG_LOOP}));
    player->PlayIdle();
    // Set after the units are built, so clips holds only what a test itself causes. The callback
    // keeps this pointer, so a Battle must stay where it was constructed.
    audio = AudioRequests::SetPlayer([this](const AudioEventData& request) { clips.push_back(request.Asset); });
    SkillManager::ClearLaunches();
    SkillProcessor::ClearArrows();
    reports.Clear();
  }
  // Selects a skill that is learned, available and has a range of 5, so that a refused attack
  // cannot be blamed on the skill. The target type and type are left to the caller, as they decide
  // what the opening shows.
  void Select(std::uint16_t id, std::uint8_t targetType, std::uint8_t type = 0) {
    SkillSelect skill;
    skill.Id = id;
    skill.Available = true;
    skill.data.emplace();
    skill.data->Learned = true;
    skill.data->Range = 5;
    skill.data->TargetType = targetType;
    skill.data->Type = type;
    SkillManager::SetSelectedSkill(skill);
  }
  // A bow in the equipment is what turns a plain attack into an arrow; without one it is a melee
  // hit.
  static void GiveBow(WorldUnit* unit) {
    unit->SetEquipmentData(unittest::MakeRecord(unittest::Item(0, 30, "Bow", ItemKind2::BOW)));
  }
  // Packet 18, mode 1: one entry.
  void AnimationEntry(std::uint16_t skillId, const std::vector<std::string>& states) {
    loopback::PacketBuilder body;
    // Mode 1 is followed directly by its single entry. Mode 0 has a count byte in between, so the
    // tests that use it build their body by hand.
    body.AddUInt8(1);
    AddEntry(body, skillId, states);
    Route(PacketCode::ATTACK_ANIMATION_DATA, body);
  }
  // Writes one table entry: the skill id, the number of states and then the states. The count is a
  // single byte, so a list of more than 255 states would be cut short by the cast.
  static void AddEntry(loopback::PacketBuilder& body, std::uint16_t skillId, const std::vector<std::string>& states) {
    body.AddUInt16(skillId).AddUInt8(static_cast<std::uint8_t>(states.size()));
    for (const std::string& state : states) AddAnimation(body, state, {});
  }
  // The defaults describe a plain attack by player 8 on monster 7, at the monster's place. Tests
  // name only the fields that differ, and designated initializers must follow the order of
  // declaration here.
  struct Broadcast {
    std::uint32_t attacker = 8;
    std::uint8_t kind = 0;
    std::uint16_t skill = 0;
    std::uint32_t target = 7;
    float x = 51.5f, z = 50.5f, direction = 90.0f;
    std::int32_t data = 0;
    std::uint8_t targetType = 0, skillType = 0;
    bool force = false;
  };
  // Writes the fields in the order the client reads them, so a new field has to go in at its place
  // on the wire. The animation is Skill01 in each broadcast, which lets a test tell from the hash
  // whether it was played. The shorter body of kind 3 is built in its own test.
  void Send(const Broadcast& b) {
    loopback::PacketBuilder body;
    body.AddUInt32(b.attacker).AddUInt8(b.kind).AddUInt16(b.skill).AddUInt32(b.target);
    body.AddFloat(b.x).AddFloat(b.z).AddFloat(b.direction).AddInt32(b.data).AddUInt8(b.targetType).AddUInt8(b.skillType);
    AddAnimation(body, "Skill01", {});
    body.AddBool(b.force);
    Route(PacketCode::ATTACK, body);
  }
  int MeleeClips() const {
    int count = 0;
    for (const std::string& clip : clips) count += IsMeleeClip(clip) ? 1 : 0;
    return count;
  }
  // Gives 0 when no animation is playing, so a unit without one can still be compared.
  static std::int32_t Hash(const WorldUnit* unit) {
    return unit->CurrentAnimation() ? unit->CurrentAnimation()->AnimationHash : 0;
  }

  std::shared_ptr<testkit::UnitContentLoader> loader;
  WorldPlayer* me = nullptr;
  WorldCreature* monster = nullptr;
  WorldPlayer* player = nullptr;
  std::vector<std::string> clips;
  // Declared after clips and so destroyed before it, which ends the callback while its list still
  // exists.
  engine::Subscription audio;
};

TEST(AttackOpeningTest, TheRequestIsFollowedByWhatTheClientShowsAtOnce) {
  struct Case {
    const char* name;
    std::function<void(Battle&)> setUp;
    bool right;
    std::uint32_t target;
    int meleeClips;
    std::vector<std::string> otherClips;
    int arrows;
    int launches;
  };
  // After the setup come the right button flag, the target and then the expected melee clips,
  // other clips, arrows and launches. The right button uses the selected skill, the left one the
  // plain attack.
  const std::vector<Case> cases = {
      {"plain melee attack: a hit sound", [](Battle&) {}, false, 7, 1, {}, 0, 0},
      {"plain attack with a bow: the arrow, no hit sound", [](Battle& b) { Battle::GiveBow(b.me); }, false, 7, 0, {}, 1,
       0},
      {"listed skill on a unit: its visual and a hit sound", [](Battle& b) { b.Select(SkillDef::FALLING_SLASH, 0); },
       true, 7, 1, {}, 0, 1},
      {"listed skill of another type: its visual, no hit sound",
       [](Battle& b) { b.Select(SkillDef::FALLING_SLASH, 0, 1); }, true, 7, 0, {}, 0, 1},
      {"ice blast: its clip", [](Battle& b) { b.Select(SkillDef::ICE_BLAST, 1); }, true, ViewportManager::NO_TARGET, 0,
       {"Iceblast"}, 0, 0},
      {"defense: nothing", [](Battle& b) { b.Select(SkillDef::DEFENSE, 2); }, true, 7, 0, {}, 0, 0},
      {"unlisted skill: the hit sound only", [](Battle& b) { b.Select(FIREBALL, 0); }, true, 7, 1, {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Battle for each case, so that no attack still playing and no clip of the previous case
    // gets in the way.
    Battle battle;
    c.setUp(battle);
    // No broadcast is routed in this test, so everything counted below comes from the request
    // alone.
    ASSERT_TRUE(AttackManager::ProcessAttack(c.target, c.right, NO_POINT));
    EXPECT_EQ(battle.MeleeClips(), c.meleeClips);
    std::vector<std::string> others;
    for (const std::string& clip : battle.clips)
      if (!IsMeleeClip(clip)) others.push_back(clip);
    EXPECT_EQ(others, c.otherClips);
    ASSERT_EQ(SkillProcessor::Arrows().size(), static_cast<std::size_t>(c.arrows));
    if (c.arrows) {
      EXPECT_EQ(SkillProcessor::Arrows()[0].Shooter, OWN_INDEX);
      EXPECT_EQ(SkillProcessor::Arrows()[0].Target, 7u);
    }
    ASSERT_EQ(SkillManager::Launches().size(), static_cast<std::size_t>(c.launches));
    if (c.launches) {
      const SkillLaunch& launch = SkillManager::Launches()[0];
      // Initial marks the launch made by the own request; the launch made from a server broadcast
      // has it false.
      EXPECT_TRUE(launch.Initial);
      EXPECT_EQ(launch.Source, OWN_INDEX);
      EXPECT_EQ(launch.Target, 7u);
      EXPECT_EQ(launch.Data, 0);
      EXPECT_EQ(battle.loader->Requests("Skills/Skill_19"), 1) << "the template object is asked for";
    }
  }
}

TEST(AttackOpeningTest, TheHitSoundIsOneOfFiveDrawnFromTheRunsRandomSource) {
  Battle battle;
  engine::Random::Seed(42);
  // Seeded alike, both sources give the same numbers only while each hit draws exactly once. The
  // upper end of Range is excluded, so 0 to 5 covers the indices 0-4.
  engine::RandomSource reference(42);
  std::set<std::string> heard;
  for (int i = 0; i < 100; ++i) {
    AttackManager::PlaySingleTargetHit();
    ASSERT_EQ(battle.clips.back(), CLIPS[reference.Range(0, 5)]);
    heard.insert(battle.clips.back());
  }
  EXPECT_EQ(heard.size(), 5u) << "every clip, the fifth too";
}

TEST(AttackOpeningTest, TheAttackAnimationFromTheTableHoldsTheNextRequestUntilItEnds) {
  Battle battle;
  // Without an entry the unit stays in its looping idle, so nothing holds it back.
  ASSERT_TRUE(AttackManager::ProcessAttack(7, false, NO_POINT));
  EXPECT_EQ(Battle::Hash(battle.me), engine::StateNameHash(unittest::IDLE_STATE));
  ASSERT_TRUE(AttackManager::ProcessAttack(7, false, NO_POINT));

  battle.AnimationEntry(0, {unittest::ATTACK_STATE});
  ASSERT_TRUE(AttackManager::ProcessAttack(7, false, NO_POINT));
  EXPECT_EQ(Battle::Hash(battle.me), engine::StateNameHash(unittest::ATTACK_STATE));
  EXPECT_FALSE(AttackManager::ProcessAttack(7, false, NO_POINT)) << "the attack is still playing";
  // Two requests went out before the table had an entry and one after it; the refused one sent
  // nothing.
  EXPECT_EQ(battle.Sent(PacketCode::ATTACK).size(), 3u);
  // Played out, the unit is back in its idle and attacks again.
  battle.engine.pump.RunFor(1.0);
  EXPECT_EQ(Battle::Hash(battle.me), engine::StateNameHash(unittest::IDLE_STATE));
  EXPECT_TRUE(AttackManager::ProcessAttack(7, false, NO_POINT));
  EXPECT_EQ(battle.Sent(PacketCode::ATTACK).size(), 4u);

  // A state the model's animator does not have cannot hold the unit for ever.
  battle.engine.pump.RunFor(1.0);
  battle.AnimationEntry(0, {"NoSuchState"});
  ASSERT_TRUE(AttackManager::ProcessAttack(7, false, NO_POINT));
  // One frame is enough for the unknown state to be given up and the idle to return, with no need
  // to wait for a clip's length.
  battle.engine.pump.Frame();
  EXPECT_EQ(Battle::Hash(battle.me), engine::StateNameHash(unittest::IDLE_STATE));
  EXPECT_TRUE(AttackManager::ProcessAttack(7, false, NO_POINT));
  EXPECT_EQ(battle.Sent(PacketCode::ATTACK).size(), 6u);
}

TEST(AttackAnimationTableTest, ModesFillEmptyOrLeaveTheTable) {
  Battle battle;
  CharacterManager* characters = CharacterManager::Instance();
  battle.AnimationEntry(0, {"Attack01", "Attack02"});
  battle.AnimationEntry(19, {"Skill01"});
  EXPECT_EQ(characters->AttackAnimationCount(0), 2u);
  // Each call draws one of the two states. With even odds, 50 draws miss one of them about once in
  // 2^49 runs, so the set is as good as certain to hold both.
  std::set<std::int32_t> drawn;
  for (int i = 0; i < 50; ++i) drawn.insert(characters->GetAttackAnimation(0)->AnimationHash);
  EXPECT_EQ(drawn, (std::set<std::int32_t>{engine::StateNameHash("Attack01"), engine::StateNameHash("Attack02")}));

  // Mode 1 replaces one entry's list; an empty list draws nothing.
  battle.AnimationEntry(0, {});
  EXPECT_EQ(characters->GetAttackAnimation(0), nullptr);
  EXPECT_EQ(characters->AttackAnimationCount(19), 1u);

  // Another mode changes nothing.
  loopback::PacketBuilder other;
  other.AddUInt8(2);
  // The body has the same form as in mode 1, so only the mode byte can be the reason it is
  // ignored.
  Battle::AddEntry(other, 19, {"Skill02", "Skill03"});
  battle.Route(PacketCode::ATTACK_ANIMATION_DATA, other);
  EXPECT_EQ(characters->AttackAnimationCount(19), 1u);

  // Mode 0 empties the table before its entries.
  loopback::PacketBuilder table;
  table.AddUInt8(0).AddUInt8(1);
  Battle::AddEntry(table, 5, {"Skill05"});
  battle.Route(PacketCode::ATTACK_ANIMATION_DATA, table);
  EXPECT_EQ(characters->AttackAnimationCount(19), 0u);
  EXPECT_EQ(characters->AttackAnimationCount(5), 1u);
  loopback::PacketBuilder empty;
  // A count of zero is valid and leaves the table empty, which is how the server withdraws all
  // entries.
  empty.AddUInt8(0).AddUInt8(0);
  battle.Route(PacketCode::ATTACK_ANIMATION_DATA, empty);
  EXPECT_EQ(characters->GetAttackAnimation(5), nullptr);

  // Packet 97 is read and shows nothing.
  loopback::PacketBuilder area;
  area.AddFloat(3.0f).AddFloat(4.0f).AddUInt8(1);
  battle.Route(PacketCode::ADMIN_ATTACK_AREA, area);
  EXPECT_TRUE(battle.reports.Empty());
}

TEST(AttackBroadcastTest, AnotherPlayersPlainAttackAnimatesItAndFiresItsArrow) {
  Battle battle;
  Battle::GiveBow(battle.player);
  // Put in motion first, so that the stop below is an effect of the broadcast and not the state
  // the unit started in.
  battle.player->SetMoving(true, true);
  battle.Send({});
  EXPECT_FALSE(battle.player->IsMove) << "the attacker stops";
  EXPECT_EQ(Battle::Hash(battle.player), engine::StateNameHash("Skill01"));
  EXPECT_EQ(battle.player->LastTarget, 7u);
  EXPECT_EQ(battle.MeleeClips(), 1);
  ASSERT_EQ(SkillProcessor::Arrows().size(), 1u);
  EXPECT_EQ(SkillProcessor::Arrows()[0].Shooter, 8u);
  EXPECT_TRUE(SkillManager::Launches().empty());
  EXPECT_TRUE(battle.Sent(PacketCode::WALK).empty()) << "a server stop is not reported back";
  EXPECT_TRUE(battle.reports.Empty());
}

TEST(AttackBroadcastTest, AMonsterAttackingTheOwnUnitTurnsToItAndCountsAsAttacking) {
  Battle battle;
  // The direction of 10 is there to be overruled: the own unit at x 50.5 lies due west of the
  // monster at 51.5, which is 270 degrees.
  battle.Send({.attacker = 7, .target = OWN_INDEX, .direction = 10.0f});
  EXPECT_NEAR(battle.monster->Direction(), 270.0f, 1e-3f) << "facing the own unit to the west";
  std::vector<WorldCreature*> around;
  std::vector<WorldCreature*> attacking;
  ViewportManager::GetMonstersNearMe(around, attacking);
  EXPECT_EQ(attacking, (std::vector<WorldCreature*>{battle.monster}));
  // Aimed at nobody in view, it takes the server's direction.
  battle.Send({.attacker = 7, .target = 99, .direction = 10.0f});
  EXPECT_NEAR(battle.monster->Direction(), 10.0f, 1e-3f);
  EXPECT_EQ(battle.monster->LastTarget, 99u);
}

TEST(AttackBroadcastTest, TheOwnAttackIsAnimatedOnlyWhenTheServerForcesIt) {
  for (bool force : {false, true}) {
    SCOPED_TRACE(force ? "forced" : "not forced");
    Battle battle;
    Battle::GiveBow(battle.me);
    battle.Send({.attacker = OWN_INDEX, .force = force});
    EXPECT_EQ(battle.me->LastTarget, 7u) << "the last target is kept either way";
    // Compares the two truths, so the animation must play when forced and must not play otherwise.
    EXPECT_EQ(Battle::Hash(battle.me) == engine::StateNameHash("Skill01"), force);
    EXPECT_EQ(battle.MeleeClips(), force ? 1 : 0);
    // The own confirmed plain arrow never flies: the request fired it.
    EXPECT_TRUE(SkillProcessor::Arrows().empty());
  }
}

TEST(AttackBroadcastTest, KindsSkillsAndUnitsOutOfViewTakeTheirOwnPaths) {
  Battle battle;
  // A skill cast: the confirmed launch at the ground point, for the own unit too.
  battle.Send({.attacker = OWN_INDEX, .skill = 19, .x = 53.5f, .z = 52.5f, .data = 9, .targetType = 1});
  ASSERT_EQ(SkillManager::Launches().size(), 1u);
  // A reference into the list of launches, so it is read only before the next Send adds to that
  // list.
  const SkillLaunch& launch = SkillManager::Launches()[0];
  EXPECT_FALSE(launch.Initial);
  EXPECT_EQ(launch.Source, OWN_INDEX);
  EXPECT_EQ(launch.Target, 7u);
  EXPECT_EQ(launch.Data, 9);
  EXPECT_FLOAT_EQ(launch.TargetLocation.x, 53.5f);
  EXPECT_FLOAT_EQ(launch.TargetLocation.y, WorldManager::GetHeight(53.5f, 52.5f).y);
  EXPECT_FLOAT_EQ(launch.TargetLocation.z, 52.5f);

  // A static skill leaves the attacker as it is but still launches.
  const std::int32_t idle = Battle::Hash(battle.player);
  // COMBO is such a static skill. Neither the animation nor the last target of player 8 changes,
  // but the launch count goes from 1 to 2.
  battle.Send({.skill = SkillDef::COMBO});
  EXPECT_EQ(Battle::Hash(battle.player), idle);
  EXPECT_EQ(battle.player->LastTarget, WorldUnit::NO_TARGET);
  EXPECT_EQ(SkillManager::Launches().size(), 2u);

  // Kind 2: the special skill's effect at the monster; nothing for a player.
  battle.Send({.attacker = 7, .kind = AttackManager::KIND_SPECIAL_SKILL, .skill = 12, .target = 8});
  EXPECT_EQ(battle.loader->Requests("Skills/SpecialSkill_12"), 1);
  // The attacker is player 8 by default. The same kind of broadcast that worked for the monster
  // asks for no effect here, and neither of the two adds a launch.
  battle.Send({.kind = AttackManager::KIND_SPECIAL_SKILL, .skill = 13, .target = 7});
  EXPECT_EQ(battle.loader->Requests("Skills/SpecialSkill_13"), 0);
  EXPECT_EQ(SkillManager::Launches().size(), 2u);

  // Kind 3 plays the hit effect on the struck unit, when it is in view.
  for (std::uint32_t target : {7u, 99u}) {
    // Kind 3 ends after the target and one flag, so Send cannot be used for it. Of the two targets
    // only 7 is in view, which is why a single request is expected.
    loopback::PacketBuilder body;
    body.AddUInt32(8).AddUInt8(AttackManager::KIND_SKILL_EFFECT).AddUInt16(40).AddUInt32(target).AddBool(true);
    battle.Route(PacketCode::ATTACK, body);
  }
  EXPECT_EQ(battle.loader->Requests("Skills/Skill FBX/SkillEffect_40_Hit"), 1);

  // An attacker out of view is dropped; the target may be missing.
  battle.Send({.attacker = 99, .skill = 20});
  battle.Send({.skill = 21, .target = 99});
  // Two broadcasts add only one launch: the one from attacker 99 is dropped, while the one aimed
  // at 99 is kept with its target replaced by NO_TARGET.
  ASSERT_EQ(SkillManager::Launches().size(), 3u);
  EXPECT_EQ(SkillManager::Launches()[2].Target, ViewportManager::NO_TARGET);
  EXPECT_TRUE(battle.reports.Empty());

  // Outside the gameplay scene nothing is read.
  battle.Enter(SceneID::CharacterSelect);
  battle.Send({.skill = 22});
  EXPECT_EQ(SkillManager::Launches().size(), 3u);
}

TEST(AttackBroadcastTest, ATeleportIsRefusedAgainUntilTheServerAddsTheOwnUnitOrASceneLoads) {
  Battle battle;
  CharacterManager* characters = CharacterManager::Instance();
  characters->Init();
  battle.Select(SkillDef::TELEPORT, 1);
  auto teleport = [&battle] {
    // Set before each attempt, so that a refusal can only come from the teleport under way and not
    // from the state an earlier one left behind. The point is 5 tiles east, 55.5 - 50.5, just
    // within the selected skill's range.
    battle.me->IsLive = true;
    return AttackManager::ProcessAttack(ViewportManager::NO_TARGET, true, glm::vec3(55.5f, 0.0f, 50.5f));
  };
  ASSERT_TRUE(teleport());
  battle.Send({.attacker = OWN_INDEX, .skill = SkillDef::TELEPORT, .target = OWN_INDEX, .targetType = 1});
  EXPECT_TRUE(characters->IsTeleporting());
  EXPECT_FALSE(teleport()) << "a second teleport while the first is under way";

  // The server adds the own unit again at its new place.
  unittest::PlayerRecordFields at;
  at.x = 55.5f;
  at.z = 50.5f;
  // This record, and not the broadcast, ends the teleport: until it arrives the client does not
  // treat the move as finished.
  battle.Route(PacketCode::VIEWPORT_PLAYER, unittest::PlayerRecord(OWN_INDEX, at));
  EXPECT_FALSE(characters->IsTeleporting());
  EXPECT_TRUE(teleport());

  // Another unit's teleport is not the own one.
  battle.Send({.skill = SkillDef::TELEPORT, .target = 8, .targetType = 1});
  EXPECT_FALSE(characters->IsTeleporting());

  battle.Send({.attacker = OWN_INDEX, .skill = SkillDef::TELEPORT, .target = OWN_INDEX, .targetType = 1});
  ASSERT_TRUE(characters->IsTeleporting());
  // Raises the event without loading anything. Even the scene the client is already in counts as a
  // load.
  SceneLoader::OnLoadScene().Raise(SceneID::Gameplay);
  EXPECT_FALSE(characters->IsTeleporting()) << "any scene load ends it";
  EXPECT_TRUE(battle.reports.Empty());
}

}  // namespace

namespace {

TEST(SkillLaunchTest, TheSkillStartsWhereItsIdAndTargetTypeSay) {
  Battle battle;
  const glm::vec3 own = battle.me->GetTransform()->Position();
  const glm::vec3 aim = battle.monster->GetTransform()->Position();
  const glm::vec3 root = battle.me->GetRootBonePosition();
  // Lies apart from both units, so that a point left as given cannot be mistaken for a unit's
  // position.
  const glm::vec3 given(60.0f, 1.0f, 61.0f);
  // Two thirds of the caster's height; a unit 1.8 high would give 1.2. The same raise is added at
  // the target, whatever the target's own height.
  const float raise = battle.me->GetHeight() * 2.0f / 3.0f;
  auto up = [](glm::vec3 v, float by) { return v + glm::vec3(0.0f, by, 0.0f); };
  struct Case {
    const char* name;
    std::uint16_t id;
    std::int32_t type;
    bool withTarget;
    glm::vec3 start;
    glm::vec3 point;
  };
  // Start is the returned position and point is what the last argument holds afterwards. For the
  // unlisted id 3 the target type decides both, while the listed ids follow their own rule: 11 and
  // 495 have the same type LOCATION but end at the target and at the caster.
  const std::vector<Case> cases = {
      {"plain attack: the caster", 0, 0, true, own, given},
      {"unlisted, single: the root, at the target", 3, SkillTargetType::SINGLE, true, root, aim},
      {"unlisted, single without a target: at the caster", 3, SkillTargetType::SINGLE, false, root, own},
      {"unlisted, location: the point", 3, SkillTargetType::LOCATION, true, given, given},
      {"unlisted, none: the caster", 3, SkillTargetType::NONE, true, own, given},
      {"unlisted, ally: the origin", 3, SkillTargetType::ALLY, true, glm::vec3(0.0f), given},
      {"starts at the point", 5, SkillTargetType::NONE, true, given, given},
      {"starts at the target, aims above it", 7, SkillTargetType::NONE, true, aim, up(aim, 1.0f)},
      {"heal starts at the target", SkillDef::HEAL, SkillTargetType::NONE, true, aim, given},
      {"from the caster to the target", 11, SkillTargetType::LOCATION, true, own, aim},
      {"raised at both ends", 260, SkillTargetType::LOCATION, true, up(own, raise), up(aim, raise)},
      {"on the caster", 495, SkillTargetType::LOCATION, true, own, own},
      {"a listed caster skill keeps the point", 2023, SkillTargetType::LOCATION, true, own, given},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again for each case, because the call may overwrite it with the place the skill is aimed
    // at.
    glm::vec3 point = given;
    const glm::vec3 start =
        SkillManager::GetStartingSkillPosition(c.id, c.type, battle.me, c.withTarget ? battle.monster : nullptr, point);
    EXPECT_TRUE(unittest::Near(start, c.start));
    EXPECT_TRUE(unittest::Near(point, c.point));
  }
  glm::vec3 point = given;
  // Without a caster the start is the origin and the point stays as given, even though there is a
  // target.
  EXPECT_EQ(SkillManager::GetStartingSkillPosition(3, 0, nullptr, battle.monster, point), glm::vec3(0.0f));
  EXPECT_EQ(point, given);

  // A loaded template object is put where its skill starts.
  testkit::BundleBuilder skills(AssetBundleID::GetSkillBundle(19));
  skills.Template("Skill_19", R"({"name": "Skill_19"})");
  // The bundle must be known before the launch, which asks for the template and places the new
  // object.
  battle.loader->Add(skills);
  SkillManager::LaunchSkillInitial(19, SkillTargetType::NONE, *battle.me, battle.monster, given);
  engine::GameObject* object = engine::GameObject::Find("Skill_19");
  ASSERT_NE(object, nullptr);
  // Skill 19 with target type NONE starts at the caster, so the object stands there and not at the
  // monster or the given point.
  EXPECT_TRUE(unittest::Near(object->GetTransform()->Position(), own));
  EXPECT_TRUE(battle.reports.Empty());
}

}  // namespace
