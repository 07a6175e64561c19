#pragma once
// A sound source, headless: it keeps what a mixer would play (clip, loop,
// volume, the mixer group it feeds) and tracks playback against the
// unscaled clock, so a paused game (time scale 0) does not stop a sound
// and tests step playback with the manual clock.
//
// Play starts the clip from its beginning (again, when it was playing);
// without a clip, or while the component is not active and enabled, it does
// nothing. A clip that is not looping stops by itself once its length has
// passed; a clip of no length never plays. Disabling the component or its
// object stops it.
//
// Registered for templates as "AudioSource":
//   "_clip": {"bundle_asset": "Wind"}, "_loop": true, "_volume": 0.5,
//   "_outputAudioMixerGroup": "Ambient"

#include <memory>
#include <string>

#include "engine/assets/audio_clip.h"
#include "engine/objects/component.h"
#include "engine/objects/component_type.h"

namespace engine {

class AudioSource : public Component {
 public:
  const std::shared_ptr<const AudioClip>& Clip() const noexcept { return _clip; }
  // A new clip stops what was playing.
  void SetClip(std::shared_ptr<const AudioClip> clip);
  bool Loop() const noexcept { return _loop; }
  void SetLoop(bool loop) noexcept { _loop = loop; }
  // 0..1; values outside are clamped (also those a template set).
  float Volume() const noexcept;
  void SetVolume(float volume) noexcept;
  // The name of the mixer group the source feeds; empty for the master output.
  const std::string& OutputAudioMixerGroup() const noexcept { return _outputAudioMixerGroup; }
  void SetOutputAudioMixerGroup(std::string group) { _outputAudioMixerGroup = std::move(group); }

  void Play();
  void Stop() noexcept { _playing = false; }
  bool IsPlaying() const;
  // Seconds into the clip now (wrapped for a looping clip); 0 when stopped.
  double PlaybackTime() const;
  // How often Play started the clip.
  int PlayCount() const noexcept { return _playCount; }

  static void Describe(TypeBuilder<AudioSource>& type) {
    type.Field("_clip", &AudioSource::_clip)
        .Field("_loop", &AudioSource::_loop)
        .Field("_volume", &AudioSource::_volume)
        .Field("_outputAudioMixerGroup", &AudioSource::_outputAudioMixerGroup);
  }

 protected:
  void OnDisable() override { Stop(); }

 private:
  std::shared_ptr<const AudioClip> _clip;
  bool _loop = false;
  float _volume = 1.0f;
  std::string _outputAudioMixerGroup;
  bool _playing = false;
  double _startedAt = 0.0;
  int _playCount = 0;
};

}  // namespace engine
