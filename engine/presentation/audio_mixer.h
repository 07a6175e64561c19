#pragma once
// A headless audio mixer: a tree of named groups under "Master", each with a
// volume in decibels, and exposed parameters that name a group's volume so
// that game code can set it by name ("Music Volume").
//
// Nothing is played; the mixer keeps what a real one would apply, so tests
// can read a group's own and effective volume. Volumes stay within
// MIN_DECIBELS (silence) and MAX_DECIBELS. A mixer is a data asset: scene
// data and components refer to it by name.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/objects/data_asset.h"

namespace engine {

class AudioMixerGroup {
 public:
  const std::string& Name() const { return _name; }
  // "Master/Music/Voices": the names from the root down.
  const std::string& Path() const { return _path; }
  AudioMixerGroup* Parent() const { return _parent; }
  // The group's own volume now, and the one it had when it was made (what
  // clearing its exposed parameter goes back to).
  float Volume() const { return _volume; }
  float SnapshotVolume() const { return _snapshotVolume; }

 private:
  friend class AudioMixer;
  std::string _name;
  std::string _path;
  AudioMixerGroup* _parent = nullptr;
  float _volume = 0.0f;
  float _snapshotVolume = 0.0f;
};

class AudioMixer : public DataAsset {
 public:
  static constexpr float MIN_DECIBELS = -80.0f;  // silence
  static constexpr float MAX_DECIBELS = 20.0f;
  static constexpr const char* MASTER = "Master";
  static constexpr std::size_t MAX_GROUPS = 256;

  AudioMixer();

  // Adds a group under `parent` with its starting volume. Throws
  // invalid-operation for a name that exists, a parent that does not, or
  // more than MAX_GROUPS groups; argument for an empty name.
  AudioMixerGroup& AddGroup(std::string name, std::string_view parent = MASTER, float volume = 0.0f);
  AudioMixerGroup* FindGroup(std::string_view name) const;
  // Groups whose path contains `text`, in the order they were added.
  std::vector<AudioMixerGroup*> FindMatchingGroups(std::string_view text) const;
  AudioMixerGroup& Master() const { return *_groups.front(); }
  const std::vector<std::unique_ptr<AudioMixerGroup>>& Groups() const { return _groups; }

  // Makes the group's volume settable as `parameter`. Throws
  // invalid-operation for an unknown group or a name already exposed.
  void ExposeVolume(std::string parameter, std::string_view group);
  bool IsExposed(std::string_view parameter) const;

  // Sets an exposed volume, clamped to MIN..MAX_DECIBELS; false for a name
  // that is not exposed or a value that is not a number.
  bool SetFloat(std::string_view parameter, float decibels);
  // Reads an exposed volume; false (and `decibels` untouched) when not exposed.
  bool GetFloat(std::string_view parameter, float& decibels) const;
  // Returns an exposed volume to its group's snapshot value.
  bool ClearFloat(std::string_view parameter);

  // The group's volume with its ancestors' added (what reaches the output),
  // and the same as a linear gain (0 at or below MIN_DECIBELS).
  float EffectiveVolume(const AudioMixerGroup& group) const;
  float EffectiveGain(const AudioMixerGroup& group) const;
  static float DecibelsToGain(float decibels);

  // Content form: {"groups": [{"name": "Music", "parent": "Master",
  // "volume": 0}, ...], "exposed": {"Music Volume": "Music", ...}}; "parent"
  // defaults to "Master", "volume" to 0. Adds to what the mixer holds; on a
  // malformed field throws std::invalid_argument naming it ("groups[2].name").
  void Load(const nlohmann::json& content);

 private:
  struct Exposed {
    std::string parameter;
    AudioMixerGroup* group;
  };
  const Exposed* FindExposed(std::string_view parameter) const;

  std::vector<std::unique_ptr<AudioMixerGroup>> _groups;
  std::vector<Exposed> _exposed;
};

}  // namespace engine
