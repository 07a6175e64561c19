/*
 * Checks how units enter, leave and are addressed in the static ViewportManager registry, and how
 * targeting, actions, map changes, respawn and warp work on them. Most tests share the WorldUnits
 * fixture: they place units, feed packets through Route or raise events and hooks, then read back
 * the registry, the user record and the captured outgoing packets. Registry, target and user
 * record are shared state, so the order of steps inside a test matters. Many cases first run with
 * no own unit or in the wrong scene to show that nothing happens, then meet the condition and
 * repeat. Two tests run on a bare engine without the fixture.
 */
#include <gtest/gtest.h>

#include <limits>

#include <functional>
#include <string>
#include <vector>

#include "content/asset_manager.h"
#include "core/packets/in_packet.h"
#include "core/packets/out_packet.h"
#include "core/scenes/scene_loader.h"
#include "engine/base/error.h"
#include "engine/html/html_view.h"
#include "engine/objects/game_object.h"
#include "engine/objects/transform.h"
#include "network/packet_code.h"
#include "network/packet_receiver.h"
#include "shell/common_scene.h"
#include "testing/fixture_map.h"
#include "testing/scripted_page.h"
#include "tests/core/support/report_capture.h"
#include "tests/units/support/world_units.h"
#include "units/attack_manager.h"
#include "units/auto_attack_proc.h"
#include "world/map_editor.h"
#include "units/user_manager.h"
#include "units/viewport_manager.h"
#include "units/world_creature.h"
#include "units/world_player.h"
#include "world/world_manager.h"

namespace {

using unittest::MakeAnimation;
using unittest::Packet;

using unittest::BodyOf;
using unittest::Near;
using unittest::OWN_INDEX;

// Name of the page event raised on a target change. Its payload is the chosen unit's HUD JSON, or
// "{}" when the target is cleared.
constexpr const char* TARGET_SELECT = "client:gs.hud.target_select";

class ViewportTest : public ::testing::Test, protected unittest::WorldUnits {};

// Runs on its own engine without the fixture, so the two units made here are the only children of
// the Units root and the child counts can be exact.
TEST(ViewportRegistryTest, TheBuiltInTemplatesMakePlayersAndCreaturesUnderTheKeptRoots) {
  testkit::TestEngine engine;
  WorldPlayer* player = ViewportManager::CreatePlayer(5);
  WorldCreature* creature = ViewportManager::CreateCreature(6);
  ASSERT_NE(player, nullptr) << "the program's Player template carries a player";
  ASSERT_NE(creature, nullptr) << "the program's Monster template carries a creature";
  EXPECT_EQ(player->Index, 5u);
  EXPECT_TRUE(player->IsLive);
  EXPECT_EQ(player->Type, WorldObjectType::Player);
  EXPECT_EQ(creature->Type, WorldObjectType::Creature);
  // The typed lookups check the kind as well as the index: 6 is a creature, so FindPlayer gives
  // null, while FindUnit accepts either kind.
  EXPECT_EQ(ViewportManager::FindPlayer(6), nullptr);
  EXPECT_EQ(ViewportManager::FindCreature(5), nullptr);
  EXPECT_EQ(ViewportManager::FindUnit(6), creature);

  struct Root {
    engine::Transform* transform;
    const char* name;
    int layer;
  };
  // Each root carries its own name and layer. Pets sit on 12, while units and corpses share 10.
  for (const Root& root : {Root{ViewportManager::Units(), "Units", 10}, Root{ViewportManager::Zevo(), "Pets", 12},
                           Root{ViewportManager::Corpses(), "Corpses", 10}}) {
    SCOPED_TRACE(root.name);
    EXPECT_EQ(root.transform->GetGameObject()->Name(), root.name);
    EXPECT_EQ(root.transform->GetGameObject()->Layer(), root.layer);
  }
  EXPECT_EQ(player->GetTransform()->Parent(), ViewportManager::Units());
  EXPECT_EQ(ViewportManager::Units()->ChildCount(), 2u);

  // A taken index throws, whatever the kind of the unit holding it: 5 belongs to a player and a
  // creature is asked for. The child count staying at 2 shows the failed call left no object in
  // the scene.
  EXPECT_THROW(ViewportManager::CreateCreature(5), engine::Error) << "an index that is taken";
  EXPECT_EQ(ViewportManager::Units()->ChildCount(), 2u) << "and no copy is left behind";
  EXPECT_EQ(ViewportManager::FindUnit(5), player);
  // An unknown template is answered with null instead of an exception, and index 7 must not stay
  // behind as an empty entry.
  EXPECT_EQ(ViewportManager::CreateUnit("Missing", 7), nullptr);
  EXPECT_EQ(ViewportManager::UnitList().count(7), 0u);

  // A unit destroyed from outside frees its index.
  engine::DestroyImmediate(player->GetGameObject());
  EXPECT_EQ(ViewportManager::FindUnit(5), nullptr);
  // The index can be used again right after DestroyImmediate, with no frame in between.
  EXPECT_NE(ViewportManager::CreatePlayer(5), nullptr);
}

// Units that register the same code share one receiver callback. It reads the leading index from
// the packet and passes the rest on to the handler of that unit alone.
TEST_F(ViewportTest, PerUnitCodesAreBoundOnceAndReachOnlyTheUnitNamed) {
  std::vector<std::pair<std::uint32_t, std::uint8_t>> seen;
  for (std::uint32_t index : {7u, 8u}) {
    Creature(index, 10.5f, 10.5f)->RegisterPacket(PacketCode::DAMAGE, [&seen, index](InPacket& packet) {
      seen.emplace_back(index, packet.GetUInt8());
    });
  }
  // Two units registered, yet one callback is bound. A second binding would deliver each packet
  // twice.
  EXPECT_EQ(PacketReceiver::CallbackCount(PacketCode::DAMAGE), 1u);

  loopback::PacketBuilder forSeven;
  // The body is the 32-bit unit index 7, then the byte 42. The handler's first read yields 42
  // because the index has already been consumed.
  forSeven.AddUInt32(7).AddUInt8(42);
  Route(PacketCode::DAMAGE, forSeven);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], std::make_pair(7u, std::uint8_t{42})) << "the unit reads on after the index";

  loopback::PacketBuilder forNine;
  forNine.AddUInt32(9).AddUInt8(1);
  Route(PacketCode::DAMAGE, forNine);
  // Index 9 never existed and 7 is gone by the second routing. Both packets are dropped quietly:
  // no handler runs and neither reports nor engine errors gain an entry, so late packets for
  // departed units are normal.
  ViewportManager::RemoveUnit(7);
  Route(PacketCode::DAMAGE, forSeven);
  EXPECT_EQ(seen.size(), 1u) << "units not in view get nothing";
  EXPECT_TRUE(reports.Empty());
  EXPECT_TRUE(engine.errors.Empty());
}

// Each row builds the same small world of own unit, creature and target, then raises the scene
// event and checks that the three either vanish together or stay together.
TEST_F(ViewportTest, OnlyTheLoginAndCharacterScenesRemoveEveryUnit) {
  LoadMap();
  struct Case {
    int scene;
    bool removes;
  };
  for (const Case& c : {Case{SceneID::Login, true}, Case{SceneID::CharacterSelect, true},
                        Case{SceneID::CharacterCreate, true}, Case{SceneID::Update, false},
                        Case{SceneID::ServerSelect, false}, Case{SceneID::Gameplay, false}}) {
    SCOPED_TRACE(c.scene);
    // Passing true takes the own unit too, so a row starts empty even after a scene that kept its
    // units.
    ViewportManager::RemoveAllUnits(true);
    engine.pump.Frame();
    WorldPlayer* me = Me(50.5f, 50.5f);
    Creature(7, 52.5f, 50.5f);
    ViewportManager::SetTarget(7);
    SceneLoader::OnLoadScene().Raise(c.scene);
    EXPECT_EQ(ViewportManager::UnitList().empty(), c.removes);
    EXPECT_EQ(ViewportManager::GetPlayerMine() == nullptr, c.removes) << "the own unit goes too";
    EXPECT_EQ(ViewportManager::Target() == ViewportManager::NO_TARGET, c.removes);
    if (!c.removes) {
      EXPECT_EQ(ViewportManager::GetPlayerMine(), me);
    }
  }
}

// The createMe hook has two paths. Without an own unit it makes one from the chosen character;
// with one it reuses the same object, revives it, moves it and sends WORLD_LOADED.
TEST_F(ViewportTest, TheFirstBindingMakesTheOwnUnitALaterOneRevivesItAndSends40) {
  LoadMap();
  Choose(0, 50.5f, 60.25f, 90.0f);
  WorldManager::Hooks().createMe();
  WorldPlayer* me = ViewportManager::GetPlayerMine();
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(ViewportManager::FindPlayer(OWN_INDEX), me);
  EXPECT_TRUE(me->IsVisible);
  // The test terrain rises by a tenth of x, so x = 50.5 gives a height of 5.05. The second binding
  // at x = 30.5 gives 3.05 the same way.
  EXPECT_TRUE(Near(me->GetTransform()->Position(), glm::vec3(50.5f, 5.05f, 60.25f))) << "on the ground";
  EXPECT_FLOAT_EQ(me->LookAtDirection, 90.0f);
  // The first binding stays silent; WORLD_LOADED is sent by the later one.
  EXPECT_TRUE(Sent(PacketCode::WORLD_LOADED).empty());

  // A warp keeps the unit; the next map's binding announces it.
  Creature(7, 52.5f, 50.5f);
  // The unit is marked dead so that the check after the second binding proves the revival.
  // RemoveAllUnits(false) then clears creature 7 but spares the own unit.
  me->IsLive = false;
  ViewportManager::RemoveAllUnits(false);
  Choose(0, 30.5f, 40.5f, 180.0f);
  WorldManager::Hooks().createMe();
  EXPECT_EQ(ViewportManager::GetPlayerMine(), me);
  EXPECT_EQ(ViewportManager::FindUnit(7), nullptr);
  EXPECT_TRUE(me->IsLive);
  EXPECT_TRUE(Near(me->GetTransform()->Position(), glm::vec3(30.5f, 3.05f, 40.5f)));
  const auto loaded = Sent(PacketCode::WORLD_LOADED);
  ASSERT_EQ(loaded.size(), 1u);
  // The packet is its code alone, with no fields after it.
  EXPECT_TRUE(BodyOf(*loaded[0]).empty());
}

// The index in the greeting may differ from the one the own unit is filed under. The same object
// is then moved to the new key and loses its buffs, instead of being created again.
TEST_F(ViewportTest, TheGreetingsIndexRefilesTheOwnUnitWithoutItsBuffs) {
  PacketReceiver::OnOwnIndex().Raise(OWN_INDEX);
  EXPECT_TRUE(ViewportManager::UnitList().empty()) << "nothing without an own unit";

  WorldPlayer* me = Me(50.5f, 50.5f);
  me->AddBuff(277);
  PacketReceiver::OnOwnIndex().Raise(200);
  // The old key must be released as well as the new one filled, or the unit would be found under
  // two indexes.
  EXPECT_EQ(ViewportManager::FindUnit(OWN_INDEX), nullptr);
  EXPECT_EQ(ViewportManager::FindUnit(200), me);
  EXPECT_EQ(me->Index, 200u);
  EXPECT_TRUE(me->IsMe()) << "the user record follows the same greeting";
  EXPECT_FALSE(me->HasBuff(277));
}

TEST_F(ViewportTest, TheTargetMovesItsRingAndTellsThePage) {
  auto page = testkit::ScriptedPage::Create(testkit::ScriptedPage::NoticeMode::Manual);
  auto served = page->InstallFor("*");
  engine::GameObject* sceneObject = engine::GameObject::Create("World");
  sceneObject->AddComponent<engine::HtmlView>()->SetUrl("local://ui/world/index.html");
  sceneObject->AddComponent<CommonScene>();
  // The page has to finish its binding and ready steps first; the payload checks below depend on a
  // listening page, so a failure here ends the test.
  ASSERT_TRUE(page->PlayReadyForBindings());
  ASSERT_TRUE(page->Raise("client:zn.ready.request"));

  WorldCreature* seven = Creature(7, 10.5f, 10.5f);
  WorldCreature* eight = Creature(8, 11.5f, 10.5f);
  // Different HUD texts make the page's payload show which unit was sent.
  seven->SetHUD(R"({"name":"seven"})");
  eight->SetHUD(R"({"name":"eight"})");

  loopback::PacketBuilder select;
  select.AddUInt32(7);
  // The server's packet and the direct SetTarget call below lead to the same result: target index,
  // ring and page event change together.
  Route(PacketCode::SELECT_TARGET, select);
  EXPECT_EQ(ViewportManager::Target(), 7u);
  EXPECT_TRUE(seven->HasTargetMark());
  EXPECT_EQ(page->LastPayload(TARGET_SELECT), R"({"name":"seven"})");

  ViewportManager::SetTarget(8);
  // The ring is taken from the old target before or while the new one gets it, so after the call
  // just one of the two units is marked.
  EXPECT_FALSE(seven->HasTargetMark());
  EXPECT_TRUE(eight->HasTargetMark());
  EXPECT_EQ(page->LastPayload(TARGET_SELECT), R"({"name":"eight"})");

  // The manual mark is set just before the target is cleared, because choosing NO_TARGET must drop
  // the mark too.
  ViewportManager::SetIsManualTarget(true);
  ViewportManager::SetTarget(ViewportManager::NO_TARGET);
  EXPECT_FALSE(eight->HasTargetMark());
  EXPECT_EQ(page->LastPayload(TARGET_SELECT), "{}");
  EXPECT_FALSE(ViewportManager::IsManualTarget());

  ViewportManager::SetTarget(7);
  // Earlier events are cleared so that the count sees the removals alone. Removing 8 adds none and
  // removing 7, the target, adds one, which gives 1.
  page->ClearEvents();
  ViewportManager::RemoveUnit(8);
  EXPECT_EQ(ViewportManager::Target(), 7u) << "another unit's removal leaves the target";
  ViewportManager::RemoveUnit(7);
  EXPECT_EQ(ViewportManager::Target(), ViewportManager::NO_TARGET);
  EXPECT_EQ(page->Count(TARGET_SELECT), 1u);
  EXPECT_EQ(page->LastPayload(TARGET_SELECT), "{}");
}

// The own unit stands at (125.5, 50.5). Creatures 10 and 11 are 5.0 and 5.2 tiles away. Each of
// the others is nearer but barred by one property, so a missing filter would change the answer at
// once.
TEST_F(ViewportTest, TheNearestTargetSkipsWhatMayNotBeChosenAndTheLowerIndexWinsATie) {
  LoadMap();
  EXPECT_EQ(ViewportManager::GetNearestTarget(0), nullptr) << "no own unit";
  // The own unit stands three tiles west of the wall at x = 128.
  Me(125.5f, 50.5f);
  WorldCreature* tieLow = Creature(10, 120.5f, 50.5f);
  WorldCreature* tieHigh = Creature(11, 125.5f, 55.7f);
  // Four tiles away, so nearer than creature 10, but the wall at x = 128 lies between it and the
  // own unit.
  Creature(2, 129.5f, 50.5f);  // nearer, behind the wall
  Creature(3, 126.5f, 50.5f)->IsLive = false;
  Creature(4, 126.5f, 50.5f)->Type = WorldObjectType::NPC;
  Creature(5, 126.5f, 50.5f)->IsSummoned = true;
  // Stands one tile off on both axes, about 1.41 away. It is passed over while its PvP state is
  // off and becomes the nearest choice once that is on.
  WorldPlayer* peaceful = Player(6, 126.5f, 51.5f);

  EXPECT_EQ(ViewportManager::GetNearestTarget(0), tieLow);
  peaceful->SetPvP(true);
  EXPECT_EQ(ViewportManager::GetNearestTarget(0), peaceful) << "an attackable player counts";
  // Skill 1125 accepts only targets with a buff that 277 satisfies. Creature 11 therefore wins
  // over nearer units without it, while 1126 finds nobody and yields null.
  tieHigh->AddBuff(277);
  EXPECT_EQ(ViewportManager::GetNearestTarget(1125), tieHigh) << "the skill needs its buff on the target";
  EXPECT_EQ(ViewportManager::GetNearestTarget(1126), nullptr);
}

// Follows the order of decisions: a usable target is kept, an unusable one is replaced by the
// nearest fitting unit, and a manual choice of no target is respected.
TEST_F(ViewportTest, TheAutomaticTargetKeepsAUsableOneAndOtherwiseTakesTheNearest) {
  LoadMap();
  EXPECT_FALSE(AttackManager::UpdateAutoTarget(0)) << "no own unit";
  Me(50.5f, 50.5f);
  EXPECT_FALSE(AttackManager::UpdateAutoTarget(0)) << "nothing in view";
  Creature(7, 53.5f, 50.5f);
  WorldCreature* far = Creature(8, 57.5f, 50.5f);

  // Creature 8 is the farther one, 7 tiles away against 3, so its staying shows that the target is
  // kept and not picked anew by distance.
  ViewportManager::SetTarget(8);
  EXPECT_TRUE(AttackManager::UpdateAutoTarget(0));
  EXPECT_EQ(ViewportManager::Target(), 8u) << "a set target stays";
  EXPECT_FALSE(AttackManager::UpdateAutoTarget(1125)) << "the target lacks the skill's buff, and so does every unit";
  // A failed search leaves the old target in place instead of clearing it.
  EXPECT_EQ(ViewportManager::Target(), 8u);

  // Buff 279 is what skill 1127 looks for. Only creature 8 has it, so the target moves from the
  // nearer 7 to 8.
  far->AddBuff(279);
  ViewportManager::SetTarget(7);
  EXPECT_TRUE(AttackManager::UpdateAutoTarget(1127));
  EXPECT_EQ(ViewportManager::Target(), 8u) << "a target without the skill's buff gives way";

  // Index 99 is not in view. The manual mark must not protect such a target, or the search for the
  // nearest unit would never run.
  ViewportManager::SetTarget(99);
  ViewportManager::SetIsManualTarget(true);
  EXPECT_TRUE(AttackManager::UpdateAutoTarget(0));
  EXPECT_EQ(ViewportManager::Target(), 7u) << "a vanished target is cleared (and its manual mark)";

  // The mark has to be set after the clearing, since SetTarget(NO_TARGET) resets it. The call then
  // returns true with no target set, so true does not promise that a target exists.
  ViewportManager::SetTarget(ViewportManager::NO_TARGET);
  ViewportManager::SetIsManualTarget(true);
  EXPECT_TRUE(AttackManager::UpdateAutoTarget(0));
  EXPECT_EQ(ViewportManager::Target(), ViewportManager::NO_TARGET) << "a manual choice of none stays";
}

// The first call lacks both scene and own unit, the second only the own unit. Both are dropped
// without a packet.
TEST_F(ViewportTest, ActionsGoOutOnlyInTheGameplaySceneWithTheOwnUnit) {
  ViewportManager::SendAction(1, 45.0f, ViewportManager::NO_TARGET);
  Enter(SceneID::Gameplay);
  ViewportManager::SendAction(1, 45.0f, ViewportManager::NO_TARGET);
  EXPECT_TRUE(sent.empty());

  Me(50.5f, 50.5f);
  ViewportManager::SendAction(1, 45.0f, 9);
  const auto actions = Sent(PacketCode::ACTION);
  ASSERT_EQ(actions.size(), 1u);
  // The fields are read in wire order: own index, 16-bit action, float, target index. AtEnd fails
  // if a field is ever appended, such as a clock value.
  loopback::PacketReader body(BodyOf(*actions[0]));
  EXPECT_EQ(body.GetUInt32(), OWN_INDEX);
  EXPECT_EQ(body.GetUInt16(), 1);
  EXPECT_FLOAT_EQ(body.GetFloat(), 45.0f);
  EXPECT_EQ(body.GetUInt32(), 9u);
  EXPECT_TRUE(body.AtEnd()) << "no clock";
}

// WorldManager reaches the character and the units only through these function hooks, so the test
// calls each hook and checks the effect on the other side.
TEST_F(ViewportTest, TheMapChangeReachesTheCharacterAndTheUnitsThroughTheInstalledHooks) {
  const WorldManager::PlayerHooks& hooks = WorldManager::Hooks();
  Choose(12, 3.5f, 4.5f);
  EXPECT_EQ(hooks.world(), 12);
  hooks.setWorld(13);
  EXPECT_EQ(user->World(), 13);
  EXPECT_EQ(hooks.position(), glm::vec2(3.5f, 4.5f));
  // Choosing a character marks the world as loading, and the mark stays until the hook clears it.
  EXPECT_TRUE(hooks.isLoadingWorld());
  hooks.clearLoadingWorld();
  EXPECT_FALSE(user->IsLoadingWorld());

  // Units placed before the terrain existed stand on it after the change,
  // except those walking.
  WorldCreature* standing = Creature(7, 10.5f, 10.5f);
  WorldCreature* walking = Creature(8, 20.5f, 10.5f);
  // A unit counts as walking through SetMoving; its target gives it somewhere to go.
  walking->SetMoving(true, true);
  walking->MovementTarget = glm::vec3(40.5f, 0.0f, 10.5f);
  LoadMap();
  hooks.updateUnitOnWorldChange();
  // With the terrain rising a tenth of x, the standing unit at 10.5 is lifted to 1.05. The walking
  // one at 20.5 keeps height 0 instead of 2.05.
  EXPECT_TRUE(Near(standing->GetTransform()->Position(), glm::vec3(10.5f, 1.05f, 10.5f)));
  EXPECT_TRUE(Near(walking->GetTransform()->Position(), glm::vec3(20.5f, 0.0f, 10.5f)));

  // The seal area of map 30 is asked at the own unit's position.
  WorldManager::SetWorld(30);
  EXPECT_FALSE(WorldData::IsVedereRuvudSeal()) << "without an own unit";
  Me(170.5f, 200.5f);
  EXPECT_TRUE(WorldData::IsVedereRuvudSeal());
  // Same z as before with x moved from 170.5 to 191.0, so an edge of the area lies between the
  // two.
  Me(191.0f, 200.5f);
  EXPECT_FALSE(WorldData::IsVedereRuvudSeal());
}

TEST_F(ViewportTest, AChunkShownPutsTheUnitsInsideItOnTheGround) {
  LoadMap();
  WorldCreature* onEdge = Creature(7, 16.0f, 5.5f);
  WorldCreature* outside = Creature(8, 16.5f, 5.5f);
  for (WorldCreature* unit : {onEdge, outside}) {
    const glm::vec3 p = unit->GetTransform()->Position();
    // Both units are sunk to -3 so that a unit put back on the ground can be told from one left
    // alone.
    unit->GetTransform()->SetPosition({p.x, -3.0f, p.z});
  }
  // The chunk spans 0 to 16 on both axes with its ends included: x = 16.0 is inside and lifted to
  // 1.6, x = 16.5 is outside.
  MapEditor::OnLoadChunk().Raise(0, 0, 16, 16);
  EXPECT_TRUE(Near(onEdge->GetTransform()->Position(), glm::vec3(16.0f, 1.6f, 5.5f))) << "ends included";
  EXPECT_FLOAT_EQ(outside->GetTransform()->Position().y, -3.0f);
}

// Respawn and warp share one packet layout but differ in effect: a respawn keeps the other units,
// a warp removes them and stops following. Both need the gameplay scene and an own unit.
TEST_F(ViewportTest, RespawnAndWarpMoveTheCharacterOnlyInTheGameplaySceneWithAnOwnUnit) {
  std::vector<std::string> events;
  engine::SubscriptionSet listeners;
  // The listener notes the user's x at the moment of the event. "from x 50" is the old 50.5 cut to
  // a whole number, which proves the event is raised before the new place is stored.
  listeners += UserManager::OnChangeMap().Add([&](std::uint16_t map) {
    events.push_back("map " + std::to_string(map) + " from x " + std::to_string(static_cast<int>(user->X())));
  });
  listeners += UserManager::OnWorldTeleportEvent().Add([&] { events.push_back("teleport"); });
  // Builds the body in wire order: world, x, z, direction, timestamp. The z value ends up in the
  // user's Y().
  auto move = [](std::uint16_t world, float x, float z, float direction, std::int64_t stamp) {
    loopback::PacketBuilder out;
    out.AddUInt16(world).AddFloat(x).AddFloat(z).AddFloat(direction).AddInt64(stamp);
    return out;
  };

  Me(50.5f, 50.5f);
  Route(PacketCode::RESPAWN, move(3, 70.5f, 80.5f, 180.0f, 9));
  Enter(SceneID::Gameplay);
  // The two conditions are broken one at a time: first an own unit outside the gameplay scene,
  // then the gameplay scene without an own unit.
  ViewportManager::RemoveAllUnits(true);
  Route(PacketCode::WARP, move(3, 70.5f, 80.5f, 180.0f, 9));
  EXPECT_TRUE(events.empty()) << "outside the gameplay scene, and without an own unit";
  EXPECT_EQ(user->World(), 0);

  WorldPlayer* me = Me(50.5f, 50.5f);
  Creature(7, 52.5f, 50.5f);
  // The serial is moved on once so that the later check for 1 would catch a respawn or warp that
  // restarts it.
  UserManager::NextMovementSerial();
  me->IsLive = false;
  Route(PacketCode::RESPAWN, move(3, 70.5f, 80.5f, 180.0f, 9));
  EXPECT_EQ(events, (std::vector<std::string>{"map 3 from x 50", "teleport"})) << "raised before the place is kept";
  EXPECT_EQ(user->World(), 3);
  EXPECT_FLOAT_EQ(user->X(), 70.5f);
  EXPECT_FLOAT_EQ(user->Y(), 80.5f);
  EXPECT_FLOAT_EQ(user->Direction(), 180.0f);
  EXPECT_EQ(UserManager::MapChangeTimestamp(), 9);
  EXPECT_TRUE(me->IsLive);
  EXPECT_NE(ViewportManager::FindUnit(7), nullptr) << "a respawn keeps the units in view";

  events.clear();
  // Following is started on purpose, aimed at a unit the warp removes; it has to end along with
  // that unit's transform.
  AutoAttackProc::BeingFollowTarget(7, ViewportManager::FindUnit(7)->GetTransform(), 1.0f, false);
  Route(PacketCode::WARP, move(3, 10.5f, 20.5f, 90.0f, 10));
  // The user is already on map 3, so no map event is raised, but the teleport event still is.
  EXPECT_EQ(events, std::vector<std::string>{"teleport"}) << "the same map";
  EXPECT_FLOAT_EQ(user->X(), 10.5f);
  EXPECT_EQ(UserManager::MapChangeTimestamp(), 10);
  EXPECT_FALSE(AutoAttackProc::IsFollowingTarget());
  EXPECT_EQ(ViewportManager::FindUnit(7), nullptr);
  EXPECT_EQ(ViewportManager::GetPlayerMine(), me) << "a warp keeps the own unit";
  EXPECT_EQ(UserManager::MovementSerial(), 1) << "neither restarts the movement serial";
  EXPECT_TRUE(reports.Empty());

  // A place that is no number is refused before anything moves or changes.
  events.clear();
  Creature(8, 12.5f, 20.5f);
  // Two bad values, two codes and two positions in the packet, x and direction, make eight
  // packets. World 5 and stamp 11 differ from the stored 3 and 10, so a partly applied packet
  // would show.
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    for (std::uint16_t code : {PacketCode::RESPAWN, PacketCode::WARP}) {
      Route(code, move(5, bad, 20.5f, 90.0f, 11));
      Route(code, move(5, 10.5f, 20.5f, bad, 11));
    }
  }
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(user->World(), 3);
  EXPECT_FLOAT_EQ(user->X(), 10.5f);
  EXPECT_EQ(UserManager::MapChangeTimestamp(), 10);
  EXPECT_NE(ViewportManager::FindUnit(8), nullptr) << "a refused warp removes no unit";
  // Checked last because the reports had to be empty up to the bad packets.
  EXPECT_FALSE(reports.Empty()) << "the router reports the refusals";
}

// Calls the reader directly, so the error reaches the test as an exception instead of a router
// report.
TEST(CharacterPlace, ACharacterChoiceWithNoFinitePlaceChangesNothing) {
  testkit::TestEngine engine;
  UserManager* user = UserManager::Instance();
  ASSERT_NE(user, nullptr);
  loopback::PacketBuilder good;
  good.AddUInt16(4).AddFloat(30.5f).AddFloat(40.5f).AddFloat(90.0f).AddInt64(7);
  InPacket first(PacketCode::CHARACTER_SELECT, good.Body());
  user->ReadCharacterSelect(first);
  loopback::PacketBuilder bad;
  // World 9 comes before the broken x in the body. The world staying at 4 shows that nothing is
  // stored until the whole place has been read and checked.
  bad.AddUInt16(9).AddFloat(std::numeric_limits<float>::quiet_NaN()).AddFloat(40.5f).AddFloat(90.0f).AddInt64(8);
  InPacket second(PacketCode::CHARACTER_SELECT, bad.Body());
  EXPECT_THROW(user->ReadCharacterSelect(second), engine::Error);
  EXPECT_EQ(user->World(), 4);
  EXPECT_FLOAT_EQ(user->X(), 30.5f);
  EXPECT_EQ(UserManager::MapChangeTimestamp(), 7);
}

}  // namespace
