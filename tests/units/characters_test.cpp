// Players, monsters and NPCs through the program's router: the records of
// their own per-unit packets, name colours and PvP marks, pets, one-shot
// effects, the death routine, NPC voices, blocked tiles, node effects and the
// elite aura, the page's preview monster, with loads that arrive at once,
// late or never.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "content/asset_bundle_id.h"
#include "content/asset_manager.h"
#include "content/database_manager.h"
#include "content/monster_manager.h"
#include "core/config/client_limits.h"
#include "core/events/audio_requests.h"
#include "core/events/event_data.h"
#include "core/scenes/pool_manager.h"
#include "engine/objects/transform.h"
#include "engine/time/time.h"
#include "network/packet_code.h"
#include "testing/fixture_map.h"
#include "testing/unit_content.h"
#include "tests/units/support/unit_records.h"
#include "tests/units/support/world_units.h"
#include "units/viewport_manager.h"
#include "units/vedere_ruvud_tower.h"
#include "units/visual_effect_manager.h"
#include "units/world_creature.h"
#include "units/world_player.h"
#include "units/zevo_item.h"
#include "world/map_editor.h"
#include "world/vedere_ruvud.h"
#include "world/world_location.h"
#include "world/world_manager.h"

namespace {

using testkit::ArrivalKind;
using testkit::ArrivalPlan;
using unittest::AddAnimation;
using unittest::CreatureRecord;
using unittest::CreatureRecordFields;
using unittest::Near;
using unittest::PlayerRecord;
using unittest::PlayerRecordFields;

// The value is not zero, so a test can tell it from the 0 that RouteAndTrailer returns when the
// handler has emptied the packet.
constexpr std::uint8_t TRAILER = 0xEE;
constexpr const char* PET = "Pet1";
// Tests that use this plan pump LATE.frames frames to let the object arrive, so the wait follows
// the plan if its number changes.
const ArrivalPlan LATE{ArrivalKind::Deferred, 3};
// Under this plan the object stays with the loader however many frames run. A test can still hand
// it over with DeliverHeld, which is how an arrival after the owner has gone is played out.
const ArrivalPlan NEVER{ArrivalKind::Never, 1};

// An animation read from a packet is a separate object from one made in the test, so the two are
// compared by hash and not by pointer.
std::int32_t Hash(const std::string& state) { return unittest::MakeAnimation(state)->AnimationHash; }

// The slot of 8 comes back as ZevoSlot in the pet case below. MODEL_NAME is set so that the record
// carries the model name, which decides the bundle and key the pet is loaded from.
unittest::RecordFields PetRecord(std::uint16_t id) {
  unittest::RecordFields pet;
  pet.slot = 8;
  pet.id = id;
  pet.modelName = PET;
  pet.flags = {EquipmentChainedFlag::MODEL_NAME};
  return pet;
}

// Writes what follows the unit index in a PET_VIEWPORT packet: true for "has a pet", the item
// record, then the idle and the walk animation, in that order. A packet without a pet holds a lone
// false instead.
void AddPet(loopback::PacketBuilder& out, std::uint16_t id) {
  out.AddBool(true);
  unittest::AddRecord(out, PetRecord(id));
  AddAnimation(out, unittest::IDLE_STATE, {AnimationData::FLAG_LOOP});
  AddAnimation(out, unittest::WALK_STATE, {AnimationData::FLAG_LOOP});
}

// Fixture for the tests below. They send packets through the router to units in view and steer
// when content arrives with the loader's plans. They then compare the unit's state with the
// loader's request counts and the number of objects in use, so both a doubled load and a leaked
// object show up.
class Characters : public ::testing::Test, protected unittest::WorldUnits {
 protected:
  // Puts a map, a unit controller and a content loader in place before a unit is loaded. Effects,
  // bodies, pets and projectors come from small bundles built here; a test that needs more adds
  // its own bundle to the loader.
  void SetUp() override {
    Enter(SceneID::Gameplay);
    LoadMap();
    testkit::InstallUnitController();
    loader = testkit::UnitContentLoader::Install();
    loader->Add(testkit::EffectBundle({"Effect_19", "Quest02", "Quest03", "Elite"}));
    // Bodies 30 and 31 are the ones with a model. The death test counts on 34 being absent to get
    // a creature without a body or animator.
    loader->Add(testkit::MonsterBodyBundle(1, {30, 31}));
    testkit::BundleBuilder pets(AssetBundleID::GetItemModelBundle(1, PET));
    pets.Template(PET, R"({"name": "Pet1", "components": [{"type": "ZevoItem"}]})");
    loader->Add(pets);
    testkit::BundleBuilder projectors("projectors");
    projectors.Template("PvP", R"({"name": "PvP"})");
    loader->Add(projectors);
    testkit::BundleBuilder monsterEffects("effect_monster");
    monsterEffects.Template("Effect_1", R"({"name": "Effect_1"})");
    loader->Add(monsterEffects);
    // The pet setting is static and some tests change it, so it is set again for each test.
    ViewportManager::HandleZevoDisplay(ViewportManager::SHOW_EVERYBODY);
    // Drops what setting up may have reported, so that a later check for no reports speaks of the
    // test's own packets.
    reports.Clear();
  }

  // The packet as the router gets it: unit index, record, and a trailing
  // byte the handler must leave unread.
  std::uint8_t RouteAndTrailer(std::uint16_t code, loopback::PacketBuilder body) {
    // The body is taken by value, so the extra byte does not end up in the caller's builder.
    body.AddUInt8(TRAILER);
    InPacket packet = unittest::Packet(code, body.Body());
    PacketReceiver::ReceivePacket(packet);
    // The packet keeps its read position after routing. A handler that read too much leaves it
    // empty and gives 0; one that stopped early leaves a byte of its own record in front. Either
    // way the result differs from TRAILER, unless that leftover byte happens to equal it.
    return packet.IsEmpty() ? 0 : packet.GetUInt8();
  }
  // Goes through the router like a real record and then looks the unit up. With an index already
  // in view, the record is applied to the unit that is there, which several tests use to reset or
  // change a player.
  WorldPlayer* LoadPlayer(std::uint32_t index, const PlayerRecordFields& fields = {}) {
    Route(PacketCode::VIEWPORT_PLAYER, PlayerRecord(index, fields));
    return ViewportManager::FindPlayer(index);
  }
  WorldCreature* LoadCreature(std::uint32_t index, const CreatureRecordFields& fields = {}) {
    Route(PacketCode::VIEWPORT_CREATURE, CreatureRecord(index, fields));
    return ViewportManager::FindCreature(index);
  }
  // Starts the body of a per-unit packet. The unit index comes first, and the caller appends the
  // rest of the record behind it.
  static loopback::PacketBuilder Index(std::uint32_t index) {
    loopback::PacketBuilder out;
    out.AddUInt32(index);
    return out;
  }
  // Loads the "database" bundle with these tables and reads them.
  static void Tables(const std::vector<std::pair<std::string, std::string>>& tables) {
    // The bundle has to be registered before Load reads the tables, and the monster manager is set
    // up after that. Tests call this before they load the creatures whose rows they supply.
    testkit::BundleBuilder builder("database");
    for (const auto& [name, text] : tables) builder.Text(name, text);
    AssetManager::AddAssetBundle("database", builder.Open());
    DatabaseManager::Load();
    MonsterManager::Instance()->Init();
  }
  // Counts the objects of a key that are handed out and not yet given back. An expected 0 is how
  // the tests show that something was released.
  std::size_t InUse(const std::string& key) const { return UnitContent::InUse(key); }
  // Finds the effect by its object name. Without one it returns (-1, -1, -1), which is far from
  // where the test's player stands, so a missing effect fails the position check instead of
  // crashing.
  static glm::vec3 QuestEffectPosition() {
    engine::GameObject* effect = engine::GameObject::Find("Quest02");
    return effect ? effect->GetTransform()->Position() : glm::vec3(-1.0f);
  }

  // Kept by the fixture so that tests can set arrival plans, count requests, see what is still
  // waiting and deliver held objects.
  std::shared_ptr<testkit::UnitContentLoader> loader;
};

// ---- records of the player's codes ----

TEST_F(Characters, PlayerCodesReadTheirRecordsFieldByFieldAndStopBehindThem) {
  // One packet code per case: write appends the record behind the unit index, and check looks at
  // the player afterwards. An empty write means the handler must read nothing beyond the index.
  struct Case {
    const char* what;
    std::uint16_t code;
    std::function<void(loopback::PacketBuilder&)> write;
    std::function<void(WorldPlayer&)> check;
  };
  const std::vector<Case> cases = {
      {"PK level", PacketCode::PK_STATUS, [](auto& out) { out.AddUInt8(5); },
       [](WorldPlayer& p) { EXPECT_EQ(p.PKLevel, 5); }},
      {"skin", PacketCode::SKIN, [](auto& out) { out.AddUInt16(31).AddUInt8(1); },
       [](WorldPlayer& p) {
         EXPECT_EQ(p.BodyModelId(), 31);
         EXPECT_EQ(p.BodyModelVersion(), 1);
       }},
      {"rest action", PacketCode::ACTION,
       [](auto& out) {
         // The record is the action id, the direction and then the animation; all three must be
         // consumed for the trailer to come out right.
         out.AddUInt16(WorldPlayer::ACTION_REST1).AddFloat(45.0f);
         AddAnimation(out, unittest::ATTACK_STATE);
       },
       [](WorldPlayer& p) {
         EXPECT_FLOAT_EQ(p.LookAtDirection, 45.0f);
         // A failed ASSERT inside a lambda leaves just that lambda, but that is enough to keep the
         // next line from using a null animation.
         ASSERT_NE(p.CurrentAnimation(), nullptr);
         EXPECT_EQ(p.CurrentAnimation()->AnimationHash, Hash(unittest::ATTACK_STATE));
       }},
      {"PvP", PacketCode::PVP, [](auto& out) { out.AddBool(true).AddBool(true).AddString("00FF00"); },
       [](WorldPlayer& p) {
         EXPECT_TRUE(p.IsPvP());
         const EntityProjector* mark = p.GetEntityProjector(EntityProjectorId::PvP);
         ASSERT_NE(mark, nullptr);
         // The colour text comes without a leading # here, while the name colours further down
         // have one; both forms are parsed. 00FF00 gives green at full alpha.
         EXPECT_EQ(mark->Color, engine::Color(0.0f, 1.0f, 0.0f, 1.0f));
       }},
      {"siege side off map 30", PacketCode::CASTLE_SIEGE_SIDE, [](auto&) {}, [](WorldPlayer&) {}},
      {"party", PacketCode::VIEWPORT_PARTY, [](auto& out) { out.AddBool(true); },
       [](WorldPlayer& p) { EXPECT_TRUE(p.IsSameParty()); }},
      {"class change", PacketCode::JOB_QUEST_COMPLETE,
       [](auto& out) {
         // The first of the five bytes is the class id. The loaded player has class 2, so 3 is a
         // real change and the handler goes on to read the animation behind it.
         for (std::uint8_t b : {3, 0, 0, 1, 0}) out.AddUInt8(b);
         AddAnimation(out, unittest::ATTACK_STATE);
       },
       [](WorldPlayer& p) {
         EXPECT_EQ(p.ClassData().Id, 3);
         EXPECT_EQ(p.CurrentAnimation()->AnimationHash, Hash(unittest::ATTACK_STATE));
       }},
      {"same class reads no animation", PacketCode::JOB_QUEST_COMPLETE,
       [](auto& out) {
         // Class 2 is the one the player already has. No animation is written, so a handler that
         // tried to read one would eat the trailer and the test would fail.
         for (std::uint8_t b : {2, 0, 0, 1, 0}) out.AddUInt8(b);
       },
       [](WorldPlayer& p) {
         EXPECT_EQ(p.ClassData().Id, 2);
         // A null current animation is accepted too; what matters is that the attack animation did
         // not start.
         EXPECT_TRUE(!p.CurrentAnimation() || p.CurrentAnimation()->AnimationHash != Hash(unittest::ATTACK_STATE));
       }},
      {"pet", PacketCode::PET_VIEWPORT, [](auto& out) { AddPet(out, 6700); },
       [](WorldPlayer& p) {
         ASSERT_NE(p.GetZevoData(), nullptr);
         EXPECT_EQ(p.GetZevoData()->ItemId(), 6700);
         EXPECT_EQ(p.ZevoSlot(), 8);
       }},
      {"no pet", PacketCode::PET_VIEWPORT, [](auto& out) { out.AddBool(false); },
       [](WorldPlayer& p) { EXPECT_EQ(p.GetZevoData(), nullptr); }},
      {"pet attack on a unit out of view reads no animation", PacketCode::ZEVO_ATTACK,
       [](auto& out) { out.AddUInt8(8).AddUInt32(999); }, [](WorldPlayer&) {}},
  };
  // The index is raised before use, so the first case gets 11 and each case has a fresh player
  // that carries nothing over from the one before.
  std::uint32_t index = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorldPlayer* player = LoadPlayer(++index);
    ASSERT_NE(player, nullptr);
    loopback::PacketBuilder body = Index(index);
    c.write(body);
    EXPECT_EQ(RouteAndTrailer(c.code, body), TRAILER) << "the handler stops behind its record";
    // A record that was read correctly must not have caused a report either.
    EXPECT_TRUE(reports.Empty());
    c.check(*player);
  }
}

TEST_F(Characters, CutOffRecordsOfEveryCharacterCodeLeaveTheUnitsInView) {
  // Every code, each record cut at every length: zeros are read, nothing breaks.
  WorldPlayer* player = LoadPlayer(5);
  // The creature gets the same packets as the player, so codes meant for players also arrive with
  // the index of a unit that is not one.
  WorldCreature* creature = LoadCreature(6);
  ASSERT_NE(player, nullptr);
  ASSERT_NE(creature, nullptr);
  // One long body serves all the codes. For most of them it is not their own layout, so the
  // handlers meet wrong values as well as missing ones.
  loopback::PacketBuilder full;
  AddPet(full, 6700);
  AddAnimation(full, unittest::ATTACK_STATE, {AnimationData::FLAG_LOOP, AnimationData::FLAG_TIME}, 0.5f);
  const std::vector<std::uint8_t>& bytes = full.Body();
  for (std::uint16_t code : {PacketCode::PK_STATUS, PacketCode::SKIN, PacketCode::ACTION, PacketCode::PVP,
                             PacketCode::CASTLE_SIEGE_SIDE, PacketCode::PET_VIEWPORT, PacketCode::ZEVO_ATTACK,
                             PacketCode::JOB_QUEST_COMPLETE, PacketCode::VIEWPORT_PARTY, PacketCode::NPC_DIALOG,
                             PacketCode::CASTLE_SIEGE_TOWER_ATTACK}) {
    for (std::uint32_t index : {5u, 6u}) {
      // The lengths go 0, 3, 6 and so on up to the size of the body. The step of 3 does not line
      // up with fields of 2 or 4 bytes, so cuts fall inside fields as well as between them.
      for (std::size_t length = 0; length <= bytes.size(); length += 3) {
        loopback::PacketBuilder body = Index(index);
        for (std::size_t i = 0; i < length; ++i) body.AddUInt8(bytes[i]);
        Route(code, body);
      }
    }
  }
  // Lets loads and routines that the packets started run for a few frames, since trouble may show
  // only after the handlers have returned.
  engine.pump.Frames(5);
  // Comparing pointers shows that the same units are still in view, and not new ones under the
  // same index.
  EXPECT_EQ(ViewportManager::FindPlayer(5), player);
  EXPECT_EQ(ViewportManager::FindCreature(6), creature);
}

// ---- name colours and the PvP mark ----

TEST_F(Characters, NameColoursFollowThePKLevelExceptDuringASiegeOnItsMap) {
  const engine::Color red(1.0f, 0.0f, 0.0f, 1.0f);
  const engine::Color blue(0.0f, 0.0f, 1.0f, 1.0f);
  const engine::Color white = engine::Color::White();
  const engine::Color murderer = engine::Color::FromBytes(204, 0, 0);
  // pk and useColor go into the record and siege sets the world's state; top and bottom are the
  // expected halves of the name.
  struct Case {
    const char* what;
    std::uint8_t pk;
    std::uint8_t useColor;
    bool siege;
    engine::Color top, bottom;
  };
  for (const Case& c : {
           Case{"PK 3 uses the server's two colours", 3, 2, false, red, blue},
           Case{"PK 5 colours both halves", 5, 2, false, murderer, murderer},
           Case{"PK 0", 0, 2, false, engine::Color::FromBytes(102, 204, 255), engine::Color::FromBytes(102, 204, 255)},
           Case{"PK 6", 6, 2, false, engine::Color::FromBytes(153, 0, 0), engine::Color::FromBytes(153, 0, 0)},
           Case{"PK 7 is no PK colour", 7, 2, false, red, blue},
           Case{"one colour copies A into B", 3, 1, false, red, red},
           Case{"no colours give white", 3, 0, false, white, white},
           Case{"PK 5 in a running siege uses the server's", 5, 2, true, red, blue},
           Case{"PK 5 in a siege without colours is white", 5, 0, true, white, white},
       }) {
    SCOPED_TRACE(c.what);
    // The siege rule needs both the right world and a started siege, so both are set before the
    // record is loaded. SetStarted is called with false as well, which clears what an earlier case
    // left.
    WorldManager::SetWorld(WorldLocation::VedereRuvud);
    VedereRuvud::SetStarted(c.siege);
    PlayerRecordFields fields;
    fields.pkLevel = c.pk;
    fields.useColor = c.useColor;
    fields.colorA = "#FF0000";
    fields.colorB = "#0000FF";
    // Index 40 is used in all the cases, so each record also has to replace the colours left by
    // the one before it.
    WorldPlayer* player = LoadPlayer(40, fields);
    ASSERT_NE(player, nullptr);
    const auto [top, bottom] = player->GetNameColor();
    EXPECT_EQ(top, c.top);
    EXPECT_EQ(bottom, c.bottom);
  }
  // The siege counts only on its own map.
  WorldManager::SetWorld(0);
  // The last case left player 40 white, because it had PK 5, no server colours and a running
  // siege. With another world set and the siege still marked as started, PK 5 must count again and
  // give its own colour.
  VedereRuvud::SetStarted(true);
  Route(PacketCode::PK_STATUS, [] {
    loopback::PacketBuilder out;
    out.AddUInt32(40).AddUInt8(5);
    return out;
  }());
  EXPECT_EQ(ViewportManager::FindPlayer(40)->GetNameColor().first, murderer);
}

TEST_F(Characters, APvPMarkFallsBackToRedAndGoesWhenHidden) {
  WorldPlayer* player = LoadPlayer(7);
  loopback::PacketBuilder shown = Index(7);
  // The first flag is the player's PvP state and the second says whether the mark is shown.
  // Sending false and then true shows that the two are independent.
  shown.AddBool(false).AddBool(true).AddString("not a colour");
  Route(PacketCode::PVP, shown);
  const EntityProjector* mark = player->GetEntityProjector(EntityProjectorId::PvP);
  ASSERT_NE(mark, nullptr);
  EXPECT_FALSE(player->IsPvP());
  EXPECT_EQ(mark->Color, engine::Color(1.0f, 0.0f, 0.0f, 1.0f));
  EXPECT_EQ(InUse("Projectors/PvP"), 1u);

  loopback::PacketBuilder hidden = Index(7);
  // The reverse of the first packet: the player is in PvP but the mark is hidden. The valid colour
  // behind the flags must not bring it back.
  hidden.AddBool(true).AddBool(false).AddString("00FF00");
  Route(PacketCode::PVP, hidden);
  EXPECT_TRUE(player->IsPvP());
  EXPECT_FALSE(player->HasProjector(EntityProjectorId::PvP));
  // The projector must be given back and not merely switched off, so the count returns to 0.
  EXPECT_EQ(InUse("Projectors/PvP"), 0u);
}

// ---- actions and attacks ----

TEST_F(Characters, ActionsTurnAndPlayByTheirId) {
  // moving and alive are set on the player before the packet. The packet turns to 45 while the
  // player faces 90, so the direction shows whether the turn was taken.
  struct Case {
    const char* what;
    std::uint16_t action;
    bool moving;
    bool alive;
    float direction;  // expected
    bool plays;
    bool stillMoving;
  };
  for (const Case& c : {
           Case{"direction only turns a standing player", WorldPlayer::ACTION_DIRECTION, false, true, 45.0f, false,
                false},
           Case{"a walking player does not turn", WorldPlayer::ACTION_DIRECTION, true, true, 90.0f, false, true},
           Case{"rest plays", WorldPlayer::ACTION_REST4, false, true, 45.0f, true, false},
           Case{"id 6 only turns", 6, false, true, 45.0f, false, false},
           Case{"mining stops the walk and plays", WorldPlayer::ACTION_MINING, true, true, 90.0f, true, false},
           Case{"a dead player ignores it", WorldPlayer::ACTION_REST1, false, false, 90.0f, false, false},
       }) {
    SCOPED_TRACE(c.what);
    WorldPlayer* player = LoadPlayer(8);  // faces 90, idle
    // With idle and walk animations set, the player may well be playing one of them after the
    // packet. The check below therefore asks for the attack animation by hash and not just for any
    // animation.
    player->SetIdleAnimation(unittest::MakeAnimation(unittest::IDLE_STATE, {AnimationData::FLAG_LOOP}));
    player->SetWalkAnimation(unittest::MakeAnimation(unittest::WALK_STATE, {AnimationData::FLAG_LOOP}));
    if (c.moving) player->SetMoving(true, true);
    player->IsLive = c.alive;
    loopback::PacketBuilder body = Index(8);
    body.AddUInt16(c.action).AddFloat(45.0f);
    // The animation is in the packet even for actions that must not play it, so the action id or
    // the player's state has to hold it back, not missing data.
    AddAnimation(body, unittest::ATTACK_STATE);
    Route(PacketCode::ACTION, body);
    EXPECT_FLOAT_EQ(player->LookAtDirection, c.direction);
    EXPECT_EQ(player->CurrentAnimation() && player->CurrentAnimation()->AnimationHash == Hash(unittest::ATTACK_STATE),
              c.plays);
    EXPECT_EQ(player->IsMove, c.stillMoving);
    // Player 8 stays in view for the next case, so death and movement are undone here and do not
    // depend on the next record to clear them.
    player->IsLive = true;
    player->SetMoving(false, true);
  }
}

TEST_F(Characters, AttacksTurnTowardTheTargetAndTheOwnUnitPlaysOnlyWhenForced) {
  WorldPlayer* me = Me(50.5f, 50.5f);
  // The record for the own index must land on the unit that Me made and not create a second one.
  ASSERT_EQ(LoadPlayer(unittest::OWN_INDEX), me);
  WorldPlayer* other = LoadPlayer(9);  // at (10.5, 12.5)
  CreatureRecordFields animated;
  // Body 30 exists in the bundle, so this monster can play the attack animation.
  animated.id = 30;
  WorldCreature* monster = LoadCreature(20, animated);  // at (20.5, 22.5)
  ASSERT_NE(other, nullptr);
  ASSERT_NE(monster, nullptr);
  const auto attack = unittest::MakeAnimation(unittest::ATTACK_STATE);

  // The first argument is the target's index, the float is the direction to take when no target is
  // found, and the last flag forces the animation on the own unit.
  monster->Attack(9, 0, 0, 0, 0, 30.0f, attack, false);
  // The offset is (-10, -10), so atan2 gives -135 degrees, and adding 360 makes it 225. The given
  // 30 must not be used while the target is in view.
  const float toOther = glm::degrees(std::atan2(10.5f - 20.5f, 12.5f - 22.5f)) + 360.0f;
  EXPECT_NEAR(monster->LookAtDirection, toOther, 1e-3f);
  EXPECT_EQ(monster->CurrentAnimation(), attack);
  monster->Attack(999, 0, 0, 0, 0, 30.0f, attack, false);
  EXPECT_FLOAT_EQ(monster->LookAtDirection, 30.0f) << "no target in view: the given direction";

  // Taking itself as the target would mean a zero offset with no direction in it, so the given 60
  // applies.
  other->Attack(9, 0, 0, 0, 0, 60.0f, attack, false);
  EXPECT_FLOAT_EQ(other->LookAtDirection, 60.0f) << "its own index is no target";
  EXPECT_EQ(other->CurrentAnimation(), attack);
  other->SetStun(true);
  // Target 20 is in view and the force flag is set, so an attack that went through would turn the
  // player away from 60. The stun has to win over both.
  other->Attack(20, 0, 0, 0, 0, 10.0f, unittest::MakeAnimation(unittest::IDLE_STATE), true);
  EXPECT_FLOAT_EQ(other->LookAtDirection, 60.0f) << "a stunned player does nothing";

  me->Attack(20, 0, 0, 0, 0, 0.0f, attack, false);
  EXPECT_NE(me->CurrentAnimation(), attack) << "the own attack animation has started already";
  me->Attack(20, 0, 0, 0, 0, 0.0f, attack, true);
  EXPECT_EQ(me->CurrentAnimation(), attack);
}

// ---- effects of players ----

TEST_F(Characters, OnlyAppearFlagOnePlaysTheAppearEffectAndAClassChangeSpawnsQuest02) {
  // Flags 0 and 2 go to the same player in turn, and neither may even request the effect. The
  // request count shows this where a check for visible effects could miss one already released.
  for (std::uint8_t appear : {0, 2}) {
    PlayerRecordFields fields;
    fields.appear = appear;
    LoadPlayer(11, fields);
  }
  EXPECT_EQ(loader->Requests("Effect/Effect_19"), 0);
  PlayerRecordFields fields;
  fields.appear = 1;
  WorldPlayer* player = LoadPlayer(11, fields);
  EXPECT_EQ(loader->Requests("Effect/Effect_19"), 1);
  EXPECT_EQ(InUse("Effect/Effect_19"), 1u);

  // The first quest effect arrives late, after its player has gone: it goes back.
  loader->SetPlan("Effect/Quest02", LATE);
  loopback::PacketBuilder body = Index(11);
  // The class id is 2, the one the player has, so no animation follows the five bytes. The quest
  // effect is still requested.
  for (std::uint8_t b : {2, 0, 0, 1, 0}) body.AddUInt8(b);
  Route(PacketCode::JOB_QUEST_COMPLETE, body);
  ASSERT_EQ(loader->Waiting("Effect/Quest02"), 1u);
  // The player goes while the effect is still loading, so the arrival finds no one to belong to.
  ViewportManager::RemoveUnit(11);
  engine.pump.Frames(LATE.frames);
  EXPECT_EQ(loader->Waiting("Effect/Quest02"), 0u);
  // The load did finish, as the waiting count of 0 shows, and its object was released at once.
  EXPECT_EQ(InUse("Effect/Quest02"), 0u);

  // Spawned at the player also when the class stays.
  player = LoadPlayer(13);
  loopback::PacketBuilder again = Index(13);
  for (std::uint8_t b : {2, 0, 0, 1, 0}) again.AddUInt8(b);
  Route(PacketCode::JOB_QUEST_COMPLETE, again);
  // The LATE plan is still set, so the frames give the effect time to arrive before it is counted.
  engine.pump.Frames(LATE.frames);
  ASSERT_EQ(InUse("Effect/Quest02"), 1u);
  EXPECT_TRUE(Near(QuestEffectPosition(), player->GetTransform()->Position()));
}

// ---- the pet ----

TEST_F(Characters, APetArrivesAtOnceLateOrNeverAndIsPlacedBehindItsPlayer) {
  const std::string key = std::string("Zevo/V1/") + PET;
  for (ArrivalPlan plan : {ArrivalPlan{ArrivalKind::Synchronous, 1}, LATE, NEVER}) {
    SCOPED_TRACE(static_cast<int>(plan.kind));
    loader->SetPlan(key, plan);
    // Requests add up over the three plans, so each round compares with its own starting count.
    const int before = loader->Requests(key);
    WorldPlayer* player = LoadPlayer(30);
    loopback::PacketBuilder pet = Index(30);
    AddPet(pet, 6700);
    Route(PacketCode::PET_VIEWPORT, pet);
    // The same pet again while it loads or once it shows asks for nothing more.
    Route(PacketCode::PET_VIEWPORT, pet);
    // Two identical packets make one request. For the immediate plan the pet is already out at the
    // second packet; for the others its load is still pending.
    EXPECT_EQ(loader->Requests(key), before + 1);
    engine.pump.Frames(LATE.frames);
    if (plan.kind == ArrivalKind::Never) {
      EXPECT_EQ(player->Zevo(), nullptr);
      EXPECT_NE(player->GetZevoData(), nullptr) << "the record waits for its model";
    } else {
      ZevoItem* zevo = player->Zevo();
      ASSERT_NE(zevo, nullptr);
      EXPECT_EQ(zevo->Player(), player);
      EXPECT_EQ(zevo->Id(), 6700);
      // The pet hangs under a shared parent and not under its player, so it does not move along by
      // itself; the update has to bring it after its owner. For the same reason it has to be
      // released explicitly when the player is removed.
      EXPECT_EQ(zevo->GetTransform()->Parent(), ViewportManager::Zevo());
      Route(PacketCode::PET_VIEWPORT, pet);
      EXPECT_EQ(player->Zevo(), zevo) << "the pet already out stays";
    }
    ViewportManager::RemoveUnit(30);
    EXPECT_EQ(InUse(key), 0u) << "the pet goes with its player";
    // Matters for the plan that never arrives: its object is handed over now, after the player has
    // been removed.
    loader->DeliverHeld(key);
    EXPECT_EQ(InUse(key), 0u) << "a pet held past its player goes back on arrival";
    // The next plan reaches the loader only without a pool to serve it.
    PoolManager::ClearPool(AssetBundleID::GetItemModelBundle(1, PET));
  }
}

TEST_F(Characters, APetThatIsNoLongerWantedWhenItArrivesGoesBack) {
  const std::string key = std::string("Zevo/V1/") + PET;
  loader->SetPlan(key, LATE);
  WorldPlayer* player = LoadPlayer(31);
  loopback::PacketBuilder pet = Index(31);
  AddPet(pet, 6700);
  Route(PacketCode::PET_VIEWPORT, pet);
  loopback::PacketBuilder none = Index(31);
  none.AddBool(false);
  // The second record takes the pet away before the first one's model arrives, so the arrival has
  // to check whether the player still wants it.
  Route(PacketCode::PET_VIEWPORT, none);
  engine.pump.Frames(LATE.frames);
  EXPECT_EQ(player->Zevo(), nullptr);
  EXPECT_EQ(InUse(key), 0u);
  // The returned pet now lies in the pool. Clearing the pool makes the next pet load late again
  // instead of coming out at once.
  PoolManager::ClearPool(AssetBundleID::GetItemModelBundle(1, PET));

  // Another pet while the first loads: only the second one shows.
  loopback::PacketBuilder other = Index(31);
  // Pet 6701 uses the same model and key as 6700, so the key cannot tell the two arrivals apart.
  // The arrival must be matched with the record that is current, and the outdated one released.
  AddPet(other, 6701);
  Route(PacketCode::PET_VIEWPORT, pet);
  Route(PacketCode::PET_VIEWPORT, other);
  engine.pump.Frames(LATE.frames);
  ASSERT_NE(player->Zevo(), nullptr);
  EXPECT_EQ(player->Zevo()->Id(), 6701);
  EXPECT_EQ(InUse(key), 1u);
  // One request from the cancelled pet above and one for each of the two records here make 3.
  EXPECT_EQ(loader->Requests(key), 3) << "each record asked for its model";

  // The setting changed to nobody while it loaded.
  ViewportManager::RemoveUnit(31);
  PoolManager::ClearPool(AssetBundleID::GetItemModelBundle(1, PET));
  player = LoadPlayer(32);
  loopback::PacketBuilder third = Index(32);
  AddPet(third, 6700);
  Route(PacketCode::PET_VIEWPORT, third);
  ViewportManager::HandleZevoDisplay(ViewportManager::SHOW_NOBODY);
  engine.pump.Frames(LATE.frames);
  EXPECT_EQ(player->Zevo(), nullptr);
  // Showing nobody drops the record as well. The own-only setting in the next test hides the pet
  // but keeps the other player's record.
  EXPECT_EQ(player->GetZevoData(), nullptr);
  EXPECT_EQ(InUse(key), 0u);
}

TEST_F(Characters, WithTheOwnOnlySettingOnlyTheOwnUnitShowsItsPet) {
  ViewportManager::HandleZevoDisplay(ViewportManager::SHOW_OWN_ONLY);
  WorldPlayer* me = Me(50.5f, 50.5f);
  WorldPlayer* other = LoadPlayer(33);
  // Both players get the same kind of record under the same setting, so ownership is the one thing
  // that can make the difference.
  loopback::PacketBuilder mine = Index(unittest::OWN_INDEX);
  AddPet(mine, 6700);
  Route(PacketCode::PET_VIEWPORT, mine);
  loopback::PacketBuilder theirs = Index(33);
  AddPet(theirs, 6700);
  Route(PacketCode::PET_VIEWPORT, theirs);
  EXPECT_NE(me->Zevo(), nullptr);
  EXPECT_EQ(other->Zevo(), nullptr);
  EXPECT_NE(other->GetZevoData(), nullptr);
}

TEST_F(Characters, APetFollowsAtTheGapPerSecondAndStopsTwoUnitsAway) {
  WorldPlayer* player = LoadPlayer(34);
  loopback::PacketBuilder pet = Index(34);
  AddPet(pet, 6700);
  Route(PacketCode::PET_VIEWPORT, pet);
  ZevoItem* zevo = player->Zevo();
  ASSERT_NE(zevo, nullptr);
  const glm::vec3 owner = player->GetTransform()->Position();
  // The pet is put exactly 5 units away, so the next frame's step can be worked out by hand.
  zevo->GetTransform()->SetPosition(owner + glm::vec3(5.0f, 0.0f, 0.0f));
  // The speed equals the gap, so 0.1 s at a gap of 5 moves the pet 0.5 and leaves 4.5.
  engine.pump.Frame(0.1);
  EXPECT_NEAR(WorldData::Distance2(zevo->GetTransform()->Position(), owner), 4.5f, 1e-3f);
  // Each further step of 0.1 s leaves nine tenths of the gap: 4.5, 4.05 and so on down to 2.15 and
  // then 1.94, where the pet stops. The last step starts from at least 2, so it cannot end below
  // 1.8, which gives the lower bound.
  engine.pump.RunFor(10.0, 0.1);
  const float rest = WorldData::Distance2(zevo->GetTransform()->Position(), owner);
  EXPECT_GT(rest, 1.8f) << "it stops once closer than 2";
  EXPECT_LT(rest, 2.0f);
}

// ---- creatures: death, voices, tiles ----

TEST_F(Characters, ADeadCreatureGoesAfterItsDeathAnimationAndOneSecondWithTheWaitCapped) {
  // Starts from the limits in force and changes a single one, so the rest keep their values. The
  // cap of 3 s is longer than the 1.5 s death animation, so it does not cut the normal case short.
  ClientLimits limits = ClientLimits::Current();
  limits.deathAnimationSeconds = 3;
  ClientLimits::Install(limits);
  struct Case {
    const char* what;
    std::uint16_t id;
    bool freeze;
    double earliest, latest;  // seconds after the death
  };
  for (const Case& c : {
           Case{"no body, no animator: a physics step and one second", 34, false, 0.95, 1.2},
           Case{"the death animation of 1.5 s, then one second", 30, false, 2.45, 2.7},
           Case{"a frozen animation waits no longer than the limit", 31, true, 3.95, 4.2},
       }) {
    SCOPED_TRACE(c.what);
    CreatureRecordFields fields;
    fields.id = c.id;
    WorldCreature* creature = LoadCreature(60, fields);
    ASSERT_NE(creature, nullptr);
    if (c.id != 34) ASSERT_NE(creature->GetAnimator(), nullptr);
    creature->PlayAnimation(unittest::MakeAnimation("Die"));
    // Freezing the animator stops its progress; a wait without a cap would keep the dead creature
    // in view for good.
    if (c.freeze) creature->StopAnimation();
    creature->IsLive = false;
    const double start = engine::Time::RealTime();
    creature->UpdateDie();
    creature->UpdateDie();  // a second call does not start another routine
    double gone = -1.0;
    // The 600 frames keep the test from running forever. If the creature never goes, gone stays at
    // -1 and the lower bound fails.
    for (int frame = 0; frame < 600 && gone < 0.0; ++frame) {
      engine.pump.Frame();
      if (!ViewportManager::FindCreature(60)) gone = engine::Time::RealTime() - start;
    }
    EXPECT_GE(gone, c.earliest);
    EXPECT_LE(gone, c.latest);
    // With two routines, the second one could act on a creature that has already been removed;
    // that might show up as a logged error even when the timing is right.
    EXPECT_TRUE(engine.errors.Messages().empty());
  }
}

TEST_F(Characters, DialogIdsStopTheOldVoiceAndPlayTheNewOne) {
  // The table gives ids 5 and 7 a voice each. Id 9 has no row and serves as the id without a
  // voice.
  Tables({{"NpcDialogLink", "5\tvoice_5\n7\tvoice_7\n"}});
  std::vector<std::string> heard;
  // The subscription object has to live until the end of the test, because the player callback
  // hangs on it. Stops and plays go into one list, so their order is checked as well.
  engine::Subscription audio = AudioRequests::SetPlayer([&](const AudioEventData& request) {
    EXPECT_EQ(request.BundleId, "npc_dialog");
    EXPECT_EQ(request.Path, "NPCDialog/");
    heard.push_back((request.Stop ? "stop " : "play ") + request.Asset);
  });
  struct Case {
    const char* what;
    std::vector<std::int32_t> ids;
    std::vector<std::string> heard;
  };
  for (const Case& c : {
           Case{"the same id twice plays twice", {5, 5}, {"play voice_5", "play voice_5"}},
           Case{"another id stops the first", {5, 7}, {"play voice_5", "stop voice_5", "play voice_7"}},
           Case{"-1 only stops", {5, -1}, {"play voice_5", "stop voice_5"}},
           Case{"an id without a voice is silent but stops the old one", {5, 9, 7},
                {"play voice_5", "stop voice_5", "play voice_7"}},
       }) {
    SCOPED_TRACE(c.what);
    // Also clears whatever removing the previous creature may have sent.
    heard.clear();
    WorldCreature* npc = LoadCreature(70);
    ASSERT_NE(npc, nullptr);
    for (std::int32_t id : c.ids) {
      loopback::PacketBuilder body = Index(70);
      body.AddInt32(id).AddInt32(3000);
      // The trailer is checked for ids without a voice and for -1 too, so the full record must be
      // read whether or not there is something to play.
      EXPECT_EQ(RouteAndTrailer(PacketCode::NPC_DIALOG, body), TRAILER);
    }
    EXPECT_EQ(heard, c.heard);
    // The last id is kept even when it has no voice, as the case ending in -1 shows.
    EXPECT_EQ(npc->DialogId(), c.ids.back());
    ViewportManager::RemoveUnit(70);
  }
}

TEST_F(Characters, BlockedTilesOpenOnceTheirLastCreatureGoesAndWallsStayWalls) {
  using testkit::FixtureMap;
  // Masks the tile's attribute down to the one flag that stops walking, so 0 means free whatever
  // other flags the tile has.
  auto attribute = [](float x, float z) { return WorldManager::GetAttribute(x, z) & TileType::NotWalk; };
  CreatureRecordFields blocking;
  blocking.flags = {MonsterViewportFlag::BLOCK_COORDINATE};
  blocking.x = 60.5f;
  blocking.z = 60.5f;
  ASSERT_EQ(attribute(60.5f, 60.5f), 0);
  LoadCreature(80, blocking);
  LoadCreature(81, blocking);
  // If this record were counted again, removing 80 and 81 once each would leave the tile blocked,
  // and the last check of this block would fail.
  LoadCreature(80, blocking);  // a second record of the same creature blocks nothing more
  EXPECT_NE(attribute(60.5f, 60.5f), 0);
  ViewportManager::RemoveUnit(80);
  EXPECT_NE(attribute(60.5f, 60.5f), 0) << "the other creature still stands there";
  ViewportManager::RemoveUnit(81);
  EXPECT_EQ(attribute(60.5f, 60.5f), 0);

  // The map itself blocks this tile. Removing the creature must take away only the creature's own
  // block and not simply clear the flag.
  CreatureRecordFields onWall = blocking;
  onWall.x = FixtureMap::WALL_X + 0.5f;
  onWall.z = 60.5f;
  ASSERT_NE(attribute(onWall.x, onWall.z), 0);
  LoadCreature(82, onWall);
  ViewportManager::RemoveUnit(82);
  EXPECT_NE(attribute(onWall.x, onWall.z), 0) << "the map's wall stays";

  // A blocking creature placed anew frees its old tile.
  LoadCreature(83, blocking);
  CreatureRecordFields moved = blocking;
  moved.x = 62.5f;
  LoadCreature(83, moved);
  EXPECT_EQ(attribute(60.5f, 60.5f), 0);
  // Placing the creature again must do both halves: free the tile it left and block the one it now
  // stands on.
  EXPECT_NE(attribute(62.5f, 60.5f), 0);
  ViewportManager::RemoveUnit(83);
  EXPECT_EQ(attribute(62.5f, 60.5f), 0);
}

// ---- creatures: node effects and the elite aura ----

TEST_F(Characters, NodeEffectsAreMadeOncePerBodyAndGoWithIt) {
  // Effect 1 on the spine and every bone under it (three bones).
  Tables({{"MonsterEffect", std::string("30\t1\t") + testkit::WINGS_BONE + "\t0\t0\t1\n"}});
  const std::string key = "EffectMonster/Effect_1";
  CreatureRecordFields fields;
  fields.id = 30;
  WorldCreature* creature = LoadCreature(90, fields);
  ASSERT_NE(creature, nullptr);
  EXPECT_EQ(creature->NodeEffectCount(), 3u);
  // Loads the model step again without changing the body. Effects added per call would raise the
  // count from 3 to 9.
  creature->LoadModel();
  creature->LoadModel();
  EXPECT_EQ(InUse(key), 3u) << "a new assembly step of the same body adds none";

  // Hiding the creature drops its body, and the effects on the body's bones must be given back
  // with it and not stay on a pooled object.
  creature->SetVisibleStatus(false);
  EXPECT_EQ(creature->NodeEffectCount(), 0u);
  EXPECT_EQ(InUse(key), 0u) << "released with the body";
  creature->SetVisibleStatus(true);
  EXPECT_EQ(InUse(key), 3u) << "a new body has its own";

  // Effects late for a body that has gone go back on arrival.
  creature->SetVisibleStatus(false);
  PoolManager::ClearPool("effect_monster");
  // The pool was cleared just before, so the next effects have to come from the loader and follow
  // this plan instead of coming out of the pool at once.
  loader->SetPlan(key, LATE);
  creature->SetVisibleStatus(false);
  creature->SetVisibleStatus(true);
  // The body is shown and hidden again before three frames have passed, so the effects arrive for
  // a body that no longer exists.
  creature->SetVisibleStatus(false);
  engine.pump.Frames(LATE.frames);
  EXPECT_EQ(InUse(key), 0u);
  creature->SetVisibleStatus(true);
  engine.pump.Frames(LATE.frames);
  // Exactly 3 shows that the late effects of the earlier body were not added to those of the new
  // one.
  EXPECT_EQ(InUse(key), 3u);
  ViewportManager::RemoveUnit(90);
  EXPECT_EQ(InUse(key), 0u);
}

TEST_F(Characters, NodeEffectsOnThePlayerSkeletonGoWithTheSkeleton) {
  Tables({{"MonsterEffect", std::string("31\t1\t") + testkit::WINGS_BONE + "\t0\t0\t1\n"}});
  const std::string key = "EffectMonster/Effect_1";
  CreatureRecordFields fields;
  fields.id = 31;
  // With this flag the creature hangs its parts on the player skeleton, which comes from a pool
  // and is used again. Effects left on it would turn up on its next user.
  fields.flags = {MonsterViewportFlag::PLAYER_SKELETON};
  WorldCreature* creature = LoadCreature(91, fields);
  ASSERT_NE(creature, nullptr);
  ASSERT_TRUE(creature->UsesPlayerSkeleton());
  // The count depends on how many bones the player skeleton has under this one, so the test keeps
  // the number and asks for the same again later.
  const std::size_t made = creature->NodeEffectCount();
  ASSERT_GT(made, 0u);
  creature->SetVisibleStatus(false);
  EXPECT_EQ(creature->NodeEffectCount(), 0u);
  EXPECT_EQ(InUse(key), 0u) << "released with the pooled skeleton";
  creature->SetVisibleStatus(true);
  EXPECT_EQ(creature->NodeEffectCount(), made) << "the next skeleton gets its own";
  EXPECT_EQ(InUse(key), made);
  ViewportManager::RemoveUnit(91);
  EXPECT_EQ(InUse(key), 0u);
}

TEST_F(Characters, TheEliteAuraArrivesOnceAndIsGivenBackWhenUnwanted) {
  CreatureRecordFields elite;
  elite.flags = {MonsterViewportFlag::ELITE};
  for (ArrivalPlan plan : {ArrivalPlan{ArrivalKind::Synchronous, 1}, LATE, NEVER}) {
    SCOPED_TRACE(static_cast<int>(plan.kind));
    loader->SetPlan("Effect/Elite", plan);
    WorldCreature* creature = LoadCreature(95, elite);
    LoadCreature(95, elite);  // asked for once while it loads or shows
    engine.pump.Frames(LATE.frames);
    if (plan.kind == ArrivalKind::Never) {
      EXPECT_EQ(creature->EliteEffect(), nullptr);
    } else {
      ASSERT_NE(creature->EliteEffect(), nullptr);
      // The aura is a child of the creature, so it moves with it.
      EXPECT_EQ(creature->EliteEffect()->GetTransform()->Parent(), creature->GetTransform());
      EXPECT_EQ(InUse("Effect/Elite"), 1u);
    }
    ViewportManager::RemoveUnit(95);
    // For the plan that never arrives, the aura is handed over after its creature has gone and
    // must be returned. The pool is then cleared so that the next plan reaches the loader.
    loader->DeliverHeld("Effect/Elite");
    EXPECT_EQ(InUse("Effect/Elite"), 0u);
    PoolManager::ClearPool("effect");
  }
  CreatureRecordFields plain;
  LoadCreature(96, plain);
  EXPECT_EQ(ViewportManager::FindCreature(96)->EliteEffect(), nullptr);
}

// ---- creatures: the click collider ----

TEST_F(Characters, TheRecordsColliderShapesTheClickColliderAndMiscHasNone) {
  // shape goes into the record; colliderType and on are what the collider must show afterwards.
  struct Case {
    const char* what;
    std::uint8_t type;  // object type
    std::optional<MonsterCollider> shape;
    std::uint8_t colliderType;  // expected shape in use
    bool on;
  };
  const MonsterCollider box{MonsterCollider::BOX, 0, {1.0f, 0.5f, 0.0f}, {1.0f, 2.0f, 3.0f}};
  const MonsterCollider sphere{MonsterCollider::SPHERE, 0, {0.0f, 0.5f, 0.0f}, {0.75f, 0.0f, 0.0f}};
  // The 2 is the capsule's axis. Its size holds the radius in the first number and the height in
  // the second, as the checks below show; a sphere uses just the first number.
  const MonsterCollider capsule{MonsterCollider::CAPSULE, 2, {0.0f, 1.0f, 0.0f}, {0.4f, 3.0f, 0.0f}};
  const MonsterCollider unknown{7, 0, {9.0f, 9.0f, 9.0f}, {9.0f, 9.0f, 9.0f}};
  std::uint32_t index = 100;
  for (const Case& c : {
           Case{"box", 2, box, WorldObjectCollider::BOX, true},
           Case{"sphere", 3, sphere, WorldObjectCollider::SPHERE, true},
           Case{"capsule", 2, capsule, WorldObjectCollider::CAPSULE, true},
           Case{"an unknown shape keeps the template's", 2, unknown, WorldObjectCollider::SPHERE, true},
           Case{"Misc has none", static_cast<std::uint8_t>(WorldObjectType::Misc), box, WorldObjectCollider::SPHERE,
                false},
       }) {
    SCOPED_TRACE(c.what);
    // The creature is made by hand and not through a record, so that its collider parts are in
    // place before the record arrives. LoadCreature then finds the same unit under this index.
    WorldCreature* creature = ViewportManager::CreateCreature(++index);
    engine::GameObject* go = creature->GetGameObject();
    auto* boxShape = go->AddComponent<engine::BoxCollider>();
    auto* sphereShape = go->AddComponent<engine::SphereCollider>();
    auto* capsuleShape = go->AddComponent<engine::CapsuleCollider>();
    auto* collider = go->AddComponent<WorldObjectCollider>();
    collider->BoxCollider = engine::Ref<engine::BoxCollider>(boxShape);
    collider->SphereCollider = engine::Ref<engine::SphereCollider>(sphereShape);
    collider->CapsuleCollider = engine::Ref<engine::CapsuleCollider>(capsuleShape);
    // The starting shape is the sphere, so the box and capsule cases have to switch, and the
    // unknown shape must leave the sphere as it is.
    collider->SetColliderType(WorldObjectCollider::SPHERE);
    creature->Collider = engine::Ref<WorldObjectCollider>(collider);

    CreatureRecordFields fields;
    fields.type = c.type;
    fields.collider = c.shape;
    LoadCreature(index, fields);
    EXPECT_EQ(collider->ColliderType, c.colliderType);
    // Just the shape in use may be enabled. For Misc none is, although the collider type still
    // says sphere, because the record's box is not applied.
    EXPECT_EQ(boxShape->Enabled(), c.on && c.colliderType == WorldObjectCollider::BOX);
    EXPECT_EQ(sphereShape->Enabled(), c.on && c.colliderType == WorldObjectCollider::SPHERE);
    EXPECT_EQ(capsuleShape->Enabled(), c.on && c.colliderType == WorldObjectCollider::CAPSULE);
    if (c.on && c.colliderType == WorldObjectCollider::BOX) {
      EXPECT_EQ(boxShape->Center(), box.Center);
      EXPECT_EQ(boxShape->Size(), box.Size);
    }
    // Two more cases end with the sphere type but take nothing from a sphere in the record, so the
    // values are compared only when the record really held one.
    if (c.colliderType == WorldObjectCollider::SPHERE && c.shape && c.shape->Type == MonsterCollider::SPHERE) {
      EXPECT_EQ(sphereShape->Center(), sphere.Center);
      EXPECT_FLOAT_EQ(sphereShape->Radius(), 0.75f);
    }
    if (c.colliderType == WorldObjectCollider::CAPSULE) {
      EXPECT_EQ(capsuleShape->Direction(), 2);
      EXPECT_EQ(capsuleShape->Center(), capsule.Center);
      EXPECT_FLOAT_EQ(capsuleShape->Radius(), 0.4f);
      EXPECT_FLOAT_EQ(capsuleShape->Height(), 3.0f);
    }
    // The values of 9 in the unknown shape must not reach the template's sphere, so the shape has
    // to be rejected before its centre is copied.
    if (c.shape && c.shape->Type == 7) EXPECT_NE(sphereShape->Center(), unknown.Center);
  }
}

// ---- visual effects of players ----

TEST_F(Characters, TheBodyVisualEffectFollowsTheListAndTheSettingWhateverItsArrival) {
  testkit::BundleBuilder visual("visual_effect");
  visual.Template("Effect_0_4", R"({"name": "Effect_0_4"})").Template("Effect_0_5", R"({"name": "Effect_0_5"})");
  loader->Add(visual);
  const std::string four = "EffectVisual/Effect_0_4";
  const std::string five = "EffectVisual/Effect_0_5";
  // Calls the player's handler directly. The list has no count in front; pairs of type and id run
  // to the end of the packet, so the end has to be found by what is left.
  auto list = [](WorldPlayer& player, std::vector<std::pair<std::uint8_t, std::uint16_t>> entries) {
    loopback::PacketBuilder out;
    for (const auto& [type, id] : entries) out.AddUInt8(type).AddUInt16(id);
    out.AddUInt8(1).AddUInt8(0);  // a cut-off pair is no entry
    InPacket packet = unittest::Packet(0, out.Body());
    player.HandleVisualEffect(packet);
  };
  // At 2 the effects of other players are shown, at 1 only the own unit's. The setting is static,
  // so the test sets it before it loads the player.
  VisualEffectManager::UpdateVisualEffectStatus(2);
  WorldPlayer* player = LoadPlayer(120);

  // At once, and the same list again changes nothing.
  list(*player, {{0, 4}, {3, 9}});
  EXPECT_EQ(player->VisualEffectList().size(), 2u);
  ASSERT_NE(player->VisualEffect(), nullptr);
  // The entry of type 0 picks the body effect, and its type and id form the name Effect_0_4. The
  // entry of type 3 stays in the list but makes no body effect.
  EXPECT_EQ(player->VisualEffect()->ID, 4);
  EXPECT_EQ(player->VisualEffect()->Effect->GetTransform()->Parent(), player->GetTransform());
  // The list is shorter but still holds effect 4, so the running effect must be kept and not made
  // a second time.
  list(*player, {{0, 4}});
  EXPECT_EQ(InUse(four), 1u);

  // Late: the old one stays until the new one is there; a list that drops
  // the effect while it loads gives it back on arrival.
  PoolManager::ClearPool("visual_effect");
  loader->SetPlan(five, LATE);
  list(*player, {{0, 5}});
  EXPECT_EQ(player->VisualEffect(), nullptr) << "the list no longer has effect 4";
  EXPECT_EQ(InUse(four), 0u);
  // An empty list while effect 5 is still loading means the arrival is no longer wanted.
  list(*player, {});
  engine.pump.Frames(LATE.frames);
  EXPECT_EQ(player->VisualEffect(), nullptr);
  EXPECT_EQ(InUse(five), 0u);

  // Never: nothing shows, and the setting's change asks nothing new of a pending load.
  loader->SetPlan(five, NEVER);
  list(*player, {{0, 5}});
  const int asked = loader->Requests(five);
  list(*player, {{0, 5}});
  // The same entry is already being loaded, so the second list must not ask again.
  EXPECT_EQ(loader->Requests(five), asked);
  VisualEffectManager::UpdateVisualEffectStatus(1);  // own unit only
  // The effect arrives after the setting has excluded this player, so the setting must be looked
  // at on arrival and not just when the load begins.
  loader->DeliverHeld(five);
  EXPECT_EQ(player->VisualEffect(), nullptr);
  EXPECT_EQ(InUse(five), 0u);

  // The setting back to everybody shows it; the player's removal gives it back.
  loader->SetPlan(five, ArrivalPlan{ArrivalKind::Synchronous, 1});
  // No new packet is sent here. The player must have kept its list, and the change of the setting
  // must go over the players in view again.
  VisualEffectManager::UpdateVisualEffectStatus(2);
  ASSERT_NE(player->VisualEffect(), nullptr);
  EXPECT_EQ(player->VisualEffect()->ID, 5);
  ViewportManager::RemoveUnit(120);
  EXPECT_EQ(InUse(five), 0u);
}

// ---- the page's preview monster ----

TEST_F(Characters, APreviewMonsterIsBuiltFromThePageRecordWithItsGear) {
  auto bytes = [](const loopback::PacketBuilder& out) { return std::vector<std::uint8_t>(out.Body()); };
  // Each piece of gear is its own byte list holding one record, so a damaged one cannot shift the
  // reading of the next.
  auto record = [&](const unittest::RecordFields& fields) {
    loopback::PacketBuilder out;
    unittest::AddRecord(out, fields);
    return bytes(out);
  };
  loopback::PacketBuilder idle;
  AddAnimation(idle, unittest::IDLE_STATE, {AnimationData::FLAG_LOOP});
  EventData::GS::MonsterPreview preview;
  preview.MonsterId = 30;
  preview.Scale = 1.5f;
  preview.IsElite = true;
  preview.IdleAnimationData = bytes(idle);
  // A sword for slot 0, a missing entry and an item for slot 200. The sword must arrive whatever
  // stands beside it.
  preview.Equipment = {record(unittest::Item(0, 10, "Sword", ItemKind2::SWORD)), std::nullopt,
                       record(unittest::Item(200, 11, "Bow"))};

  // The creature comes straight from the prefab and not from a packet, so Init has to be called by
  // hand before Load.
  WorldCreature* creature = AssetManager::LoadPrefabWithComponent<WorldCreature>("Monster");
  ASSERT_NE(creature, nullptr);
  creature->Init();
  creature->Load(preview);
  EXPECT_TRUE(creature->IsLive);
  EXPECT_TRUE(creature->IsVisible) << "a preview is always shown";
  EXPECT_EQ(creature->CreatureId, 30);
  EXPECT_EQ(creature->BodyModelId(), 30);
  EXPECT_FLOAT_EQ(creature->Scale(), 1.5f);
  // The scale goes to the container of the body, and the gear gets the same factor through
  // ItemScale, so both grow together.
  EXPECT_TRUE(Near(creature->BodyContainer->LocalScale(), glm::vec3(1.5f)));
  EXPECT_FLOAT_EQ(creature->ItemScale(), 1.5f);
  ASSERT_NE(creature->IdleAnimation(), nullptr);
  EXPECT_EQ(creature->IdleAnimation()->AnimationHash, Hash(unittest::IDLE_STATE));
  EXPECT_NE(creature->BodyModel(), nullptr);
  EXPECT_NE(creature->EliteEffect(), nullptr);
  EXPECT_NE(creature->GetEquipment(0), nullptr) << "the sword of the first byte list";
  EXPECT_EQ(creature->GetEquipmentItemId(0), 10);
  EXPECT_EQ(ViewportManager::FindCreature(creature->Index), nullptr) << "not filed in view";

  // A scale that is no number is 1; a record cut short reads zeros past its
  // end and shows nothing.
  WorldCreature* hostile = AssetManager::LoadPrefabWithComponent<WorldCreature>("Monster");
  ASSERT_NE(hostile, nullptr);
  hostile->Init();
  // A NaN scale would spread into the transform and everything computed from it, so it has to be
  // replaced before it is applied.
  preview.Scale = std::nanf("");
  std::vector<std::uint8_t> cut = record(unittest::Item(1, 12, "Shield", ItemKind2::SHIELD));
  cut.resize(2);  // the slot and half the item code
  // The good record comes first and the cut one second, which shows that a damaged entry costs
  // only itself.
  preview.Equipment = {record(unittest::Item(0, 10, "Sword", ItemKind2::SWORD)), cut};
  EXPECT_NO_THROW(hostile->Load(preview));
  EXPECT_FLOAT_EQ(hostile->Scale(), 1.0f);
  EXPECT_TRUE(Near(hostile->BodyContainer->LocalScale(), glm::vec3(1.0f)));
  EXPECT_NE(hostile->GetEquipment(0), nullptr);
  EXPECT_EQ(hostile->GetEquipment(1), nullptr);
}

// ---- castle-siege towers ----

TEST_F(Characters, ATowerAttacksOnlyAUnitInViewFromItsAttackBone) {
  testkit::BundleBuilder skills("skill_effect");
  skills.Template(VedereRuvudTower::ATTACK_ASSET, R"({"name": "VedereRuvudTower_Attack"})");
  loader->Add(skills);
  const std::string key = std::string(VedereRuvudTower::ATTACK_PATH) + VedereRuvudTower::ATTACK_ASSET;
  // Two ordinary creatures; 130 becomes a tower when the component is attached below, while 131
  // stays without one.
  WorldCreature* tower = LoadCreature(130);
  WorldCreature* plain = LoadCreature(131);
  LoadPlayer(132);  // the target, at (10.5, 12.5)
  engine::GameObject* bone = engine::GameObject::Create("attack bone");
  bone->GetTransform()->SetParent(tower->GetTransform(), false);
  // The bone sits 5 units above the tower's origin, so a shot placed at the creature's own
  // position would fail the final check.
  bone->GetTransform()->SetLocalPosition({0.0f, 5.0f, 0.0f});
  auto* component = bone->AddComponent<VedereRuvudTower>();
  component->TowerAttackBone = engine::Ref<engine::Transform>(bone->GetTransform());

  auto attack = [&](std::uint32_t from, std::uint32_t target) {
    loopback::PacketBuilder body = Index(from);
    body.AddUInt32(target);
    // The trailer is checked in all three attacks, so the target index must be read even when no
    // shot follows.
    EXPECT_EQ(RouteAndTrailer(PacketCode::CASTLE_SIEGE_TOWER_ATTACK, body), TRAILER);
  };
  // The first attack has a real tower but no target in view, the second a target in view but no
  // tower. Either gap alone must stop the load.
  attack(130, 999);
  attack(131, 132);
  EXPECT_EQ(loader->Requests(key), 0) << "no target in view, or no tower";
  attack(130, 132);
  ASSERT_EQ(loader->Requests(key), 1);
  engine::GameObject* shot = engine::GameObject::Find(VedereRuvudTower::ATTACK_ASSET);
  ASSERT_NE(shot, nullptr);
  // The shot is compared with the bone's world position, which includes the tower's place on the
  // map.
  EXPECT_TRUE(Near(shot->GetTransform()->Position(), bone->GetTransform()->Position()));
  (void)plain;
}

}  // namespace
