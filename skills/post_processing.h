#pragma once
// PostProcessing: drives the effects of the scene's post-processing volume
// profile. This file holds the part the user settings drive: bloom (setting
// 10), the gamma adjustment (11) and its value (12, value / 100 - 1 on all
// channels, so 100 is neutral). An effect the profile lacks is skipped.
//
// The component listens to the settings while it lives. Main thread only.

#include <cstdint>

#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/base/event.h"
#include "engine/objects/ref.h"

struct SettingsData;

namespace engine {
class VolumeProfile;
class Bloom;
class LiftGammaGain;
}  // namespace engine

class PostProcessing : public engine::Component {
 public:
  explicit PostProcessing(engine::VolumeProfile* profile = nullptr);

  void HandleSettingValueChanged(const SettingsData& setting);
  // On: intensity 1 (overridden) and the effect on; off: the effect off.
  void HandleBloom(bool value);
  void HandleGammaState(bool value);
  void HandleGammaValue(std::int32_t value);
  // Power updates do nothing here.
  void HandleUpdatePowers(std::int32_t id, std::int32_t percent) {}

  engine::VolumeProfile* Profile() const { return _profile.Get(); }

  static void Describe(engine::TypeBuilder<PostProcessing>& type);

 protected:
  void Awake() override;
  void OnDestroy() override;

 private:
  // The overrides found in the profile when the component was created.
  engine::Bloom* BloomOverride() const;
  engine::LiftGammaGain* LiftGammaGainOverride() const;

  engine::Ref<engine::VolumeProfile> _profile;
  bool _bloom = false;
  bool _liftGammaGain = false;
  engine::Subscription _settingsSubscription;
};
