// The post-processing's screen effects: the vignette that low health and
// blindness share, the low-health pulse on game time, chromatic aberration,
// the switch-off on every scene load and the end of every subscription with
// the component. The component is made from a template, as scene data makes
// it; the last test runs the program's first scene and its shared channels.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/client_scenes.h"
#include "core/config/client_config.h"
#include "core/config/settings_manager.h"
#include "core/config/tenant_database.h"
#include "core/events/effect_channels.h"
#include "core/events/event_channels.h"
#include "core/scenes/scene_loader.h"
#include "engine/objects/data_asset.h"
#include "engine/objects/game_object.h"
#include "engine/presentation/volume_profile.h"
#include "engine/scenes/scene.h"
#include "engine/scenes/template.h"
#include "engine/time/time.h"
#include "skills/post_processing.h"
#include "testing/frame_pump.h"
#include "tests/core/support/report_capture.h"

namespace {

// A frame length that adds up to whole seconds without rounding.
constexpr double DT = 0.25;

// The colours expected when scene data sets none; SceneDataOverridesTheDefaults shows them
// replaced. They are compared exactly, alpha included.
const engine::Color RED_HP{1.0f, 0.0f, 0.0f, 0.113f};
const engine::Color BLACK{0.0f, 0.0f, 0.0f, 1.0f};

// Builds the profile and the three channels as named assets before a component exists, because the
// scene data in Make refers to them by name. Tests then raise the channels and read the profile's
// effects, the two ends of the component.
class PostProcessingEffects : public ::testing::Test {
 protected:
  PostProcessingEffects() {
    profile = engine::Assets().Create<engine::VolumeProfile>("Profile");
    // The effects start inactive, so one found active was switched on by the component. The
    // aberration brings its own intensity of 1, since the component is expected to switch that
    // effect without setting its strength.
    profile->Load(nlohmann::json::parse(R"({"bloom": {"active": false}, "vignette": {"active": false},
                                            "chromatic_aberration": {"active": false, "intensity": 1},
                                            "lift_gamma_gain": {"active": false}})"));
    // These point into the profile. The test that removes both effects from it must not read them
    // afterwards.
    vignette = profile->TryGet<engine::Vignette>();
    aberration = profile->TryGet<engine::ChromaticAberration>();
    hp = engine::Assets().Create<BoolEventChannelSO>("HP");
    blind = engine::Assets().Create<BoolEventChannelSO>("Blind");
    stun = engine::Assets().Create<BoolEventChannelSO>("Stun");
  }

  // The component as scene data makes it, with `fields` on top of the
  // profile and the three channels.
  PostProcessing* Make(nlohmann::json fields = nlohmann::json::object()) {
    // Written after the caller's fields, so these four names win if a test passes one of them as
    // well.
    fields["_profile"] = "Profile";
    fields["_vignetteHPEvent"] = "HP";
    fields["_vignetteBlindEvent"] = "Blind";
    fields["_chromaticAberrationEvent"] = "Stun";
    const nlohmann::json text = {{"name", "Post"}, {"components", {{{"type", "PostProcessing"}, {"fields", fields}}}}};
    engine::GameObject* object = engine::Template::FromJson("post", text).Instantiate();
    return object->GetComponent<PostProcessing>();
  }

  float Smoothness() const { return vignette->smoothness.value; }
  // The smoothness after each of `frames` frames of DT.
  std::vector<float> Sweep(int frames) {
    // Reads after the frame, so the first entry is the value one step on and not the one at the
    // time of the call.
    std::vector<float> out;
    for (int i = 0; i < frames; ++i) {
      engine.pump.Frame(DT);
      out.push_back(Smoothness());
    }
    return out;
  }

  // Declared first, so it is running when the constructor asks for assets and is the last member
  // to be destroyed.
  testkit::TestEngine engine;
  engine::VolumeProfile* profile = nullptr;
  engine::Vignette* vignette = nullptr;
  engine::ChromaticAberration* aberration = nullptr;
  BoolEventChannelSO* hp = nullptr;
  BoolEventChannelSO* blind = nullptr;
  BoolEventChannelSO* stun = nullptr;
};

void ExpectSmoothness(const std::vector<float>& got, const std::vector<float>& want) {
  // An ASSERT in a helper leaves only the helper. Here that is enough to keep the loop from
  // reading past the end of a shorter list.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << "frame " << i + 1;
}

// A switch-on while the other use holds the vignette is ignored and not remembered. In the first
// case blindness comes on during low health; when low health ends the vignette goes off, although
// blindness is still on. The holder's own switch-off is the one that counts.
TEST_F(PostProcessingEffects, TheUseThatSwitchesTheVignetteOnFirstKeepsIt) {
  enum class Shown { Off, HP, Blind };
  enum Use { HP, BLIND };
  struct Step {
    Use use;
    bool value;
    Shown shown;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"blindness during low health",
       {{HP, true, Shown::HP}, {BLIND, true, Shown::HP}, {HP, false, Shown::Off}, {BLIND, false, Shown::Off}}},
      {"low health during blindness",
       {{BLIND, true, Shown::Blind}, {HP, true, Shown::Blind}, {BLIND, false, Shown::Off}, {HP, false, Shown::Off}}},
      {"the other use's switch-off changes nothing",
       {{HP, true, Shown::HP}, {BLIND, false, Shown::HP}, {HP, false, Shown::Off},
        {BLIND, true, Shown::Blind}, {HP, false, Shown::Blind}, {BLIND, false, Shown::Off}}},
      {"each use again after the other", {{BLIND, true, Shown::Blind}, {BLIND, false, Shown::Off}, {HP, true, Shown::HP}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PostProcessing* post = Make();
    // The profile is shared by the cases and outlives their components, so its state is put back
    // by hand.
    vignette->active = false;
    int index = 0;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(index++);
      (step.use == HP ? hp : blind)->RaiseEvent(step.value);
      EXPECT_EQ(vignette->active, step.shown != Shown::Off);
      if (step.shown == Shown::HP) {
        EXPECT_EQ(post->CurrentVignetteType(), PostProcessing::VIGNETTE_HP);
        EXPECT_EQ(vignette->color.value, RED_HP);
        EXPECT_FLOAT_EQ(vignette->intensity.value, 0.7f);
        // Low health is the use with a moving softness, so it is checked for a running pulse,
        // while blindness is checked for a fixed smoothness of 1.
        EXPECT_TRUE(post->IsPulsing());
      } else if (step.shown == Shown::Blind) {
        EXPECT_EQ(post->CurrentVignetteType(), PostProcessing::VIGNETTE_BLIND);
        EXPECT_EQ(vignette->color.value, BLACK);
        EXPECT_FLOAT_EQ(vignette->intensity.value, 1.0f);
        EXPECT_FLOAT_EQ(vignette->smoothness.value, 1.0f);
        EXPECT_TRUE(vignette->color.overrideState && vignette->intensity.overrideState);
      }
    }
    // Destroyed at once, or this component would still listen on the shared channels during the
    // next case.
    engine::DestroyImmediate(post->GetGameObject());
  }
}

TEST_F(PostProcessingEffects, LowHealthPulsesOneSecondEachWayOnGameTime) {
  Make();
  hp->RaiseEvent(true);
  // Read before a frame has run: the switch-on itself sets the low value, so the vignette does not
  // flash with an old softness.
  EXPECT_FLOAT_EQ(Smoothness(), 0.2f) << "the first sweep rises from the low value";
  // From 0.2 to 0.5 in one second is 0.075 for a frame of 0.25 seconds. Frame 4 reaches 0.5, then
  // the pulse turns and is back at 0.2 on frame 8.
  ExpectSmoothness(Sweep(8), {0.275f, 0.35f, 0.425f, 0.5f, 0.425f, 0.35f, 0.275f, 0.2f});

  // Paused game time holds the pulse where it is.
  engine::Time::SetPaused(true);
  ExpectSmoothness(Sweep(3), {0.2f, 0.2f, 0.2f});
  engine::Time::SetPaused(false);
  // The pulse goes on with the next step, 0.275; time spent paused is not made up for.
  ExpectSmoothness(Sweep(2), {0.275f, 0.35f});
}

TEST_F(PostProcessingEffects, SwitchOffIsNoticedAtTheEndOfTheRunningSweep) {
  PostProcessing* post = Make();
  hp->RaiseEvent(true);
  // Five frames give 0.2, up to 0.5 and back to 0.425, so the switch-off falls into the middle of
  // a sweep.
  Sweep(5);  // one frame into the falling sweep
  hp->RaiseEvent(false);
  EXPECT_FALSE(vignette->active);
  // The effect is off at once, but the pulse keeps writing its values until the sweep is over:
  // 0.35, 0.275, then 0.2 on frame 8.
  ExpectSmoothness(Sweep(2), {0.35f, 0.275f});
  EXPECT_TRUE(post->IsPulsing());
  ExpectSmoothness(Sweep(1), {0.2f});
  Sweep(1);
  EXPECT_FALSE(post->IsPulsing());

  // Back on before the sweep ends: the running pulse carries on.
  hp->RaiseEvent(true);
  Sweep(2);
  hp->RaiseEvent(false);
  hp->RaiseEvent(true);
  // Two frames had brought it to 0.35, and it continues with 0.425. A pulse started afresh would
  // show 0.275 here, and two running side by side would not give this even sequence.
  ExpectSmoothness(Sweep(4), {0.425f, 0.5f, 0.425f, 0.35f});
  EXPECT_TRUE(post->IsPulsing());
}

TEST_F(PostProcessingEffects, BlindnessTakingTheVignetteDuringAFinishingPulseKeepsItsSoftness) {
  PostProcessing* post = Make();
  hp->RaiseEvent(true);
  // Leaves the rising sweep one frame short of its end, so the old pulse is still running when
  // blindness takes the free vignette.
  Sweep(3);
  hp->RaiseEvent(false);
  blind->RaiseEvent(true);
  ASSERT_TRUE(vignette->active);
  EXPECT_TRUE(post->IsPulsing()) << "the pulse runs on to its sweep's end";
  // The finishing pulse shares the smoothness with blindness and may no longer write it. Eight
  // frames cover the end of its sweep and a full second beyond, where a pulse that carried on
  // would show up.
  ExpectSmoothness(Sweep(8), std::vector<float>(8, 1.0f));
}

TEST_F(PostProcessingEffects, SceneLoadSwitchesVignetteAndAberrationOff) {
  engine.context.Scenes().AddScene(0, "Zero", {});
  engine.context.Scenes().AddScene(1, "One", {});
  engine::GameObject* carrier = engine::GameObject::Create("SceneLoader");
  // Both the loader and the component must survive the change of scene: one carries out the load,
  // the other is examined after it.
  carrier->DontDestroyOnLoad();
  carrier->AddComponent<SceneLoader>();
  PostProcessing* post = Make();
  post->GetGameObject()->DontDestroyOnLoad();

  hp->RaiseEvent(true);
  stun->RaiseEvent(true);
  EXPECT_TRUE(aberration->active);
  EXPECT_FLOAT_EQ(aberration->intensity.value, 1.0f) << "intensity is the profile's";
  Sweep(1);
  SceneLoader::LoadScene(1);
  // Starts at 1 for the frame already run by Sweep, so the number is also the pulse's position
  // within its four-frame sweep.
  int frames = 1;
  while (vignette->active && frames < 4) {
    engine.pump.Frame(DT);
    ++frames;
  }
  ASSERT_LT(frames, 4) << "the load must end inside the first sweep";
  EXPECT_EQ(SceneLoader::CurrentScene(), 1);
  EXPECT_FALSE(aberration->active);
  EXPECT_TRUE(post->IsPulsing()) << "the running sweep goes on";
  // With the load done on frame 2, for instance, the value is 0.2 + 2 * 0.075 = 0.35, just as if
  // no load had happened.
  EXPECT_NEAR(Smoothness(), 0.2f + 0.075f * frames, 1e-5f);
  while (frames < 4) {
    engine.pump.Frame(DT);
    ++frames;
  }
  EXPECT_FALSE(post->IsPulsing()) << "ended with its sweep";
  // Frame 4 is the top of the rising sweep, yet 0.2 is read and not 0.5: a pulse that ends puts
  // the smoothness back to its low value.
  EXPECT_FLOAT_EQ(Smoothness(), 0.2f);

  // Blindness goes off with a load too.
  blind->RaiseEvent(true);
  SceneLoader::LoadScene(0);
  ASSERT_TRUE(engine.pump.RunUntil([] { return SceneLoader::CurrentScene() == 0; }));
  EXPECT_FALSE(vignette->active);
  // Off and on again after two loads: a load switches the effect off but leaves the component
  // listening.
  stun->RaiseEvent(false);
  stun->RaiseEvent(true);
  EXPECT_TRUE(aberration->active);
}

TEST_F(PostProcessingEffects, SceneDataOverridesTheDefaults) {
  Make({{"_vignetteHPColor", "#80000066"},
        {"_vignetteHPSmoothnessLow", 0.0},
        {"_vignetteHPSmoothnessHigh", 1.0},
        {"_vignetteHPIntensity", 0.25},
        {"_vignetteBlindColor", nlohmann::json::array({0.2, 0.2, 0.2})},
        {"_vignetteBlindSmoothness", 0.75},
        {"_vignetteBlindIntensity", 0.5}});
  hp->RaiseEvent(true);
  // The colour text is read as bytes in the order red, green, blue, alpha, so "#80000066" has an
  // alpha of 0x66.
  EXPECT_EQ(vignette->color.value, engine::Color::FromBytes(0x80, 0, 0, 0x66));
  EXPECT_FLOAT_EQ(vignette->intensity.value, 0.25f);
  // With limits of 0 and 1 the step is 0.25 a frame, and the top is reached on the fourth.
  ExpectSmoothness(Sweep(4), {0.25f, 0.5f, 0.75f, 1.0f});
  hp->RaiseEvent(false);
  // Lets the falling sweep run out, so no pulse is left when blindness is tested.
  Sweep(4);

  blind->RaiseEvent(true);
  // The array has three numbers; the missing alpha becomes 1.
  EXPECT_EQ(vignette->color.value, engine::Color(0.2f, 0.2f, 0.2f, 1.0f));
  EXPECT_FLOAT_EQ(vignette->smoothness.value, 0.75f);
  EXPECT_FLOAT_EQ(vignette->intensity.value, 0.5f);
}

TEST_F(PostProcessingEffects, DestroyedComponentLeavesEveryEventItHeard) {
  // Both events are static and may have other listeners, so the test compares with the count
  // before the component and not with zero.
  const std::size_t loads = SceneLoader::OnLoadScene().Count();
  const std::size_t settings = SettingsManager::OnValueChanged().Count();
  PostProcessing* post = Make();
  EXPECT_EQ(SceneLoader::OnLoadScene().Count(), loads + 1);
  EXPECT_EQ(SettingsManager::OnValueChanged().Count(), settings + 1);
  engine::Destroy(post->GetGameObject());
  // Destroy takes effect with the frame, unlike DestroyImmediate, so the counts are read after it.
  engine.pump.Frame();
  for (BoolEventChannelSO* channel : {hp, blind, stun}) {
    EXPECT_TRUE(channel->OnEventRaised.Empty()) << channel->Name();
    // Raised after the component is gone: with no listener left, neither effect may come on.
    channel->RaiseEvent(true);
  }
  EXPECT_EQ(SceneLoader::OnLoadScene().Count(), loads);
  EXPECT_EQ(SettingsManager::OnValueChanged().Count(), settings);
  EXPECT_FALSE(vignette->active);
  EXPECT_FALSE(aberration->active);
}

TEST_F(PostProcessingEffects, EffectsMissingFromTheProfileAreSkipped) {
  // Removed before Make, so the component never gets to see the two effects.
  profile->Remove<engine::Vignette>();
  profile->Remove<engine::ChromaticAberration>();
  PostProcessing* post = Make();
  for (BoolEventChannelSO* channel : {hp, blind, stun}) {
    channel->RaiseEvent(true);
    channel->RaiseEvent(false);
  }
  // Called directly, since no scene loader exists in this test; the handler must cope with absent
  // effects too.
  post->HandleLoadScene(3);
  EXPECT_FALSE(post->IsPulsing());
  EXPECT_TRUE(engine.errors.Empty());

  // Without channels or a profile it still wakes and does nothing.
  const nlohmann::json bare = {{"name", "Bare"}, {"components", {{{"type", "PostProcessing"}}}}};
  PostProcessing* alone = engine::Template::FromJson("bare", bare).Instantiate()->GetComponent<PostProcessing>();
  // There are no channels to raise, so the handlers are called themselves.
  alone->HandleHPVignette(true);
  alone->HandleBlindVignette(true);
  alone->HandleChromaticAberration(true);
  EXPECT_FALSE(alone->IsPulsing());
  EXPECT_TRUE(engine.errors.Empty());
}

// The program's first scene: the post-processing listens on the one channel
// asset of each name, the same asset a unit template names.
TEST(ProgramPostProcessing, TheSharedChannelsATemplateNamesDriveTheFirstScenesEffects) {
  testkit::TestEngine run;
  // Set up before the configuration is read, so the final check for no reports covers the start of
  // the program as well.
  coretest::ReportCapture reports;
  const ClientConfig config = ClientConfig::Load(std::filesystem::path(CLIENT_SOURCE_DIR) / "config" / "client.json");
  RegisterClientScenes(run.context.Scenes(), config.LoadTenants(run.context.Assets()));
  (void)run.context.Scenes().LoadSceneAsync(SceneID::Init);
  run.pump.Frame();
  auto* profile = run.context.Assets().Find<engine::VolumeProfile>(POST_PROCESSING_PROFILE_ASSET);
  ASSERT_NE(profile, nullptr);
  engine::Vignette* vignette = profile->TryGet<engine::Vignette>();
  engine::ChromaticAberration* aberration = profile->TryGet<engine::ChromaticAberration>();
  ASSERT_TRUE(vignette && aberration);

  // A unit's template names the channels it raises.
  const nlohmann::json unit = {
      {"name", "Unit"},
      {"components",
       {{{"type", "SwitchEvent"}, {"fields", {{"_switchEvent", std::string(VIGNETTE_BLIND_CHANNEL)}}}},
        {{"type", "SwitchEvent"}, {"fields", {{"_switchEvent", std::string(CHROMATIC_ABERRATION_CHANNEL)}}}}}}};
  engine::GameObject* made = engine::Template::FromJson("unit", unit).Instantiate();
  auto switches = made->GetComponents<SwitchEvent>();
  ASSERT_EQ(switches.size(), 2u);

  // Raised through the unit's own reference. The effect responds only if the name in the template
  // led to the very asset the component listens on; a second asset of the same name would leave
  // the vignette off.
  switches[0]->Channel().Get()->RaiseEvent(true);
  EXPECT_TRUE(vignette->active);
  EXPECT_EQ(vignette->color.value, BLACK);
  switches[1]->Channel().Get()->RaiseEvent(true);
  EXPECT_TRUE(aberration->active);
  // An active effect with an intensity of 0 would show nothing, so the switch alone is not enough.
  EXPECT_GT(aberration->intensity.value, 0.0f) << "the program's aberration shows";
  // Blindness has to let go first, or the low-health switch-on below would be ignored.
  switches[0]->Channel().Get()->RaiseEvent(false);
  EXPECT_FALSE(vignette->active);

  auto* hp = run.context.Assets().Find<BoolEventChannelSO>(VIGNETTE_HP_CHANNEL);
  ASSERT_NE(hp, nullptr);
  hp->RaiseEvent(true);
  EXPECT_EQ(vignette->color.value, RED_HP);
  auto* post = engine::FindObjectOfType<PostProcessing>(true);
  ASSERT_NE(post, nullptr);
  EXPECT_TRUE(post->IsPulsing());

  SceneLoader::LoadScene(SceneID::Update);
  ASSERT_TRUE(run.pump.RunUntil([] { return SceneLoader::IsUpdate(); }));
  // The real change of scene clears both effects, though neither low health nor the aberration
  // channel was switched off.
  EXPECT_FALSE(vignette->active);
  EXPECT_FALSE(aberration->active);
  EXPECT_TRUE(reports.Empty());
}

}  // namespace
