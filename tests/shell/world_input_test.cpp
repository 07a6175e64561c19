// The world input of the world scene as the program builds it
// (RegisterClientScenes, scene 6): the engine's mouse, key and touch input
// that the page leaves reaches it through the scene base, rays go through
// the world's main camera, and what it does shows at the own unit, the
// target and the packets sent.

#include <gtest/gtest.h>

#include <cmath>

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "content/asset_manager.h"
#include "core/events/event_channels.h"
#include "core/events/input_channels.h"
#include "core/packets/in_packet.h"
#include "core/packets/out_packet.h"
#include "core/scenes/scene_loader.h"
#include "engine/assets/bundle.h"
#include "engine/objects/context.h"
#include "engine/objects/game_object.h"
#include "engine/objects/transform.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics.h"
#include "engine/platform/application.h"
#include "engine/platform/input.h"
#include "engine/presentation/camera.h"
#include "network/packet_code.h"
#include "shell/input_handler.h"
#include "shell/world_scene.h"
#include "app/page_script.h"
#include "content/asset_loader.h"
#include "engine/io/hash.h"
#include "testing/fixture_map.h"
#include "testing/unit_content.h"
#include "testing/loopback/packet_io.h"
#include "tests/shell/support/common_scene_fixture.h"
#include "units/auto_attack_proc.h"
#include "units/character_manager.h"
#include "units/loot_manager.h"
#include "units/loot_object.h"
#include "units/user_manager.h"
#include "units/skill_manager.h"
#include "units/viewport_manager.h"
#include "units/world_creature.h"
#include "units/world_object_collider.h"
#include "units/world_player.h"
#include "world/camera_manager.h"
#include "world/vedere_ruvud.h"
#include "world/world_location.h"
#include "world/world_manager.h"

namespace {

using testkit::FixtureMap;

constexpr std::uint32_t OWN_INDEX = 100;
constexpr std::uint32_t MONSTER = 7;
// The x and z halves put the unit in the middle of its tile. The tests measure their distances
// from here, so moving it changes the pacing and range numbers below.
const glm::vec3 OWN_PLACE{50.5f, 0.0f, 60.5f};

// The same value picks the class parts bundle and the class set on the own unit. The two must
// agree, or the model would ask for parts that were not added.
const CharacterClassData CLASS(2, 0, 0, 1, 0);

// The record is tied to its state by the hash of the name, so `state` has to match a state of the
// installed controller. The loop flag is what makes the unit free to walk.
std::shared_ptr<const AnimationData> Looping(const char* state) {
  auto record = std::make_shared<AnimationData>();
  record->AnimationHash = engine::StateNameHash(state);
  record->Flags.Add(AnimationData::FLAG_LOOP);
  return record;
}

// The constructor builds the whole session: content first, then the world, then a unit that can
// walk and a monster nearby. Fatal assertions cannot be used in a constructor, so a failed step
// leaves `me`, `monster` or `input` null, and each test asserts the ones it needs before using
// them.
class WorldInputTest : public common_scene_test::SceneFixture {
 protected:
  WorldInputTest() {
    // The map bundle and the chosen character have to be in place before the world is entered
    // below, since entering starts the load that uses them.
    AssetManager::AddAssetBundle(FixtureMap::BundleName(1), engine::AssetBundle::LoadFromMemory(map.BundleBytes(1)));
    ChooseCharacter(OWN_INDEX, OWN_PLACE.x, OWN_PLACE.z, 0.0f);
    user = UserManager::Instance();
    env.engine.context.App().SetScreenSize(800, 600);
    // The player skeleton and class parts, so that the own unit animates
    // (a unit without a looping record may not walk).
    testkit::InstallUnitController();
    engine::GameObject* loaderObject = engine::GameObject::Create("loader");
    // Entering the world changes the scene. Without this the loader object would go with the old
    // scene, and the own unit's model could not load afterwards.
    loaderObject->DontDestroyOnLoad();
    loaderObject->AddComponent<AssetLoader>();
    content = testkit::UnitContentLoader::Install();
    content->Add(testkit::PlayerSkeletonBundle());
    content->Add(testkit::ClassPartsBundle(CLASS));

    EnterProgramGameplay();
    env.engine.pump.RunUntil([] { return !WorldManager::IsLoading() && ViewportManager::GetPlayerMine(); });
    Up();
    me = ViewportManager::GetPlayerMine();
    input = engine::FindObjectOfType<InputHandler>();
    // Free to walk, by clicks.
    if (me) {
      // The class comes before the model because it decides which parts are loaded. The frames
      // after that give the load time to run before the animation records are set.
      me->SetClass(CLASS);
      me->LoadModel();
      env.engine.pump.Frames(3);
      // The pacing numbers in the tests rest on this speed: 3 units make 3 * 0.15 / 5 = 0.09 s.
      me->SetMovementSpeed(5.0f);
      me->SetIdleAnimation(Looping("Idle01"));
      me->SetWalkAnimation(Looping("Walk"));
      me->PlayIdle();
    }
    CharacterManager::Instance()->SetMovementType(CharacterManager::MOVEMENT_CLICK_TO_WALK);
    // The world's camera rig follows the own unit.
    monster = ViewportManager::CreateCreature(MONSTER);
    // This is 2 units along x and 3 along z from the own unit, near enough to be in view. The
    // frame that follows runs before the first test projects the monster to the screen.
    if (monster) monster->UpdatePosition(52.5f, 63.5f, 0.0f, 1);
    env.engine.pump.Frame();
    // The sink has been collecting since the members were built, so packets from entering the
    // world are dropped here and a test counts just its own.
    sent.clear();
  }

  static glm::vec3 Ground(float x, float z) { return WorldManager::GetHeight(x, z); }
  engine::Input& Keys() { return env.engine.context.GetInput(); }
  // The screen point of a world point.
  glm::vec2 Screen(glm::vec3 world) {
    // The result holds for the camera's present place. The camera follows the own unit, so a point
    // must be projected again after a walk. A point with no projection fails the test and gives
    // (-1, -1), outside the screen, instead of reading an empty value.
    const auto point = CameraManager::Camera()->WorldToScreenPoint(world);
    EXPECT_TRUE(point.has_value());
    return point ? glm::vec2(point->x, point->y) : glm::vec2(-1.0f);
  }
  // The pointer is placed first because the press acts on its position. No frame runs between
  // press and release, so the tests see what the press event itself does, and the click cannot
  // count as a held button.
  void Click(glm::vec3 world, engine::MouseButton button = engine::MouseButton::Left) {
    Keys().SetMousePosition(Screen(world));
    Keys().PressMouseButton(button);
    Keys().ReleaseMouseButton(button);
  }
  // The point is projected once, so the finger goes up exactly where it came down and the touch
  // has no drag in it. The mouse position is left alone.
  void Tap(glm::vec3 world) {
    const glm::vec2 at = Screen(world);
    Keys().BeginTouch(1, at);
    Keys().EndTouch(1, at);
  }
  // True means the event was delivered, not that its payload was good: the tests send broken
  // payloads through here as well. A failed assertion leaves this helper but not the calling test.
  void Page(std::string_view event, std::string_view payload) { ASSERT_TRUE(page->Raise(event, payload)); }
  // The pointers lead into `sent`. Clearing it, or another packet that makes it grow, leaves them
  // dangling, so read them before the next click or frame.
  std::vector<const OutPacket*> Sent(std::uint16_t code) const {
    std::vector<const OutPacket*> out;
    for (const OutPacket& p : sent)
      if (p.Code() == code) out.push_back(&p);
    return out;
  }
  // The state byte of every move packet.
  std::vector<int> MoveStates() const {
    std::vector<int> out;
    for (const OutPacket* p : Sent(PacketCode::WALK)) {
      // The body begins after the frame header. The 8 + 4 + 4 + 1 + 4 = 21 bytes ahead of the
      // state are skipped, so the state is the byte at offset 21 of the body. A change to the
      // packet's layout has to be followed here.
      loopback::PacketReader in(p->AsSegment().subspan(OutPacket::FRAME_HEADER_SIZE));
      (void)in.GetBytes(8 + 4 + 4 + 1 + 4);
      out.push_back(in.GetUInt8());
    }
    return out;
  }
  // One unit above the feet, so that the ray meets the monster's shapes and not the ground it
  // stands on.
  glm::vec3 MonsterCentre() const { return monster->GetTransform()->Position() + glm::vec3(0.0f, 1.0f, 0.0f); }
  // A ground item of this index with a click box, on the units layer.
  engine::GameObject* Item(std::uint32_t index, float x, float z) {
    engine::GameObject* item = engine::GameObject::Create("LootObject");
    item->GetTransform()->SetPosition(Ground(x, z));
    item->SetLayer(engine::Physics::LAYER_UNITS);
    // The component and the loot manager get the same index. They must agree, since that index is
    // what the loot request carries.
    item->AddComponent<LootObject>()->SetIndex(index);
    auto* box = item->AddComponent<engine::BoxCollider>();
    // Half the height of 0.5 is 0.25, so the box stands on the ground and reaches from 0 to 0.5.
    // The tests aim at its centre, 0.25 above the ground.
    box->SetCenter({0.0f, 0.25f, 0.0f});
    box->SetSize({0.5f, 0.5f, 0.5f});
    LootManager::AddLoot(index, item);
    return item;
  }

  // Members are built before the constructor's body runs, which is why the body can already take
  // the bundle's bytes from here.
  FixtureMap map = FixtureMap::Build();
  std::shared_ptr<testkit::UnitContentLoader> content;
  UserManager* user = nullptr;
  WorldPlayer* me = nullptr;
  WorldCreature* monster = nullptr;
  InputHandler* input = nullptr;
  std::vector<OutPacket> sent;
  // Declared after `sent` on purpose: it is built later and destroyed earlier, so the callback has
  // a live vector for as long as it is registered.
  OutPacket::SinkRegistration sink = OutPacket::SetGameServerSink([this](OutPacket&& p) { sent.push_back(std::move(p)); });
};

TEST_F(WorldInputTest, TheProgramsWorldCarriesTheInputAndTheCamera) {
  ASSERT_NE(input, nullptr);
  ASSERT_NE(me, nullptr);
  // This holds because of the looping idle and walk records set up in the constructor. If it
  // fails, the walking tests fail for the same reason.
  ASSERT_EQ(me->IsMoveAllowed(), WorldUnit::MoveAllowed::SUCCESS) << "free to walk";
  ASSERT_NE(monster, nullptr);
  ASSERT_NE(CameraManager::Camera(), nullptr);
  EXPECT_EQ(input->GetGameObject(), engine::FindObjectOfType<WorldScene>()->GetGameObject());
  EXPECT_GE(CommonScene::MouseEventCount(), 1u);
  ASSERT_NE(monster->GetComponent<WorldObjectCollider>(), nullptr) << "the built-in monster has click shapes";
}

TEST_F(WorldInputTest, AClickSelectsTheUnitUnderThePointerAndWalksNowhere) {
  ASSERT_NE(me, nullptr);
  ASSERT_NE(monster, nullptr);
  // The target is checked with no frame in between, so the selection has to happen in the press
  // itself. The frame afterwards gives a walk from the frame update its chance to show up.
  Click(MonsterCentre());
  EXPECT_EQ(ViewportManager::Target(), MONSTER);
  EXPECT_TRUE(ViewportManager::IsManualTarget());
  env.engine.pump.Frame();
  EXPECT_TRUE(Sent(PacketCode::WALK).empty());

  // Escape clears it; with nothing selected it changes nothing.
  Keys().PressKey(engine::Key::Escape);
  Keys().ReleaseKey(engine::Key::Escape);
  EXPECT_EQ(ViewportManager::Target(), ViewportManager::NO_TARGET);
  Keys().PressKey(engine::Key::Escape);
  EXPECT_EQ(ViewportManager::Target(), ViewportManager::NO_TARGET);

  // A touch picks the same way.
  Tap(MonsterCentre());
  EXPECT_EQ(ViewportManager::Target(), MONSTER);
}

TEST_F(WorldInputTest, ClicksOnTheDeadTheOwnUnitAndTheShieldedCrownSelectNothing) {
  ASSERT_NE(me, nullptr);
  // The own unit's shapes are off: the ray passes through to the ground.
  Click(me->GetTransform()->Position() + glm::vec3(0.0f, 1.0f, 0.0f));
  EXPECT_EQ(ViewportManager::Target(), ViewportManager::NO_TARGET);

  monster->IsLive = false;
  Click(MonsterCentre());
  EXPECT_EQ(ViewportManager::Target(), ViewportManager::NO_TARGET);
  monster->IsLive = true;

  // The shield counts for this creature, in this world, once it has started, so all of that is set
  // first. Afterwards the shield alone is taken away, which shows that it was what blocked the
  // selection.
  monster->CreatureId = VedereRuvud::CROWN_ID;
  WorldManager::SetWorld(WorldLocation::VedereRuvud);
  VedereRuvud::SetStarted(true);
  VedereRuvud::SetCrownShield(true);
  Click(MonsterCentre());
  EXPECT_EQ(ViewportManager::Target(), ViewportManager::NO_TARGET);
  VedereRuvud::SetCrownShield(false);
  Click(MonsterCentre());
  EXPECT_EQ(ViewportManager::Target(), MONSTER) << "without its shield the crown is a target";
}

TEST_F(WorldInputTest, AGroundClickWalksThereByPathPacedByDistanceAndSpeed) {
  ASSERT_NE(me, nullptr);
  env.engine.pump.RunFor(1.0);  // well past any earlier pacing
  // From (50.5, 60.5) this is 3 units along x and 2 along z. The click hits the middle of a tile,
  // so the end of the path can be compared with the clicked point almost exactly.
  Click(Ground(53.5f, 58.5f));
  ASSERT_EQ(MoveStates(), std::vector<int>{WorldPlayer::MOVE_PATH});
  EXPECT_TRUE(me->IsMove);
  ASSERT_FALSE(me->PathList().empty());
  EXPECT_NEAR(me->PathList().back().x, 53.5f, 1e-4f);
  EXPECT_NEAR(me->PathList().back().z, 58.5f, 1e-4f);

  // Another tile right after waits for the interval: 3 units at speed 5
  // make 3 * 0.15 / 5, below the 0.15 s floor.
  sent.clear();
  Click(Ground(50.5f, 57.5f));
  EXPECT_TRUE(Sent(PacketCode::WALK).empty());
  env.engine.pump.RunFor(0.16);
  // Clears what was sent while waiting, so that the list below holds the next click's packet and
  // nothing else.
  sent.clear();
  Click(Ground(50.5f, 57.5f));
  EXPECT_EQ(MoveStates(), std::vector<int>{WorldPlayer::MOVE_PATH});

  // Farther points and slower units wait longer, up to the 0.5 s cap:
  // 6 units at speed 5 wait 0.18 s; at speed 1, 0.9 s, held to 0.5 s.
  struct Pace {
    float speed;
    double early, late;
  };
  // Each pair of times brackets its interval: 0.16 and 0.2 lie around 0.18 s, 0.45 and 0.55 around
  // the cap of 0.5 s.
  for (const Pace& pace : {Pace{5.0f, 0.16, 0.2}, Pace{1.0f, 0.45, 0.55}}) {
    SCOPED_TRACE(pace.speed);
    env.engine.pump.RunFor(3.0);
    me->SetMovementSpeed(pace.speed);
    const glm::vec3 from = me->GetTransform()->Position();
    // Counts from the middle of the unit's tile: from z = 57.5 the floor is 57 and the target
    // 51.5, which is 6 units. `farther` is one tile beyond, so the second click asks for a
    // different place.
    const glm::vec3 far = Ground(std::floor(from.x) + 0.5f, std::floor(from.z) - 5.5f);
    const glm::vec3 farther = Ground(std::floor(from.x) + 0.5f, std::floor(from.z) - 6.5f);
    Click(far);
    sent.clear();
    env.engine.pump.RunFor(pace.early);
    Click(farther);
    EXPECT_TRUE(Sent(PacketCode::WALK).empty()) << "still within the interval";
    env.engine.pump.RunFor(pace.late - pace.early);
    // The refused click must not start the interval again. At speed 5 this one comes 0.2 s after
    // the accepted walk but 0.04 s after the refusal, which would be too early even for the floor
    // of 0.15 s.
    Click(farther);
    EXPECT_EQ(MoveStates(), std::vector<int>{WorldPlayer::MOVE_PATH});
  }
  me->SetMovementSpeed(5.0f);

  // The own tile is no walk.
  env.engine.pump.RunFor(3.0);
  sent.clear();
  // A unit in the middle of its tile is at .5, so 0.2 more gives .7, still the same tile. The wait
  // before it lets the last walk end and its interval run out.
  Click(me->GetTransform()->Position() + glm::vec3(0.2f, 0.0f, 0.0f));
  EXPECT_TRUE(Sent(PacketCode::WALK).empty());
}

TEST_F(WorldInputTest, HoldingTheButtonKeepsWalkingOnlyAfterTheDelay) {
  ASSERT_NE(me, nullptr);
  env.engine.pump.RunFor(1.0);
  Keys().SetMousePosition(Screen(Ground(54.5f, 60.5f)));
  Keys().PressMouseButton(engine::MouseButton::Left);
  ASSERT_EQ(MoveStates().size(), 1u) << "the press walks";
  // Ends the walk the press began, so that a packet seen later comes from holding the button. The
  // button stays down and the pointer is not moved.
  me->SetMoving(false, true);
  sent.clear();
  env.engine.pump.Frames(6);  // 0.1 s
  EXPECT_TRUE(Sent(PacketCode::WALK).empty()) << "held, but within 0.2 s of the press";
  env.engine.pump.RunFor(0.5);
  EXPECT_FALSE(Sent(PacketCode::WALK).empty()) << "the frame update walks toward the pointer";
  Keys().ReleaseMouseButton(engine::MouseButton::Left);
}

TEST_F(WorldInputTest, AHitOnTheUnitsLayerIsConsumedWhateverItIs) {
  ASSERT_NE(me, nullptr);
  env.engine.pump.RunFor(1.0);
  // A bare shape on the units layer, neither unit nor item, in front of the ground.
  engine::GameObject* stone = engine::GameObject::Create("stone");
  stone->SetLayer(engine::Physics::LAYER_UNITS);
  stone->GetTransform()->SetPosition(Ground(53.5f, 58.5f));
  stone->AddComponent<engine::SphereCollider>()->SetRadius(0.5f);
  env.engine.pump.Frame();
  // The sphere's centre lies on the ground and its radius is 0.5, so a point 0.4 up is inside it.
  // The ground click test walks to this very place, so it is the stone that prevents a walk here.
  Click(Ground(53.5f, 58.5f) + glm::vec3(0.0f, 0.4f, 0.0f));
  EXPECT_TRUE(Sent(PacketCode::WALK).empty());
  EXPECT_EQ(ViewportManager::Target(), ViewportManager::NO_TARGET);
}

TEST_F(WorldInputTest, AClickedGroundItemIsAskedForOrWalkedToAndSpacePicksTheNearOne) {
  ASSERT_NE(me, nullptr);
  Item(501, 51.5f, 60.5f);  // next tile
  Item(502, 56.5f, 60.5f);  // far
  env.engine.pump.Frame();

  // One unit along x from the own unit, which is near enough to ask for the item without walking.
  Click(Ground(51.5f, 60.5f) + glm::vec3(0.0f, 0.25f, 0.0f));
  auto loots = Sent(PacketCode::ITEM_LOOT);
  ASSERT_EQ(loots.size(), 1u);
  loopback::PacketReader body(loots[0]->AsSegment().subspan(OutPacket::FRAME_HEADER_SIZE));
  EXPECT_EQ(body.GetUInt32(), 501u);
  EXPECT_TRUE(body.AtEnd()) << "no clock";
  EXPECT_TRUE(Sent(PacketCode::WALK).empty());

  // While that request is pending nothing else goes out; the far item is followed.
  Click(Ground(56.5f, 60.5f) + glm::vec3(0.0f, 0.25f, 0.0f));
  EXPECT_EQ(Sent(PacketCode::ITEM_LOOT).size(), 1u);
  EXPECT_EQ(AutoAttackProc::FollowingTargetId(), AutoAttackProc::NO_INDEX);

  // Once the request is old, Space asks for the first near item.
  env.engine.pump.RunFor(LootManager::LOOT_PENDING_SECONDS + 0.1);
  sent.clear();
  Keys().PressKey(engine::Key::Space);
  ASSERT_EQ(Sent(PacketCode::ITEM_LOOT).size(), 1u);
}

TEST_F(WorldInputTest, TheRightButtonUsesTheSkillOnTheGroundAndNeverWalks) {
  ASSERT_NE(me, nullptr);
  env.engine.pump.RunFor(1.0);
  // A learned ground skill, and no target selected.
  EventData::GS::HUD::SkillSelect skill;
  skill.Id = 100;
  skill.Available = true;
  // The record is empty until this call, so it has to come before the fields are written through
  // the arrow. The clicked point is about 3.6 units away, well inside the range of 8.
  skill.data.emplace();
  skill.data->Learned = true;
  skill.data->Range = 8;
  skill.data->TargetType = 1;
  SkillManager::SetSelectedSkill(skill);
  Click(Ground(53.5f, 58.5f), engine::MouseButton::Right);
  ASSERT_EQ(Sent(PacketCode::ATTACK).size(), 1u) << "the skill goes out at the ground point";
  {
    // The vector from `Sent` is gone after this line, but the bytes belong to the packet in
    // `sent`, so the reader stays valid. Fields are read in wire order, and leaving one out would
    // shift the rest.
    loopback::PacketReader request(Sent(PacketCode::ATTACK)[0]->AsSegment().subspan(OutPacket::FRAME_HEADER_SIZE));
    EXPECT_EQ(request.GetUInt32(), OWN_INDEX);
    EXPECT_EQ(request.GetUInt32(), ViewportManager::NO_TARGET);
    EXPECT_TRUE(request.GetBool());
    EXPECT_EQ(request.GetUInt16(), 100);
    // The point went to the screen and came back along a ray, so it is compared with some slack.
    EXPECT_NEAR(request.GetFloat(), 53.5f, 0.05f);
    EXPECT_NEAR(request.GetFloat(), 58.5f, 0.05f);
  }
  SkillManager::SetSelectedSkill(std::nullopt);
  sent.clear();
  Click(Ground(53.5f, 58.5f), engine::MouseButton::Right);
  Click(MonsterCentre(), engine::MouseButton::Right);
  EXPECT_TRUE(Sent(PacketCode::WALK).empty());
  EXPECT_EQ(ViewportManager::Target(), ViewportManager::NO_TARGET) << "the right button selects nothing";
  Click(MonsterCentre(), engine::MouseButton::Middle);
  // The list was last cleared before the two right clicks, so this also shows that they sent
  // nothing at all.
  EXPECT_TRUE(sent.empty());
}

TEST_F(WorldInputTest, ThePagesJoystickWalksTheOwnUnitAndItsFlagsQuietTheMouse) {
  ASSERT_NE(me, nullptr);
  ASSERT_NE(input, nullptr);
  Page("client:zn.joystick.request", R"({"X": 0.3, "Y": -0.7})");
  EXPECT_TRUE(InputHandler::IsUsingJoystick());
  EXPECT_EQ(input->JoystickPosition(), glm::vec2(-0.7f, 0.3f)) << "stored as (Y, X)";
  env.engine.pump.Frames(30);
  ASSERT_FALSE(MoveStates().empty());
  for (int state : MoveStates()) EXPECT_EQ(state, WorldPlayer::MOVE_WALK);
  EXPECT_TRUE(me->IsMove);

  // While it is held, presses still select but never walk. The camera has
  // followed the walk: the monster comes along into its view.
  sent.clear();
  env.engine.pump.RunFor(1.0);
  const glm::vec3 walked = me->GetTransform()->Position();
  // The camera stands towards +x and -z of the unit, so this spot is just behind the unit as the
  // camera sees it. The frame below has to run before the monster is projected.
  monster->UpdatePosition(walked.x - 1.5f, walked.z + 1.5f, 0.0f, 1);
  env.engine.pump.Frame();
  Click(MonsterCentre());
  EXPECT_EQ(ViewportManager::Target(), MONSTER);

  std::vector<bool> released;
  auto* channel = engine::Context::Current().Assets().Find<ObjectEventChannelSO>(std::string(JOYSTICK_CHANNEL));
  ASSERT_NE(channel, nullptr);
  // Letting go arrives as an event without a value, so positions are not counted. The subscription
  // has to stay in scope for as long as the test counts.
  engine::Subscription listen = channel->OnEventRaised.Add([&](const std::any& v) {
    if (!v.has_value()) released.push_back(true);
  });
  Page("client:zn.joystick.request", R"({"X": 0, "Y": 0})");
  Page("client:zn.joystick.request", R"({"X": 0, "Y": 0})");
  EXPECT_EQ(released.size(), 1u) << "let go once";
  EXPECT_FALSE(InputHandler::IsUsingJoystick());

  // Hostile payloads let go as well, and are reported.
  Page("client:zn.joystick.request", R"({"X": 0.5, "Y": 0})");
  // 1e400 is beyond the range of a double, while "far" below is proper JSON of the wrong type. A
  // good position goes ahead of each, so that there is something to let go.
  Page("client:zn.joystick.request", R"({"X": 1e400, "Y": 0})");
  EXPECT_FALSE(InputHandler::IsUsingJoystick());
  Page("client:zn.joystick.request", R"({"X": 0.5, "Y": 0})");
  Page("client:zn.joystick.request", R"({"X": "far", "Y": 0})");
  EXPECT_FALSE(InputHandler::IsUsingJoystick());
  Page("client:zn.joystick.request", "not json");
  // One release from the zeros and one from each of the two bad positions make 3. The text that is
  // not JSON adds none, because the joystick was already free.
  EXPECT_EQ(released.size(), 3u);
  EXPECT_FALSE(Reports().empty());

  // The pointer over the page: the world ignores the mouse, not the page's flags.
  Page("client.zn.mouseover.request", R"({"Status": false})");
  EXPECT_TRUE(InputHandler::IsInterfaceFocused());
  Keys().PressKey(engine::Key::Escape);
  EXPECT_EQ(ViewportManager::Target(), MONSTER) << "keys wait while the page has focus";
  Page("client.zn.mouseover.request", R"({"Status": true})");
  EXPECT_FALSE(InputHandler::IsInterfaceFocused());

  // The window lock stops mouse presses but not touches.
  ViewportManager::SetTarget(ViewportManager::NO_TARGET);
  Page("client.zn.windows_blocked.request", R"({"Status": true})");
  Click(MonsterCentre());
  EXPECT_EQ(ViewportManager::Target(), ViewportManager::NO_TARGET);
  Tap(MonsterCentre());
  EXPECT_EQ(ViewportManager::Target(), MONSTER);
  Page("client.zn.windows_blocked.request", "[]");
  EXPECT_FALSE(InputHandler::IsWindowLockState()) << "no record unlocks";
}

TEST_F(WorldInputTest, DuringACinematicNothingActsAndAReloadFreesTheWorld) {
  ASSERT_NE(me, nullptr);
  auto* cinematic = engine::Context::Current().Assets().Find<BoolEventChannelSO>(std::string(CINEMATIC_STATE_CHANNEL));
  ASSERT_NE(cinematic, nullptr);
  cinematic->RaiseEvent(true);
  // Past any walk interval, so that it is the cinematic and not the pacing that keeps the clicks
  // below from walking.
  env.engine.pump.RunFor(1.0);
  Click(MonsterCentre());
  Tap(MonsterCentre());
  Page("client:zn.joystick.request", R"({"X": 1, "Y": 0})");
  env.engine.pump.Frames(5);
  EXPECT_EQ(ViewportManager::Target(), ViewportManager::NO_TARGET);
  EXPECT_FALSE(me->IsMove);
  EXPECT_TRUE(sent.empty());
  cinematic->RaiseEvent(false);
  Page("client:zn.joystick.request", R"({"X": 0, "Y": 0})");

  Page("client.zn.mouseover.request", R"({"Status": false})");
  Page("client.zn.windows_blocked.request", R"({"Status": true})");
  // Raises the event by itself, without loading anything, so both flags are cleared by what
  // listens to it.
  CommonScene::OnReloadEvent().Raise();
  EXPECT_FALSE(InputHandler::IsInterfaceFocused());
  EXPECT_FALSE(InputHandler::IsWindowLockState());
}

}  // namespace

namespace {

TEST_F(WorldInputTest, AScriptedPageDrivesASessionOfJoystickTapAndAttack) {
  ASSERT_NE(me, nullptr);
  install.Reset();  // the script serves the page from its next load on
  // The unit 7 in the text has to stay equal to `MONSTER`. No unit 4040 was created, so that tap
  // takes the path that logs a miss. The rule is marked `once`, so a repeated request does not
  // play the session again.
  const PageScript script = PageScript::FromJson(nlohmann::json::parse(R"({"pages": [{"match": "*", "rules": [
    {"on": "server:zn.loader.request", "once": true, "raise": [
      {"event": "client:zn.joystick.request", "payload": {"X": 1, "Y": 0}},
      {"event": "client:zn.joystick.request", "payload": {"X": 0, "Y": 0}, "after": 0.5},
      {"tap": {"unit": 7}, "after": 0.2},
      {"tap": {"unit": 4040}},
      {"event": "client:gs.hud.attack.request", "payload": {"State": true}, "after": 0.2}]}]}]})"));
  // Must outlive `served`, whose callback writes into it by reference. Declared first, it is
  // destroyed last.
  std::vector<std::string> log;
  const engine::SubscriptionSet served = script.Install([&log](const std::string& line) { log.push_back(line); });
  CommonScene::Reload();
  // Even added together, the waits in the script come to 0.9 s, so the rest of the time is left
  // for the attack to go out.
  env.engine.pump.RunFor(3.0);

  EXPECT_EQ(ViewportManager::Target(), MONSTER);
  const std::vector<int> states = MoveStates();
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.front(), WorldPlayer::MOVE_WALK) << "the joystick walked first";
  // The walks all came before the first attack.
  std::size_t lastWalk = 0;
  // The size stands for "no attack found". It also lets the loop keep the first attack and pass
  // over later ones, and the assertion below fails if it is still the size.
  std::size_t firstAttack = sent.size();
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (sent[i].Code() == PacketCode::ATTACK && firstAttack == sent.size()) firstAttack = i;
  }
  for (std::size_t i = 0; i < firstAttack && i < sent.size(); ++i) {
    if (sent[i].Code() == PacketCode::WALK) lastWalk = i;
  }
  ASSERT_LT(firstAttack, sent.size()) << "the held attack button attacked the tapped monster";
  EXPECT_LT(lastWalk, firstAttack);
  auto logged = [&log](std::string_view line) { return std::find(log.begin(), log.end(), line) != log.end(); };
  EXPECT_TRUE(logged("page world -> tap unit 7"));
  EXPECT_TRUE(logged("page world -> tap unit 4040 missed the screen"));
}

TEST(PageScriptTaps, BadTapsAndWaitsNameTheirPlace) {
  struct Case {
    const char* answer;
    const char* where;
  };
  // The texts are all valid JSON, so it is the script reader that has to refuse them. The unit is
  // tried on both sides of its range: -1 is below zero, and 99999999999 does not fit in 32 bits.
  const Case cases[] = {
      {R"({"tap": {}})", "raise[0].tap"},
      {R"({"tap": {"ground": [1, 2, 3]}})", "raise[0].tap.ground"},
      {R"({"tap": {"ground": ["1", 2]}})", "raise[0].tap.ground"},
      {R"({"tap": {"unit": -1}})", "raise[0].tap.unit"},
      {R"({"tap": {"unit": 99999999999}})", "raise[0].tap.unit"},
      {R"({"tap": {"unit": 1}, "after": -1})", "raise[0].after"},
      {R"({"event": "x", "after": 1e9})", "raise[0].after"},
      {R"({"event": "x", "after": "soon"})", "raise[0].after"},
  };
  for (const Case& c : cases) {
    // The answer becomes the first entry of the list, which is why every expected place starts
    // with `raise[0]`.
    const std::string text = std::string(R"({"pages": [{"match": "*", "rules": [{"on": "e", "raise": [)") + c.answer + "]}]}]}";
    try {
      (void)PageScript::FromJson(nlohmann::json::parse(text), "test");
      // Reached when nothing was thrown. It records the failure without leaving the loop, so the
      // remaining cases still run.
      ADD_FAILURE() << c.answer << " was taken";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.where), std::string::npos) << c.answer << ": " << e.what();
    }
  }
  const PageScript good = PageScript::FromJson(nlohmann::json::parse(
      R"({"pages": [{"match": "*", "rules": [{"on": "e", "raise": [{"tap": {"ground": [3.5, 4]}, "after": 0.25}]}]}]})"));
  const PageScript::Answer& answer = good.Pages()[0].Rules[0].Raise[0];
  // Both levels may be empty, so they are checked before the ground point is read. The whole
  // number 4 is taken as a coordinate just like 3.5.
  ASSERT_TRUE(answer.Touch && answer.Touch->Ground);
  EXPECT_EQ(*answer.Touch->Ground, glm::vec2(3.5f, 4.0f));
  EXPECT_DOUBLE_EQ(answer.After, 0.25);
}

}  // namespace
