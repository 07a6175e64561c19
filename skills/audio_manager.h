#pragma once
// AudioManager: the one mixer of the client's sound, on an object of the
// first scene that lives for the whole run.
//
// This file holds the volume side: the master volume and the four groups
// (Music, Sound, Ambient, NPCDialog) set from user settings 13 to 17, each
// group's exposed parameter named after the group followed by " Volume";
// the full mute of the master while the application has no focus or power
// save is on; and the silence of the groups during cinematics. A setting v
// (clamped to 0..100) becomes -40 + v / 100 * (top + 40) decibels, where the
// top is the parameter's value when the manager was created; -40 (v = 0) is
// written as -80, silence.
//
// Main thread only.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/base/event.h"
#include "engine/objects/ref.h"

struct SettingsData;
class BoolEventChannelSO;

namespace engine {
class AudioMixer;
}

class AudioManager : public engine::Component {
 public:
  enum class Type : std::int32_t { Music = 0, Sound = 1, Ambient = 2, NPCDialog = 3 };
  static constexpr int TYPE_COUNT = 4;

  static constexpr float VOLUME_MUTE = -40.0f;           // the bottom of the setting range
  static constexpr float VOLUME_ABSOLUTE_MUTE = -80.0f;  // silence
  static constexpr const char* MASTER_VOLUME = "Master Volume";

  struct Data {
    Type Id = Type::Music;
    // The last non-zero setting applied to the group (0 at first).
    std::int32_t PreviousValue = 0;
    // The group parameter's value when the manager was created; 0 when it
    // could not be read.
    float MaxVolume = 0.0f;
  };

  // Scene data sets the mixer and the cinematic channel as fields; code that
  // builds the object passes them here.
  explicit AudioManager(engine::AudioMixer* mixer = nullptr, BoolEventChannelSO* cinematicStateEvent = nullptr);

  // "Music", "Sound", "Ambient", "NPCDialog": the mixer group of the type.
  static std::string_view TypeName(Type type);
  // The group's exposed volume parameter: the type's name and " Volume".
  static std::string VolumeParameter(Type type);
  // The decibels of a setting value under a top value, before the -40 rule.
  static float SettingToDecibels(std::int32_t value, float maxVolume);

  // ---- volumes ----
  void SetMixerVolume(Type type, std::int32_t value);
  const Data* GetMixerData(Type type) const;
  // True when the type has no group entry, its parameter cannot be read, or
  // it is at or below -40 dB.
  bool IsMixerMuted(Type type) const;
  void SetFullMute(bool value);
  bool IsFullMute() const { return _fullMute; }
  std::int32_t MasterSettingVolume() const { return _masterSettingVolume; }

  // ---- handlers ----
  void HandleSettingValueChanged(const SettingsData& setting);
  void HandleMasterVolume(std::int32_t value);
  void HandleMusicVolume(std::int32_t value) { SetMixerVolume(Type::Music, value); }
  void HandleSoundVolume(std::int32_t value) { SetMixerVolume(Type::Sound, value); }
  void HandleAmbientVolume(std::int32_t value) { SetMixerVolume(Type::Ambient, value); }
  void HandleNpcDialogVolume(std::int32_t value) { SetMixerVolume(Type::NPCDialog, value); }
  // True silences the four groups (their settings are kept); false gives each
  // its last non-zero setting back.
  void HandleCinematicState(bool value);
  // Power save: the master is fully muted while it is on or the application
  // has no focus.
  void HandlePowerSaveRequest(bool value);
  // Focus lost mutes the master; focus regained leaves it muted only while
  // power save is on.
  void HandleFocus(bool focused);

  engine::AudioMixer* Mixer() const { return _mixer.Get(); }

  static void Describe(engine::TypeBuilder<AudioManager>& type);

 protected:
  void Awake() override;
  void OnDestroy() override;

 private:
  void WriteMaster();
  void WriteGroup(Type type, std::int32_t value);
  bool IsFocused() const;

  engine::Ref<engine::AudioMixer> _mixer;
  engine::Ref<BoolEventChannelSO> _cinematicStateEvent;
  std::array<Data, TYPE_COUNT> _mixerData{};
  bool _hasMixerData = false;
  bool _fullMute = false;
  float _masterVolume = 0.0f;
  std::int32_t _masterSettingVolume = 100;
  bool _isCinematic = false;
  bool _powerSaveStatus = false;
  engine::SubscriptionSet _subscriptions;
};
