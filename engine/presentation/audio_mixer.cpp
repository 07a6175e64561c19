/*
 * Keeps a tree of volume groups in decibels and works out how loud each one ends up. Groups sit in
 * one list and point to their parent, which must exist first, so a walk upwards ends at the
 * master. Exposed parameters give names to group volumes: SetFloat overrides one and ClearFloat
 * brings back the volume the group was added with. Load fills the mixer from JSON through AddGroup
 * and ExposeVolume, so their rules apply there too.
 */
#include "engine/presentation/audio_mixer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "engine/base/error.h"

namespace engine {

// The master goes in first so that later groups have a parent to attach to. Groups are held by
// pointer because parent links and exposed parameters keep raw addresses, which must survive
// growth of the list.
AudioMixer::AudioMixer() {
  auto master = std::make_unique<AudioMixerGroup>();
  master->_name = MASTER;
  master->_path = MASTER;
  _groups.push_back(std::move(master));
}

// Names are unique across the whole mixer, not per parent, because lookup goes by name alone. The
// checks come before anything is created, so a refused call leaves the mixer unchanged.
AudioMixerGroup& AudioMixer::AddGroup(std::string name, std::string_view parent, float volume) {
  if (name.empty()) throw Error(ErrorKind::Argument, "a mixer group needs a name");
  if (FindGroup(name)) throw Error(ErrorKind::InvalidOperation, "the mixer already has a group \"" + name + "\"");
  AudioMixerGroup* parentGroup = FindGroup(parent);
  if (!parentGroup) {
    throw Error(ErrorKind::InvalidOperation, "the mixer has no group \"" + std::string(parent) + "\"");
  }
  if (_groups.size() >= MAX_GROUPS) throw Error(ErrorKind::InvalidOperation, "the mixer has too many groups");
  if (!std::isfinite(volume)) throw Error(ErrorKind::Argument, "a mixer volume must be a number");
  auto group = std::make_unique<AudioMixerGroup>();
  // The path must be built before the name is moved away on the next line.
  group->_path = parentGroup->_path + "/" + name;
  group->_name = std::move(name);
  group->_parent = parentGroup;
  group->_volume = group->_snapshotVolume = std::clamp(volume, MIN_DECIBELS, MAX_DECIBELS);
  _groups.push_back(std::move(group));
  return *_groups.back();
}

AudioMixerGroup* AudioMixer::FindGroup(std::string_view name) const {
  for (const auto& group : _groups) {
    if (group->_name == name) return group.get();
  }
  return nullptr;
}

// Matches anywhere in the full path, so a group's name also finds its descendants, and an empty
// text finds every group. Parents come before their children in the result.
std::vector<AudioMixerGroup*> AudioMixer::FindMatchingGroups(std::string_view text) const {
  std::vector<AudioMixerGroup*> found;
  for (const auto& group : _groups) {
    if (group->_path.find(text) != std::string::npos) found.push_back(group.get());
  }
  return found;
}

// Several parameters may expose the same group; they then share one volume and the last write
// wins.
void AudioMixer::ExposeVolume(std::string parameter, std::string_view group) {
  AudioMixerGroup* target = FindGroup(group);
  if (!target) throw Error(ErrorKind::InvalidOperation, "the mixer has no group \"" + std::string(group) + "\"");
  if (FindExposed(parameter)) {
    throw Error(ErrorKind::InvalidOperation, "the mixer already exposes \"" + parameter + "\"");
  }
  _exposed.push_back(Exposed{std::move(parameter), target});
}

bool AudioMixer::IsExposed(std::string_view parameter) const { return FindExposed(parameter) != nullptr; }

const AudioMixer::Exposed* AudioMixer::FindExposed(std::string_view parameter) const {
  for (const auto& e : _exposed) {
    if (e.parameter == parameter) return &e;
  }
  return nullptr;
}

bool AudioMixer::SetFloat(std::string_view parameter, float decibels) {
  const Exposed* e = FindExposed(parameter);
  // NaN is refused because clamping would let it through; infinities end up at the limits.
  if (!e || std::isnan(decibels)) return false;
  e->group->_volume = std::clamp(decibels, MIN_DECIBELS, MAX_DECIBELS);
  return true;
}

// Gives the group's own volume without its parents' share, and leaves the output untouched when
// the parameter is unknown.
bool AudioMixer::GetFloat(std::string_view parameter, float& decibels) const {
  const Exposed* e = FindExposed(parameter);
  if (!e) return false;
  decibels = e->group->_volume;
  return true;
}

bool AudioMixer::ClearFloat(std::string_view parameter) {
  const Exposed* e = FindExposed(parameter);
  if (!e) return false;
  e->group->_volume = e->group->_snapshotVolume;
  return true;
}

// Adding decibels multiplies gains, so a group at -6 under a parent at -10 comes to -16, unless
// the floor is higher. The upper bound allows for each group in the chain adding its maximum.
float AudioMixer::EffectiveVolume(const AudioMixerGroup& group) const {
  float total = 0.0f;
  for (const AudioMixerGroup* g = &group; g; g = g->_parent) {
    if (g->_volume <= MIN_DECIBELS) return MIN_DECIBELS;  // a silent group silences everything below it
    total += g->_volume;
  }
  return std::clamp(total, MIN_DECIBELS, MAX_DECIBELS * static_cast<float>(MAX_GROUPS));
}

float AudioMixer::EffectiveGain(const AudioMixerGroup& group) const { return DecibelsToGain(EffectiveVolume(group)); }

float AudioMixer::DecibelsToGain(float decibels) {
  // The floor maps to true silence, where the formula would leave a small remainder. Above it, 0
  // dB gives 1 and 20 dB gives 10.
  if (decibels <= MIN_DECIBELS) return 0.0f;
  return std::pow(10.0f, decibels / 20.0f);
}

namespace {

std::invalid_argument FieldError(const std::string& field, const std::string& problem) {
  return std::invalid_argument(field + ": " + problem);
}

}  // namespace

// Adds to the groups already present. Entries take effect one by one, so those before a bad entry
// remain when this throws. A parent must be listed before its children.
void AudioMixer::Load(const nlohmann::json& content) {
  if (!content.is_object()) throw FieldError("mixer", "not an object");
  if (auto groups = content.find("groups"); groups != content.end()) {
    if (!groups->is_array()) throw FieldError("groups", "not an array");
    for (std::size_t i = 0; i < groups->size(); ++i) {
      const std::string at = "groups[" + std::to_string(i) + "]";
      const auto& entry = (*groups)[i];
      if (!entry.is_object()) throw FieldError(at, "not an object");
      auto name = entry.find("name");
      if (name == entry.end() || !name->is_string() || name->get<std::string>().empty()) {
        throw FieldError(at + ".name", "not a group name");
      }
      std::string parent = MASTER;
      // A missing or null parent means the master; a missing or null volume means 0 dB.
      if (auto p = entry.find("parent"); p != entry.end() && !p->is_null()) {
        if (!p->is_string()) throw FieldError(at + ".parent", "not a group name");
        parent = p->get<std::string>();
      }
      float volume = 0.0f;
      if (auto v = entry.find("volume"); v != entry.end() && !v->is_null()) {
        if (!v->is_number()) throw FieldError(at + ".volume", "not a number of decibels");
        volume = v->get<float>();
      }
      // Rethrown as the same exception type as the format errors, with the entry's position in
      // front, such as "groups[2]".
      try {
        AddGroup(name->get<std::string>(), parent, volume);
      } catch (const Error& e) {
        throw FieldError(at, e.what());
      }
    }
  }
  // Comes after the groups because each exposed parameter must name an existing one.
  if (auto exposed = content.find("exposed"); exposed != content.end()) {
    if (!exposed->is_object()) throw FieldError("exposed", "not an object");
    for (const auto& [parameter, group] : exposed->items()) {
      const std::string at = "exposed." + parameter;
      if (!group.is_string()) throw FieldError(at, "not a group name");
      try {
        ExposeVolume(parameter, group.get<std::string>());
      } catch (const Error& e) {
        throw FieldError(at, e.what());
      }
    }
  }
}

}  // namespace engine
