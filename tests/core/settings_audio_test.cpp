// The volume settings on the audio manager and its headless mixer.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "core/events/event_channels.h"
#include "core/config/settings_manager.h"
#include "engine/presentation/audio_mixer.h"
#include "engine/objects/data_asset.h"
#include "engine/objects/game_object.h"
#include "skills/audio_manager.h"
#include "tests/core/support/settings_fixture.h"

namespace {

using Type = AudioManager::Type;

// Builds a mixer with a different top for each group, so that a setting written to the wrong group
// gives a visibly wrong level. The tests announce setting values and read decibels back from the
// mixer.
class AudioVolumes : public settingstest::ServicesTest {
 protected:
  AudioVolumes() {
    mixer = engine::Assets().Create<engine::AudioMixer>("Main Mixer");
    mixer->Load(nlohmann::json::parse(R"({
      "groups": [{"name": "Music", "volume": -6}, {"name": "Sound", "volume": 0},
                 {"name": "Ambient", "volume": 4}, {"name": "NPCDialog", "volume": -10},
                 {"name": "Footsteps", "parent": "Sound"}],
      "exposed": {"Master Volume": "Master", "Music Volume": "Music", "Sound Volume": "Sound",
                  "Ambient Volume": "Ambient", "NPCDialog Volume": "NPCDialog"}})"));
    cinematic = engine::Assets().Create<BoolEventChannelSO>("Cinematic");
  }
  // The mixer may be a bare one or null. No cinematic channel is passed, so managers made here are
  // tested without one.
  AudioManager* Make(engine::AudioMixer* withMixer) {
    auto* object = engine::GameObject::Create("Audio");
    object->SetActive(false);  // fields first, as scene data sets them
    auto* manager = object->AddComponent<AudioManager>(withMixer);
    object->SetActive(true);
    return manager;
  }
  float Db(const char* parameter) const {
    // 999 is far above any level the mixer keeps, so a failed read cannot pass for a real volume.
    float v = 999;
    EXPECT_TRUE(mixer->GetFloat(parameter, v)) << parameter;
    return v;
  }
  // Goes straight to the announcement, with no stored settings or server defaults involved.
  void Announce(std::uint32_t id, std::uint32_t value) { SettingsManager::ValueChanged(SettingsData(id, value)); }

  engine::AudioMixer* mixer = nullptr;
  BoolEventChannelSO* cinematic = nullptr;
};

// A setting of 1 to 100 runs in a straight line from -40 dB to the group's top, and 0 drops to -80
// dB. Music at 50 with a top of -6 gives -40 + 0.5 * 34 = -23.
TEST_F(AudioVolumes, SettingValuesBecomeDecibelsUpToTheGroupsTop) {
  AudioManager* audio = Make(mixer);
  // The tops are already known before the first setting arrives. They have to be taken from the
  // mixer early, since later settings overwrite the same parameters.
  EXPECT_FLOAT_EQ(audio->GetMixerData(Type::Music)->MaxVolume, -6.0f);
  EXPECT_FLOAT_EQ(audio->GetMixerData(Type::Ambient)->MaxVolume, 4.0f);

  struct Case {
    std::uint32_t id;
    std::uint32_t value;
    const char* parameter;
    float db;
  };
  // Ambient at 1 gives -40 + 0.01 * 44 = -39.56, and dialog at 25 gives -40 + 0.25 * 30 = -32.5.
  // The order matters for the checks after the loop, which look at the last value each group
  // received.
  for (const Case& c : {
           Case{SettingId::MusicVolume, 100, "Music Volume", -6.0f},
           Case{SettingId::MusicVolume, 50, "Music Volume", -23.0f},
           Case{SettingId::MusicVolume, 0, "Music Volume", -80.0f},  // not -40: silence
           Case{SettingId::AmbientVolume, 1, "Ambient Volume", -39.56f},
           Case{SettingId::AmbientVolume, 150, "Ambient Volume", 4.0f},        // clamped to 100
           Case{SettingId::SoundVolume, 4294967295u, "Sound Volume", -80.0f},  // -1: clamped to 0
           Case{SettingId::NpcDialogVolume, 25, "NPCDialog Volume", -32.5f},
           Case{SettingId::MasterVolume, 75, "Master Volume", -10.0f},
           Case{SettingId::MasterVolume, 0, "Master Volume", -80.0f},
           Case{SettingId::MasterVolume, 1000, "Master Volume", 0.0f},
       }) {
    Announce(c.id, c.value);
    EXPECT_NEAR(Db(c.parameter), c.db, 1e-4) << c.parameter << " " << c.value;
  }
  // The last master value was 1000, kept as 100 after clamping.
  EXPECT_EQ(audio->MasterSettingVolume(), 100);
  // The last non-zero setting of each group is remembered, clamped.
  EXPECT_EQ(audio->GetMixerData(Type::Music)->PreviousValue, 50);
  EXPECT_EQ(audio->GetMixerData(Type::Ambient)->PreviousValue, 100);
  // Sound received a single value, which clamps to 0, so there was no non-zero setting to
  // remember.
  EXPECT_EQ(audio->GetMixerData(Type::Sound)->PreviousValue, 0);

  // Other settings leave the mixer alone.
  Announce(SettingId::Bloom, 1);
  // Still the 0 dB left by the master value of 1000.
  EXPECT_NEAR(Db("Master Volume"), 0.0f, 1e-4);
}

TEST_F(AudioVolumes, MutedGroupsAndMissingParameters) {
  AudioManager* audio = Make(mixer);
  EXPECT_FALSE(audio->IsMixerMuted(Type::Music));
  audio->SetMixerVolume(Type::Music, 0);
  EXPECT_TRUE(audio->IsMixerMuted(Type::Music));

  // A mixer without the group parameters: tops of 0 dB and every group reads as muted.
  auto* bare = engine::Assets().Create<engine::AudioMixer>("Bare Mixer");
  AudioManager* other = Make(bare);
  EXPECT_FLOAT_EQ(other->GetMixerData(Type::Sound)->MaxVolume, 0.0f);
  EXPECT_TRUE(other->IsMixerMuted(Type::Sound));
  other->SetMixerVolume(Type::Sound, 80);  // nothing to write to
  // The setting is remembered even though the mixer has no parameter to take it.
  EXPECT_EQ(other->GetMixerData(Type::Sound)->PreviousValue, 80);

  // A manager without a mixer accepts volume calls and reports its groups as muted.
  AudioManager* none = Make(nullptr);
  none->HandleMasterVolume(50);
  EXPECT_TRUE(none->IsMixerMuted(Type::NPCDialog));
}

// Lost focus and power save are separate reasons to mute, and the master stays at -80 dB until
// both are gone. The groups keep their own levels meanwhile.
TEST_F(AudioVolumes, FocusAndPowerSaveMuteOnlyTheMaster) {
  AudioManager* audio = Make(mixer);
  Announce(SettingId::MasterVolume, 50);
  Announce(SettingId::MusicVolume, 100);

  app.SetFocused(false);
  EXPECT_FLOAT_EQ(Db("Master Volume"), -80.0f);
  EXPECT_FLOAT_EQ(Db("Music Volume"), -6.0f);
  // A master setting while muted is kept for later, not applied.
  Announce(SettingId::MasterVolume, 100);
  EXPECT_FLOAT_EQ(Db("Master Volume"), -80.0f);

  // Power save starts, focus comes back: still muted until power save ends.
  audio->HandlePowerSaveRequest(true);
  app.SetFocused(true);
  EXPECT_FLOAT_EQ(Db("Master Volume"), -80.0f);
  audio->HandlePowerSaveRequest(false);
  // 0 dB belongs to the 100 announced while muted; the earlier 50 would have given -20 dB.
  EXPECT_FLOAT_EQ(Db("Master Volume"), 0.0f);
  EXPECT_FALSE(audio->IsFullMute());
}

// A cinematic start drops the groups to -80 dB, and its end sets each one again from its
// remembered setting. With nothing remembered that value is 0, which is silence as well.
TEST_F(AudioVolumes, CinematicsSilenceTheGroupsAndGiveBackTheirSettings) {
  engine::GameObject::Create("Audio")->AddComponent<AudioManager>(mixer, cinematic);

  // A cinematic that ends before any volume setting leaves the groups silent.
  cinematic->RaiseEvent(true);
  cinematic->RaiseEvent(false);
  EXPECT_FLOAT_EQ(Db("Sound Volume"), -80.0f);

  Announce(SettingId::SoundVolume, 100);
  Announce(SettingId::NpcDialogVolume, 50);
  cinematic->RaiseEvent(true);
  EXPECT_FLOAT_EQ(Db("Sound Volume"), -80.0f);
  EXPECT_FLOAT_EQ(Db("NPCDialog Volume"), -80.0f);
  EXPECT_FLOAT_EQ(Db("Master Volume"), 0.0f);  // the master is not a group
  cinematic->RaiseEvent(false);
  EXPECT_FLOAT_EQ(Db("Sound Volume"), 0.0f);
  // Dialog at 50 with a top of -10 gives -40 + 0.5 * 30 = -25.
  EXPECT_FLOAT_EQ(Db("NPCDialog Volume"), -25.0f);

  // A setting during a cinematic applies at once.
  cinematic->RaiseEvent(true);
  Announce(SettingId::SoundVolume, 50);
  EXPECT_FLOAT_EQ(Db("Sound Volume"), -20.0f);
}

TEST_F(AudioVolumes, DestroyedManagerStopsListening) {
  AudioManager* audio = Make(mixer);
  engine::Destroy(audio->GetGameObject());
  // Destroy takes effect with the frame, so the announcements below must come after it.
  engine.pump.Frame();
  Announce(SettingId::MusicVolume, 0);
  app.SetFocused(false);
  // Both levels are the ones the mixer was loaded with, so neither the setting nor the lost focus
  // got through.
  EXPECT_FLOAT_EQ(Db("Music Volume"), -6.0f);
  EXPECT_FLOAT_EQ(Db("Master Volume"), 0.0f);
}

// Tests the mixer alone, without an audio manager. Groups form a tree below the master, and a
// parameter has to be exposed before SetFloat or GetFloat can reach a group's volume.
TEST(AudioMixer, GroupsVolumesAndExposedParameters) {
  testkit::TestEngine engine;
  auto* mixer = engine::Assets().Create<engine::AudioMixer>("Mixer");
  mixer->AddGroup("Sound", engine::AudioMixer::MASTER, -3);
  mixer->AddGroup("Footsteps", "Sound", -6);
  mixer->ExposeVolume("Sound Volume", "Sound");
  EXPECT_EQ(mixer->FindGroup("Footsteps")->Path(), "Master/Sound/Footsteps");
  // Footsteps matches too, because its path runs through Sound.
  EXPECT_EQ(mixer->FindMatchingGroups("Sound").size(), 2u);

  // Volumes add up the chain; a silent group silences what lies below it.
  EXPECT_FLOAT_EQ(mixer->EffectiveVolume(*mixer->FindGroup("Footsteps")), -9.0f);
  // Decibels become a gain as 10^(dB / 20), so -3 dB gives about 0.708.
  EXPECT_NEAR(mixer->EffectiveGain(*mixer->FindGroup("Sound")), 0.7079458f, 1e-6);
  // Out-of-range levels are clamped and still count as written, so the call returns true.
  EXPECT_TRUE(mixer->SetFloat("Sound Volume", -200));
  EXPECT_FLOAT_EQ(mixer->FindGroup("Sound")->Volume(), engine::AudioMixer::MIN_DECIBELS);
  EXPECT_FLOAT_EQ(mixer->EffectiveGain(*mixer->FindGroup("Footsteps")), 0.0f);
  EXPECT_TRUE(mixer->SetFloat("Sound Volume", 50));
  EXPECT_FLOAT_EQ(mixer->FindGroup("Sound")->Volume(), engine::AudioMixer::MAX_DECIBELS);
  EXPECT_TRUE(mixer->ClearFloat("Sound Volume"));
  // Clearing brings back the volume the group was added with, not the one set before the last
  // write.
  EXPECT_FLOAT_EQ(mixer->FindGroup("Sound")->Volume(), -3.0f);

  // Starts at 1 to show that a failed GetFloat leaves the caller's variable untouched.
  float v = 1;
  EXPECT_FALSE(mixer->SetFloat("Music Volume", 0));
  EXPECT_FALSE(mixer->GetFloat("Music Volume", v));
  // NaN is refused outright, since no clamping could bring it into range.
  EXPECT_FALSE(mixer->SetFloat("Sound Volume", std::nanf("")));
  EXPECT_FLOAT_EQ(v, 1);

  // Refused in turn: a name already taken, an unknown parent, an empty name, a parameter already
  // exposed for another group, and a parameter for an unknown group.
  EXPECT_THROW(mixer->AddGroup("Sound"), engine::Error);
  EXPECT_THROW(mixer->AddGroup("Voice", "Missing"), engine::Error);
  EXPECT_THROW(mixer->AddGroup(""), engine::Error);
  EXPECT_THROW(mixer->ExposeVolume("Sound Volume", "Footsteps"), engine::Error);
  EXPECT_THROW(mixer->ExposeVolume("X", "Missing"), engine::Error);
}

// Malformed mixer content has to throw invalid_argument with a message that starts with the path
// of the faulty field, list index included.
TEST(AudioMixer, ContentErrorsNameTheField) {
  testkit::TestEngine engine;
  struct Case {
    const char* content;
    const char* field;
  };
  for (const Case& c : {Case{R"([])", "mixer"}, Case{R"({"groups": {}})", "groups"},
                        Case{R"({"groups": [{"name": "A"}, {"name": 3}]})", "groups[1].name"},
                        Case{R"({"groups": [{"name": "A", "volume": "loud"}]})", "groups[0].volume"},
                        Case{R"({"groups": [{"name": "A", "parent": "B"}]})", "groups[0]"},
                        Case{R"({"exposed": {"A Volume": "A"}})", "exposed.A Volume"},
                        Case{R"({"exposed": {"A Volume": 1}})", "exposed.A Volume"}}) {
    // The content goes into the asset name so that each case gets a mixer with a name of its own.
    auto* mixer = engine::Assets().Create<engine::AudioMixer>(std::string("Mixer ") + c.content);
    try {
      mixer->Load(nlohmann::json::parse(c.content));
      // Reached when Load accepts the content; without this line such a case would pass unnoticed.
      ADD_FAILURE() << c.content;
    } catch (const std::invalid_argument& e) {
      // rfind with position 0 tests for a prefix. The colon is part of it, so a message about
      // groups[0] cannot satisfy the case that expects groups.
      EXPECT_EQ(std::string(e.what()).rfind(std::string(c.field) + ":", 0), 0u) << e.what();
    }
  }
}

}  // namespace
