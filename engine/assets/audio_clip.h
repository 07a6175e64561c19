#pragma once
// AudioClip: a loaded sound as the mixer sees it. Headless, so it keeps the
// description a real backend needs to schedule it (sample frames, channels,
// frequency), not the samples. Clips are shared: hold them through
// std::shared_ptr<const AudioClip>.

#include <cstdint>
#include <string>
#include <utility>

#include "engine/base/error.h"

namespace engine {

class AudioClip {
 public:
  static constexpr int MAX_CHANNELS = 8;
  static constexpr int MAX_FREQUENCY = 384000;

  // Channels 1..MAX_CHANNELS, frequency 1..MAX_FREQUENCY hertz and sample
  // frames 0 or more; argument errors otherwise.
  AudioClip(std::string name, std::int64_t samples, int channels, int frequency)
      : _name(std::move(name)), _samples(samples), _channels(channels), _frequency(frequency) {
    if (channels < 1 || channels > MAX_CHANNELS)
      throw Error(ErrorKind::Argument, "audio clip '" + _name + "': channel count out of range");
    if (frequency < 1 || frequency > MAX_FREQUENCY)
      throw Error(ErrorKind::Argument, "audio clip '" + _name + "': frequency out of range");
    if (samples < 0) throw Error(ErrorKind::Argument, "audio clip '" + _name + "': negative length");
  }

  const std::string& Name() const noexcept { return _name; }
  // Sample frames (one sample per channel each).
  std::int64_t Samples() const noexcept { return _samples; }
  int Channels() const noexcept { return _channels; }
  int Frequency() const noexcept { return _frequency; }
  // Seconds.
  float Length() const noexcept { return static_cast<float>(static_cast<double>(_samples) / _frequency); }

 private:
  std::string _name;
  std::int64_t _samples;
  int _channels;
  int _frequency;
};

}  // namespace engine
