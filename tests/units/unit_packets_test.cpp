// The registry's own packets (25, 26, 28, 338, 374) through the program's
// router, and the records they carry.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/packets/in_packet.h"
#include "core/scenes/scene_loader.h"
#include "engine/objects/game_object.h"
#include "engine/objects/transform.h"
#include "network/packet_code.h"
#include "network/packet_receiver.h"
#include "tests/units/support/unit_records.h"
#include "tests/units/support/world_units.h"
#include "units/loot_manager.h"
#include "units/name3d.h"
#include "units/viewport_manager.h"
#include "units/world_creature.h"
#include "units/world_player.h"
#include "world/world_manager.h"

namespace {

using unittest::CreatureRecord;
using unittest::CreatureRecordFields;
using unittest::Near;
using unittest::OWN_INDEX;
using unittest::PlayerRecord;
using unittest::PlayerRecordFields;

// Refused-record tests use it for positions and scale. It compares unequal to everything, itself
// included, so a plain range comparison with it is false.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// The routing, scene and map helpers, the sent-packet log and the `reports` counter come from
// WorldUnits. Tests that need the program's own templates use plain TEST with a local engine
// instead.
class UnitPacketsTest : public ::testing::Test, protected unittest::WorldUnits {
 protected:
  // The clear comes last so that whatever the scene change or map loading reported is not counted.
  // Tests below expect exact counts, such as one report for one refused packet.
  void SetUp() override {
    Enter(SceneID::Gameplay);
    LoadMap();
    reports.Clear();
  }
  // Counts the objects under the units container, not the entries in the index, so it also catches
  // an object left in the world without an entry. After a removal, run engine.pump.Frame() before
  // counting.
  std::size_t UnitObjects() const { return ViewportManager::Units()->ChildCount(); }
};

TEST_F(UnitPacketsTest, APlayerRecordMakesAPlacedNamedIdlePlayerAndASecondOneRebuildsTheSame) {
  PlayerRecordFields fields;
  fields.useColor = 2;
  fields.colorA = "#112233";
  fields.colorB = "#445566";
  // Only the colours are set above. The other expected values, such as HP 80, level 7 and the
  // place 10.5, 12.5, are the defaults of PlayerRecordFields, so changing those defaults breaks
  // the checks below.
  Route(PacketCode::VIEWPORT_PLAYER, PlayerRecord(5, fields));
  ASSERT_TRUE(reports.Empty()) << reports.Count();
  WorldPlayer* player = ViewportManager::FindPlayer(5);
  ASSERT_NE(player, nullptr);
  EXPECT_TRUE(player->IsLive);
  // The record gives only the ground coordinates, and GetHeight supplies the full point with the
  // map's height. The map must therefore be loaded before the packet is routed.
  EXPECT_TRUE(Near(player->GetTransform()->Position(), WorldManager::GetHeight(10.5f, 12.5f)));
  EXPECT_FLOAT_EQ(player->LookAtDirection, 90.0f);
  EXPECT_EQ(player->HP(), 80);
  EXPECT_FALSE(player->DisplayHP());
  EXPECT_EQ(player->Level(), 7);
  EXPECT_EQ(player->ClassData().Id, 2);
  EXPECT_EQ(player->ClassData().Version, 1);
  EXPECT_EQ(player->PKLevel, 3);
  EXPECT_EQ(player->Name(), "Rider");
  EXPECT_FLOAT_EQ(player->MovementSpeed(), 4.0f);
  EXPECT_EQ(player->NameColorA(), "#112233");
  EXPECT_EQ(player->NameColorB(), "#445566");
  EXPECT_TRUE(player->IsVisible) << "no other player shows, so the share is below the setting";
  EXPECT_TRUE(player->IsIdle());
  EXPECT_NE(player->Skeleton(), nullptr) << "the model is assembled from the content";
  EXPECT_FALSE(player->IsMove);

  // Only x and the name change while the index stays 5, so the record must reload the existing
  // unit. The same pointer and a single object under the container prove that nothing was created
  // beside it.
  fields.x = 30.5f;
  fields.name = "Rider2";
  Route(PacketCode::VIEWPORT_PLAYER, PlayerRecord(5, fields));
  EXPECT_EQ(ViewportManager::FindPlayer(5), player) << "the same unit is loaded again";
  EXPECT_EQ(player->Name(), "Rider2");
  EXPECT_TRUE(Near(player->GetTransform()->Position(), WorldManager::GetHeight(30.5f, 12.5f)));
  EXPECT_EQ(UnitObjects(), 1u);
}

TEST_F(UnitPacketsTest, CreatureRecordsReadEveryFlaggedField) {
  struct Case {
    const char* what;
    CreatureRecordFields fields;
  };
  CreatureRecordFields plain;
  CreatureRecordFields all;
  // The optional values set below belong to these flags. The "plain" case leaves them out, and the
  // checks then expect the defaults: scale 1, no master, not static, not elite.
  all.flags = {MonsterViewportFlag::INITIAL_POSITION, MonsterViewportFlag::PLAYER_SKELETON, MonsterViewportFlag::SCALE,
               MonsterViewportFlag::BLOCK_COORDINATE, MonsterViewportFlag::SUMMONED,       MonsterViewportFlag::ELITE};
  all.initialPosition = {0.0f, 0.5f, 0.25f};
  all.scale = 2.0f;
  all.master = 44;
  all.type = 3;
  all.collider = MonsterCollider{MonsterCollider::CAPSULE, 1, {0.0f, 1.0f, 0.0f}, {0.5f, 2.0f, 0.0f}};
  CreatureRecordFields sphere;
  sphere.collider = MonsterCollider{MonsterCollider::SPHERE, 0, {0.0f, 0.5f, 0.0f}, {0.75f, 0.0f, 0.0f}};
  CreatureRecordFields box;
  box.collider = MonsterCollider{MonsterCollider::BOX, 0, {1.0f, 0.0f, 0.0f}, {1.0f, 2.0f, 3.0f}};
  CreatureRecordFields unknownShape;
  // A shape number the reader does not know. The record must still load, with its type and centre
  // kept and the rest of the packet read in step.
  unknownShape.collider = MonsterCollider{7, 0, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
  CreatureRecordFields bodiless;
  // Model 34 is the one expected to load without a body: the creature must still be created, but
  // report NO_BODY_MODEL instead of its id.
  bodiless.id = 34;
  bodiless.shadow = false;

  // Incremented before use, so the six cases take indexes 21 to 26. Each case therefore builds a
  // new creature instead of reloading the previous one.
  std::uint32_t index = 20;
  for (const Case& c : {Case{"plain", plain}, Case{"every flag", all}, Case{"sphere", sphere}, Case{"box", box},
                        Case{"unknown collider", unknownShape}, Case{"model without body", bodiless}}) {
    SCOPED_TRACE(c.what);
    const CreatureRecordFields& f = c.fields;
    loopback::PacketBuilder record = CreatureRecord(++index, f);
    record.AddUInt8(0xEE);  // whatever follows the record is not read
    // The packet is kept in a local instead of going through Route, because its read position is
    // inspected after the router is done with it.
    InPacket packet = unittest::Packet(PacketCode::VIEWPORT_CREATURE, record.Body());
    PacketReceiver::ReceivePacket(packet);
    ASSERT_TRUE(reports.Empty());
    // The next unread byte is the marker only if the record was consumed exactly. Reading one byte
    // too few returns the record's last byte, and one too many passes the marker.
    EXPECT_EQ(packet.GetUInt8(), 0xEE) << "the reader stops behind the record";
    WorldCreature* creature = ViewportManager::FindCreature(index);
    ASSERT_NE(creature, nullptr);
    EXPECT_TRUE(Near(creature->GetTransform()->Position(), WorldManager::GetHeight(f.x, f.z)));
    EXPECT_FLOAT_EQ(creature->LookAtDirection, f.direction);
    EXPECT_EQ(creature->HP(), f.hp);
    EXPECT_EQ(creature->Level(), f.level);
    EXPECT_EQ(creature->CreatureId, f.id);
    EXPECT_FLOAT_EQ(creature->MovementSpeed(), f.speed);
    EXPECT_EQ(static_cast<int>(creature->Type), f.type);
    EXPECT_EQ(creature->Name(), f.name);
    EXPECT_EQ(creature->GetNameColor().first, engine::Color(1.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(creature->IsShadow(), f.shadow);
    // Looks in the flags the creature took from the record, so one set of checks serves every
    // case. With SCALE the scale must be 2, without it 1.
    const auto has = [&](std::uint32_t id) { return creature->Flags().HasId(id); };
    EXPECT_EQ(creature->UsesPlayerSkeleton(), has(MonsterViewportFlag::PLAYER_SKELETON));
    EXPECT_EQ(creature->IsStatic(), has(MonsterViewportFlag::BLOCK_COORDINATE));
    EXPECT_EQ(creature->IsElite(), has(MonsterViewportFlag::ELITE));
    EXPECT_EQ(creature->IsSummoned, has(MonsterViewportFlag::SUMMONED));
    EXPECT_EQ(creature->MasterIndex(), has(MonsterViewportFlag::SUMMONED) ? f.master : WorldCreature::NO_MASTER);
    EXPECT_FLOAT_EQ(creature->Scale(), has(MonsterViewportFlag::SCALE) ? f.scale : 1.0f);
    // The scale is applied evenly on all three axes of the body container, so "every flag" gives
    // (2, 2, 2) there.
    EXPECT_TRUE(Near(creature->BodyContainer->LocalScale(), glm::vec3(creature->Scale())));
    if (f.collider) {
      ASSERT_NE(creature->GetMonsterCollider(), nullptr);
      EXPECT_EQ(creature->GetMonsterCollider()->Type, f.collider->Type);
      EXPECT_TRUE(Near(creature->GetMonsterCollider()->Center, f.collider->Center));
      // Sizes are compared only for the known shapes, with BOX as the last of them. The case with
      // type 7 stops at type and centre.
      if (f.collider->Type <= MonsterCollider::BOX) {
        EXPECT_TRUE(Near(creature->GetMonsterCollider()->Size, f.collider->Size));
      }
    } else {
      EXPECT_EQ(creature->GetMonsterCollider(), nullptr);
    }
    EXPECT_EQ(creature->BodyModelId(), f.id == 34 ? WorldUnit::NO_BODY_MODEL : f.id);
    EXPECT_TRUE(creature->IsVisible);
  }
}

// The program's own "Player" and "Monster" templates and name plate pool.
TEST(UnitPlates, ATournamentTeamRecordCarriesItsEmblemToThePlate) {
  // The engine lives for this test only and has to exist before the first record is routed, since
  // the player and its plate are created in it.
  testkit::TestEngine engine;
  InPacket record = unittest::Packet(PacketCode::VIEWPORT_PLAYER, PlayerRecord(5).Body());
  PacketReceiver::ReceivePacket(record);
  WorldPlayer* player = ViewportManager::FindPlayer(5);
  ASSERT_NE(player, nullptr);
  Name3D* plate = player->GetName3D();
  ASSERT_NE(plate, nullptr);
  loopback::PacketBuilder out;
  // The team name comes first and must appear in angle brackets, so "Red" becomes "<Red>". The
  // numbers after the colour belong to the emblem, whose texture must come out 2 wide.
  out.AddString("Red").AddString("#00FF00").AddInt32(2).AddInt32(2).AddInt32(1);
  out.AddInt32(1).AddInt32(1).AddString("FF0000");
  // The handler is called directly and not through the router, so the packet code plays no part
  // and 0 will do.
  InPacket packet = unittest::Packet(0, out.Body());
  player->HandleTournamentTeamViewport(packet);
  EXPECT_TRUE(packet.IsEmpty()) << "the emblem is read to its end";
  EXPECT_TRUE(plate->IsTeam());
  EXPECT_EQ(plate->GuildText->Text(), "<Red>");
  ASSERT_TRUE(plate->GuildEmblem->Material());
  const auto texture = plate->GuildEmblem->Material()->GetTexture(Name3D::BASE_MAP);
  ASSERT_TRUE(texture);
  EXPECT_EQ(texture->Width(), 2);
}

TEST(UnitPlates, RecordsGiveUnitsThePlatesOfTheBuiltInPoolUnderTheNameAndHealthSettings) {
  testkit::TestEngine engine;
  // Does the work of the fixture's Route, which a plain TEST does not have.
  const auto Route = [](std::uint16_t code, const loopback::PacketBuilder& body) {
    InPacket packet = unittest::Packet(code, body.Body());
    PacketReceiver::ReceivePacket(packet);
  };
  struct Case {
    int setting;
    bool player, creature;
  };
  // The setting works like two bits: 1 shows creatures, 2 shows players, 3 shows both and 0
  // neither.
  for (const Case& c : {Case{0, false, false}, Case{1, false, true}, Case{2, true, false}, Case{3, true, true}}) {
    SCOPED_TRACE(c.setting);
    // Units of the previous round are removed and a frame is run, so both records build new units
    // and plates under the next setting instead of reloading old ones.
    ViewportManager::RemoveAllUnits(true);
    engine.pump.Frame();
    ViewportManager::SetNameDisplayStatus(c.setting);
    // Names and health bars get the same setting, so a single `shown` value per unit is enough for
    // both checks.
    ViewportManager::SetHPDisplayStatus(c.setting);
    Route(PacketCode::VIEWPORT_PLAYER, PlayerRecord(5));
    Route(PacketCode::VIEWPORT_CREATURE, CreatureRecord(6));
    for (const auto& [index, shown] : {std::pair{5u, c.player}, std::pair{6u, c.creature}}) {
      WorldUnit* unit = ViewportManager::FindUnit(index);
      Name3D* plate = unit->GetName3D();
      ASSERT_NE(plate, nullptr) << "the template's pool gives a plate";
      EXPECT_EQ(plate->ToFollow.Get(), unit);
      EXPECT_EQ(plate->GetTransform()->Parent(), unit->GetTransform());
      EXPECT_EQ(plate->NameText->Text(), unit->Name());
      EXPECT_EQ(plate->NameText->GetGameObject()->ActiveSelf(), shown) << index;
      EXPECT_FALSE(plate->HPFill->GetGameObject()->ActiveSelf()) << "records never show the bar";
      // The bar appears only through an HP update, and only where the setting allows it. With
      // setting 1, the creature's bar turns on here and the player's stays off.
      unit->UpdateHP(40, true);
      EXPECT_EQ(plate->HPFill->GetGameObject()->ActiveSelf(), shown) << index;
    }
  }
  // The handle is taken before the removal, because afterwards the unit can no longer be looked
  // up. Unlike a raw pointer, it can be asked whether its object still exists.
  const engine::Ref<Name3D> plate(ViewportManager::FindUnit(5)->GetName3D());
  ViewportManager::RemoveUnit(5);
  engine.pump.Frame();
  EXPECT_FALSE(plate.IsAlive()) << "a removed unit's plate is destroyed";
  // The settings are reached through static calls and do not belong to this test's engine, so they
  // are put back for the tests that run later.
  ViewportManager::SetNameDisplayStatus(ViewportManager::DISPLAY_ALL);
  ViewportManager::SetHPDisplayStatus(ViewportManager::DISPLAY_ALL);
}

TEST_F(UnitPacketsTest, RefusedRecordsAreReportedAndLeaveNoHalfBuiltUnit) {
  // These two units are the baseline. They occupy indexes 5 and 6 for the mismatched-kind cases,
  // and the object count must return to 2 after each refusal.
  Route(PacketCode::VIEWPORT_PLAYER, PlayerRecord(5));
  Route(PacketCode::VIEWPORT_CREATURE, CreatureRecord(6));
  ASSERT_EQ(UnitObjects(), 2u);
  reports.Clear();

  struct Case {
    const char* what;
    std::uint16_t code;
    loopback::PacketBuilder body;
  };
  PlayerRecordFields nanPlace;
  nanPlace.x = NaN;
  PlayerRecordFields farAway;
  // The square would be about 9e76, far above the float limit of about 3.4e38. A check for finite
  // coordinates alone would let this place through.
  farAway.z = 3.0e38f;  // finite, but its square is not
  CreatureRecordFields nanDirection;
  // Infinity, not NaN, so the cases together cover both kinds of non-finite value.
  nanDirection.direction = std::numeric_limits<float>::infinity();
  CreatureRecordFields nanScale;
  // Without this flag the creature would keep scale 1 and the bad value would have no effect.
  nanScale.flags = {MonsterViewportFlag::SCALE};
  nanScale.scale = NaN;
  for (const Case& c : {Case{"a creature under a player's index", PacketCode::VIEWPORT_CREATURE, CreatureRecord(5)},
                        Case{"a player under a creature's index", PacketCode::VIEWPORT_PLAYER, PlayerRecord(6)},
                        Case{"a player placed nowhere", PacketCode::VIEWPORT_PLAYER, PlayerRecord(7, nanPlace)},
                        Case{"a player beyond every map", PacketCode::VIEWPORT_PLAYER, PlayerRecord(10, farAway)},
                        Case{"a creature turned nowhere", PacketCode::VIEWPORT_CREATURE, CreatureRecord(8, nanDirection)},
                        Case{"a creature of no size", PacketCode::VIEWPORT_CREATURE, CreatureRecord(9, nanScale)}}) {
    SCOPED_TRACE(c.what);
    // Cleared for every case, so the count of 1 belongs to this packet alone.
    reports.Clear();
    Route(c.code, c.body);
    EXPECT_EQ(reports.Count(), 1u) << "reported by the router, players too";
    // An object given up during loading may stay until the frame has run, so the count is taken
    // after it.
    engine.pump.Frame();
    EXPECT_EQ(UnitObjects(), 2u) << "no copy stays behind";
  }
  EXPECT_NE(ViewportManager::FindPlayer(5), nullptr) << "the filed units stay";
  EXPECT_NE(ViewportManager::FindCreature(6), nullptr);
  EXPECT_EQ(ViewportManager::FindUnit(7), nullptr);
  EXPECT_EQ(ViewportManager::FindUnit(8), nullptr);
}

TEST_F(UnitPacketsTest, RemovalTakesUnitsOnlyInTheGameplaySceneAndOtherKindsAreGroundItems) {
  Route(PacketCode::VIEWPORT_CREATURE, CreatureRecord(7));
  // Made the target so that the removal below can be seen to reset it to NO_TARGET.
  ViewportManager::SetTarget(7);
  loopback::PacketBuilder groundItem;
  // A kind byte followed by an index. The index equals the creature's on purpose, so only the kind
  // can keep the creature from being removed.
  groundItem.AddUInt8(1).AddUInt32(7);
  Route(PacketCode::VIEWPORT_REMOVE, groundItem);
  EXPECT_NE(ViewportManager::FindUnit(7), nullptr) << "kind 1 names a ground item";

  // The same body is routed three times: in another scene, where it is ignored, in gameplay, where
  // it removes the unit, and once more when the index is already gone.
  loopback::PacketBuilder unit;
  unit.AddUInt8(0).AddUInt32(7);
  Enter(SceneID::Update);
  Route(PacketCode::VIEWPORT_REMOVE, unit);
  EXPECT_EQ(ViewportManager::UnitList().count(7), 1u) << "outside the gameplay scene nothing is removed";
  Enter(SceneID::Gameplay);
  Route(PacketCode::VIEWPORT_REMOVE, unit);
  EXPECT_EQ(ViewportManager::FindUnit(7), nullptr);
  EXPECT_EQ(ViewportManager::Target(), ViewportManager::NO_TARGET);
  engine.pump.Frame();
  EXPECT_EQ(UnitObjects(), 0u);
  Route(PacketCode::VIEWPORT_REMOVE, unit);
  EXPECT_TRUE(reports.Empty()) << "removing an index not in view is quiet";
}

TEST_F(UnitPacketsTest, CorpsesArePlacedOnTheGroundUntilTheNextPacketOfTheirIndex) {
  // The pool must exist before the first corpse packet. The type byte 3 sent below selects it by
  // its name, Corpse_3.
  unittest::UnitContent::AddPool("effect", "Effect/", "Corpse_3", R"({"name": "Corpse_3"})");
  const auto corpse = [&](std::uint32_t index, bool visible, float x, float y) {
    loopback::PacketBuilder body;
    body.AddUInt32(index).AddBool(visible);
    // Type and position follow only when the corpse is visible. A hiding packet ends after the
    // index and the flag.
    if (visible) body.AddUInt8(3).AddFloat(x).AddFloat(y).AddFloat(0.0f);
    Route(PacketCode::CORPSE_VIEWPORT, body);
  };
  corpse(9, true, 10.5f, 10.5f);
  engine::GameObject* placed = ViewportManager::FindCorpse(9);
  ASSERT_NE(placed, nullptr);
  EXPECT_TRUE(Near(placed->GetTransform()->Position(), WorldManager::GetHeight(10.5f, 10.5f)));
  EXPECT_EQ(placed->GetTransform()->Parent(), ViewportManager::Corpses());

  // A second packet for index 9 replaces the corpse. A pool count of 2 would mean the first was
  // never returned.
  corpse(9, true, 20.5f, 10.5f);
  ASSERT_NE(ViewportManager::FindCorpse(9), nullptr);
  EXPECT_TRUE(Near(ViewportManager::FindCorpse(9)->GetTransform()->Position(), WorldManager::GetHeight(20.5f, 10.5f)));
  EXPECT_EQ(InUse("Effect/Corpse_3"), 1u) << "the first corpse went back to its pool and came out again";

  corpse(9, false, 0.0f, 0.0f);
  EXPECT_EQ(ViewportManager::FindCorpse(9), nullptr);
  EXPECT_FALSE(ViewportManager::IsCorpseWanted(9));

  // A corpse with no valid place is reported once, and its index must not stay marked as wanted.
  corpse(10, true, NaN, 1.0f);
  EXPECT_EQ(reports.Count(), 1u);
  EXPECT_FALSE(ViewportManager::IsCorpseWanted(10));

  corpse(11, true, 30.5f, 30.5f);
  ViewportManager::RemoveAllUnits(false);
  EXPECT_EQ(ViewportManager::FindCorpse(11), nullptr) << "every corpse goes with the units";
}

TEST_F(UnitPacketsTest, AChannelMoveRemovesAStaleUnitUnderTheNewOwnIndex) {
  WorldPlayer* me = Me(50.5f, 50.5f);
  Route(PacketCode::VIEWPORT_CREATURE, CreatureRecord(300));
  // Taken before the index changes, because afterwards index 300 leads to the own player and the
  // creature could not be found any more.
  const engine::Ref<WorldUnit> stale(ViewportManager::FindUnit(300));
  // Moves the own player from OWN_INDEX to 300, which the creature still holds. The creature must
  // be destroyed and not merely overwritten in the list, leaving one entry and one object.
  ViewportManager::UpdateIndex(300);
  EXPECT_EQ(ViewportManager::FindUnit(300), me);
  EXPECT_EQ(ViewportManager::UnitList().count(OWN_INDEX), 0u);
  engine.pump.Frame();
  EXPECT_FALSE(stale.IsAlive()) << "the stale unit is not left in the world without an entry";
  EXPECT_EQ(UnitObjects(), 1u);
}

TEST_F(UnitPacketsTest, RemovingAUnitBalancesTheShareOfShownModelsInOneWalk) {
  for (std::uint32_t index : {31u, 32u, 33u, 34u}) Route(PacketCode::VIEWPORT_CREATURE, CreatureRecord(index));
  // One of four is hidden by hand, which leaves 3 of 4 shown, or 75 percent.
  ViewportManager::FindUnit(32)->SetVisibleStatus(false);
  EXPECT_EQ(ViewportManager::GetPercentOfActiveMonsters(), 75);
  // Hiding 31 leaves 2 of 4, or 50 percent, which is not yet below the setting. Unit 32 is hidden
  // already, hiding 33 leaves 25, and the walk stops before 34.
  ViewportManager::UpdateMonsterSoulDisplay(50);
  // One walk: the first and the third are hidden, ending below the setting.
  EXPECT_FALSE(ViewportManager::FindUnit(31)->IsVisible);
  EXPECT_FALSE(ViewportManager::FindUnit(32)->IsVisible);
  EXPECT_FALSE(ViewportManager::FindUnit(33)->IsVisible);
  EXPECT_TRUE(ViewportManager::FindUnit(34)->IsVisible);
  EXPECT_EQ(ViewportManager::GetPercentOfActiveMonsters(), 25);

  // This removes the only shown creature, so 0 of 3 remain. Showing one gives 33, still below 50,
  // and a second gives 66, with the fraction dropped.
  ViewportManager::RemoveUnit(34);
  EXPECT_EQ(ViewportManager::GetPercentOfActiveMonsters(), 66) << "the removal shows two of three again";
  // With no players the share is 0, so the empty group must not lead to a division by zero.
  EXPECT_EQ(ViewportManager::GetPercentOfActivePlayers(), 0) << "no players in view";
}

TEST_F(UnitPacketsTest, FireworksGoOnTheGroundAndNoPlaceIsRefused) {
  unittest::UnitContent::AddPool("effect", "Effect/", "Fireworks", R"({"name": "Fireworks"})");
  loopback::PacketBuilder body;
  body.AddFloat(12.5f).AddFloat(10.5f);
  Route(PacketCode::FIREWORKS, body);
  ASSERT_EQ(InUse("Effect/Fireworks"), 1u);
  loopback::PacketBuilder nowhere;
  // The refused packet must be reported without taking an object from the pool, so the count stays
  // at the 1 from before.
  nowhere.AddFloat(NaN).AddFloat(10.5f);
  Route(PacketCode::FIREWORKS, nowhere);
  EXPECT_EQ(reports.Count(), 1u);
  EXPECT_EQ(InUse("Effect/Fireworks"), 1u);
}

TEST_F(UnitPacketsTest, AClickedNpcInReachIsFacedAndTalkedToAFarOneIsWalkedTo) {
  WorldPlayer* me = Me(50.5f, 50.5f);
  CreatureRecordFields npc;
  npc.type = 3;
  // The first NPC stands 1 unit from the player along x and the second, at 58.5, stands 8 away.
  // One is within talking reach and the other is not.
  npc.x = 51.5f;
  npc.z = 50.5f;
  Route(PacketCode::VIEWPORT_CREATURE, CreatureRecord(40, npc));
  npc.x = 58.5f;
  Route(PacketCode::VIEWPORT_CREATURE, CreatureRecord(41, npc));
  Route(PacketCode::VIEWPORT_CREATURE, CreatureRecord(42));  // a monster

  ViewportManager::ClickOnTarget(ViewportManager::FindUnit(42));
  EXPECT_TRUE(Sent(PacketCode::NPC_TALK).empty()) << "only NPCs talk";
  ViewportManager::ClickOnTarget(ViewportManager::FindUnit(40));
  ASSERT_EQ(Sent(PacketCode::NPC_TALK).size(), 1u);
  // The body holds the NPC's index and nothing else, so AtEnd must be true right after it is read.
  loopback::PacketReader talk(unittest::BodyOf(*Sent(PacketCode::NPC_TALK)[0]));
  EXPECT_EQ(talk.GetUInt32(), 40u);
  EXPECT_TRUE(talk.AtEnd()) << "no clock";
  // The NPC lies straight along positive x from the player, which is direction 90.
  EXPECT_FLOAT_EQ(me->LookAtDirection, 90.0f) << "faced at once";

  ViewportManager::ClickOnTarget(ViewportManager::FindUnit(41));
  EXPECT_EQ(Sent(PacketCode::NPC_TALK).size(), 1u) << "a far NPC is followed, not talked to";
  // Calls the talking step directly instead of walking the player there, so the second packet
  // comes from this call and not from the click.
  ViewportManager::NpcTalk(41);
  EXPECT_EQ(Sent(PacketCode::NPC_TALK).size(), 2u) << "until it is reached";
  // The NPC check applies in this step as well as in the click: a monster's index leaves the count
  // at 2.
  ViewportManager::NpcTalk(42);
  EXPECT_EQ(Sent(PacketCode::NPC_TALK).size(), 2u);
}

}  // namespace
