// The settings components applying announced settings to the managers, and
// the whole road: server defaults, the page's changes, the next run's stored
// values.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/events/event_channels.h"
#include "units/gameplay_settings.h"
#include "units/global_settings.h"
#include "core/scenes/scene_loader.h"
#include "core/config/settings_manager.h"
#include "core/util/singleton.h"
#include "engine/presentation/audio_mixer.h"
#include "engine/objects/context.h"
#include "engine/objects/data_asset.h"
#include "engine/objects/game_object.h"
#include "engine/scenes/template.h"
#include "engine/presentation/volume_profile.h"
#include "skills/audio_manager.h"
#include "skills/post_processing.h"
#include "tests/core/support/settings_fixture.h"
#include "units/attack_manager.h"
#include "units/character_manager.h"
#include "units/equipment_manager.h"
#include "units/loot_manager.h"
#include "units/user_manager.h"
#include "units/viewport_manager.h"
#include "units/visual_effect_manager.h"

namespace {

using settingstest::DefaultsBlock;

// The objects of a scene that carries every settings listener.
struct SettingsScene {
  // Plain pointers to objects created through the engine; the struct deletes none of them, so
  // copying it is harmless.
  GameplaySettings* gameplay = nullptr;
  GlobalSettings* global = nullptr;
  AudioManager* audio = nullptr;
  PostProcessing* post = nullptr;
  engine::AudioMixer* mixer = nullptr;
  engine::VolumeProfile* profile = nullptr;

  // Fills the mixer and the profile before adding the components, since the audio manager knows
  // its groups' tops before any setting arrives. The groups are added without a volume, which
  // leaves their tops at 0 dB as Volume() below expects.
  static SettingsScene Build() {
    SettingsScene s;
    s.mixer = engine::Assets().Create<engine::AudioMixer>("Mixer");
    s.mixer->ExposeVolume(AudioManager::MASTER_VOLUME, engine::AudioMixer::MASTER);
    for (const char* group : {"Music", "Sound", "Ambient", "NPCDialog"}) {
      s.mixer->AddGroup(group);
      s.mixer->ExposeVolume(std::string(group) + " Volume", group);
    }
    s.profile = engine::Assets().Create<engine::VolumeProfile>("Profile");
    // Both effects start switched off, so finding them active later proves that a setting turned
    // them on.
    s.profile->Add<engine::Bloom>().active = false;
    s.profile->Add<engine::LiftGammaGain>().active = false;
    auto* object = engine::GameObject::Create("Settings");
    s.gameplay = object->AddComponent<GameplaySettings>();
    s.global = object->AddComponent<GlobalSettings>();
    s.audio = object->AddComponent<AudioManager>(s.mixer);
    s.post = object->AddComponent<PostProcessing>(s.profile);
    return s;
  }
  float Decibels(const char* parameter) const {
    // A parameter the mixer lacks leaves 999 in place, which matches no expected volume and fails
    // the comparison.
    float db = 999;
    mixer->GetFloat(parameter, db);
    return db;
  }
};

// What the client holds for each setting, read back as a number, and what it
// should hold for a setting value.
struct Row {
  std::uint32_t id;
  // The value the server sends as the default, and below it the one the page sets. The two differ
  // in every row, so a phase that kept the old value cannot pass.
  std::uint32_t byDefault;
  std::uint32_t byUser;
  // Reads the value back from the place it takes effect. Everything becomes a double so that
  // flags, counts and decibels fit one comparison.
  std::function<double(const SettingsScene&, const engine::Application&)> held;
  std::function<double(std::uint32_t)> expected;
};

// Any non-zero value counts as on.
double Flag(std::uint32_t v) { return v != 0 ? 1 : 0; }
// The managers hold signed numbers, so the bits are read as signed: 4294967295 would become -1.
double Same(std::uint32_t v) { return static_cast<std::int32_t>(v); }
double Volume(std::uint32_t v) {
  // A value of 70 gives -40 + 0.7 * 40 = -12, and 150 counts as 100 and gives 0.
  const double db = -40.0 + std::min<double>(v, 100) / 100.0 * 40.0;  // tops of 0 dB
  // The exact comparison works because 0 gives exactly -40, while the next value, 1, already gives
  // -39.6.
  return db == -40.0 ? -80.0 : db;
}
// Settings whose effect lies outside these managers: the client only holds the value.
double Value(std::uint32_t id) { return SettingsManager::GetUInt(id, 0xDEAD); }

std::vector<Row> AllSettings() {
  using S = const SettingsScene&;
  using A = const engine::Application&;
  // The id is captured by value because the reader is called long after this lambda has returned.
  // An id the manager does not know would read as 0xDEAD, a number that appears nowhere in the
  // table.
  auto kept = [](std::uint32_t id) { return [id](S, A) { return Value(id); }; };
  auto keptValue = [](std::uint32_t v) { return static_cast<double>(v); };
  // The columns are id, server default, page value, reader and expected value.
  return {
      {1, 10, 15, kept(1), keptValue},
      {2, 1, 0, kept(2), keptValue},
      {3, 0, 1, kept(3), keptValue},
      {4, 0, 1, [](S, A) { return CharacterManager::Instance()->MovementType(); }, Same},
      {5, 2, 3, kept(5), keptValue},
      {6, 1, 2, kept(6), keptValue},
      {7, 0, 1, kept(7), keptValue},
      {8, 1, 0, kept(8), keptValue},
      // Frame rate: the label carries the rate (see the labels below).
      {9, 4, 2, [](S, A app) { return app.TargetFrameRate(); }, [](std::uint32_t v) { return v == 4 ? 60 : 30; }},
      {10, 1, 0, [](S s, A) { return s.profile->TryGet<engine::Bloom>()->active ? 1 : 0; }, Flag},
      {11, 1, 0, [](S s, A) { return s.profile->TryGet<engine::LiftGammaGain>()->active ? 1 : 0; }, Flag},
      {12, 100, 150,
       [](S s, A) { return std::round((s.profile->TryGet<engine::LiftGammaGain>()->gamma.value.w + 1) * 100); }, Same},
      {13, 80, 0, [](S s, A) { return s.Decibels("Master Volume"); }, Volume},
      {14, 70, 100, [](S s, A) { return s.Decibels("Music Volume"); }, Volume},
      {15, 60, 25, [](S s, A) { return s.Decibels("Sound Volume"); }, Volume},
      {16, 50, 150, [](S s, A) { return s.Decibels("Ambient Volume"); }, Volume},  // clamped to 100
      {17, 40, 10, [](S s, A) { return s.Decibels("NPCDialog Volume"); }, Volume},
      {18, 1, 0, kept(18), keptValue},
      {19, 1, 0, kept(19), keptValue},
      {20, 0, 1, kept(20), keptValue},
      {21, 1, 0, kept(21), keptValue},
      {22, 0, 1, [](S, A) { return UserManager::Instance()->IsDisplayExperience() ? 1 : 0; }, Flag},
      {23, 0, 1, [](S, A) { return LootManager::IsDisplayZuvel() ? 1 : 0; }, Flag},
      {24, 0, 1, [](S, A) { return LootManager::IsDisplayItemName() ? 1 : 0; }, Flag},
      {25, 0, 1, [](S, A) { return AttackManager::DisplayDamageEnemies() ? 1 : 0; }, Flag},
      {26, 0, 1, [](S, A) { return ViewportManager::IsDialogDisplay() ? 1 : 0; }, Flag},
      {27, 1, 2, [](S, A) { return ViewportManager::NameDisplayStatus(); }, Same},
      {28, 2, 0, [](S, A) { return ViewportManager::HPDisplayStatus(); }, Same},
      {29, 0, 1, [](S, A) { return ViewportManager::CurrentShadowStatus(); }, Same},
      {30, 0, 1, [](S, A) { return ViewportManager::EquipmentDisplay(); }, Same},
      {31, 1, 0, [](S, A) { return ViewportManager::MountDisplay(); }, Same},
      {32, 0, 5, [](S, A) { return ViewportManager::ZevoDisplay(); }, Same},
      {33, 2, 1, [](S, A) { return VisualEffectManager::Status(); }, Same},
      {34, 0, 1, [](S, A) { return EquipmentManager::IsVisualEffect() ? 1 : 0; }, Flag},
      {35, 50, 20, [](S, A) { return ViewportManager::PlayerSoulDisplay(); }, Same},
      {36, 0, 100, [](S, A) { return ViewportManager::MonsterSoulDisplay(); }, Same},
  };
}

// Options of setting 9 are plain numbers, and the rate itself travels as label text: option 4 is
// 60, the other one used here is 30.
std::string FrameLabel(std::uint32_t option) { return option == 4 ? "60" : "30"; }

// Builds the server's block from the table: the number of entries first, then the entries in table
// order. Setting 9 is the one entry that needs a label, since its rate is read from there.
DefaultsBlock ServerDefaults(const std::vector<Row>& rows) {
  DefaultsBlock block;
  block.Count(static_cast<std::int32_t>(rows.size()));
  for (const Row& r : rows) block.Entry(r.id, r.byDefault, r.id == 9 ? FrameLabel(r.byDefault) : "");
  return block;
}

class SettingsRoad : public settingstest::ServicesTest {
 protected:
  // Announcements by id, in order.
  void Listen(std::vector<engine::Subscription>& keep) {
    // Forgets the earlier phase, so that each listening round starts with an empty record.
    heard.clear();
    // The handler writes into this fixture, so the caller's list of subscriptions must not outlive
    // it.
    keep.push_back(
        SettingsManager::OnValueChanged().Add([this](const SettingsData& d) { heard[d.id].push_back(d.value); }));
  }
  // Checks each row against one of its two value columns; the phase name tells in a failure which
  // step of the road went wrong.
  void ExpectHeld(const SettingsScene& scene, const std::vector<Row>& rows, bool user, const char* phase) {
    for (const Row& r : rows) {
      const std::uint32_t v = user ? r.byUser : r.byDefault;
      // The table's volumes all come to whole decibels, so a float from the mixer can equal the
      // expected double.
      EXPECT_DOUBLE_EQ(r.held(scene, app), r.expected(v))
          << phase << ": setting " << r.id << " (" << SettingId::Name(r.id) << ")";
    }
  }
  // Keeps each value in order of arrival, so a repeated or superseded announcement shows up as a
  // longer list.
  std::map<std::uint32_t, std::vector<std::uint32_t>> heard;
};

// Follows all settings through two runs: server defaults, changes from the page, a flush, and then
// a fresh start in which the stored values have to win over the same defaults.
TEST_F(SettingsRoad, ThirtySixSettingsTakeTheServerDefaultsThenTheStoredValues) {
  const std::vector<Row> rows = AllSettings();
  // Stops here when a setting is added without a row, instead of silently leaving it untested.
  ASSERT_EQ(rows.size(), SettingId::COUNT);
  std::vector<engine::Subscription> keep;

  // First run: nothing stored; the server's defaults reach every manager.
  SettingsScene scene = SettingsScene::Build();
  // Has to come before the defaults are loaded, because the announcements are made during that
  // call.
  Listen(keep);
  {
    InPacket packet = ServerDefaults(rows).Packet();
    SettingsManager::LoadDefaultValues(packet);
  }
  // Comparing whole lists checks two things at once: the right value, and exactly one
  // announcement.
  for (const Row& r : rows) EXPECT_EQ(heard[r.id], std::vector<std::uint32_t>{r.byDefault}) << r.id;
  ExpectHeld(scene, rows, false, "defaults");
  // Defaults are held but not stored as the user's choices, so the raw list is still empty.
  EXPECT_EQ(SettingsManager::GetRawJson(), "[]");

  // The page changes every setting; each change is announced once and stored.
  nlohmann::ordered_json page = nlohmann::ordered_json::array();
  for (const Row& r : rows) {
    // The page sends the frame rate label along with its option; the number alone would not yield
    // a rate.
    page.push_back({{"id", r.id}, {"value", r.byUser}, {"label", r.id == 9 ? FrameLabel(r.byUser) : ""}});
  }
  heard.clear();
  EXPECT_TRUE(SettingsManager::SetRawJson(page.dump()));
  for (const Row& r : rows) EXPECT_EQ(heard[r.id], std::vector<std::uint32_t>{r.byUser}) << r.id;
  ExpectHeld(scene, rows, true, "page");
  // The next run reads from the store, so the changes have to be written out before it is
  // reopened.
  ASSERT_TRUE(AppHelper::Flush());

  // Next run: a new context reads the stored values; the same defaults arrive.
  {
    // Declared first in this block and therefore destroyed last, after the subscriptions that were
    // made while it was in place.
    testkit::TestEngine nextRun;
    ReopenStore();
    std::vector<engine::Subscription> keepNext;
    SettingsScene next = SettingsScene::Build();
    Listen(keepNext);
    InPacket packet = ServerDefaults(rows).Packet();
    SettingsManager::LoadDefaultValues(packet);
    // A single announcement with the stored value: the server's default is not announced first and
    // then corrected.
    for (const Row& r : rows) EXPECT_EQ(heard[r.id], std::vector<std::uint32_t>{r.byUser}) << r.id;
    ExpectHeld(next, rows, true, "next run");

    // A scene start announces them all again; the managers stay as they are.
    heard.clear();
    SettingsManager::SceneLoaded();
    // Counts the ids that were heard, not the announcements, so this shows that no setting was
    // left out.
    EXPECT_EQ(heard.size(), rows.size());
    ExpectHeld(next, rows, true, "scene start");
  }
}

class SettingsComponents : public settingstest::ServicesTest {
 protected:
  // Skips packets and page JSON and announces directly. The label is optional because an absent
  // label and an empty one are different inputs, both covered by the frame rate test.
  void Announce(std::uint32_t id, std::uint32_t value, std::optional<std::string> label = std::nullopt) {
    SettingsManager::ValueChanged(SettingsData(id, value, std::move(label)));
  }
};

// Each component handles its own share of the settings. The test adds one at a time and announces
// settings that belong to the other, which must leave the start values alone.
TEST_F(SettingsComponents, GameplaySettingsIgnoreItemEffectsAndGlobalSettingsIgnoreTheRest) {
  auto* object = engine::GameObject::Create("only gameplay");
  object->AddComponent<GameplaySettings>();
  Announce(SettingId::ItemVisualEffect, 0);
  Announce(SettingId::FPS, 4, "60");
  EXPECT_TRUE(EquipmentManager::IsVisualEffect());
  // -1 is the rate of an application that nobody has set, so the label 60 was not applied.
  EXPECT_EQ(app.TargetFrameRate(), -1);

  // Removes the first component at once, without waiting for a frame; it would otherwise still
  // react to the movement and name settings below.
  engine::DestroyImmediate(object);
  object = engine::GameObject::Create("only global");
  object->AddComponent<GlobalSettings>();
  Announce(SettingId::MovementType, 1);
  Announce(SettingId::NameDisplay, 0);
  Announce(SettingId::ItemVisualEffect, 0);
  EXPECT_EQ(CharacterManager::Instance()->MovementType(), 0);
  // 3 is the manager's start value; an applied setting would have made it 0.
  EXPECT_EQ(ViewportManager::NameDisplayStatus(), 3);
  EXPECT_FALSE(EquipmentManager::IsVisualEffect());
}

TEST_F(SettingsComponents, DestroyedComponentsStopListening) {
  auto* object = engine::GameObject::Create("settings");
  object->AddComponent<GameplaySettings>();
  object->AddComponent<GlobalSettings>();
  // One subscription for each of the two components.
  EXPECT_EQ(SettingsManager::OnValueChanged().Count(), 2u);
  engine::Destroy(object);
  // Destroy works with the next frame, so the count drops after this and not before.
  engine.pump.Frame();
  EXPECT_EQ(SettingsManager::OnValueChanged().Count(), 0u);
  Announce(SettingId::DisplayDamageEnemies, 0);
  EXPECT_TRUE(AttackManager::DisplayDamageEnemies());
}

// The rate comes from the label, not from the option number. Spaces around it and one plus sign
// are accepted. Trailing text, an empty or absent label, a number too large for an int, a double
// sign and a negative number all give -1.
TEST_F(SettingsComponents, FrameRateFromTheLabel) {
  engine::GameObject::Create("settings")->AddComponent<GlobalSettings>();
  struct Case {
    std::uint32_t value;
    std::optional<std::string> label;
    int rate;
  };
  // The last case has a good label but option 0, which gives -1 whatever the label says.
  for (const Case& c : {Case{4, "60", 60}, Case{5, " 144 ", 144}, Case{2, "+30", 30}, Case{1, "25fps", -1},
                        Case{1, "", -1}, Case{1, std::nullopt, -1}, Case{1, "99999999999", -1}, Case{1, "+-5", -1},
                        Case{3, "-1", -1}, Case{0, "60", -1}}) {
    // 77 is neither a label nor -1, so each case has to write its result: a handler that did
    // nothing would leave 77 behind.
    app.SetTargetFrameRate(77);
    Announce(SettingId::FPS, c.value, c.label);
    EXPECT_EQ(app.TargetFrameRate(), c.rate) << c.value << " " << c.label.value_or("<null>");
  }
}

// Calls the handler directly instead of announcing a setting.
TEST_F(SettingsComponents, DpiSetsTheResolutionScale) {
  auto* global = engine::GameObject::Create("settings")->AddComponent<GlobalSettings>();
  global->HandleDPI(2);
  EXPECT_FLOAT_EQ(app.ResolutionScalingFactor(), 0.375f);
  // A negative value gives the full scale of 1, and it also has to replace the 0.375 set just
  // before.
  global->HandleDPI(-3);
  EXPECT_FLOAT_EQ(app.ResolutionScalingFactor(), 1.0f);
}

// Switching item effects off lasts until the next scene load event, which turns them on again.
TEST_F(SettingsComponents, ItemEffectsComeBackOnAfterEverySceneLoad) {
  engine::GameObject::Create("settings")->AddComponent<GlobalSettings>();
  Announce(SettingId::ItemVisualEffect, 0);
  EXPECT_FALSE(EquipmentManager::IsVisualEffect());
  // Raises the load event itself; no scene is actually loaded.
  SceneLoader::OnLoadScene().Raise(3);
  EXPECT_TRUE(EquipmentManager::IsVisualEffect());
}

// No settings component exists here, so these are the managers' own start values. Other tests in
// this fixture rely on them to show that a setting was ignored, so a changed start value may need
// changes there too.
TEST_F(SettingsComponents, ManagerStartValuesHoldUntilASettingArrives) {
  EXPECT_EQ(CharacterManager::Instance()->MovementType(), 0);
  EXPECT_TRUE(UserManager::Instance()->IsDisplayExperience());
  EXPECT_TRUE(LootManager::IsDisplayItemName());
  EXPECT_TRUE(LootManager::IsDisplayZuvel());
  EXPECT_TRUE(AttackManager::DisplayDamageEnemies());
  EXPECT_TRUE(ViewportManager::IsDialogDisplay());
  EXPECT_EQ(ViewportManager::NameDisplayStatus(), 3);
  EXPECT_EQ(ViewportManager::HPDisplayStatus(), 3);
  EXPECT_EQ(ViewportManager::CurrentShadowStatus(), 3);
  EXPECT_EQ(ViewportManager::EquipmentDisplay(), 2);
  EXPECT_EQ(ViewportManager::MountDisplay(), 2);
  EXPECT_EQ(ViewportManager::ZevoDisplay(), 2);
  EXPECT_EQ(VisualEffectManager::Status(), 0);
  EXPECT_TRUE(EquipmentManager::IsVisualEffect());
  EXPECT_EQ(ViewportManager::PlayerSoulDisplay(), 100);
  EXPECT_EQ(ViewportManager::MonsterSoulDisplay(), 100);
}

// Status 0 hides even when the flag is true, 1 follows the flag, and 2 shows with the flag false.
// The 7 stands for values beyond the known ones, which show as well.
TEST_F(SettingsComponents, DisplayRulesOfTheViewportSettings) {
  EXPECT_FALSE(ViewportManager::IsShownFor(0, true));
  EXPECT_TRUE(ViewportManager::IsShownFor(1, true));
  EXPECT_FALSE(ViewportManager::IsShownFor(1, false));
  EXPECT_TRUE(ViewportManager::IsShownFor(2, false));
  EXPECT_TRUE(ViewportManager::IsShownFor(7, false));
  // Status 1 covers creatures but not players, 2 covers players, and 3 still covers creatures.
  EXPECT_TRUE(ViewportManager::CoversCreatures(1));
  EXPECT_FALSE(ViewportManager::CoversPlayers(1));
  EXPECT_TRUE(ViewportManager::CoversPlayers(2));
  EXPECT_TRUE(ViewportManager::CoversCreatures(3));
  EXPECT_FALSE(ViewportManager::CoversPlayers(0));

  // Status 1 follows the flag here too, as it does for the viewport settings above.
  VisualEffectManager::UpdateVisualEffectStatus(1);
  EXPECT_TRUE(VisualEffectManager::IsShownFor(true));
  EXPECT_FALSE(VisualEffectManager::IsShownFor(false));
}

// Builds the same components from scene text. Component types are found by name and asset fields
// by asset name, so the names given to Create here must match the strings in the JSON.
TEST_F(SettingsComponents, SceneDataCarriesTheSettingsComponents) {
  auto* mixer = engine::Assets().Create<engine::AudioMixer>("Main Mixer");
  mixer->AddGroup("Music", engine::AudioMixer::MASTER, -6);
  mixer->ExposeVolume("Music Volume", "Music");
  auto* profile = engine::Assets().Create<engine::VolumeProfile>("Global Profile");
  profile->Add<engine::Bloom>().active = false;
  auto* cinematic = engine::Assets().Create<BoolEventChannelSO>("Cinematic State");
  const engine::Template scene = engine::Template::Parse("first scene", R"({
    "name": "Managers",
    "components": [
      {"type": "GameplaySettings"}, {"type": "GlobalSettings"},
      {"type": "AudioManager", "fields": {"_mixer": "Main Mixer", "_cinematicStateEvent": "Cinematic State"}},
      {"type": "PostProcessing", "fields": {"_profile": "Global Profile"}}]})");
  // The assets named in the fields are all created by now, so the references can be resolved.
  engine::GameObject* object = scene.Instantiate();
  ASSERT_NE(object->GetComponent<AudioManager>(), nullptr);
  EXPECT_EQ(object->GetComponent<AudioManager>()->Mixer(), mixer);
  EXPECT_EQ(object->GetComponent<PostProcessing>()->Profile(), profile);

  Announce(SettingId::MusicVolume, 50);
  Announce(SettingId::Bloom, 1);
  Announce(SettingId::DialogDisplay, 0);
  float db = 0;
  mixer->GetFloat("Music Volume", db);
  // The top of -6 came through the mixer reference: -40 + 0.5 * 34 = -23.
  EXPECT_FLOAT_EQ(db, -23.0f);
  EXPECT_TRUE(profile->TryGet<engine::Bloom>()->active);
  EXPECT_FALSE(ViewportManager::IsDialogDisplay());
  // Silence after this event shows that the channel named in the scene text is the one the manager
  // listens to.
  cinematic->RaiseEvent(true);
  mixer->GetFloat("Music Volume", db);
  EXPECT_FLOAT_EQ(db, -80.0f);
}

// During quit the component may still receive announcements while the managers can no longer be
// reached. It has to skip them without touching a null instance.
TEST_F(SettingsComponents, ManagersGoneDuringQuitAreSkipped) {
  engine::GameObject::Create("settings")->AddComponent<GameplaySettings>();
  // From here on Instance() returns null, although the component is still alive and subscribed.
  Singletons::MarkQuitting();
  Announce(SettingId::MovementType, 1);
  Announce(SettingId::DisplayExperienceGain, 0);
  Announce(SettingId::ItemNameFloor, 0);
  EXPECT_EQ(CharacterManager::Instance(), nullptr);
  // The static getter answers without an instance and gives the start value, not the announced 0.
  EXPECT_TRUE(LootManager::IsDisplayItemName());
}

}  // namespace
