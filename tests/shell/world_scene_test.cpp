// The world scene as the program builds it (RegisterClientScenes, scene 6):
// its page, the loader and power save, the HUD's skill choice and attack
// button, focus and pause, the reconnect sequence after a drop, the channel
// move's answer, the page reload and the pool sweep. Packets come in through
// the routers, page events through the scripted page.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/scenes/pool_manager.h"
#include "core/scenes/scene_loader.h"
#include "network/login_data.h"
#include "network/network_manager.h"
#include "network/network_manager_css.h"
#include "network/packet_code.h"
#include "network/packet_receiver.h"
#include "shell/world_scene.h"
#include "units/skill_manager.h"
#include "testing/loopback/packet_fields.h"
#include "testing/loopback/packet_io.h"
#include "tests/shell/support/common_scene_fixture.h"
#include "testing/fixture_map.h"
#include "content/asset_loader.h"
#include "engine/io/hash.h"
#include "testing/unit_content.h"
#include "units/attack_manager.h"
#include "shell/input_handler.h"
#include "units/auto_attack_proc.h"
#include "units/user_manager.h"
#include "units/viewport_manager.h"
#include "units/world_creature.h"
#include "units/world_player.h"
#include "world/world_manager.h"

namespace {

using common_scene_test::SceneFixture;
namespace bodies = loopback::bodies;

// Cut off by ReconnectEvents, so "server:gs.reconnect.login" is compared simply as "login".
constexpr std::string_view RECONNECT_PREFIX = "server:gs.reconnect.";

// The constructor subscribes before a test builds its scene, so the recorders also hold what the
// scene raises while it starts. Tests that care about a later step clear the vectors and the
// page's events first, then compare whole lists, which catches extra and repeated events as well
// as missing ones.
class WorldSceneTest : public SceneFixture {
 protected:
  WorldSceneTest() {
    subs += SceneLoader::OnLoadSceneRequest().Add([this](int id) { loads.push_back(id); });
    subs += WorldScene::OnPowerSave().Add([this](bool on) { powerSave.push_back(on); });
    // The event carries true for a start and false for a stop; the stops are counted, the starts
    // are ignored.
    subs += NetworkManager::OnAuthThread().Add([this](bool start) {
      if (!start) ++authAborts;
    });
  }

  // Scene 6 as the program builds it, after its first frame.
  WorldScene* Enter() {
    // After this the scene has run one frame but its page has not loaded. Tests that depend on the
    // order of page and packets start here and call Up() themselves.
    WorldScene* scene = LoadProgramScene<WorldScene>(SceneID::Gameplay);
    env.engine.pump.Frame();
    return scene;
  }
  WorldScene* EnterAndLoadPage() {
    WorldScene* scene = Enter();
    Up();
    return scene;
  }

  // Goes through the router and not straight to a handler, so a packet has an effect here only if
  // the scene has registered a callback for its code.
  static void Receive(std::uint16_t code, const loopback::Bytes& body = {}) {
    InPacket packet(code, std::span<const std::uint8_t>(body.data(), body.size()));
    PacketReceiver::ReceivePacket(packet);
  }
  // The connect server has its own router, and a code is looked up there separately: code 2 sent
  // this way reaches the login reply's handler.
  static void ReceiveFromConnectServer(std::uint16_t code, const loopback::Bytes& body) {
    InPacket packet(code, std::span<const std::uint8_t>(body.data(), body.size()));
    NetworkManagerCSS::ReceivePacket(packet);
  }
  // The order of the Add calls is the layout that the reader expects: world, x, z, a third float,
  // then a 64-bit number. Moving one shifts everything after it.
  static loopback::Bytes CharacterPlay(std::uint16_t world, float x = 100.5f, float z = 80.0f) {
    loopback::PacketBuilder body;
    body.AddUInt16(world).AddFloat(x).AddFloat(z).AddFloat(90.0f).AddInt64(77);
    return body.Take();
  }

  // The reconnect events the page got, without their common prefix.
  std::vector<std::string> ReconnectEvents() const {
    // Order and repeats are kept, since a reconnect may send "start" twice and the tests check
    // exactly where.
    std::vector<std::string> names;
    for (const std::string& name : page->EventNames()) {
      if (name.starts_with(RECONNECT_PREFIX)) names.push_back(name.substr(RECONNECT_PREFIX.size()));
    }
    return names;
  }
  // The loader states the page was told, in order.
  std::vector<bool> LoaderStates() const {
    std::vector<bool> states;
    for (const auto& e : page->EventsNamed("server:zn.loader.request")) {
      // A missing payload is read as an empty object, and an object without "display" counts as
      // false. Such an event therefore shows up as a hide in LoaderHides.
      states.push_back(nlohmann::json::parse(e.Payload.value_or("{}")).value("display", false));
    }
    return states;
  }
  std::size_t LoaderHides() const { return std::ranges::count(LoaderStates(), false); }

  // The tests assert the result even for payloads that cannot be read: the event has to be
  // delivered, and the scene has to cope with its content.
  bool Press(std::string_view payload) { return page->Raise("client:gs.hud.attack.request", payload); }

  engine::SubscriptionSet subs;
  // Holds scene loads that were requested, not finished ones. Building a scene with
  // LoadProgramScene leaves it empty, so tests can compare it after Enter without clearing it.
  std::vector<int> loads;
  std::vector<bool> powerSave;
  int authAborts = 0;
};

// A capture of what goes to the game server.
struct Sent {
  // The sink captures this object's address, so a Sent must stay where it was built. Capture
  // begins here: tests create it after the page has loaded when the packets of entering the scene
  // would disturb the list.
  Sent() : sink(OutPacket::SetGameServerSink([this](OutPacket&& p) { packets.push_back(std::move(p)); })) {}
  // Reduces a packet to its code and first body byte. An empty body gives nullopt, which keeps "no
  // body" apart from a body that starts with 0, as in {189, nullopt} against {50, 0}.
  std::vector<std::pair<std::uint16_t, std::optional<std::uint8_t>>> CodesAndBytes() const {
    std::vector<std::pair<std::uint16_t, std::optional<std::uint8_t>>> out;
    for (const OutPacket& p : packets) {
      InPacket body = utilities_test::BodyOf(p);
      out.emplace_back(p.Code(), body.BodySize() > 0 ? std::optional<std::uint8_t>(body.GetUInt8()) : std::nullopt);
    }
    return out;
  }
  std::vector<OutPacket> packets;
  // Declared after packets on purpose: members are built in order and destroyed in reverse, so the
  // vector exists for as long as the registration does.
  OutPacket::SinkRegistration sink;
};

// ---- the scene as built ----

TEST_F(WorldSceneTest, ProgramBuildsTheWorldPageWithItsControllerAndTheWorldManager) {
  int beginLoads = 0;
  // Subscribed before Enter, because the request is raised while the scene starts and would
  // otherwise be missed.
  subs += WorldManager::OnBeginLoadWorld().Add([&] { ++beginLoads; });
  WorldScene* scene = Enter();
  ASSERT_NE(scene, nullptr);
  ASSERT_NE(scene->View(), nullptr);
  EXPECT_TRUE(scene->View()->Url().ends_with("/world/index.html")) << scene->View()->Url();
  EXPECT_NE(engine::FindObjectOfType<WorldManager>(true), nullptr) << "the map change runs on it";
  EXPECT_EQ(beginLoads, 1) << "the start asks for the character's map";
  ASSERT_FALSE(powerSave.empty());
  EXPECT_TRUE(powerSave.front()) << "power save is on while the world loads";
  // Exactly one callback for a code: two would handle the same packet twice, none would drop it.
  for (std::uint16_t code : {1, 5, 6, 13, 330, 331}) EXPECT_EQ(PacketReceiver::CallbackCount(code), 1u) << code;

  // Leaving the scene drops its packet callbacks.
  LoadProgramScene(SceneID::CharacterSelect);
  env.engine.pump.Frame();
  EXPECT_EQ(engine::FindObjectOfType<WorldScene>(), nullptr);
  // Code 5 is not in this list, so nothing is stated about its callbacks after the change of
  // scene.
  for (std::uint16_t code : {1, 6, 13, 330, 331}) EXPECT_EQ(PacketReceiver::CallbackCount(code), 0u) << code;
  EXPECT_EQ(WorldManager::World(), WorldManager::NO_WORLD);
}

// ---- loader and power save ----

TEST_F(WorldSceneTest, LoaderStaysUpUntilThePageAndTheServerHaveBothLoadedInEitherOrder) {
  // Both orders run in one fixture, so a round begins with cleared recorders and ends by leaving
  // the scene; the next one then builds a new scene whose two conditions are both open again.
  for (const bool packetFirst : {false, true}) {
    SCOPED_TRACE(packetFirst ? "packet 6 first" : "page first");
    page->ClearEvents();
    powerSave.clear();
    WorldScene* scene = Enter();
    ASSERT_NE(scene, nullptr);
    if (packetFirst) {
      Receive(6);
      // The world manager saying that it has finished is not enough to hide the loader. The scene
      // still waits for the page and for packet 6.
      WorldManager::OnDisplayLoading().Raise(false);
      EXPECT_EQ(powerSave, std::vector<bool>{true}) << "the page has not loaded";
      Up();
    } else {
      Up();
      WorldManager::OnDisplayLoading().Raise(false);
      EXPECT_EQ(LoaderHides(), 0u) << "the server has not confirmed the world";
      EXPECT_EQ(powerSave, std::vector<bool>{true});
      Receive(6);
    }
    EXPECT_TRUE(scene->IsSceneLoaded());
    // One hide and one "false" for power save: the step that completes the pair triggers them, and
    // the earlier one must not have done so already.
    EXPECT_EQ(LoaderHides(), 1u);
    EXPECT_EQ(powerSave, (std::vector<bool>{true, false}));

    // From then on the world manager's loader requests are followed.
    WorldManager::OnDisplayLoading().Raise(true);
    WorldManager::OnDisplayLoading().Raise(false);
    const std::vector<bool> states = LoaderStates();
    // Guards the iterator arithmetic below, since end() - 2 on a shorter list would be undefined.
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(std::vector<bool>(states.end() - 2, states.end()), (std::vector<bool>{true, false}));

    LoadProgramScene(SceneID::CharacterSelect);
  }
}

TEST_F(WorldSceneTest, PowerSaveRequestsAreRaisedAndUnreadableOnesIgnored) {
  EnterAndLoadPage();
  // Drops the entries from entering the scene, so the two requests below are the whole list.
  powerSave.clear();
  ASSERT_TRUE(page->Raise("client:zn.power_save.request", R"({"Status":true})"));
  ASSERT_TRUE(page->Raise("client:zn.power_save.request", R"({"Status":false})"));
  EXPECT_EQ(powerSave, (std::vector<bool>{true, false}));
  // Two ways to fail: text that is no JSON at all, and valid JSON whose Status is a number where a
  // bool is expected. Neither may be taken as true or false, so the list stays at two entries.
  for (const char* unreadable : {"not json", R"({"Status":3})"}) {
    SCOPED_TRACE(unreadable);
    // Starts the count of reports afresh, so the single report expected below belongs to this
    // payload and not to the one before.
    NetworkManagerCSS::CleanQueue();
    ASSERT_TRUE(page->Raise("client:zn.power_save.request", unreadable));
    EXPECT_EQ(powerSave.size(), 2u);
    EXPECT_EQ(Reports().size(), 1u) << "reported by the JSON reader";
  }
}

TEST_F(WorldSceneTest, ReloadedPageIsAnnouncedToTheServerAndEndsTheLoadingView) {
  EnterAndLoadPage();
  Sent sent;
  powerSave.clear();
  page->ClearEvents();
  // This merely begins the reload. The test then plays the page's part with Bindings, Loaded and
  // PageReady, and the packet may not leave before those have run.
  CommonScene::Reload();
  EXPECT_TRUE(sent.packets.empty()) << "only once the reload has finished";
  Bindings();
  Loaded();
  PageReady();
  // The whole list is compared: one packet with code 189 and no body, so a reload that announced
  // itself twice would fail.
  EXPECT_EQ(sent.CodesAndBytes(), (std::vector<std::pair<std::uint16_t, std::optional<std::uint8_t>>>{
                                      {189, std::nullopt}}));
  EXPECT_EQ(powerSave, std::vector<bool>{false});
  EXPECT_EQ(LoaderStates(), std::vector<bool>{false});
}

// ---- HUD ----

TEST_F(WorldSceneTest, AttackButtonRunsOneRoutineOnceAFrameUntilReleasedOrUnreadable) {
  // The pass count traced: the press gives 1, the second press leaves 1, and two frames add one
  // each for 3. Had the second press started another routine, the two frames would have added four
  // and given 5.
  WorldScene* scene = EnterAndLoadPage();
  ASSERT_TRUE(Press(R"({"State":true})"));
  EXPECT_EQ(scene->AttackPasses(), 1) << "the first pass in the frame of the press";
  EXPECT_TRUE(AttackManager::IsAttackButton());
  ASSERT_TRUE(Press(R"({"State":true})"));
  EXPECT_EQ(scene->AttackPasses(), 1) << "a second press starts nothing";
  env.engine.pump.Frame();
  env.engine.pump.Frame();
  EXPECT_EQ(scene->AttackPasses(), 3) << "one routine: one pass a frame";

  ASSERT_TRUE(Press(R"({"State":false})"));
  EXPECT_FALSE(scene->IsAttackRoutineRunning());
  EXPECT_FALSE(AttackManager::IsAttackButton());
  // A frame after the release shows that the routine is really gone and not merely flagged as
  // stopped.
  env.engine.pump.Frame();
  EXPECT_EQ(scene->AttackPasses(), 3);

  // Held again, then a payload that does not read: stopped, flag cleared.
  struct Case {
    const char* payload;
    std::size_t reports;
  };
  // "null" is well-formed JSON, so the reader has nothing to report, yet it holds no request and
  // must stop the attack like the two unreadable payloads.
  for (const Case& c : {Case{"{not json", 1}, Case{R"({"State":2})", 1}, Case{"null", 0}}) {
    SCOPED_TRACE(c.payload);
    NetworkManagerCSS::CleanQueue();
    ASSERT_TRUE(Press(R"({"State":true})"));
    // The scene's counter runs on across presses, so the check compares against the value after
    // this press and not against a fixed number.
    const int passes = scene->AttackPasses();
    ASSERT_TRUE(Press(c.payload));
    EXPECT_FALSE(scene->IsAttackRoutineRunning());
    EXPECT_FALSE(AttackManager::IsAttackButton());
    // The earlier request with State true must be gone as well; keeping it would leave the scene
    // with a held button that the flag denies.
    EXPECT_FALSE(scene->AttackRequest().has_value());
    env.engine.pump.Frame();
    EXPECT_EQ(scene->AttackPasses(), passes);
    EXPECT_EQ(Reports().size(), c.reports);
  }
}

TEST_F(WorldSceneTest, SkillSelectionNeedsItsSkillRecord) {
  EnterAndLoadPage();
  const nlohmann::json skill = {{"Learned", true}, {"MoveToPosition", false}, {"MoveToTarget", true}, {"Range", 4},
                                {"TargetArea", 0},  {"TargetType", 1},         {"Type", 2},           {"Disabled", false}};
  // With nullopt the "data" key is left out altogether, while a json null writes "data":null.
  // These are separate cases because a reader can treat an absent key and a null one differently.
  auto selection = [&](std::optional<nlohmann::json> data) {
    nlohmann::json j = {{"Slot", 1}, {"Id", 7}, {"Available", true}};
    if (data) j["data"] = *data;
    return j.dump();
  };
  struct Case {
    std::string name;
    std::string payload;
    bool selected;
    std::size_t reports;
  };
  // A missing or null record is still readable, so it clears the selection without a report. The
  // last two payloads fail in the reader and give one report each; the id 70000 is above 65535,
  // the largest sixteen-bit value.
  const std::vector<Case> cases = {
      {"with its record", selection(std::optional<nlohmann::json>(std::in_place, skill)), true, 0},
      {"record missing", selection(std::nullopt), false, 0},
      {"record null", selection(nlohmann::json(nullptr)), false, 0},
      {"null selection", "null", false, 0},
      {"not JSON", "{", false, 1},
      {"id out of range", R"({"Slot":1,"Id":70000,"Available":true,"data":{}})", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Another skill is selected first. Without it, a payload that was ignored would look the same
    // as one that cleared the selection.
    SkillManager::SetSelectedSkill(EventData::GS::HUD::SkillSelect{2, 9, true, EventData::GS::SkillData{}});
    NetworkManagerCSS::CleanQueue();
    ASSERT_TRUE(page->Raise("client:gs.hud.skill_select.request", c.payload));
    // Has to be an ASSERT, since the lines below dereference the optional when a selection is
    // expected.
    ASSERT_EQ(SkillManager::SelectedSkill().has_value(), c.selected);
    if (c.selected) {
      EXPECT_EQ(SkillManager::SelectedSkill()->Id, 7);
      EXPECT_EQ(SkillManager::SelectedSkill()->data->Range, 4);
    }
    EXPECT_EQ(Reports().size(), c.reports);
  }
}

TEST_F(WorldSceneTest, NewSceneStartsWithoutSkillAndWithTheAttackButtonUp) {
  // The selection and the button are static and outlive a scene. They are set here so that the
  // check fails if the new scene does not reset them.
  SkillManager::SetSelectedSkill(EventData::GS::HUD::SkillSelect{});
  AttackManager::SetAttackButton(true);
  Enter();
  EXPECT_FALSE(SkillManager::SelectedSkill().has_value());
  EXPECT_FALSE(AttackManager::IsAttackButton());
}

// The world of an attack: the fixture map, the own unit bound at (50.5, 50.5)
// as the map change binds it, and creatures in view.
class AttackWorldTest : public WorldSceneTest {
 protected:
  // Kept away from the creatures' indices, which run from 8 to 13 in these tests.
  static constexpr std::uint32_t OWN_INDEX = 100;

  WorldScene* EnterWorld() {
    WorldScene* scene = EnterAndLoadPage();
    // The scene's own map change (nothing to load here) runs to its end first.
    env.engine.pump.Frames(5);
    // The world is set up by hand from here: manager, fixture map, one frame, then the own unit.
    // If the scene's own map change were still running, its end could fall into the middle of
    // this.
    WorldManager::Init();
    testkit::FixtureMap::Build().CreateScene();
    env.engine.pump.Frame();
    UserManager* user = UserManager::Instance();
    // Index and position have to be in the UserManager before createMe, which takes no arguments
    // and so can get them from nowhere else in this method.
    user->SetIndex(OWN_INDEX);
    const loopback::Bytes choice = CharacterPlay(0, 50.5f, 50.5f);
    InPacket packet(5, std::span<const std::uint8_t>(choice.data(), choice.size()));
    // Read directly and not sent through Receive(5), because that would also run the scene's
    // handler for the packet.
    user->ReadCharacterSelect(packet);
    WorldManager::Hooks().createMe();
    return scene;
  }
  // The tests put creatures on the own unit's z of 50.5, so the distance is just the difference in
  // x: 53.5 is 3 units away.
  static WorldCreature* Creature(std::uint32_t index, float x, float z) {
    WorldCreature* creature = ViewportManager::CreateCreature(index);
    creature->UpdatePosition(x, z, 0.0f, 1);
    return creature;
  }
};

TEST_F(AttackWorldTest, TargetThatCanNoLongerBeAttackedIsClearedBeforeTheAutomaticChoice) {
  struct Case {
    const char* name;
    std::function<void(WorldCreature*)> change;
  };
  const std::vector<Case> cases = {
      {"became a non-player character", [](WorldCreature* c) { c->Type = WorldObjectType::NPC; }},
      {"became an item", [](WorldCreature* c) { c->Type = WorldObjectType::Item; }},
      {"vanished", [](WorldCreature* c) { engine::DestroyImmediate(c->GetGameObject()); }},
  };
  EnterWorld();
  ASSERT_NE(ViewportManager::GetPlayerMine(), nullptr);
  WorldCreature* nearest = Creature(8, 53.5f, 50.5f);
  // Raised before use, so the cases get 11, 12 and 13. A fresh index keeps one case's leftovers
  // from being taken for the next one's target.
  std::uint32_t index = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Nearer than 8: the automatic choice would keep it if it still stood.
    WorldCreature* target = Creature(++index, 51.5f, 50.5f);
    // The target is chosen while it is still valid and changed afterwards; that is the situation
    // in which a stale choice could survive.
    ViewportManager::SetTarget(index);
    c.change(target);
    page->ClearEvents();
    ASSERT_TRUE(Press(R"({"State":true})"));
    EXPECT_EQ(ViewportManager::Target(), nearest->Index) << "cleared, then the nearest creature chosen";
    const auto selects = page->EventsNamed("client:gs.hud.target_select");
    // At least two events: the first carries "{}" for the clearing, a later one the new choice.
    // Choosing the nearest creature without clearing first would fail here.
    ASSERT_GE(selects.size(), 2u);
    EXPECT_EQ(selects.front().Payload, std::optional<std::string>("{}"));
    // Releases the button, since a press while it is held starts nothing and the next case would
    // not be tested.
    ASSERT_TRUE(Press(R"({"State":false})"));
    // The destroyed creature may already be gone from the list, so it is looked up before the
    // removal.
    if (ViewportManager::FindUnit(index)) ViewportManager::RemoveUnit(index);
  }
}

// The own unit with its model and a looping idle, free to act, walking 5
// units a second; the sends to the game server are kept.
class FightWorldTest : public AttackWorldTest {
 protected:
  // Brings the unit to the point where an attack can go out. The order matters: controller, loader
  // and bundles come before LoadModel, and the class is set before it too, since the model's parts
  // depend on the class.
  WorldPlayer* ReadyToFight() {
    EnterWorld();
    testkit::InstallUnitController();
    // Adds an AssetLoader only when the scene has not brought one, so there are never two from
    // this step.
    if (!engine::FindObjectOfType<AssetLoader>()) engine::GameObject::Create("loader")->AddComponent<AssetLoader>();
    loader = testkit::UnitContentLoader::Install();
    // One value serves both the parts bundle and the unit. If they differed, the loader would hold
    // parts for another class than the one the unit asks for.
    const CharacterClassData classData(2, 0, 0, 1, 0);
    loader->Add(testkit::PlayerSkeletonBundle());
    loader->Add(testkit::ClassPartsBundle(classData));
    WorldPlayer* me = ViewportManager::GetPlayerMine();
    me->IsVisible = true;
    me->SetClass(classData);
    me->LoadModel();
    me->SetIdleAnimation(std::make_shared<const AnimationData>(LoopingIdle()));
    me->PlayIdle();
    me->SetMovementSpeed(5.0f);
    // The path gate opens after a quarter second of game time.
    env.engine.pump.Frames(20);
    return me;
  }
  static AnimationData LoopingIdle() {
    AnimationData idle;
    idle.AnimationHash = engine::StateNameHash("Idle01");
    idle.Flags.Add(AnimationData::FLAG_LOOP);
    return idle;
  }
  // The pointers lead into sent.packets, and a further packet may make that vector reallocate. Use
  // the result at once and do not keep it across a frame.
  std::vector<const OutPacket*> SentOf(std::uint16_t code) const {
    std::vector<const OutPacket*> out;
    for (const OutPacket& p : sent.packets)
      if (p.Code() == code) out.push_back(&p);
    return out;
  }

  std::shared_ptr<testkit::UnitContentLoader> loader;
  // Being a member, it also catches what is sent while the world is entered, so the tests pick
  // packets by code with SentOf and do not compare the full list.
  Sent sent;
};

TEST_F(FightWorldTest, HoldingAttackWalksToTheNearestMonsterOutOfReachAndAttacksItOnArrival) {
  WorldPlayer* me = ReadyToFight();
  ASSERT_NE(me->GetAnimator(), nullptr);
  // From x 50.5 creature 8 is 6 units away and creature 9 is 4. The farther one is created first,
  // so taking the first in the list would choose wrongly.
  Creature(8, 56.5f, 50.5f);
  Creature(9, 54.5f, 50.5f);  // the nearer one
  ASSERT_TRUE(Press(R"({"State":true})"));
  EXPECT_EQ(ViewportManager::Target(), 9u);
  EXPECT_TRUE(AutoAttackProc::IsFollowingTarget()) << "out of reach: followed";
  EXPECT_TRUE(SentOf(PacketCode::ATTACK).empty());

  // The world's follow walks the unit there; the held button and the
  // arrival both try the attack, and the first one in reach goes out.
  ASSERT_TRUE(env.engine.pump.RunUntil([this] { return !SentOf(PacketCode::ATTACK).empty(); }, 300));
  EXPECT_LE(WorldData::DistanceFloor(me->GetTransform()->Position(), ViewportManager::FindUnit(9)->GetTransform()->Position()),
            1.0f);
  InPacket body = utilities_test::BodyOf(*SentOf(PacketCode::ATTACK)[0]);
  // Two 32-bit indices in this order, attacker then target; reading them the other way round would
  // swap the values.
  EXPECT_EQ(body.GetUInt32(), OWN_INDEX);
  EXPECT_EQ(body.GetUInt32(), 9u);
  EXPECT_FALSE(AutoAttackProc::IsFollowingTarget());
  ASSERT_TRUE(Press(R"({"State":false})"));
}

TEST_F(FightWorldTest, TheWorldsFollowRestsWhileTheJoystickIsHeld) {
  WorldPlayer* me = ReadyToFight();
  Creature(9, 54.5f, 50.5f);
  // The false result means that no attack went out at 4 units; the call has started the follow
  // instead, which the next line relies on.
  ASSERT_FALSE(AttackManager::ProcessAttack(9, false, glm::vec3(-1.0f)));
  ASSERT_TRUE(AutoAttackProc::IsFollowingTarget());
  InputHandler::SetUsingJoystick(true);
  env.engine.pump.Frames(5);
  EXPECT_FALSE(me->IsMove);
  // The flag is static, so it also has to be put back for later tests. The follow was held and not
  // cancelled: one frame without the stick is enough to set the unit moving.
  InputHandler::SetUsingJoystick(false);
  env.engine.pump.Frame();
  EXPECT_TRUE(me->IsMove) << "the follow walks once the stick is let go";
}

TEST_F(AttackWorldTest, TargetCloseClearsTheTargetAndTellsThePage) {
  EnterWorld();
  Creature(8, 53.5f, 50.5f);
  ViewportManager::SetTarget(8);
  page->ClearEvents();
  // Raised without a payload: the request needs nothing but its name. The page then gets "{}"
  // back, the same message as for a target that is cleared.
  ASSERT_TRUE(page->Raise("client:gs.hud.target_close"));
  EXPECT_EQ(ViewportManager::Target(), ViewportManager::NO_TARGET);
  EXPECT_EQ(page->LastPayload("client:gs.hud.target_select"), std::optional<std::string>("{}"));
}

TEST_F(AttackWorldTest, DropRemovesTheUnitsInViewButTheOwnOne) {
  EnterWorld();
  WorldPlayer* me = ViewportManager::GetPlayerMine();
  ASSERT_NE(me, nullptr);
  Creature(8, 53.5f, 50.5f);
  Creature(9, 54.5f, 50.5f);
  NetworkManager::OnDisconnect().Raise();
  EXPECT_EQ(ViewportManager::FindUnit(8), nullptr);
  EXPECT_EQ(ViewportManager::FindUnit(9), nullptr);
  // Compares the pointer, so an own unit that was removed and created again would fail too.
  EXPECT_EQ(ViewportManager::GetPlayerMine(), me);
  EXPECT_EQ(ViewportManager::UnitList().size(), 1u);
}

// ---- focus and pause ----

TEST_F(WorldSceneTest, FocusAndPauseGoToTheServerButNotWhileQuitting) {
  EnterAndLoadPage();
  Sent sent;
  env.app.SetFocused(false);
  env.app.SetPaused(true);
  env.app.SetPaused(false);
  env.app.SetFocused(true);
  // The byte is the new state itself: focus lost is {50, 0}, pause on is {51, 1}. Comparing the
  // list in order also shows that pausing sends no extra focus packet.
  EXPECT_EQ(sent.CodesAndBytes(), (std::vector<std::pair<std::uint16_t, std::optional<std::uint8_t>>>{
                                      {50, 0}, {51, 1}, {51, 0}, {50, 1}}));
  sent.packets.clear();
  // Quitting comes first; the same two changes that sent packets above must now send none.
  env.app.Quit();
  env.app.SetFocused(false);
  env.app.SetPaused(true);
  EXPECT_TRUE(sent.packets.empty());
}

// ---- reconnect ----

TEST_F(WorldSceneTest, ReconnectAfterADropLogsInAgainReconnectsAndReloadsTheWorld) {
  WorldScene* scene = EnterAndLoadPage();
  // With the page up this completes the first load, so the loaded state checked at the end was
  // there before the drop.
  Receive(6);
  page->ClearEvents();
  powerSave.clear();

  NetworkManager::OnDisconnect().Raise();
  // There is no new login yet, so the sequence stops after asking the page for one, and the
  // connection type must not be Reconnect at this point.
  EXPECT_EQ(ReconnectEvents(), (std::vector<std::string>{"start", "login"}));
  EXPECT_EQ(powerSave, std::vector<bool>{false});
  EXPECT_FALSE(scene->IsReconnectLogin());
  EXPECT_NE(NetworkManager::CurrentConnectionType(), NetworkManager::ConnectionType::Reconnect);

  // The page's new login, answered by the connect server.
  ReceiveFromConnectServer(2, bodies::ConnectLoginReply(4242, "account", "new-token"));
  // The reply runs the same step again. Now a login is at hand, so it sends "start" and goes on to
  // the game server instead of sending "login".
  EXPECT_EQ(ReconnectEvents(), (std::vector<std::string>{"start", "login", "start"})) << "no second login";
  EXPECT_TRUE(scene->IsReconnectLogin());
  EXPECT_EQ(LoginData::AccountId(), 4242u);
  EXPECT_EQ(NetworkManager::CurrentConnectionType(), NetworkManager::ConnectionType::Reconnect);

  // Taken as a baseline because earlier steps may have stopped the timer as well; one more stop is
  // what counts.
  const int aborts = authAborts;
  Receive(1, bodies::GameLoginReply(true));
  EXPECT_EQ(authAborts, aborts + 1) << "the authorisation timer stops";
  EXPECT_EQ(ReconnectEvents().back(), "character_select");

  Receive(5, CharacterPlay(12));
  EXPECT_EQ(ReconnectEvents(), (std::vector<std::string>{"start", "login", "start", "character_select", "end"}));
  ASSERT_NE(UserManager::Instance(), nullptr);
  EXPECT_EQ(UserManager::Instance()->World(), 12);
  EXPECT_TRUE(scene->IsSceneLoaded()) << "kept: the loader follows the world manager from now on";
  // The whole sequence stays in this scene: the world is reloaded without a request for another
  // scene.
  EXPECT_TRUE(loads.empty());
}

// A drop that must start nothing: no page event, no power-save change.
class IgnoredDropTest : public WorldSceneTest, public ::testing::WithParamInterface<bool> {};

// The parameter picks the reason: true quits the application, false delivers packet 13, which
// switches reconnecting off. The extra frame after the drop gives a delayed reaction time to show
// itself.
TEST_P(IgnoredDropTest, DropStartsNothing) {
  const bool quitting = GetParam();
  WorldScene* scene = EnterAndLoadPage();
  if (quitting) {
    env.app.Quit();
  } else {
    Receive(13);
    EXPECT_TRUE(scene->IsDisableReconnect());
  }
  page->ClearEvents();
  powerSave.clear();
  NetworkManager::OnDisconnect().Raise();
  env.engine.pump.Frame();
  EXPECT_TRUE(ReconnectEvents().empty());
  EXPECT_TRUE(powerSave.empty());
  EXPECT_TRUE(loads.empty());
}

INSTANTIATE_TEST_SUITE_P(WhileQuittingOrAfterPacket13, IgnoredDropTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Quitting" : "DisabledByServer"; });

TEST_F(WorldSceneTest, TimeOutsRunTheReconnectStepAgainAndAFailedGreetingGoesBackToLogin) {
  WorldScene* scene = EnterAndLoadPage();
  page->ClearEvents();
  // A connect time-out takes the same path as a drop, "start" and "login", while no login has been
  // made. After the connect server's reply, the second time-out yields "start" alone.
  NetworkManager::OnConnectTimeOut().Raise();
  EXPECT_EQ(ReconnectEvents(), (std::vector<std::string>{"start", "login"}));
  ReceiveFromConnectServer(2, bodies::ConnectLoginReply(1, "a", "t"));
  page->ClearEvents();
  NetworkManager::OnAuthorizationTimeout().Raise();
  EXPECT_EQ(ReconnectEvents(), std::vector<std::string>{"start"}) << "logged in already: reconnects";
  EXPECT_TRUE(scene->IsReconnectLogin());

  EXPECT_TRUE(loads.empty());
  // Unlike a time-out, a failed greeting is not retried, even though a login is at hand; the scene
  // asks for Login.
  PacketReceiver::OnConnectFailed().Raise();
  env.engine.pump.Frame();
  EXPECT_EQ(loads, std::vector<int>{SceneID::Login});
}

TEST_F(WorldSceneTest, RejectedGameServerLoginGoesBackToLogin) {
  EnterAndLoadPage();
  page->ClearEvents();
  // A refusal is an answer and not a lost connection, so no reconnect event may appear next to the
  // load of Login.
  Receive(1, bodies::GameLoginReply(false));
  env.engine.pump.Frame();
  EXPECT_EQ(loads, std::vector<int>{SceneID::Login});
  EXPECT_TRUE(ReconnectEvents().empty());
}

TEST_F(WorldSceneTest, TimeOutsWhileQuittingDoNothing) {
  EnterAndLoadPage();
  env.app.Quit();
  page->ClearEvents();
  // All three signals are raised, because outside quitting the first two would send reconnect
  // events and the third would request Login.
  NetworkManager::OnConnectTimeOut().Raise();
  NetworkManager::OnAuthorizationTimeout().Raise();
  PacketReceiver::OnConnectFailed().Raise();
  env.engine.pump.Frame();
  EXPECT_TRUE(ReconnectEvents().empty());
  EXPECT_TRUE(loads.empty());
}

// ---- channel move ----

TEST_F(WorldSceneTest, ChannelMoveShowsTheLoaderAndChangesChannel) {
  EnterAndLoadPage();
  Receive(6);
  page->ClearEvents();
  Receive(330, bodies::ChannelMoveData("127.0.0.1", 1, "move-token"));
  // A single show and no hide: the loader has to stay up while the channel changes.
  EXPECT_EQ(LoaderStates(), std::vector<bool>{true});
  EXPECT_EQ(NetworkManager::CurrentConnectionType(), NetworkManager::ConnectionType::ChangeChannel);
  EXPECT_EQ(NetworkManager::ChannelChangeToken(), "move-token");
}

TEST_F(WorldSceneTest, ChannelMoveAnswerGoesToLoginOrToTheCharacterChoice) {
  struct Case {
    std::uint8_t status;
    std::vector<int> loads;
    std::vector<std::string> events;
  };
  // Status 1 requests Login, 0 sends the page to the character choice, and 2 stands for a value
  // with no action of its own.
  const std::vector<Case> cases = {
      {1, {SceneID::Login}, {}},
      {0, {}, {"character_select"}},
      {2, {}, {}},
  };
  EnterAndLoadPage();
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.status));
    loads.clear();
    page->ClearEvents();
    const int aborts = authAborts;
    Receive(331, bodies::ChannelMoveAuthReply(c.status));
    // The timer stops for all three statuses, including the one that leads nowhere, since an
    // answer did arrive.
    EXPECT_EQ(authAborts, aborts + 1);
    EXPECT_EQ(loads, c.loads);
    EXPECT_EQ(ReconnectEvents(), c.events);
  }
}

// ---- pool sweep ----

TEST_F(WorldSceneTest, PoolSweepRunsWhileTheWorldSceneDoes) {
  EnterAndLoadPage();
  const double start = PoolManager::LastCleanTime();
  // Steps of 0.25 add up exactly in binary, so this ends one second short of the interval without
  // rounding drift.
  env.engine.pump.RunFor(PoolManager::CLEAN_POOL_CHECK_TIME - 1, 0.25);
  EXPECT_EQ(PoolManager::LastCleanTime(), start);
  // Two more seconds pass the mark by one, so a sweep must have happened. Its exact frame is left
  // open, hence the comparison with "at least".
  env.engine.pump.RunFor(2, 0.25);
  EXPECT_GE(PoolManager::LastCleanTime(), start + PoolManager::CLEAN_POOL_CHECK_TIME);

  LoadProgramScene(SceneID::CharacterSelect);
  const double left = PoolManager::LastCleanTime();
  // Twice the interval would hold at least one sweep if the check still ran, so an unchanged time
  // proves that it stopped.
  env.engine.pump.RunFor(PoolManager::CLEAN_POOL_CHECK_TIME * 2, 0.25);
  EXPECT_EQ(PoolManager::LastCleanTime(), left) << "no sweep outside the world scene";
}

}  // namespace
