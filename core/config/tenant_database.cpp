/*
 * Reads the tenant's configuration and the logo table from JSON, and answers lookups on them.
 * Small helper readers check lists, platform names, languages and addresses, and report a bad
 * value with the path of its field. Both ReadConfig methods build the new data aside and take it
 * over only when the whole object has been read, so a failure keeps the previous state. OnValidate
 * and OnLoad fill empty tables with starter entries, one per platform or edition.
 */
#include "core/config/tenant_database.h"

#include <array>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/config/config_reader.h"
#include "engine/platform/application.h"
#include "engine/base/error.h"

namespace {

// The index is the numeric value of PlatformType. ReadPlatformType turns an index into the enum
// and PlatformTypeName goes the other way, so the order here must match the enum.
constexpr std::array<std::string_view, TenantDatabase::PLATFORM_TYPE_COUNT> PLATFORM_TYPE_NAMES = {
    "None", "Android", "Huawei", "IOS", "Windows", "Editor"};

// Config lists are small; this keeps a broken file from asking for millions of entries.
constexpr std::size_t MAX_LIST_ENTRIES = 4096;

// Gives null for an absent list, which callers treat as empty. The checks rely on Fail not
// returning, since the list is used right after them. 4096 entries pass and 4097 fail.
const nlohmann::json* ListMember(ConfigReader& reader, std::string_view key) {
  const nlohmann::json* list = reader.Find(key);
  if (!list) return nullptr;
  if (!list->is_array()) reader.Fail(key, "must be an array");
  if (list->size() > MAX_LIST_ENTRIES) {
    reader.Fail(key, "holds more than " + std::to_string(MAX_LIST_ENTRIES) + " entries");
  }
  return list;
}

// The platform is required, so there is no default to fall back on. Names must match exactly:
// "Android" is found, "android" is refused. The number form takes 0 to 5, where 1 means Android.
TenantDatabase::PlatformType ReadPlatformType(ConfigReader& reader, std::string_view key) {
  const nlohmann::json* v = reader.Find(key);
  if (!v) reader.Fail(key, "is missing (expected a platform name: None, Android, Huawei, IOS, Windows or Editor)");
  if (v->is_string()) {
    const auto& name = v->get_ref<const std::string&>();
    for (std::size_t i = 0; i < PLATFORM_TYPE_NAMES.size(); ++i) {
      if (PLATFORM_TYPE_NAMES[i] == name) return static_cast<TenantDatabase::PlatformType>(i);
    }
    reader.Fail(key, "\"" + name + "\" is not a platform (None, Android, Huawei, IOS, Windows or Editor)");
  }
  if (v->is_number_integer()) {
    // An unsigned number too large for 64 signed bits turns negative here, so 18446744073709551615
    // reads as -1 and the lower bound refuses it.
    const auto n = v->get<std::int64_t>();
    if (n >= 0 && n < TenantDatabase::PLATFORM_TYPE_COUNT) return static_cast<TenantDatabase::PlatformType>(n);
  }
  reader.Fail(key, "must be a platform name (None, Android, Huawei, IOS, Windows or Editor) or its number 0 to 5");
}

// Only an absent member gives def. A member that is present but wrong, such as an unknown name or
// a number out of range, is an error rather than a silent default.
engine::SystemLanguage ReadLanguage(ConfigReader& reader, std::string_view key, engine::SystemLanguage def) {
  const nlohmann::json* v = reader.Find(key);
  if (!v) return def;
  if (v->is_string()) {
    if (auto language = engine::SystemLanguageFromName(v->get_ref<const std::string&>())) return *language;
    reader.Fail(key, "\"" + v->get<std::string>() + "\" is not a language name");
  }
  if (v->is_number_integer()) {
    const auto n = v->get<std::int64_t>();
    if (n >= 0 && n < engine::SYSTEM_LANGUAGE_COUNT) return static_cast<engine::SystemLanguage>(n);
  }
  reader.Fail(key, "must be a language name or its number 0 to " + std::to_string(engine::SYSTEM_LANGUAGE_COUNT - 1));
}

// A template because the two kinds of deep link are separate types with the same Scheme, Host and
// Path members. Entries keep the order of the list, and a missing text becomes empty.
template <typename Record>
std::vector<Record> ReadDeepLinks(ConfigReader& reader, std::string_view key) {
  std::vector<Record> out;
  const nlohmann::json* list = ListMember(reader, key);
  if (!list) return out;
  for (std::size_t i = 0; i < list->size(); ++i) {
    // Each entry gets its own reader with the list's path and a position counted from 0, so an
    // error names the exact entry.
    ConfigReader item((*list)[i], IndexConfigPath(reader.FieldPath(key), i));
    Record r;
    r.Scheme = item.String("scheme", "");
    r.Host = item.String("host", "");
    r.Path = item.String("path", "");
    item.Finish();
    out.push_back(std::move(r));
  }
  return out;
}

// Checks the address but returns the text as configured, not a parsed form. Empty text passes
// without a check and stands for no address.
std::string ReadUserDataUrl(ConfigReader& reader, std::string_view key, std::string def) {
  std::string url = reader.String(key, std::move(def));
  if (url.empty()) return url;
  try {
    (void)engine::WebAddress::Parse(url);
  } catch (const std::invalid_argument& e) {
    reader.Fail(key, std::string("is not a usable http or https address: ") + e.what());
  }
  return url;
}

std::vector<AssetReference> ReadAssetList(ConfigReader& reader, std::string_view key) {
  std::vector<AssetReference> out;
  const nlohmann::json* list = ListMember(reader, key);
  if (!list) return out;
  for (std::size_t i = 0; i < list->size(); ++i) {
    try {
      out.push_back(AssetReference::FromJson((*list)[i]));
    } catch (const std::invalid_argument& e) {
      // AssetReference knows nothing of the file's structure, so its error is thrown again with
      // the path of the entry that caused it.
      throw ConfigFieldError(IndexConfigPath(reader.FieldPath(key), i), e.what());
    }
  }
  return out;
}

}  // namespace

// An enum can hold a number outside its named values, for instance after a cast; such a value
// gives empty text instead of reading past the table.
std::string_view PlatformTypeName(TenantDatabase::PlatformType type) {
  const auto i = static_cast<std::int32_t>(type);
  if (i < 0 || i >= TenantDatabase::PLATFORM_TYPE_COUNT) return {};
  return PLATFORM_TYPE_NAMES[static_cast<std::size_t>(i)];
}

// ---- TenantDatabase::PlatformConfig ----------------------------------------

TenantDatabase::PlatformConfig TenantDatabase::PlatformConfig::FromConfig(ConfigReader& reader) {
  // The type is read first because the record is constructed with it; the other members are then
  // filled in.
  PlatformConfig c(ReadPlatformType(reader, "platformType"));
  c._gameType = reader.String("gameType", "");
  c._gamePackage = reader.String("gamePackage", "");
  c._gameCompany = reader.String("gameCompany", "");
  c._platformVersion = reader.String("platformVersion", std::string(DEFAULT_PLATFORM_VERSION));
  // The limits passed are those of std::int32_t, so a number within them survives the cast
  // unchanged.
  c._platformVersionCode = static_cast<std::int32_t>(reader.Integer("platformVersionCode",
                                                                    std::numeric_limits<std::int32_t>::min(),
                                                                    std::numeric_limits<std::int32_t>::max(),
                                                                    DEFAULT_PLATFORM_VERSION_CODE));
  c._icon = reader.Asset("icon");
  c._iconRound = reader.Asset("iconRound");
  c._logo = reader.Asset("logo");
  c._background = reader.Asset("background");
  c._loginBackground = reader.Asset("loginBackground");
  c._logoVideoClip = reader.Asset("logoVideoClip");
  reader.Finish();
  return c;
}

// ---- TenantDatabase --------------------------------------------------------

const TenantDatabase::PlatformConfig* TenantDatabase::GetPlatformConfig(PlatformType type) const {
  for (const PlatformConfig& c : platformConfigs) {
    if (c.PlatformType() == type) return &c;
  }
  return nullptr;
}

// Seeds an empty list with one entry per platform type, None included, so position and type number
// agree. A list with even one entry is left alone and its missing types are not added.
void TenantDatabase::OnValidate() {
  if (!platformConfigs.empty()) return;
  std::vector<PlatformConfig> seeded;
  for (int i = 0; i < PLATFORM_TYPE_COUNT; ++i) seeded.emplace_back(static_cast<PlatformType>(i));
  platformConfigs = std::move(seeded);
}

void TenantDatabase::ReadConfig(const nlohmann::json& object, std::string_view path) {
  // Parse into a scratch record first, so a bad file leaves this one as it was.
  TenantDatabase parsed;
  // Parse is the step that can throw on bad input, and it touches only the scratch record.
  // TakeFields runs once the whole object has been accepted.
  parsed.Parse(object, path);
  TakeFields(parsed);
}

// Overwrites the fields one by one and may throw halfway, so it is meant for a scratch record as
// in ReadConfig. Absent flags become false, except isLauncher and isSplash, which become true.
void TenantDatabase::Parse(const nlohmann::json& object, std::string_view path) {
  ConfigReader r(object, std::string(path));
  _version = r.String("version", "");
  _logEnabled = r.Bool("logEnabled", false);
  _isLauncher = r.Bool("isLauncher", true);
  _isSplash = r.Bool("isSplash", true);
  _isDebug = r.Bool("isDebug", false);
  _useStoreServices = r.Bool("useStoreServices", false);
  _isStoreReview = r.Bool("isStoreReview", false);
  _isStoreInAppUpdate = r.Bool("isStoreInAppUpdate", false);
  _defaultLanguage = ReadLanguage(r, "defaultLanguage", engine::SystemLanguage::English);
  _connectServerIp = r.String("connectServerIp", "");
  // The limits 0 to 65535 are exactly what std::uint16_t holds, so the cast loses nothing. An
  // absent port is 0.
  _connectServerPort = static_cast<std::uint16_t>(r.Integer("connectServerPort", 0, 65535, 0));
  _connectServerForced = r.Bool("connectServerForced", false);
  _scheme = r.String("scheme", "");
  _deepLinkDomainProtocols = ReadDeepLinks<DeepLinkDomainProtocols>(r, "deepLinkDomainProtocols");
  _deepLinkProtocols = ReadDeepLinks<DeepLinkProtocols>(r, "deepLinkProtocols");
  _loginAudioClip = r.Asset("loginAudioClip");
  _characterCreateAudioClip = r.Asset("characterCreateAudioClip");
  _characterSelectAudioClip = r.Asset("characterSelectAudioClip");
  _loginScene = r.Asset("loginScene");
  _characterCreateScene = r.Asset("characterCreateScene");
  _characterSelectScene = r.Asset("characterSelectScene");
  _initSceneLogo = r.Bool("initSceneLogo", false);
  _userDataURL = ReadUserDataUrl(r, "userDataURL", std::string(DEFAULT_USER_DATA_URL));
  // With no list in the file this stays empty; the starter entries come from OnValidate, not from
  // here.
  platformConfigs.clear();
  if (const nlohmann::json* list = ListMember(r, "platformConfigs")) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      ConfigReader item((*list)[i], IndexConfigPath(r.FieldPath("platformConfigs"), i));
      platformConfigs.push_back(PlatformConfig::FromConfig(item));
    }
  }
  // Called last, after each known member has been asked for.
  r.Finish();
}

// Moves the parsed fields over one at a time. A field added to Parse must be added here too, or
// ReadConfig reads it and then drops it with the scratch record. The other record is left with
// moved-from contents and should not be used afterwards.
void TenantDatabase::TakeFields(TenantDatabase& other) {
  _version = std::move(other._version);
  _logEnabled = other._logEnabled;
  _isLauncher = other._isLauncher;
  _isSplash = other._isSplash;
  _isDebug = other._isDebug;
  _useStoreServices = other._useStoreServices;
  _isStoreReview = other._isStoreReview;
  _isStoreInAppUpdate = other._isStoreInAppUpdate;
  _defaultLanguage = other._defaultLanguage;
  _connectServerIp = std::move(other._connectServerIp);
  _connectServerPort = other._connectServerPort;
  _connectServerForced = other._connectServerForced;
  _scheme = std::move(other._scheme);
  _deepLinkDomainProtocols = std::move(other._deepLinkDomainProtocols);
  _deepLinkProtocols = std::move(other._deepLinkProtocols);
  _loginAudioClip = std::move(other._loginAudioClip);
  _characterCreateAudioClip = std::move(other._characterCreateAudioClip);
  _characterSelectAudioClip = std::move(other._characterSelectAudioClip);
  _loginScene = std::move(other._loginScene);
  _characterCreateScene = std::move(other._characterCreateScene);
  _characterSelectScene = std::move(other._characterSelectScene);
  _initSceneLogo = other._initSceneLogo;
  _userDataURL = std::move(other._userDataURL);
  platformConfigs = std::move(other.platformConfigs);
}

// ---- TenantMasterDatabase --------------------------------------------------

std::string TenantMasterDatabase::UserDataURL() const {
  // Without a current record the address is empty text, so callers need no null check of their
  // own.
  const TenantDatabase* current = CurrentDatabase();
  return current ? current->UserDataURL() : std::string();
}

// Both members are set on each call, so the flag of an earlier record does not carry over to the
// new one.
void TenantMasterDatabase::SetCurrentDatabase(TenantDatabase* record, bool forcedHuawei) {
  _currentDatabase = engine::Ref<TenantDatabase>(record);
  _forcedHuawei = forcedHuawei;
}

// ---- GameLogoDatabase ------------------------------------------------------

void GameLogoDatabase::OnLoad() {
  if (!_logosDatas.empty()) return;
  for (std::string_view title : {EMPTY_GAME_TYPE, GameType::Global, GameType::China}) {
    _logosDatas.push_back(LogosData{std::string(title), {}, {}});
  }
}

// Searches in table order with an exact comparison, so the first of two entries with the same
// edition is used. An unknown edition throws KeyNotFound rather than giving an empty entry.
const LogosData& GameLogoDatabase::Entry(std::string_view gameType) const {
  for (const LogosData& d : _logosDatas) {
    if (d.mGameType == gameType) return d;
  }
  throw engine::Error(engine::ErrorKind::KeyNotFound, "no logos for the edition \"" + std::string(gameType) + "\"");
}

namespace {
// Shared bounds check for logos and backgrounds; what and gameType serve only the message. With 2
// entries, 0 and 1 pass while -1 and 2 throw. The negative test comes before the cast to an
// unsigned size. The result refers into the list, so it must not outlive the table.
const AssetReference& PictureAt(const std::vector<AssetReference>& list, int index, std::string_view what,
                                std::string_view gameType) {
  if (index < 0 || static_cast<std::size_t>(index) >= list.size()) {
    throw std::out_of_range(std::string(what) + " " + std::to_string(index) + " of \"" + std::string(gameType) +
                            "\" is outside its " + std::to_string(list.size()) + " entries");
  }
  return list[static_cast<std::size_t>(index)];
}
}  // namespace

// Entry runs first, so an unknown edition is reported as KeyNotFound before the index is looked
// at.
const AssetReference& GameLogoDatabase::GetLogo(std::string_view gameType, int index) const {
  return PictureAt(Entry(gameType).mLogos, index, "logo", gameType);
}

const AssetReference& GameLogoDatabase::GetBackground(std::string_view gameType, int index) const {
  return PictureAt(Entry(gameType).mBackground, index, "background", gameType);
}

// Replaces the whole table rather than merging: editions the file leaves out are gone, and an
// absent list gives an empty table, starter entries included.
void GameLogoDatabase::ReadConfig(const nlohmann::json& object, std::string_view path) {
  ConfigReader r(object, std::string(path));
  std::vector<LogosData> table;
  if (const nlohmann::json* list = ListMember(r, "logosDatas")) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      ConfigReader item((*list)[i], IndexConfigPath(r.FieldPath("logosDatas"), i));
      LogosData d;
      d.mGameType = item.String("gameType", "");
      d.mLogos = ReadAssetList(item, "logos");
      d.mBackground = ReadAssetList(item, "background");
      item.Finish();
      table.push_back(std::move(d));
    }
  }
  r.Finish();
  // The only write to the object, reached after the last check, so a throw above keeps the old
  // table. References handed out by GetLogo or GetBackground end here.
  _logosDatas = std::move(table);
}
