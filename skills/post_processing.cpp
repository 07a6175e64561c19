/*
 * Drives the bloom, gamma, vignette and chromatic aberration overrides of one volume profile from
 * user settings, event channels and scene loads. Awake notes which overrides the profile has and
 * subscribes; each handler then fetches its override afresh and does nothing when it is absent.
 * Low health and blindness share the single vignette: its active flag says whether it is taken,
 * and _vignetteType says by whom. The health vignette also runs a routine that sweeps its
 * smoothness up and down until it finds the vignette off.
 */
#include "skills/post_processing.h"

#include <algorithm>

#include <glm/common.hpp>
#include <glm/vec4.hpp>

#include "core/config/settings_data.h"
#include "core/config/settings_manager.h"
#include "core/scenes/scene_loader.h"
#include "engine/presentation/volume_profile.h"

PostProcessing::PostProcessing(engine::VolumeProfile* profile) : _profile(profile) {}

// Call this before Awake, which subscribes to the channels held at that moment; channels set later
// are stored but not listened to.
void PostProcessing::SetChannels(engine::Ref<BoolEventChannelSO> vignetteHP, engine::Ref<BoolEventChannelSO> vignetteBlind,
                                 engine::Ref<BoolEventChannelSO> chromaticAberration) {
  _vignetteHPEvent = std::move(vignetteHP);
  _vignetteBlindEvent = std::move(vignetteBlind);
  _chromaticAberrationEvent = std::move(chromaticAberration);
}

void PostProcessing::Describe(engine::TypeBuilder<PostProcessing>& type) {
  type.Field("_profile", &PostProcessing::_profile)
      .Field("_vignetteHPEvent", &PostProcessing::_vignetteHPEvent)
      .Field("_vignetteBlindEvent", &PostProcessing::_vignetteBlindEvent)
      .Field("_chromaticAberrationEvent", &PostProcessing::_chromaticAberrationEvent)
      .Field("_vignetteHPColor", &PostProcessing::_vignetteHPColor)
      .Field("_vignetteHPSmoothnessLow", &PostProcessing::_vignetteHPSmoothnessLow)
      .Field("_vignetteHPSmoothnessHigh", &PostProcessing::_vignetteHPSmoothnessHigh)
      .Field("_vignetteHPIntensity", &PostProcessing::_vignetteHPIntensity)
      .Field("_vignetteBlindColor", &PostProcessing::_vignetteBlindColor)
      .Field("_vignetteBlindSmoothness", &PostProcessing::_vignetteBlindSmoothness)
      .Field("_vignetteBlindIntensity", &PostProcessing::_vignetteBlindIntensity);
}

void PostProcessing::Awake() {
  if (engine::VolumeProfile* profile = _profile.Get()) {
    // The flags are fixed here, so an override added to the profile afterwards stays unused by the
    // accessors below.
    _bloom = profile->Has<engine::Bloom>();
    _vignette = profile->Has<engine::Vignette>();
    _chromaticAberration = profile->Has<engine::ChromaticAberration>();
    _liftGammaGain = profile->Has<engine::LiftGammaGain>();
  }
  _subscriptions += SceneLoader::OnLoadScene().Add([this](int sceneId) { HandleLoadScene(sceneId); });
  if (BoolEventChannelSO* channel = _vignetteHPEvent.Get())
    _subscriptions += channel->OnEventRaised.Add([this](bool value) { HandleHPVignette(value); });
  if (BoolEventChannelSO* channel = _vignetteBlindEvent.Get())
    _subscriptions += channel->OnEventRaised.Add([this](bool value) { HandleBlindVignette(value); });
  if (BoolEventChannelSO* channel = _chromaticAberrationEvent.Get())
    _subscriptions += channel->OnEventRaised.Add([this](bool value) { HandleChromaticAberration(value); });
  _subscriptions += SettingsManager::OnValueChanged().Add(
      [this](const SettingsData& setting) { HandleSettingValueChanged(setting); });
}

// The callbacks capture this and must not outlive the component.
void PostProcessing::OnDestroy() { _subscriptions.Clear(); }

// Looked up on each call instead of cached, so a profile that has gone away yields null rather
// than a stale pointer. The three accessors below work the same way, and their callers must check
// for null.
engine::Bloom* PostProcessing::BloomOverride() const {
  engine::VolumeProfile* profile = _profile.Get();
  return _bloom && profile ? profile->TryGet<engine::Bloom>() : nullptr;
}

engine::Vignette* PostProcessing::VignetteOverride() const {
  engine::VolumeProfile* profile = _profile.Get();
  return _vignette && profile ? profile->TryGet<engine::Vignette>() : nullptr;
}

engine::ChromaticAberration* PostProcessing::ChromaticAberrationOverride() const {
  engine::VolumeProfile* profile = _profile.Get();
  return _chromaticAberration && profile ? profile->TryGet<engine::ChromaticAberration>() : nullptr;
}

engine::LiftGammaGain* PostProcessing::LiftGammaGainOverride() const {
  engine::VolumeProfile* profile = _profile.Get();
  return _liftGammaGain && profile ? profile->TryGet<engine::LiftGammaGain>() : nullptr;
}

void PostProcessing::HandleLoadScene(int) {
  // Switches the vignette off whichever effect holds it, so neither carries over into the next
  // scene. A running pulse notices at the end of its current sweep.
  if (engine::Vignette* vignette = VignetteOverride()) vignette->active = false;
  HandleChromaticAberration(false);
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
  // The intensity is written on switching off too; the active flag alone decides whether bloom
  // shows.
  bloom->intensity.Override(1.0f);
  bloom->active = value;
}

void PostProcessing::HandleGammaState(bool value) {
  if (engine::LiftGammaGain* lgg = LiftGammaGainOverride()) lgg->active = value;
}

void PostProcessing::HandleGammaValue(std::int32_t value) {
  engine::LiftGammaGain* lgg = LiftGammaGainOverride();
  if (!lgg) return;
  // Maps the setting around 100: 100 gives 0, 150 gives 0.5 and 50 gives -0.5. The value is not
  // clamped here, and the same number fills all four components.
  const float g = static_cast<float>(value) / 100.0f - 1.0f;
  lgg->gamma.Override(glm::vec4(g));
}

// Takes the vignette if it is free and gives it back only if health still holds it. A request made
// while the vignette is active is dropped, not queued: if blindness ends later, the health
// vignette stays off until the channel raises true again.
void PostProcessing::HandleHPVignette(bool value) {
  engine::Vignette* vignette = VignetteOverride();
  if (!vignette) return;
  if (value) {
    // Blindness keeps the vignette it holds.
    if (vignette->active) return;
    _vignetteType = VIGNETTE_HP;
    vignette->color.Override(_vignetteHPColor);
    vignette->intensity.Override(_vignetteHPIntensity);
    // Must precede StartPulse, because the routine ends at its first check when it finds the
    // vignette inactive.
    vignette->active = true;
    StartPulse();
  } else if (_vignetteType == VIGNETTE_HP) {
    vignette->active = false;
  }
}

void PostProcessing::HandleBlindVignette(bool value) {
  engine::Vignette* vignette = VignetteOverride();
  if (!vignette) return;
  if (value) {
    if (vignette->active) return;
    _vignetteType = VIGNETTE_BLIND;
    vignette->color.Override(_vignetteBlindColor);
    // Blindness uses a fixed smoothness, whereas the health vignette leaves this value to the
    // pulse.
    vignette->smoothness.Override(_vignetteBlindSmoothness);
    vignette->intensity.Override(_vignetteBlindIntensity);
    // From here a health request is refused, and a health switch-off has no effect because the
    // type no longer matches.
    vignette->active = true;
  } else if (_vignetteType == VIGNETTE_BLIND) {
    vignette->active = false;
  }
}

void PostProcessing::HandleChromaticAberration(bool value) {
  if (engine::ChromaticAberration* aberration = ChromaticAberrationOverride()) aberration->active = value;
}

void PostProcessing::StartPulse() {
  // A pulse still finishing its sweep after a switch-off sees the vignette
  // on again at its next boundary and goes on; a second one would fight it.
  if (_pulse.IsRunning() || !IsActiveAndEnabled()) return;
  // The handle is kept so that the next call can tell whether a pulse is still running.
  _pulse = StartRoutine(PulseRoutine());
}

// Each pass of the outer loop is one sweep between the low and high smoothness, and the direction
// flips after it. The active flag is tested between sweeps, so a switch-off lets the current sweep
// finish first. If blindness takes the vignette meanwhile, the routine keeps running without
// writing, and resumes writing if health takes it back.
engine::Routine PostProcessing::PulseRoutine() {
  if (engine::Vignette* vignette = VignetteOverride()) vignette->smoothness.Override(_vignetteHPSmoothnessLow);
  bool rising = true;
  while (true) {
    engine::Vignette* vignette = VignetteOverride();
    if (!vignette) co_return;
    if (!vignette->active) {
      // Leaves the smoothness at the low end, where the next pulse begins.
      vignette->smoothness.Override(_vignetteHPSmoothnessLow);
      co_return;
    }
    if (_vignetteType == VIGNETTE_BLIND) co_await engine::NextFrame();
    const float from = rising ? _vignetteHPSmoothnessLow : _vignetteHPSmoothnessHigh;
    const float to = rising ? _vignetteHPSmoothnessHigh : _vignetteHPSmoothnessLow;
    double t = 0.0;
    while (t < 1.0) {
      co_await engine::NextFrame();
      // A sweep lasts until the frame times add up to 1. At t = 0.25 the smoothness is a quarter
      // of the way from one end to the other; a last frame that overshoots to 1.02 is clamped
      // below, so the sweep ends exactly on its target.
      t += DeltaTime();
      // A vignette that blindness took over keeps the blindness softness.
      engine::Vignette* current = VignetteOverride();
      if (current && _vignetteType == VIGNETTE_HP)
        current->smoothness.Override(glm::mix(from, to, static_cast<float>(std::clamp(t, 0.0, 1.0))));
    }
    rising = !rising;
  }
}
