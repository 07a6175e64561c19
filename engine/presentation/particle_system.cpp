/*
 * Advances a playback clock by scaled frame time, wrapping it when looping and otherwise holding
 * it at the duration.
 */
#include "engine/presentation/particle_system.h"

#include <cmath>

#include "engine/time/time.h"

namespace engine {

namespace {
// Above zero because Update takes a remainder by the duration.
constexpr float MIN_DURATION = 0.001f;
}

void ParticleSystem::SetDuration(float seconds) noexcept {
  _duration = std::isfinite(seconds) && seconds > MIN_DURATION ? seconds : MIN_DURATION;
}

void ParticleSystem::Awake() {
  // Templates fill only _startColorMin, so the full start colour is rebuilt from it here.
  _startColor = ParticleStartColor::Constant(_startColorMin);
  SetDuration(_duration);
}

void ParticleSystem::OnEnable() {
  if (_playOnAwake) Play();
}

void ParticleSystem::Play() {
  if (!_playing) _time = 0;
  _playing = true;
  _paused = false;
}

void ParticleSystem::Stop(bool clear) noexcept {
  _playing = false;
  _paused = false;
  if (clear) _time = 0;
}

void ParticleSystem::Update() {
  if (!IsPlaying()) return;
  _time += static_cast<float>(Time::DeltaTime()) * _simulationSpeed;
  if (_time < _duration) return;
  if (_loop) {
    // Keeps the overshoot: 5.2 s of a 5 s cycle becomes 0.2.
    _time = std::fmod(_time, _duration);
  } else {
    _time = _duration;
    _playing = false;
  }
}

}  // namespace engine
