#pragma once
// One numbered user setting, the ids the client knows, and the names of the
// language enumeration that setting 1 holds.
//
// A setting travels as JSON {"id": n, "value": n, "label": text or null}
// between the client, its stored preference and the page; the members are
// written in that order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// The setting ids. The values are whatever the server's defaults and the page
// send; the comments say what the client does with them.
struct SettingId {
  static constexpr std::uint32_t Language = 1;                    // the language enumeration value
  static constexpr std::uint32_t ZoomEnabled = 2;                 // camera zoom allowed
  static constexpr std::uint32_t UseMobileInterface = 3;          // announced to the page
  static constexpr std::uint32_t MovementType = 4;                // 1: terrain clicks walk
  static constexpr std::uint32_t PotionBindPosition = 5;          // no effect in the client
  static constexpr std::uint32_t Resolution = 6;                  // no effect in the client
  static constexpr std::uint32_t WindowMode = 7;                  // no effect in the client
  static constexpr std::uint32_t VSync = 8;                       // no effect in the client
  static constexpr std::uint32_t FPS = 9;                         // option; label: frames a second
  static constexpr std::uint32_t Bloom = 10;                      // flag
  static constexpr std::uint32_t Gamma = 11;                      // flag
  static constexpr std::uint32_t GammaValue = 12;                 // 100 is neutral
  static constexpr std::uint32_t MasterVolume = 13;               // 0 to 100
  static constexpr std::uint32_t MusicVolume = 14;                // 0 to 100
  static constexpr std::uint32_t SoundVolume = 15;                // 0 to 100
  static constexpr std::uint32_t AmbientVolume = 16;              // 0 to 100
  static constexpr std::uint32_t NpcDialogVolume = 17;            // 0 to 100
  static constexpr std::uint32_t MapDisplay = 18;                 // flag
  static constexpr std::uint32_t MapObjectDisplay = 19;           // flag
  static constexpr std::uint32_t MapGrassDisplay = 20;            // flag
  static constexpr std::uint32_t MapEnvironmentDisplay = 21;      // flag
  static constexpr std::uint32_t DisplayExperienceGain = 22;      // flag
  static constexpr std::uint32_t DisplayZuvelLoot = 23;           // flag
  static constexpr std::uint32_t ItemNameFloor = 24;              // flag
  static constexpr std::uint32_t DisplayDamageEnemies = 25;       // flag
  static constexpr std::uint32_t DialogDisplay = 26;              // flag
  static constexpr std::uint32_t NameDisplay = 27;                // 0 none, 1 creatures, 2 players, 3 all
  static constexpr std::uint32_t HPDisplay = 28;                  // as NameDisplay
  static constexpr std::uint32_t ShadowDisplay = 29;              // as NameDisplay
  static constexpr std::uint32_t EquipmentDisplay = 30;           // 0 nobody, 1 own character, else all
  static constexpr std::uint32_t MountDisplay = 31;               // as EquipmentDisplay
  static constexpr std::uint32_t ZevoDisplay = 32;                // as EquipmentDisplay
  static constexpr std::uint32_t PlayerVisualEffectDisplay = 33;  // as EquipmentDisplay
  static constexpr std::uint32_t ItemVisualEffect = 34;           // flag
  static constexpr std::uint32_t PlayerSoulDisplay = 35;          // percentage of other players shown
  static constexpr std::uint32_t MonsterSoulDisplay = 36;         // percentage of creatures shown

  static constexpr std::uint32_t FIRST = Language;
  static constexpr std::uint32_t LAST = MonsterSoulDisplay;
  static constexpr std::uint32_t COUNT = LAST - FIRST + 1;

  // The constant's name ("FPS"), or empty text for an id the client does not know.
  static std::string_view Name(std::uint32_t id);
};

struct SettingsData {
  std::uint32_t id = 0;
  std::uint32_t value = 0;
  // Free text sent with the value (setting 9 carries its frame rate in it);
  // none is written as JSON null.
  std::optional<std::string> label;

  SettingsData() = default;
  SettingsData(std::uint32_t id, std::uint32_t value, std::optional<std::string> label = std::nullopt)
      : id(id), value(value), label(std::move(label)) {}

  bool Bool() const { return value != 0; }
  std::uint32_t UInt() const { return value; }
  std::int32_t Int() const { return static_cast<std::int32_t>(value); }

  bool operator==(const SettingsData&) const = default;
};

// JSON form. Reading accepts a missing member (it keeps its default) and
// refuses everything else that is not the record: a value that is not a whole
// number from 0 to 4294967295, a label that is neither text nor null, or
// anything but an object. Errors are nlohmann::json exceptions.
void to_json(nlohmann::json& j, const SettingsData& data);
void from_json(const nlohmann::json& j, SettingsData& data);
void to_json(nlohmann::ordered_json& j, const SettingsData& data);
void from_json(const nlohmann::ordered_json& j, SettingsData& data);

// The language enumeration of setting 1 (the platform's, numbered the same):
// the name of a value, or its decimal digits when it names no language.
std::string LanguageName(std::int32_t value);
