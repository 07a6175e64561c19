/*
 * Turns user settings, cinematic notices, focus changes and power save into decibel writes on the
 * mixer's exposed parameters. Awake reads each parameter's starting level as its top and then
 * subscribes, so the handlers that follow scale against levels they have not yet changed. Group
 * volumes pass through SetMixerVolume and WriteGroup. The master is rebuilt in WriteMaster from
 * two stored states, the setting and the full mute, so either can change without losing the other.
 */
#include "skills/audio_manager.h"

#include <algorithm>

#include "core/config/app_helper.h"
#include "core/events/event_channels.h"
#include "core/config/settings_data.h"
#include "core/config/settings_manager.h"
#include "engine/platform/application.h"
#include "engine/presentation/audio_mixer.h"

namespace {

// The order must match the enum's numeric values: Awake fills _mixerData by position in this list,
// while GetMixerData and SetMixerVolume index it by the cast type.
constexpr std::array<AudioManager::Type, AudioManager::TYPE_COUNT> TYPES = {
    AudioManager::Type::Music, AudioManager::Type::Sound, AudioManager::Type::Ambient, AudioManager::Type::NPCDialog};

std::int32_t ClampVolume(std::int32_t value) { return std::clamp(value, 0, 100); }

}  // namespace

AudioManager::AudioManager(engine::AudioMixer* mixer, BoolEventChannelSO* cinematicStateEvent)
    : _mixer(mixer), _cinematicStateEvent(cinematicStateEvent) {}

void AudioManager::Describe(engine::TypeBuilder<AudioManager>& type) {
  type.Field("_mixer", &AudioManager::_mixer).Field("_cinematicStateEvent", &AudioManager::_cinematicStateEvent);
}

std::string_view AudioManager::TypeName(Type type) {
  switch (type) {
    case Type::Music:
      return "Music";
    case Type::Sound:
      return "Sound";
    case Type::Ambient:
      return "Ambient";
    case Type::NPCDialog:
      return "NPCDialog";
  }
  // Reached for a value outside the enum; the empty name then leaves VolumeParameter with just its
  // suffix.
  return {};
}

std::string AudioManager::VolumeParameter(Type type) { return std::string(TypeName(type)) + " Volume"; }

float AudioManager::SettingToDecibels(std::int32_t value, float maxVolume) {
  const float share = std::clamp(static_cast<float>(value) / 100.0f, 0.0f, 1.0f);
  return VOLUME_MUTE + share * (maxVolume + (-VOLUME_MUTE));
}

void AudioManager::Awake() {
  engine::AudioMixer* mixer = _mixer.Get();
  for (std::size_t i = 0; i < TYPES.size(); ++i) {
    Data& data = _mixerData[i];
    data.Id = TYPES[i];
    data.PreviousValue = 0;
    data.MaxVolume = 0.0f;
    // This must come before the first write to the parameter: a top read after a volume was
    // applied would be the lowered level, and later settings would scale below it.
    if (mixer) mixer->GetFloat(VolumeParameter(TYPES[i]), data.MaxVolume);
  }
  // Set even without a mixer, so settings are still remembered in PreviousValue while WriteGroup
  // writes nothing.
  _hasMixerData = true;
  _masterVolume = 0.0f;
  if (mixer) mixer->GetFloat(MASTER_VOLUME, _masterVolume);

  if (BoolEventChannelSO* channel = _cinematicStateEvent.Get()) {
    _subscriptions += channel->OnEventRaised.Add([this](bool value) { HandleCinematicState(value); });
  }
  if (AppHelper::HasApp()) {
    _subscriptions += AppHelper::App().OnFocusChanged.Add([this](bool focused) { HandleFocus(focused); });
  }
  _subscriptions += SettingsManager::OnValueChanged().Add(
      [this](const SettingsData& setting) { HandleSettingValueChanged(setting); });
}

// The callbacks capture this, so they must be gone before the object is.
void AudioManager::OnDestroy() { _subscriptions.Clear(); }

// With no application object the manager counts as focused, so power save alone decides the mute.
bool AudioManager::IsFocused() const { return !AppHelper::HasApp() || AppHelper::App().IsFocused(); }

const AudioManager::Data* AudioManager::GetMixerData(Type type) const {
  // A negative type becomes a huge unsigned index, so the one upper-bound check rejects it as
  // well.
  const auto index = static_cast<std::size_t>(type);
  if (!_hasMixerData || index >= _mixerData.size()) return nullptr;
  return &_mixerData[index];
}

bool AudioManager::IsMixerMuted(Type type) const {
  if (!GetMixerData(type)) return true;
  engine::AudioMixer* mixer = _mixer.Get();
  float decibels = 0.0f;
  if (!mixer || !mixer->GetFloat(VolumeParameter(type), decibels)) return true;
  return decibels <= VOLUME_MUTE;
}

void AudioManager::WriteGroup(Type type, std::int32_t value) {
  const Data* data = GetMixerData(type);
  engine::AudioMixer* mixer = _mixer.Get();
  if (!data || !mixer) return;
  float decibels = SettingToDecibels(value, data->MaxVolume);
  // The exact float comparison works because a share of 0 makes the sum exactly VOLUME_MUTE.
  if (decibels == VOLUME_MUTE) decibels = VOLUME_ABSOLUTE_MUTE;
  mixer->SetFloat(VolumeParameter(type), decibels);
}

void AudioManager::SetMixerVolume(Type type, std::int32_t value) {
  const auto index = static_cast<std::size_t>(type);
  if (!_hasMixerData || index >= _mixerData.size()) return;
  // Settings come from the server and the page: keep them in range.
  value = ClampVolume(value);
  // Kept for HandleCinematicState, which writes through WriteGroup directly so that its zero never
  // reaches this field.
  if (value != 0) _mixerData[index].PreviousValue = value;
  WriteGroup(type, value);
}

void AudioManager::WriteMaster() {
  engine::AudioMixer* mixer = _mixer.Get();
  if (!mixer) return;
  float decibels = SettingToDecibels(_masterSettingVolume, _masterVolume);
  // The full mute overrides the setting but leaves it stored: a master setting of 30 received
  // while muted is heard once the mute ends.
  if (decibels == VOLUME_MUTE || _fullMute) decibels = VOLUME_ABSOLUTE_MUTE;
  mixer->SetFloat(MASTER_VOLUME, decibels);
}

void AudioManager::HandleMasterVolume(std::int32_t value) {
  _masterSettingVolume = ClampVolume(value);
  WriteMaster();
}

void AudioManager::SetFullMute(bool value) {
  _fullMute = value;
  // Muting writes silence; unmuting gives the master its setting back.
  WriteMaster();
}

void AudioManager::HandleSettingValueChanged(const SettingsData& setting) {
  switch (setting.id) {
    case SettingId::MasterVolume:
      HandleMasterVolume(setting.Int());
      break;
    case SettingId::MusicVolume:
      HandleMusicVolume(setting.Int());
      break;
    case SettingId::SoundVolume:
      HandleSoundVolume(setting.Int());
      break;
    case SettingId::AmbientVolume:
      HandleAmbientVolume(setting.Int());
      break;
    case SettingId::NpcDialogVolume:
      HandleNpcDialogVolume(setting.Int());
      break;
    default:
      break;
  }
}

void AudioManager::HandleCinematicState(bool value) {
  _isCinematic = value;
  if (!_hasMixerData) return;
  for (const Data& data : _mixerData) {
    // Silence during the cinematic keeps each group's setting for afterwards.
    WriteGroup(data.Id, value ? 0 : data.PreviousValue);
  }
}

void AudioManager::HandlePowerSaveRequest(bool value) {
  _powerSaveStatus = value;
  // Both reasons for muting are combined here and in HandleFocus, so ending one does not unmute
  // while the other lasts.
  SetFullMute(!IsFocused() || _powerSaveStatus);
}

void AudioManager::HandleFocus(bool focused) { SetFullMute(!focused || _powerSaveStatus); }
