// The world camera as the program's world scene builds it (scene 6): the
// rig follows the own unit at its angle and distance in the very frame the
// unit moves, the pinch zooms within its bounds and starts over on every
// interruption, and beats and shakes always give the camera back.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "app/client_scenes.h"
#include "content/asset_manager.h"
#include "core/config/settings_manager.h"
#include "core/events/event_channels.h"
#include "core/packets/in_packet.h"
#include "core/scenes/scene_loader.h"
#include "engine/assets/bundle.h"
#include "engine/base/math.h"
#include "engine/base/random.h"
#include "engine/objects/game_object.h"
#include "engine/objects/transform.h"
#include "engine/platform/input.h"
#include "engine/presentation/camera.h"
#include "network/packet_code.h"
#include "network/packet_receiver.h"
#include "shell/world_scene.h"
#include "testing/fixture_map.h"
#include "testing/loopback/packet_io.h"
#include "tests/shell/support/common_scene_fixture.h"
#include "units/attack_manager.h"
#include "units/camera_effects.h"
#include "units/camera_rig.h"
#include "units/camera_zoom.h"
#include "shell/input_handler.h"
#include "units/user_manager.h"
#include "units/viewport_manager.h"
#include "units/world_player.h"
#include "world/camera_manager.h"
#include "world/world_manager.h"

namespace {

using testkit::FixtureMap;

constexpr std::uint32_t OWN_INDEX = 100;
constexpr float EPS = 1e-3f;

bool Near(glm::vec3 a, glm::vec3 b, float eps = EPS) { return glm::length(a - b) < eps; }

loopback::Bytes Place(std::uint16_t world, float x, float z, float direction) {
  loopback::PacketBuilder body;
  body.AddUInt16(world).AddFloat(x).AddFloat(z).AddFloat(direction).AddInt64(77);
  return body.Take();
}

// The world camera's pieces, found as the scene builder left them.
struct Rig {
  engine::Transform* rig = nullptr;
  engine::Camera* camera = nullptr;
  CameraZoom* zoom = nullptr;
  CameraBeat* beat = nullptr;
  CameraShake* shake = nullptr;
};

Rig FindRig() {
  Rig rig;
  engine::GameObject* cameraObject = engine::GameObject::Find(std::string(WORLD_CAMERA_OBJECT));
  if (!cameraObject) return rig;
  rig.camera = cameraObject->GetComponent<engine::Camera>();
  rig.zoom = cameraObject->GetComponent<CameraZoom>();
  rig.beat = cameraObject->GetComponent<CameraBeat>();
  rig.shake = cameraObject->GetComponent<CameraShake>();
  rig.rig = cameraObject->GetTransform()->Parent();
  return rig;
}

// Moves the own unit in its Update, which runs after the rig's: a jump the
// camera can only see in the same frame after the frame's updates.
class Jumper : public engine::Component {
 public:
  glm::vec2 to{0.0f};
  bool pending = false;

 protected:
  void Update() override {
    if (!pending) return;
    pending = false;
    if (WorldPlayer* me = ViewportManager::GetPlayerMine()) me->UpdatePosition(to.x, to.y, 0.0f, 1);
  }
};

class WorldCameraTest : public common_scene_test::SceneFixture {
 protected:
  // The world scene with its rig and no map (pinch, beat and shake).
  Rig Scene() {
    LoadProgramScene(SceneID::Gameplay);
    env.engine.pump.Frame();
    return FindRig();
  }

  // The world entered as the program does, with the fixture map and the
  // own unit bound on it.
  Rig World() {
    AssetManager::AddAssetBundle(FixtureMap::BundleName(1), engine::AssetBundle::LoadFromMemory(map.BundleBytes(1)));
    ChooseCharacter(OWN_INDEX, 50.5f, 60.5f, 90.0f);
    EnterProgramGameplay();
    return FindRig();
  }
  bool Loaded() {
    return env.engine.pump.RunUntil([] { return !WorldManager::IsLoading() && ViewportManager::GetPlayerMine(); });
  }

  engine::Input& Input() { return env.engine.context.GetInput(); }
  double Now() const { return env.engine.clock.Now(); }
  void RunTo(double t) {
    while (Now() < t) env.engine.pump.Frame();
  }
  static void EnableZoom(bool on) { SettingsManager::ValueChanged(SettingsData(SettingId::ZoomEnabled, on ? 1u : 0u)); }

  // Two fingers down `distance` pixels apart, and the frame that sees them.
  void StartPinch(float distance) {
    Input().BeginTouch(0, {100.0f, 300.0f});
    Input().BeginTouch(1, {100.0f + distance, 300.0f});
    env.engine.pump.Frame();
  }
  // The second finger moves to `distance` from the first; one frame.
  void PinchTo(float distance) {
    Input().MoveTouch(1, {100.0f + distance, 300.0f});
    env.engine.pump.Frame();
  }

  FixtureMap map = FixtureMap::Build();
};

glm::vec3 ExpectedRig(const WorldPlayer& me) { return me.GetTransform()->Position() + CameraFollow::OFFSET; }

// ---- follow, registration, background, facing ----

TEST_F(WorldCameraTest, TheCameraFollowsTheOwnUnitAtItsAngleAndDistanceAndTakesTheMapsBackground) {
  std::vector<engine::Color> announced;
  Rig rig = World();
  ASSERT_NE(rig.camera, nullptr);
  ASSERT_NE(rig.rig, nullptr) << "the camera sits under its rig";
  engine::Subscription colours = WorldManager::OnSetBackgroundColor().Add([&](engine::Color c) { announced.push_back(c); });
  EXPECT_EQ(CameraManager::Camera(), rig.camera);
  EXPECT_EQ(engine::Camera::Main(), rig.camera) << "name plates turn to it too";
  EXPECT_FLOAT_EQ(rig.camera->FieldOfView(), 25.0f);
  EXPECT_FLOAT_EQ(rig.camera->NearClipPlane(), 0.01f);
  EXPECT_FLOAT_EQ(rig.camera->FarClipPlane(), 250.0f);
  ASSERT_TRUE(Loaded());
  env.engine.pump.Frame();
  const WorldPlayer* me = ViewportManager::GetPlayerMine();
  const glm::vec3 unit = me->GetTransform()->Position();
  EXPECT_TRUE(Near(rig.camera->GetTransform()->Position(), unit + glm::vec3(10.0f, 14.0f, -10.0f)));
  const glm::vec3 euler = rig.camera->GetTransform()->EulerAngles();
  EXPECT_NEAR(euler.x, 45.0f, 1e-3f);
  EXPECT_NEAR(std::remainder(euler.y + 45.0f, 360.0f), 0.0f, 1e-3f);
  EXPECT_NEAR(std::remainder(euler.z, 360.0f), 0.0f, 1e-3f);
  // Looking down on the unit: the ray through the middle of the screen
  // passes within a quarter metre of it (the offset is not quite along the
  // view axis; another angle misses by metres).
  const auto ray = CameraManager::ScreenToWorld(rig.camera->PixelWidth() / 2.0f, rig.camera->PixelHeight() / 2.0f);
  ASSERT_TRUE(ray.has_value());
  const glm::vec3 toUnit = unit - ray->origin;
  const float miss = glm::length(toUnit - ray->direction * glm::dot(toUnit, ray->direction));
  EXPECT_LT(miss, 0.25f);

  ASSERT_EQ(announced.size(), 1u) << "the map load announced its background";
  EXPECT_EQ(rig.camera->BackgroundColor(), announced.front());
  WorldManager::OnSetBackgroundColor().Raise(engine::Color{0.25f, 0.5f, 0.75f, 1.0f});
  EXPECT_EQ(rig.camera->BackgroundColor(), (engine::Color{0.25f, 0.5f, 0.75f, 1.0f}));
}

TEST_F(WorldCameraTest, AJumpOfTheUnitMovesTheCameraInTheSameFrameAndFacingObjectsSeeTheNewPlace) {
  World();
  ASSERT_TRUE(Loaded());
  env.engine.pump.Frame();
  Rig rig = FindRig();
  WorldPlayer* me = ViewportManager::GetPlayerMine();
  auto* jumper = engine::GameObject::Create("Jumper")->AddComponent<Jumper>();
  engine::GameObject* looker = engine::GameObject::Create("Looker");
  looker->GetTransform()->SetPosition({40.0f, 3.0f, 40.0f});
  looker->AddComponent<LookAtCamera>();

  // A jump in a component's Update, after the rig's.
  jumper->to = {30.5f, 40.5f};
  jumper->pending = true;
  const glm::vec3 before = me->GetTransform()->Position();
  env.engine.pump.Frame();
  ASSERT_FALSE(Near(me->GetTransform()->Position(), before)) << "the unit jumped";
  const glm::vec3 camera = rig.camera->GetTransform()->Position();
  EXPECT_TRUE(Near(camera, ExpectedRig(*me)));
  const glm::vec3 towards = glm::normalize(camera - looker->GetTransform()->Position());
  EXPECT_TRUE(Near(looker->GetTransform()->Forward(), towards)) << "turned to where the camera is now";

  // A respawn: the map load places the unit in its own routine, after the
  // frame's updates; every frame ends with the camera over the unit.
  const loopback::Bytes respawn = Place(0, 70.5f, 20.5f, 0.0f);
  InPacket packet(PacketCode::RESPAWN, std::span<const std::uint8_t>(respawn.data(), respawn.size()));
  PacketReceiver::ReceivePacket(packet);
  bool moved = false;
  for (int frame = 0; frame < 600 && !(moved && !WorldManager::IsLoading()); ++frame) {
    env.engine.pump.Frame();
    me = ViewportManager::GetPlayerMine();
    if (!me) continue;
    moved = moved || Near(me->GetTransform()->Position() * glm::vec3(1, 0, 1), {70.5f, 0.0f, 20.5f});
    ASSERT_TRUE(Near(rig.camera->GetTransform()->Position(), ExpectedRig(*me))) << "frame " << frame;
  }
  EXPECT_TRUE(moved);
}

// ---- shake: a local offset that always comes back ----

TEST_F(WorldCameraTest, AShakeIsAnOffsetFromTheRigAndComesBackWhileTheUnitMoves) {
  World();
  ASSERT_TRUE(Loaded());
  env.engine.pump.Frame();
  Rig rig = FindRig();
  ASSERT_EQ(ViewportManager::CameraShake(), rig.shake);
  engine::Random::Seed(7);
  auto* jumper = engine::GameObject::Create("Jumper")->AddComponent<Jumper>();

  ViewportManager::ShakeCamera();
  EXPECT_TRUE(rig.shake->IsShaking());
  env.engine.pump.Frame();
  EXPECT_FALSE(Near(rig.camera->GetTransform()->LocalPosition(), glm::vec3(0.0f), 1e-6f)) << "shaking";
  jumper->to = {30.5f, 40.5f};
  jumper->pending = true;
  RunTo(Now() + 0.6);
  EXPECT_FALSE(rig.shake->IsShaking());
  EXPECT_EQ(rig.camera->GetTransform()->LocalPosition(), glm::vec3(0.0f));
  EXPECT_TRUE(Near(rig.camera->GetTransform()->Position(), ExpectedRig(*ViewportManager::GetPlayerMine())))
      << "back over the unit's new place, not where the shake began";
}

TEST_F(WorldCameraTest, AShakeDuringAShakeExtendsItAndTheCameraReturnsToItsFirstPlace) {
  Rig rig = Scene();
  ASSERT_NE(rig.shake, nullptr);
  engine::Random::Seed(3);
  engine::Transform* camera = rig.camera->GetTransform();
  const glm::vec3 home = camera->LocalPosition();

  const double start = Now();
  ViewportManager::ShakeCamera();
  RunTo(start + 0.3);
  ASSERT_TRUE(rig.shake->IsShaking());
  ASSERT_NE(camera->LocalPosition(), home);
  ViewportManager::ShakeCamera();  // from a shaken place
  RunTo(start + 0.65);
  EXPECT_TRUE(rig.shake->IsShaking()) << "the second shake moved the stop to 0.8 s";
  RunTo(start + 0.85);
  EXPECT_FALSE(rig.shake->IsShaking());
  EXPECT_EQ(camera->LocalPosition(), home);
  env.engine.pump.Frames(10);
  EXPECT_EQ(camera->LocalPosition(), home) << "nothing shakes on";

  // Disabling the shake mid-way puts the camera back too, and unregisters it.
  ViewportManager::ShakeCamera();
  env.engine.pump.Frame();
  rig.shake->SetEnabled(false);
  EXPECT_EQ(camera->LocalPosition(), home);
  EXPECT_EQ(ViewportManager::CameraShake(), nullptr);
  ViewportManager::ShakeCamera();  // nobody to shake
  rig.shake->SetEnabled(true);
  EXPECT_EQ(ViewportManager::CameraShake(), rig.shake);
}

TEST_F(WorldCameraTest, ShakeItShakesOnceOrRepeatsUntilItsRepeatsAreOver) {
  Rig rig = Scene();
  rig.shake->shakeTime = 0.05f;  // one shake is over long before the next
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float delay, repeatTime;
    std::int32_t repeatCount;
    std::vector<double> starts;  // shakes expected, seconds from the enable
  };
  const Case cases[] = {
      {"at once", 0.0f, 0.0f, 0, {0.0}},
      {"once after the delay", 0.3f, 0.5f, 0, {0.3}},
      {"repeats from the delay", 0.1f, 0.2f, 3, {0.1, 0.3, 0.5}},
      {"repeats from now", 0.0f, 0.2f, 3, {1.0 / 60.0, 0.2, 0.4}},
      {"times that are no numbers are 0", nan, -1.0f, 0, {0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine::GameObject* effect = engine::GameObject::Create("Effect");
    effect->SetActive(false);
    auto* trigger = effect->AddComponent<ShakeIt>();
    trigger->Delay = c.delay;
    trigger->RepeatTime = c.repeatTime;
    trigger->RepeatCount = c.repeatCount;
    const double start = Now();
    effect->SetActive(true);
    std::vector<double> starts;
    bool was = false;
    if (rig.shake->IsShaking()) {
      starts.push_back(0.0);
      was = true;
    }
    while (Now() < start + 1.5) {
      env.engine.pump.Frame();
      const bool is = rig.shake->IsShaking();
      if (is && !was) starts.push_back(Now() - start);
      was = is;
    }
    ASSERT_EQ(starts.size(), c.starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i) EXPECT_NEAR(starts[i], c.starts[i], 0.02) << i;
    engine::Destroy(effect);
    env.engine.pump.Frame();
  }
  EXPECT_TRUE(env.engine.errors.Empty());
}

// ---- beat: the field of view it had comes back ----

TEST_F(WorldCameraTest, ABeatPulsesTheFieldOfViewAndGivesBackTheOneItHadBefore) {
  Rig rig = Scene();
  ASSERT_EQ(ViewportManager::CameraBeat(), rig.beat);
  constexpr float BASE = 30.0f;  // zoomed: not the world's 25
  rig.camera->SetFieldOfView(BASE);
  const double start = Now();
  ViewportManager::BeatCamera(false, false);
  EXPECT_TRUE(rig.beat->IsBeating());
  ViewportManager::BeatCamera(true, false);  // a running beat goes on unchanged
  EXPECT_FALSE(rig.beat->IsContinuous());
  struct Sample {
    double at;
    float offset;
  };
  for (const Sample& s : {Sample{0.1, 0.1f}, Sample{0.35, 0.0f}, Sample{0.6, 0.1f}, Sample{0.85, 0.0f},
                          Sample{1.5, 0.0f}, Sample{2.1, -0.1f}, Sample{2.35, 0.0f}, Sample{2.6, -0.1f}}) {
    RunTo(start + s.at);
    EXPECT_NEAR(rig.camera->FieldOfView(), BASE + s.offset, 1e-4f) << "at " << s.at;
    EXPECT_TRUE(rig.beat->IsBeating());
  }
  RunTo(start + 3.0);
  EXPECT_FALSE(rig.beat->IsBeating());
  EXPECT_NEAR(rig.camera->FieldOfView(), BASE, 1e-4f);

  // A cancel followed at once by a new beat: one beat runs, from the start.
  ViewportManager::BeatCamera(false, false);
  RunTo(Now() + 0.1);
  ViewportManager::BeatCamera(false, true);
  const double again = Now();
  ViewportManager::BeatCamera(false, false);
  EXPECT_NEAR(rig.camera->FieldOfView(), BASE + 0.1f, 1e-4f) << "the cancelled beat's step was taken back";
  RunTo(again + 0.1);
  EXPECT_NEAR(rig.camera->FieldOfView(), BASE + 0.1f, 1e-4f);
  RunTo(again + 0.35);
  EXPECT_NEAR(rig.camera->FieldOfView(), BASE, 1e-4f);
  RunTo(again + 3.0);
  EXPECT_FALSE(rig.beat->IsBeating());
  EXPECT_NEAR(rig.camera->FieldOfView(), BASE, 1e-4f);
}

TEST_F(WorldCameraTest, AContinuousBeatRunsUntilCancelledAndEndsWithinItsWait) {
  Rig rig = Scene();
  const float base = rig.camera->FieldOfView();
  ViewportManager::BeatCamera(true, false);
  RunTo(Now() + 6.1);  // past two single beats' length
  ASSERT_TRUE(rig.beat->IsBeating());
  ViewportManager::BeatCamera(false, true);
  EXPECT_FALSE(rig.beat->IsBeating());
  RunTo(Now() + 1.05);
  EXPECT_NEAR(rig.camera->FieldOfView(), base, 1e-4f);
  const float after = rig.camera->FieldOfView();
  env.engine.pump.Frames(90);
  EXPECT_EQ(rig.camera->FieldOfView(), after) << "the routine is over";

  // Disabled mid-beat: stopped, the field of view given back; BeatIt finds nobody.
  ViewportManager::BeatCamera(true, false);
  ASSERT_NE(rig.camera->FieldOfView(), base);
  rig.beat->SetEnabled(false);
  EXPECT_NEAR(rig.camera->FieldOfView(), base, 1e-4f);
  EXPECT_EQ(ViewportManager::CameraBeat(), nullptr);
  engine::GameObject::Create("Effect")->AddComponent<BeatIt>();
  EXPECT_NEAR(rig.camera->FieldOfView(), base, 1e-4f);
  rig.beat->SetEnabled(true);
  engine::GameObject::Create("Effect")->AddComponent<BeatIt>();
  EXPECT_TRUE(rig.beat->IsBeating());
  EXPECT_FALSE(rig.beat->IsContinuous()) << "BeatIt asks for one beat";
}

// ---- pinch zoom ----

TEST_F(WorldCameraTest, AFirstPinchMovesFromTheCamerasOwnFieldOfViewAndTheZoomStaysInItsBounds) {
  Rig rig = Scene();
  ASSERT_NE(rig.zoom, nullptr);
  EnableZoom(true);
  EXPECT_FLOAT_EQ(rig.zoom->TargetFOV(), 25.0f);
  StartPinch(100.0f);
  EXPECT_FLOAT_EQ(rig.zoom->PreviousPinchDistance(), 100.0f);
  EXPECT_FLOAT_EQ(rig.camera->FieldOfView(), 25.0f) << "a finger going down only measures";
  PinchTo(110.0f);  // 10 px apart more: aim 0.3 degrees closer, a fifth of the way there
  EXPECT_NEAR(rig.zoom->TargetFOV(), 24.7f, 1e-4f);
  EXPECT_NEAR(rig.camera->FieldOfView(), 25.0f - 0.3f * 0.2f, 1e-4f);

  // Spread far: down to 17 and no further; pinch together: up to 35.
  for (int i = 0; i < 60; ++i) PinchTo(110.0f + 20.0f * (i + 1));
  EXPECT_FLOAT_EQ(rig.zoom->TargetFOV(), 17.0f);
  EXPECT_NEAR(rig.camera->FieldOfView(), 17.0f, 1e-3f);
  EXPECT_GE(rig.camera->FieldOfView(), 17.0f);
  for (int i = 0; i < 120; ++i) PinchTo(1310.0f - 10.0f * (i + 1));
  EXPECT_FLOAT_EQ(rig.zoom->TargetFOV(), 35.0f);
  EXPECT_LE(rig.camera->FieldOfView(), 35.0f);
  EXPECT_NEAR(rig.camera->FieldOfView(), 35.0f, 1e-3f);

  // The field of view moves only in frames in which the pinch changed.
  PinchTo(200.0f);
  const float moved = rig.camera->FieldOfView();
  env.engine.pump.Frames(5);
  EXPECT_EQ(rig.camera->FieldOfView(), moved);
}

TEST_F(WorldCameraTest, EveryInterruptionStartsThePinchOverAndTinyChangesDoNotZoom) {
  Rig rig = Scene();
  EnableZoom(true);
  auto* cinematic = env.engine.context.Assets().FindOrCreate<BoolEventChannelSO>(std::string(CINEMATIC_STATE_CHANNEL));
  struct Case {
    const char* name;
    std::function<void()> on, off;
  };
  const Case cases[] = {
      {"a third finger resting", [this] { Input().BeginTouch(2, {500.0f, 500.0f}); },
       [this] { Input().EndTouch(2); }},
      {"one finger lifted", [this] { Input().EndTouch(1); }, [this] { Input().BeginTouch(1, {300.0f, 300.0f}); }},
      {"the page has the focus", [] { InputHandler::SetInterfaceFocused(true); },
       [] { InputHandler::SetInterfaceFocused(false); }},
      {"the attack button is held", [] { AttackManager::SetAttackButton(true); },
       [] { AttackManager::SetAttackButton(false); }},
      {"the joystick is in use", [] { InputHandler::SetUsingJoystick(true); },
       [] { InputHandler::SetUsingJoystick(false); }},
      {"a cinematic runs", [cinematic] { cinematic->RaiseEvent(true); }, [cinematic] { cinematic->RaiseEvent(false); }},
      {"the zoom setting is off", [] { EnableZoom(false); }, [] { EnableZoom(true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Input().ReleaseAll();
    env.engine.pump.Frames(2);
    StartPinch(200.0f);
    PinchTo(210.0f);
    ASSERT_FLOAT_EQ(rig.zoom->PreviousPinchDistance(), 210.0f);
    const float fov = rig.camera->FieldOfView();
    c.on();
    PinchTo(260.0f);
    EXPECT_EQ(rig.camera->FieldOfView(), fov) << "no zoom while interrupted";
    EXPECT_EQ(rig.zoom->PreviousPinchDistance(), CameraZoom::NO_PINCH);
    c.off();
    env.engine.pump.Frame();
    EXPECT_EQ(rig.camera->FieldOfView(), fov) << "the first frame after only measures again";
  }

  // The threshold: changes of 0.01 px or less do not zoom (but are
  // measured, so a slow drift never adds up), a little more does.
  Input().ReleaseAll();
  env.engine.pump.Frames(2);
  StartPinch(200.0f);
  const float fov = rig.camera->FieldOfView();
  PinchTo(200.008f);
  PinchTo(200.016f);
  EXPECT_EQ(rig.camera->FieldOfView(), fov);
  PinchTo(200.04f);
  EXPECT_NE(rig.camera->FieldOfView(), fov);
  // A finger at no finite place ends the pinch instead of poisoning the zoom.
  Input().MoveTouch(1, {std::numeric_limits<float>::infinity(), 300.0f});
  env.engine.pump.Frame();
  EXPECT_TRUE(std::isfinite(rig.camera->FieldOfView()));
  EXPECT_TRUE(std::isfinite(rig.zoom->TargetFOV()));
}

TEST_F(WorldCameraTest, LeavingTheWorldUnregistersTheCameraAndItsListeners) {
  const std::size_t backgrounds = WorldManager::OnSetBackgroundColor().Count();
  Rig rig = Scene();
  ASSERT_NE(rig.camera, nullptr);
  EXPECT_EQ(CameraManager::Camera(), rig.camera);
  EXPECT_GT(WorldManager::OnSetBackgroundColor().Count(), backgrounds);
  // Without an own unit the rig stays where it is.
  ASSERT_EQ(ViewportManager::GetPlayerMine(), nullptr);
  rig.rig->SetPosition({1.0f, 2.0f, 3.0f});
  env.engine.pump.Frames(3);
  EXPECT_TRUE(Near(rig.rig->Position(), {1.0f, 2.0f, 3.0f}));

  LoadProgramScene(SceneID::CharacterSelect);
  env.engine.pump.Frame();
  EXPECT_EQ(CameraManager::Camera(), nullptr);
  EXPECT_EQ(ViewportManager::CameraShake(), nullptr);
  EXPECT_EQ(ViewportManager::CameraBeat(), nullptr);
  EXPECT_EQ(WorldManager::OnSetBackgroundColor().Count(), backgrounds);
  EnableZoom(true);  // the zoom is gone and no longer listens (the sanitizer sees a stale listener)
  ViewportManager::ShakeCamera();  // nothing to reach
  ViewportManager::BeatCamera(true, false);
  EXPECT_TRUE(env.engine.errors.Empty());
}

}  // namespace
