#pragma once
// SettingsManager: the numbered user settings.
//
// The connect server sends a default for every setting with its update data;
// the client keeps, for the run, the current value of every known setting
// (the user's value, or the server's default where the user has none) and
// stores only the user's values that differ from the defaults, as JSON under
// the preference "settings". Every setting is announced through
// OnValueChanged when the defaults arrive and whenever a scene starts, and
// each one the page changes is announced at once; listeners must therefore
// be idempotent.
//
// The state is the context's (static call shapes, per-run storage); it starts
// on first use from the stored preference. Main thread only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/config/settings_data.h"
#include "engine/base/event.h"

class InPacket;

// The page's settings text is not a settings array; nothing was changed.
class SettingsFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Settings by id, in the order their ids were first added; replacing a
// record keeps its place.
class SettingsTable {
 public:
  const SettingsData* Find(std::uint32_t id) const;
  bool Contains(std::uint32_t id) const { return _index.contains(id); }
  void Put(SettingsData data);
  void Clear();
  std::size_t Size() const { return _items.size(); }
  bool Empty() const { return _items.empty(); }
  const SettingsData& At(std::size_t position) const { return _items[position]; }
  std::vector<SettingsData>::const_iterator begin() const { return _items.begin(); }
  std::vector<SettingsData>::const_iterator end() const { return _items.end(); }

 private:
  std::vector<SettingsData> _items;
  std::unordered_map<std::uint32_t, std::size_t> _index;
};

class SettingsManager {
 public:
  static constexpr std::string_view SETTINGS_KEY = "settings";

  // Raised with each announced setting (the listener gets a copy of the record).
  static engine::Event<const SettingsData&>& OnValueChanged();

  // Reads the defaults block of the update data at the packet's position,
  // then announces every setting. The block ends at the end of the packet,
  // whatever its count says; the first entry of an id wins.
  static void LoadDefaultValues(InPacket& packet);
  // Announces every current setting, in the order of the table.
  static void SceneLoaded();
  // The stored-settings JSON of the current values: a compact array of
  // {"id", "value", "label"} of every setting that has no default or whose
  // value differs from it ("[]" when none does).
  static std::string GetRawJson();
  // Applies the page's settings: each item whose id is known and whose value
  // differs replaces the current record (label included) and is announced;
  // then Save(). Text that is not a settings array changes nothing and throws
  // SettingsFormatError (the reader has reported it). The result is Save()'s.
  static bool SetRawJson(std::string_view json);
  // Stores the user's values: deletes the preference when no setting differs
  // from its default, else sets it to GetRawJson(). The store is not written
  // to disk here. When the text cannot be made or the store refuses it, the
  // old stored value stays, the failure is reported and the result is false.
  static bool Save();
  // Raises OnValueChanged with the record; nothing for none.
  static void ValueChanged(const SettingsData* data);
  static void ValueChanged(const SettingsData& data) { ValueChanged(&data); }
  // Sets the current value of a known setting, without an announcement; saves
  // when asked. Nothing for an unknown id.
  static void Update(std::uint32_t id, std::uint32_t value, bool save);

  static std::optional<SettingsData> Get(std::uint32_t id);
  static std::int32_t GetInt(std::uint32_t id, std::int32_t defaultValue);
  static std::uint32_t GetUInt(std::uint32_t id, std::uint32_t defaultValue);
  static bool GetBool(std::uint32_t id, bool defaultValue);
  // Sets `value` only when the setting exists; tells whether it did.
  static bool TryGetBool(std::uint32_t id, bool& value);

  // The language name of setting 1, or of the device's language when the
  // setting is absent; Chinese (simplified and traditional) gives "Chinese".
  static std::string GetLanguage();
  // DPI factors: 0 to 4 give 0.1875, 0.25, 0.375, 0.5, 0.75; anything else 1.
  static float GetDPI(int option);

  // Read views for tests and tools.
  static const SettingsTable& Settings();
  static const SettingsTable& DefaultSettings();

 private:
  struct State;
  static State& Started();
  static std::vector<SettingsData> Differences(const State& state);
};
