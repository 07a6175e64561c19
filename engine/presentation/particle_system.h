#pragma once
// A particle system, headless: it keeps the settings and the play state a
// renderer would use (start colour, duration, looping, playing, emitting)
// and advances its own playback time, without simulating particles.
//
// Registered for templates as "ParticleSystem".

#include "engine/presentation/color.h"
#include "engine/objects/component.h"
#include "engine/objects/component_type.h"

namespace engine {

// How the start colour of new particles is chosen.
enum class ParticleColorMode { Color, TwoColors };

struct ParticleStartColor {
  ParticleColorMode mode = ParticleColorMode::Color;
  Color colorMin = Color::White();  // the one colour in Color mode
  Color colorMax = Color::White();

  static ParticleStartColor Constant(const Color& color) { return {ParticleColorMode::Color, color, color}; }
  friend bool operator==(const ParticleStartColor&, const ParticleStartColor&) = default;
};

class ParticleSystem : public Component {
 public:
  const ParticleStartColor& StartColor() const noexcept { return _startColor; }
  void SetStartColor(const ParticleStartColor& color) noexcept {
    _startColor = color;
    _startColorMin = color.colorMin;
  }

  // Seconds of one cycle; at least a millisecond.
  float Duration() const noexcept { return _duration; }
  void SetDuration(float seconds) noexcept;
  bool Loop() const noexcept { return _loop; }
  void SetLoop(bool loop) noexcept { _loop = loop; }
  bool PlayOnAwake() const noexcept { return _playOnAwake; }
  void SetPlayOnAwake(bool value) noexcept { _playOnAwake = value; }
  float SimulationSpeed() const noexcept { return _simulationSpeed; }
  void SetSimulationSpeed(float speed) noexcept { _simulationSpeed = speed < 0 ? 0 : speed; }

  // Starts (or resumes) playback; a finished system starts from 0.
  void Play();
  void Pause() noexcept { _paused = true; }
  // Stops emitting; with clear the playback time goes back to 0.
  void Stop(bool clear = false) noexcept;
  void Clear() noexcept { _time = 0; }
  bool IsPlaying() const noexcept { return _playing && !_paused; }
  bool IsPaused() const noexcept { return _playing && _paused; }
  bool IsEmitting() const noexcept { return IsPlaying(); }
  // Seconds into the current cycle.
  float PlaybackTime() const noexcept { return _time; }

  static void Describe(TypeBuilder<ParticleSystem>& type) {
    type.Field("_duration", &ParticleSystem::_duration)
        .Field("_loop", &ParticleSystem::_loop)
        .Field("_playOnAwake", &ParticleSystem::_playOnAwake)
        .Field("_simulationSpeed", &ParticleSystem::_simulationSpeed)
        .Field("_startColor", &ParticleSystem::_startColorMin);
  }

 protected:
  void Awake() override;
  void OnEnable() override;
  void Update() override;

 private:
  ParticleStartColor _startColor;
  Color _startColorMin = Color::White();  // the form templates and copies carry
  float _duration = 5.0f;
  bool _loop = true;
  bool _playOnAwake = true;
  float _simulationSpeed = 1.0f;
  bool _playing = false;
  bool _paused = false;
  float _time = 0;
};

}  // namespace engine
