#pragma once
// PostProcessing: drives four effects of the scene's post-processing volume
// profile.
// - Bloom (setting 10; on always means intensity 1), the gamma adjustment
//   (11) and its value (12, value / 100 - 1 on all channels, so 100 is
//   neutral), from the user settings.
// - One vignette shared by low health (red, its edge softness pulsing
//   between two values, one second each way, in game time) and blindness
//   (black). Whichever use switches it on first keeps it until that use
//   switches it off; a request of the other use meanwhile changes nothing
//   and is not remembered. The pulse notices a switch-off only at the end of
//   its running sweep.
// - Chromatic aberration, on or off as its channel says.
// Every finished scene load switches the vignette and the aberration off.
// An effect the profile lacks is skipped.
//
// The three channels, the colours, softness and intensities are fields that
// scene data and templates may set before the component wakes. The
// component listens to the settings, the scene loads and its channels while
// it lives. Main thread only.

#include <cstdint>

#include "core/events/event_channels.h"
#include "engine/base/event.h"
#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/objects/ref.h"
#include "engine/presentation/color.h"
#include "engine/time/routine.h"

struct SettingsData;

namespace engine {
class VolumeProfile;
class Bloom;
class ChromaticAberration;
class LiftGammaGain;
class Vignette;
}  // namespace engine

class PostProcessing : public engine::Component {
 public:
  // Which use the vignette shows.
  enum VignetteType : std::uint8_t { VIGNETTE_HP = 0, VIGNETTE_BLIND = 1 };

  static constexpr engine::Color DEFAULT_HP_COLOR{1.0f, 0.0f, 0.0f, 0.113f};
  static constexpr float DEFAULT_HP_SMOOTHNESS_LOW = 0.2f;
  static constexpr float DEFAULT_HP_SMOOTHNESS_HIGH = 0.5f;
  static constexpr float DEFAULT_HP_INTENSITY = 0.7f;
  static constexpr engine::Color DEFAULT_BLIND_COLOR{0.0f, 0.0f, 0.0f, 1.0f};
  static constexpr float DEFAULT_BLIND_SMOOTHNESS = 1.0f;
  static constexpr float DEFAULT_BLIND_INTENSITY = 1.0f;

  explicit PostProcessing(engine::VolumeProfile* profile = nullptr);

  // The channels it listens on; set before the component wakes.
  void SetChannels(engine::Ref<BoolEventChannelSO> vignetteHP, engine::Ref<BoolEventChannelSO> vignetteBlind,
                   engine::Ref<BoolEventChannelSO> chromaticAberration);

  void HandleLoadScene(int sceneId);
  void HandleSettingValueChanged(const SettingsData& setting);
  // On: intensity 1 (overridden) and the effect on; off: the effect off.
  void HandleBloom(bool value);
  void HandleGammaState(bool value);
  void HandleGammaValue(std::int32_t value);
  void HandleHPVignette(bool value);
  void HandleBlindVignette(bool value);
  void HandleChromaticAberration(bool value);
  // Power updates do nothing here.
  void HandleUpdatePowers(std::int32_t id, std::int32_t percent) {}

  engine::VolumeProfile* Profile() const { return _profile.Get(); }
  std::uint8_t CurrentVignetteType() const { return _vignetteType; }
  bool IsPulsing() const { return _pulse.IsRunning(); }

  static void Describe(engine::TypeBuilder<PostProcessing>& type);

 protected:
  void Awake() override;
  void OnDestroy() override;

 private:
  // The overrides found in the profile when the component was created.
  engine::Bloom* BloomOverride() const;
  engine::Vignette* VignetteOverride() const;
  engine::ChromaticAberration* ChromaticAberrationOverride() const;
  engine::LiftGammaGain* LiftGammaGainOverride() const;

  engine::Routine PulseRoutine();
  void StartPulse();

  engine::Ref<engine::VolumeProfile> _profile;
  engine::Ref<BoolEventChannelSO> _vignetteHPEvent;
  engine::Ref<BoolEventChannelSO> _vignetteBlindEvent;
  engine::Ref<BoolEventChannelSO> _chromaticAberrationEvent;
  engine::Color _vignetteHPColor = DEFAULT_HP_COLOR;
  float _vignetteHPSmoothnessLow = DEFAULT_HP_SMOOTHNESS_LOW;
  float _vignetteHPSmoothnessHigh = DEFAULT_HP_SMOOTHNESS_HIGH;
  float _vignetteHPIntensity = DEFAULT_HP_INTENSITY;
  engine::Color _vignetteBlindColor = DEFAULT_BLIND_COLOR;
  float _vignetteBlindSmoothness = DEFAULT_BLIND_SMOOTHNESS;
  float _vignetteBlindIntensity = DEFAULT_BLIND_INTENSITY;
  bool _bloom = false;
  bool _vignette = false;
  bool _chromaticAberration = false;
  bool _liftGammaGain = false;
  std::uint8_t _vignetteType = VIGNETTE_HP;
  engine::RoutineHandle _pulse;
  engine::SubscriptionSet _subscriptions;
};
