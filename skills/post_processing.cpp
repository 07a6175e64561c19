#include "skills/post_processing.h"

#include <glm/vec4.hpp>

#include "core/config/settings_data.h"
#include "core/config/settings_manager.h"
#include "engine/presentation/volume_profile.h"

PostProcessing::PostProcessing(engine::VolumeProfile* profile) : _profile(profile) {}

void PostProcessing::Describe(engine::TypeBuilder<PostProcessing>& type) {
  type.Field("_profile", &PostProcessing::_profile);
}

void PostProcessing::Awake() {
  if (engine::VolumeProfile* profile = _profile.Get()) {
    _bloom = profile->Has<engine::Bloom>();
    _liftGammaGain = profile->Has<engine::LiftGammaGain>();
  }
  _settingsSubscription = SettingsManager::OnValueChanged().Add(
      [this](const SettingsData& setting) { HandleSettingValueChanged(setting); });
}

void PostProcessing::OnDestroy() { _settingsSubscription.Reset(); }

engine::Bloom* PostProcessing::BloomOverride() const {
  engine::VolumeProfile* profile = _profile.Get();
  return _bloom && profile ? profile->TryGet<engine::Bloom>() : nullptr;
}

engine::LiftGammaGain* PostProcessing::LiftGammaGainOverride() const {
  engine::VolumeProfile* profile = _profile.Get();
  return _liftGammaGain && profile ? profile->TryGet<engine::LiftGammaGain>() : nullptr;
}

void PostProcessing::HandleSettingValueChanged(const SettingsData& setting) {
  switch (setting.id) {
    case SettingId::Bloom:
      HandleBloom(setting.Bool());
      break;
    case SettingId::Gamma:
      HandleGammaState(setting.Bool());
      break;
    case SettingId::GammaValue:
      HandleGammaValue(setting.Int());
      break;
    default:
      break;
  }
}

void PostProcessing::HandleBloom(bool value) {
  engine::Bloom* bloom = BloomOverride();
  if (!bloom) return;
  bloom->intensity.Override(1.0f);
  bloom->active = value;
}

void PostProcessing::HandleGammaState(bool value) {
  if (engine::LiftGammaGain* lgg = LiftGammaGainOverride()) lgg->active = value;
}

void PostProcessing::HandleGammaValue(std::int32_t value) {
  engine::LiftGammaGain* lgg = LiftGammaGainOverride();
  if (!lgg) return;
  const float g = static_cast<float>(value) / 100.0f - 1.0f;
  lgg->gamma.Override(glm::vec4(g));
}
