// Bloom and gamma settings on the post-processing volume profile.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "core/config/settings_manager.h"
#include "engine/objects/data_asset.h"
#include "engine/objects/game_object.h"
#include "engine/presentation/volume_profile.h"
#include "skills/post_processing.h"
#include "testing/frame_pump.h"

namespace {

// Bloom and gamma both start inactive, and bloom has an intensity of 0.3, so an active flag or an
// intensity of 1 seen later comes from the component under test.
class PostProcessingSettings : public ::testing::Test {
 protected:
  PostProcessingSettings() {
    profile = engine::Assets().Create<engine::VolumeProfile>("Profile");
    profile->Load(nlohmann::json::parse(R"({"bloom": {"active": false, "intensity": 0.3},
                                            "lift_gamma_gain": {"active": false},
                                            "vignette": {"color": "#FF0000", "intensity": 0.7}})"));
  }
  PostProcessing* Make(engine::VolumeProfile* p) {
    return engine::GameObject::Create("Post")->AddComponent<PostProcessing>(p);
  }
  // Sends the record straight to the listeners, so no defaults or stored settings have to be
  // loaded first.
  void Announce(std::uint32_t id, std::uint32_t value) { SettingsManager::ValueChanged(SettingsData(id, value)); }

  testkit::TestEngine engine;
  engine::VolumeProfile* profile = nullptr;
};

TEST_F(PostProcessingSettings, BloomOnAlwaysHasIntensityOne) {
  // The profile is filled before this call because the component looks up its overrides when it is
  // made.
  Make(profile);
  auto* bloom = profile->TryGet<engine::Bloom>();
  Announce(SettingId::Bloom, 1);
  EXPECT_TRUE(bloom->active);
  // The 1.0 replaces the 0.3 of the fixture's profile; the announced value acts only as a switch.
  EXPECT_FLOAT_EQ(bloom->intensity.value, 1.0f);
  EXPECT_TRUE(bloom->intensity.overrideState);
  Announce(SettingId::Bloom, 0);
  EXPECT_FALSE(bloom->active);
}

TEST_F(PostProcessingSettings, GammaSwitchAndValueOnAllChannels) {
  Make(profile);
  auto* lgg = profile->TryGet<engine::LiftGammaGain>();
  Announce(SettingId::Gamma, 1);
  EXPECT_TRUE(lgg->active);
  struct Case {
    std::uint32_t value;
    float gamma;
  };
  // The gamma is value / 100 - 1: 100 is neutral at 0, 50 gives -0.5, 150 gives 0.5 and 0 gives
  // -1.
  for (const Case& c : {Case{100, 0.0f}, Case{50, -0.5f}, Case{150, 0.5f}, Case{0, -1.0f}}) {
    Announce(SettingId::GammaValue, c.value);
    // A vec4 built from one number holds it in all four components, so this checks every channel
    // at once.
    EXPECT_EQ(lgg->gamma.value, glm::vec4(c.gamma)) << c.value;
    EXPECT_TRUE(lgg->gamma.overrideState);
  }
  Announce(SettingId::Gamma, 0);
  EXPECT_FALSE(lgg->active);
  // Other ids leave the profile alone.
  Announce(SettingId::Bloom + 100, 1);
  EXPECT_FALSE(profile->TryGet<engine::Bloom>()->active);
}

TEST_F(PostProcessingSettings, EffectsMissingFromTheProfileAreSkipped) {
  auto* empty = engine::Assets().Create<engine::VolumeProfile>("Empty");
  Make(empty);
  // A null profile is accepted as well; that component simply has nothing to drive when the
  // announcements arrive.
  Make(nullptr);
  Announce(SettingId::Bloom, 1);
  Announce(SettingId::Gamma, 1);
  Announce(SettingId::GammaValue, 50);
  // The component does not add the effects it fails to find.
  EXPECT_EQ(empty->Count(), 0u);

  // Only the overrides found when the component was made are driven.
  auto& late = empty->Add<engine::Bloom>();
  late.active = false;
  Announce(SettingId::Bloom, 1);
  EXPECT_FALSE(late.active);
}

TEST_F(PostProcessingSettings, DestroyedComponentStopsListening) {
  PostProcessing* post = Make(profile);
  engine::Destroy(post->GetGameObject());
  // Destroy is deferred, so a frame has to pass before the announcement for the component to be
  // really gone.
  engine.pump.Frame();
  Announce(SettingId::Bloom, 1);
  EXPECT_FALSE(profile->TryGet<engine::Bloom>()->active);
}

TEST(VolumeProfile, ContentOverridesAndErrors) {
  testkit::TestEngine engine;
  auto* profile = engine::Assets().Create<engine::VolumeProfile>("Profile");
  profile->Load(nlohmann::json::parse(R"({"vignette": {"color": [0, 0, 0], "smoothness": 1},
                                          "chromatic_aberration": {"active": false, "intensity": 0.5},
                                          "lift_gamma_gain": {"gain": [0.1, 0.2, 0.3, 0.4]}})"));
  auto* vignette = profile->TryGet<engine::Vignette>();
  ASSERT_NE(vignette, nullptr);
  EXPECT_TRUE(vignette->color.overrideState);
  // The content names a color and a smoothness but no intensity, and only fields named in the
  // content count as overridden.
  EXPECT_FALSE(vignette->intensity.overrideState);
  EXPECT_FLOAT_EQ(vignette->smoothness.value, 1.0f);
  EXPECT_FALSE(profile->TryGet<engine::ChromaticAberration>()->active);
  EXPECT_FLOAT_EQ(profile->TryGet<engine::LiftGammaGain>()->gain.value.z, 0.3f);
  EXPECT_FALSE(profile->Has<engine::Bloom>());
  // A profile holds at most one override of a type, so adding a second vignette throws instead of
  // replacing the first.
  EXPECT_THROW(profile->Add<engine::Vignette>(), engine::Error);
  profile->Remove<engine::Vignette>();
  EXPECT_FALSE(profile->Has<engine::Vignette>());

  struct Case {
    const char* content;
    const char* field;
  };
  for (const Case& c :
       {Case{R"([])", "profile"}, Case{R"({"fog": {}})", "fog"},
        Case{R"({"bloom": {"intensity": "high"}})", "bloom.intensity"}, Case{R"({"bloom": {"glow": 1}})", "bloom.glow"},
        Case{R"({"bloom": {"active": 1}})", "bloom.active"},
        Case{R"({"vignette": {"color": "#GG0000"}})", "vignette.color"},
        Case{R"({"lift_gamma_gain": {"gamma": [1, 2]}})", "lift_gamma_gain.gamma"}}) {
    // The content is part of the asset's name, which gives each case a name of its own.
    auto* other = engine::Assets().Create<engine::VolumeProfile>(std::string("P ") + c.content);
    try {
      other->Load(nlohmann::json::parse(c.content));
      // Reached only if Load accepts the bad content. It records the failure and lets the
      // remaining cases run.
      ADD_FAILURE() << c.content;
    } catch (const std::invalid_argument& e) {
      // rfind with position 0 can match only at the start, so the message must begin with the path
      // of the bad field and a colon, such as "bloom.glow:". Content that is not an object is
      // blamed on "profile".
      EXPECT_EQ(std::string(e.what()).rfind(std::string(c.field) + ":", 0), 0u) << e.what();
    }
  }
}

}  // namespace
