/*
 * Playback is worked out on demand from the stored start time and the unscaled clock, with no
 * per-frame update, so a clip that ran out reads as stopped although _playing stays true.
 */
#include "engine/presentation/audio_source.h"

#include <algorithm>
#include <cmath>

#include "engine/time/time.h"

namespace engine {

void AudioSource::SetClip(std::shared_ptr<const AudioClip> clip) {
  _clip = std::move(clip);
  Stop();
}

float AudioSource::Volume() const noexcept {
  // NaN compares false with both limits, so clamp alone would pass it on.
  if (std::isnan(_volume)) return 0.0f;
  return std::clamp(_volume, 0.0f, 1.0f);
}

void AudioSource::SetVolume(float volume) noexcept { _volume = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f); }

void AudioSource::Play() {
  if (!_clip || !IsActiveAndEnabled()) return;
  _playing = true;
  _startedAt = Time::UnscaledTime();
  ++_playCount;
}

bool AudioSource::IsPlaying() const {
  if (!_playing || !_clip || _clip->Samples() == 0) return false;
  return _loop || Time::UnscaledTime() - _startedAt < static_cast<double>(_clip->Length());
}

double AudioSource::PlaybackTime() const {
  if (!IsPlaying()) return 0.0;
  const double elapsed = Time::UnscaledTime() - _startedAt;
  // A looping 2 s clip reads 1 s when 5 s have passed since Play.
  return _loop ? std::fmod(elapsed, static_cast<double>(_clip->Length())) : elapsed;
}

}  // namespace engine
