/*
 * Converts setting records to and from JSON, and finds the text for setting ids and language
 * values. The public to_json and from_json overloads, which nlohmann::json finds by argument type,
 * forward to one Write and one Read template, so the plain and the ordered JSON types follow the
 * same rules. Read passes id and value through ReadU32 and throws on what it refuses.
 */
#include "core/config/settings_data.h"

#include <array>
#include <limits>

#include "engine/platform/device.h"

namespace {

// The position is the id minus FIRST: id 9 sits at index 8, "FPS". A new setting needs its name at
// the matching place; a list that is too short still compiles and leaves empty names at the end.
constexpr std::array<std::string_view, SettingId::COUNT> SETTING_NAMES = {
    "Language",
    "ZoomEnabled",
    "UseMobileInterface",
    "MovementType",
    "PotionBindPosition",
    "Resolution",
    "WindowMode",
    "VSync",
    "FPS",
    "Bloom",
    "Gamma",
    "GammaValue",
    "MasterVolume",
    "MusicVolume",
    "SoundVolume",
    "AmbientVolume",
    "NpcDialogVolume",
    "MapDisplay",
    "MapObjectDisplay",
    "MapGrassDisplay",
    "MapEnvironmentDisplay",
    "DisplayExperienceGain",
    "DisplayZuvelLoot",
    "ItemNameFloor",
    "DisplayDamageEnemies",
    "DialogDisplay",
    "NameDisplay",
    "HPDisplay",
    "ShadowDisplay",
    "EquipmentDisplay",
    "MountDisplay",
    "ZevoDisplay",
    "PlayerVisualEffectDisplay",
    "ItemVisualEffect",
    "PlayerSoulDisplay",
    "MonsterSoulDisplay",
};

// Accepts both integer kinds of the JSON library. An unsigned 4294967296 fails its range test and
// falls through to the throw, as do fractions, text and negative numbers.
template <typename Json>
std::uint32_t ReadU32(const Json& j, const char* member) {
  // Whole numbers only: 4.5 or -1 are not a setting's id or value.
  if (j.is_number_unsigned()) {
    const auto v = j.template get<std::uint64_t>();
    if (v <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(v);
  } else if (j.is_number_integer()) {
    const auto v = j.template get<std::int64_t>();
    if (v >= 0 && v <= static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
      return static_cast<std::uint32_t>(v);
    }
  }
  throw Json::other_error::create(
      501, std::string("setting member \"") + member + "\" is not a whole number from 0 to 4294967295", &j);
}

template <typename Json>
void Write(Json& j, const SettingsData& data) {
  j = Json::object();
  j["id"] = data.id;
  j["value"] = data.value;
  if (data.label) {
    j["label"] = *data.label;
  } else {
    j["label"] = nullptr;
  }
}

template <typename Json>
void Read(const Json& j, SettingsData& data) {
  if (!j.is_object()) throw Json::type_error::create(302, "a setting must be a JSON object", &j);
  // Filled aside and moved over last, so a throw partway leaves the caller's record as it was.
  SettingsData result;
  if (auto it = j.find("id"); it != j.end() && !it->is_null()) result.id = ReadU32(*it, "id");
  if (auto it = j.find("value"); it != j.end() && !it->is_null()) result.value = ReadU32(*it, "value");
  if (auto it = j.find("label"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) throw Json::type_error::create(302, "setting member \"label\" is not text", &j);
    result.label = it->template get<std::string>();
  }
  data = std::move(result);
}

}  // namespace

std::string_view SettingId::Name(std::uint32_t id) {
  // Tested before the subtraction, which would wrap for id 0.
  if (id < FIRST || id > LAST) return {};
  return SETTING_NAMES[id - FIRST];
}

void to_json(nlohmann::json& j, const SettingsData& data) { Write(j, data); }
void from_json(const nlohmann::json& j, SettingsData& data) { Read(j, data); }
void to_json(nlohmann::ordered_json& j, const SettingsData& data) { Write(j, data); }
void from_json(const nlohmann::ordered_json& j, SettingsData& data) { Read(j, data); }

std::string LanguageName(std::int32_t value) {
  if (value >= 0 && value < engine::SYSTEM_LANGUAGE_COUNT) {
    const std::string_view name = engine::SystemLanguageName(static_cast<engine::SystemLanguage>(value));
    if (!name.empty()) return std::string(name);
  }
  return std::to_string(value);
}
