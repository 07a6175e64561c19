/*
 * Keeps two tables per context, the current settings and the received defaults, and stores just
 * the difference between them. Started loads the stored text into the current table on first use;
 * LoadDefaultValues then rebuilds the defaults and adds the ids the current table lacks. Page
 * changes go through SetRawJson, which announces each one and ends in Save, while Update changes a
 * value silently.
 */
#include "core/config/settings_manager.h"

#include <exception>

#include "core/config/app_helper.h"
#include "core/packets/in_packet.h"
#include "core/report/logger.h"
#include "core/util/my_util.h"
#include "engine/platform/application.h"
#include "engine/objects/context.h"
#include "engine/platform/device.h"
#include "engine/platform/preferences.h"

// ---- SettingsTable ----

const SettingsData* SettingsTable::Find(std::uint32_t id) const {
  auto it = _index.find(id);
  return it == _index.end() ? nullptr : &_items[it->second];
}

// _index holds the position of each id in _items. Records are never removed singly, so a position
// stays right until Clear. Adding an id may reallocate _items, which invalidates pointers from
// Find and references from At.
void SettingsTable::Put(SettingsData data) {
  if (auto it = _index.find(data.id); it != _index.end()) {
    _items[it->second] = std::move(data);
    return;
  }
  // The size before the push is the new record's position, and the id must be read before data is
  // moved from.
  _index.emplace(data.id, _items.size());
  _items.push_back(std::move(data));
}

void SettingsTable::Clear() {
  _items.clear();
  _index.clear();
}

// ---- state ----

struct SettingsManager::State {
  bool started = false;
  SettingsTable settings;
  SettingsTable defaultSettings;
  engine::Event<const SettingsData&> onValueChanged;
};

namespace {

// The page's and the store's JSON: an array of settings records. None when
// the text does not parse (MyUtil reports that).
std::optional<std::vector<SettingsData>> ParseSettings(std::string_view text) {
  return MyUtil::FromJson<std::optional<std::vector<SettingsData>>>(text);
}

std::string WriteSettings(const std::vector<SettingsData>& list) { return MyUtil::ToJson(list); }

}  // namespace

// Loads the stored settings once per context. Text that is empty or does not parse still counts as
// started and leaves the table empty. If the stored text repeats an id, the last record wins but
// keeps the place of the first.
SettingsManager::State& SettingsManager::Started() {
  State& state = engine::Context::Current().Slot<State>();
  if (state.started) return state;
  // Read before marking started: without a store the next use tries again.
  const std::string stored = AppHelper::Preferences().GetString(SETTINGS_KEY, "");
  state.started = true;
  if (stored.empty()) return state;
  if (auto list = ParseSettings(stored)) {
    for (SettingsData& data : *list) state.settings.Put(std::move(data));
  }
  return state;
}

engine::Event<const SettingsData&>& SettingsManager::OnValueChanged() {
  // Listeners may subscribe before the settings start (no store needed).
  return engine::Context::Current().Slot<State>().onValueChanged;
}

// Replaces the defaults but leaves existing current values alone. With setting 13 stored as 80 and
// a default of 100, the current value stays 80; with nothing stored it becomes 100. A count of
// zero or less reads no entries, yet the old defaults are still cleared.
void SettingsManager::LoadDefaultValues(InPacket& packet) {
  State& state = Started();
  state.defaultSettings.Clear();
  const std::int32_t count = packet.GetInt32();
  for (std::int32_t i = 0; i < count; ++i) {
    // A count larger than the packet holds ends with the packet: an entry
    // needs its id and value at least.
    if (!packet.RemainingSize(8)) break;
    SettingsData entry;
    entry.id = packet.GetUInt32();
    entry.value = packet.GetUInt32();
    entry.label = packet.GetString();
    // Tested only after the label is read, so the packet stands at the next entry even when a
    // repeated id is skipped.
    if (state.defaultSettings.Contains(entry.id)) continue;
    if (!state.settings.Contains(entry.id)) state.settings.Put(entry);
    state.defaultSettings.Put(std::move(entry));
  }
  SceneLoaded();
}

void SettingsManager::SceneLoaded() {
  State& state = Started();
  // By position, with a copy: a listener may change or add settings.
  for (std::size_t i = 0; i < state.settings.Size(); ++i) {
    // The size is asked for on each turn, so settings added by a listener are announced in the
    // same pass.
    const SettingsData data = state.settings.At(i);
    state.onValueChanged.Raise(data);
  }
}

// Compares values only, so a label that differs alone is not stored. With a default of 100, a
// current 80 is listed and a current 100 is not. Before defaults arrive, every current setting
// counts as different, so an early Save does not drop the user's values.
std::vector<SettingsData> SettingsManager::Differences(const State& state) {
  std::vector<SettingsData> list;
  for (const SettingsData& data : state.settings) {
    const SettingsData* def = state.defaultSettings.Find(data.id);
    if (!def || def->value != data.value) list.push_back(data);
  }
  return list;
}

std::string SettingsManager::GetRawJson() { return WriteSettings(Differences(Started())); }

bool SettingsManager::SetRawJson(std::string_view json) {
  State& state = Started();
  auto items = ParseSettings(json);
  if (!items) throw SettingsFormatError("the settings text is not a JSON array of settings");
  for (SettingsData& item : *items) {
    const SettingsData* current = state.settings.Find(item.id);
    // Past this test current is not used again, since Put replaces the record it points to. An
    // equal value skips the item even when its label is new.
    if (!current || current->value == item.value) continue;
    // Copied before item is moved from, and kept apart from the table so that a listener changing
    // settings cannot alter the record being announced.
    const SettingsData announced = item;
    state.settings.Put(std::move(item));
    state.onValueChanged.Raise(announced);
  }
  return Save();
}

bool SettingsManager::Save() {
  State& state = Started();
  engine::PreferenceStore& store = AppHelper::Preferences();
  // Written around AppHelper's cache: drop what it may remember of the key.
  AppHelper::ForgetCached(SETTINGS_KEY);
  const std::vector<SettingsData> list = Differences(state);
  if (list.empty()) {
    store.DeleteKey(SETTINGS_KEY);
    return true;
  }
  const std::string text = WriteSettings(list);
  if (text.empty()) {
    // The writer failed and has reported it; an empty text would erase the
    // user's stored values, so they stay as they are.
    return false;
  }
  try {
    store.SetString(SETTINGS_KEY, text);
    return true;
  } catch (const engine::PreferenceError& e) {
    Logger::LogException(e, true);
    return false;
  }
}

void SettingsManager::ValueChanged(const SettingsData* data) {
  if (!data) return;
  // data may point into the table, where a Put by a listener could overwrite or move the record
  // during the Raise.
  const SettingsData copy = *data;
  OnValueChanged().Raise(copy);
}

void SettingsManager::Update(std::uint32_t id, std::uint32_t value, bool save) {
  State& state = Started();
  const SettingsData* current = state.settings.Find(id);
  if (!current) return;
  SettingsData changed = *current;
  changed.value = value;
  state.settings.Put(std::move(changed));
  if (save) Save();
}

std::optional<SettingsData> SettingsManager::Get(std::uint32_t id) {
  const SettingsData* data = Started().settings.Find(id);
  if (!data) return std::nullopt;
  return *data;
}

// Values above 2147483647 come out negative: 4294967295 gives -1.
std::int32_t SettingsManager::GetInt(std::uint32_t id, std::int32_t defaultValue) {
  const SettingsData* data = Started().settings.Find(id);
  return data ? data->Int() : defaultValue;
}

std::uint32_t SettingsManager::GetUInt(std::uint32_t id, std::uint32_t defaultValue) {
  const SettingsData* data = Started().settings.Find(id);
  return data ? data->UInt() : defaultValue;
}

bool SettingsManager::GetBool(std::uint32_t id, bool defaultValue) {
  const SettingsData* data = Started().settings.Find(id);
  return data ? data->Bool() : defaultValue;
}

bool SettingsManager::TryGetBool(std::uint32_t id, bool& value) {
  const SettingsData* data = Started().settings.Find(id);
  if (!data) return false;
  value = data->Bool();
  return true;
}

namespace {

constexpr std::int32_t CHINESE = static_cast<std::int32_t>(engine::SystemLanguage::Chinese);
constexpr std::int32_t CHINESE_SIMPLIFIED = static_cast<std::int32_t>(engine::SystemLanguage::ChineseSimplified);
constexpr std::int32_t CHINESE_TRADITIONAL = static_cast<std::int32_t>(engine::SystemLanguage::ChineseTraditional);

std::string NameOf(std::int32_t language) {
  if (language == CHINESE_SIMPLIFIED || language == CHINESE_TRADITIONAL) language = CHINESE;
  return LanguageName(language);
}

std::int32_t DeviceLanguage() { return static_cast<std::int32_t>(AppHelper::App().SystemLanguage()); }

}  // namespace

// A failure to start the settings is logged and the device's language is used instead. That
// fallback sits outside the try, so an error there reaches the caller.
std::string SettingsManager::GetLanguage() {
  try {
    const SettingsData* setting = Started().settings.Find(SettingId::Language);
    return NameOf(setting ? setting->Int() : DeviceLanguage());
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
  }
  // Without a device to ask, the language is not known.
  return NameOf(AppHelper::HasApp() ? DeviceLanguage() : static_cast<std::int32_t>(engine::SystemLanguage::Unknown));
}

float SettingsManager::GetDPI(int option) {
  switch (option) {
    case 0:
      return 0.1875f;
    case 1:
      return 0.25f;
    case 2:
      return 0.375f;
    case 3:
      return 0.5f;
    case 4:
      return 0.75f;
    default:
      return 1.0f;
  }
}

const SettingsTable& SettingsManager::Settings() { return Started().settings; }
const SettingsTable& SettingsManager::DefaultSettings() { return Started().defaultSettings; }
