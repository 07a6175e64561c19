#include "engine/platform/device.h"

#include <array>
#include <cctype>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

namespace engine {

using nlohmann::json;

namespace {

constexpr std::array<std::string_view, 4> DEVICE_TYPE_NAMES = {"Unknown", "Handheld", "Console", "Desktop"};
constexpr std::array<std::string_view, 6> INSTALL_MODE_NAMES = {"Unknown", "Store",      "DeveloperBuild",
                                                                "Adhoc",   "Enterprise", "Editor"};
constexpr std::array<std::string_view, 4> SANDBOX_TYPE_NAMES = {"Unknown", "NotSandboxed", "Sandboxed",
                                                                "SandboxBroken"};
constexpr std::array<std::string_view, SYSTEM_LANGUAGE_COUNT> LANGUAGE_NAMES = {
    "Afrikaans",  "Arabic",   "Basque",  "Belarusian",    "Bulgarian",  "Catalan",           "Chinese",
    "Czech",      "Danish",   "Dutch",   "English",       "Estonian",   "Faroese",           "Finnish",
    "French",     "German",   "Greek",   "Hebrew",        "Hungarian",  "Icelandic",         "Indonesian",
    "Italian",    "Japanese", "Korean",  "Latvian",       "Lithuanian", "Norwegian",         "Polish",
    "Portuguese", "Romanian", "Russian", "SerboCroatian", "Slovak",     "Slovenian",         "Spanish",
    "Swedish",    "Thai",     "Turkish", "Ukrainian",     "Vietnamese", "ChineseSimplified", "ChineseTraditional",
    "Hindi",      "Unknown"};

template <typename Enum, std::size_t N>
std::string_view NameOf(const std::array<std::string_view, N>& names, Enum value) {
  auto index = static_cast<std::size_t>(value);
  return index < N ? names[index] : std::string_view{};
}

template <typename Enum, std::size_t N>
std::optional<Enum> FromName(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

// Reads one member at a time and remembers which ones it saw, so that a
// misspelt member is reported rather than silently ignored.
class Reader {
 public:
  Reader(const json& object, std::string_view context) : _object(object), _context(context) {}

  std::string Field(std::string_view key) const { return _context + "." + std::string(key); }

  const json* Find(std::string_view key) {
    _known.insert(std::string(key));
    auto it = _object.find(std::string(key));
    if (it == _object.end() || it->is_null()) return nullptr;
    return &*it;
  }

  void Text(std::string_view key, std::string& out) {
    const json* value = Find(key);
    if (!value) return;
    if (!value->is_string()) throw DeviceConfigError(Field(key), "must be a text");
    const auto& text = value->get_ref<const std::string&>();
    // The texts go into packets as zero-terminated strings.
    for (char c : text) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
        throw DeviceConfigError(Field(key), "must not hold control characters");
      }
    }
    out = text;
  }

  void Count(std::string_view key, int& out) {
    const json* value = Find(key);
    if (!value) return;
    if (!value->is_number_integer()) throw DeviceConfigError(Field(key), "must be a whole number");
    if (value->is_number_unsigned()) {
      if (value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
        throw DeviceConfigError(Field(key), "is too large");
      }
      out = static_cast<int>(value->get<std::uint64_t>());
      return;
    }
    auto number = value->get<std::int64_t>();
    if (number < 0) throw DeviceConfigError(Field(key), "must not be negative");
    if (number > std::numeric_limits<int>::max()) throw DeviceConfigError(Field(key), "is too large");
    out = static_cast<int>(number);
  }

  template <typename Enum, std::size_t N>
  void Named(std::string_view key, const std::array<std::string_view, N>& names, Enum& out) {
    const json* value = Find(key);
    if (!value) return;
    if (!value->is_string()) throw DeviceConfigError(Field(key), "must be a name");
    auto parsed = FromName<Enum>(names, value->get_ref<const std::string&>());
    if (!parsed) {
      std::string allowed;
      for (auto name : names) allowed += (allowed.empty() ? "" : ", ") + std::string(name);
      throw DeviceConfigError(Field(key), "must be one of " + allowed);
    }
    out = *parsed;
  }

  void CheckNoOthers() const {
    for (const auto& [key, value] : _object.items()) {
      if (!_known.count(key)) throw DeviceConfigError(Field(key), "is not a device field");
    }
  }

 private:
  const json& _object;
  std::string _context;
  std::set<std::string> _known;
};

}  // namespace

std::string_view DeviceTypeName(DeviceType type) { return NameOf(DEVICE_TYPE_NAMES, type); }
std::string_view InstallModeName(InstallMode mode) { return NameOf(INSTALL_MODE_NAMES, mode); }
std::string_view SandboxTypeName(SandboxType type) { return NameOf(SANDBOX_TYPE_NAMES, type); }
std::string_view SystemLanguageName(engine::SystemLanguage language) { return NameOf(LANGUAGE_NAMES, language); }

std::optional<DeviceType> DeviceTypeFromName(std::string_view name) {
  return FromName<DeviceType>(DEVICE_TYPE_NAMES, name);
}
std::optional<InstallMode> InstallModeFromName(std::string_view name) {
  return FromName<InstallMode>(INSTALL_MODE_NAMES, name);
}
std::optional<SandboxType> SandboxTypeFromName(std::string_view name) {
  return FromName<SandboxType>(SANDBOX_TYPE_NAMES, name);
}
std::optional<engine::SystemLanguage> SystemLanguageFromName(std::string_view name) {
  return FromName<engine::SystemLanguage>(LANGUAGE_NAMES, name);
}

DeviceInfo DeviceInfo::FromJson(const json& object, std::string_view context) {
  if (!object.is_object()) throw DeviceConfigError(std::string(context), "must be an object");
  DeviceInfo info;
  Reader r(object, context);
  r.Text("deviceUniqueIdentifier", info.DeviceUniqueIdentifier);
  r.Text("deviceName", info.DeviceName);
  r.Text("deviceModel", info.DeviceModel);
  r.Named("deviceType", DEVICE_TYPE_NAMES, info.Type);
  r.Text("operatingSystem", info.OperatingSystem);
  r.Text("operatingSystemFamily", info.OperatingSystemFamily);
  r.Text("graphicsDeviceName", info.GraphicsDeviceName);
  r.Text("graphicsDeviceVendor", info.GraphicsDeviceVendor);
  r.Text("graphicsDeviceVersion", info.GraphicsDeviceVersion);
  r.Text("graphicsDeviceType", info.GraphicsDeviceType);
  r.Count("graphicsMemorySize", info.GraphicsMemorySize);
  r.Count("systemMemorySize", info.SystemMemorySize);
  r.Text("processorType", info.ProcessorType);
  r.Count("processorCount", info.ProcessorCount);
  r.Count("processorFrequency", info.ProcessorFrequency);
  r.Count("screenWidth", info.ScreenWidth);
  r.Count("screenHeight", info.ScreenHeight);
  r.Text("region", info.Region);
  if (const json* language = r.Find("systemLanguage")) {
    // By name as the platform spells it, or by its number.
    if (language->is_string()) {
      auto parsed = SystemLanguageFromName(language->get_ref<const std::string&>());
      if (!parsed) throw DeviceConfigError(r.Field("systemLanguage"), "is not a language name");
      info.SystemLanguage = *parsed;
    } else if (language->is_number_integer()) {
      auto number = language->get<std::int64_t>();
      if (number < 0 || number >= SYSTEM_LANGUAGE_COUNT) {
        throw DeviceConfigError(r.Field("systemLanguage"), "is not a language number");
      }
      info.SystemLanguage = static_cast<engine::SystemLanguage>(number);
    } else {
      throw DeviceConfigError(r.Field("systemLanguage"), "must be a language name or number");
    }
  }
  r.Text("platform", info.Platform);
  r.Text("applicationIdentifier", info.ApplicationIdentifier);
  r.Text("productName", info.ProductName);
  r.Text("companyName", info.CompanyName);
  r.Text("version", info.Version);
  r.Named("installMode", INSTALL_MODE_NAMES, info.InstallMode);
  r.Named("sandboxType", SANDBOX_TYPE_NAMES, info.SandboxType);
  r.CheckNoOthers();

  if (info.ScreenWidth < 1 || info.ScreenWidth > MAX_SCREEN_SIZE) {
    throw DeviceConfigError(r.Field("screenWidth"), "must be 1 to 16384 pixels");
  }
  if (info.ScreenHeight < 1 || info.ScreenHeight > MAX_SCREEN_SIZE) {
    throw DeviceConfigError(r.Field("screenHeight"), "must be 1 to 16384 pixels");
  }
  if (info.Region.size() != 2 || !std::isalpha(static_cast<unsigned char>(info.Region[0])) ||
      !std::isalpha(static_cast<unsigned char>(info.Region[1]))) {
    throw DeviceConfigError(r.Field("region"), "must be a two-letter country code");
  }
  for (char& c : info.Region) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return info;
}

json DeviceInfo::ToJson() const {
  return json{
      {"deviceUniqueIdentifier", DeviceUniqueIdentifier},
      {"deviceName", DeviceName},
      {"deviceModel", DeviceModel},
      {"deviceType", DeviceTypeName(Type)},
      {"operatingSystem", OperatingSystem},
      {"operatingSystemFamily", OperatingSystemFamily},
      {"graphicsDeviceName", GraphicsDeviceName},
      {"graphicsDeviceVendor", GraphicsDeviceVendor},
      {"graphicsDeviceVersion", GraphicsDeviceVersion},
      {"graphicsDeviceType", GraphicsDeviceType},
      {"graphicsMemorySize", GraphicsMemorySize},
      {"systemMemorySize", SystemMemorySize},
      {"processorType", ProcessorType},
      {"processorCount", ProcessorCount},
      {"processorFrequency", ProcessorFrequency},
      {"screenWidth", ScreenWidth},
      {"screenHeight", ScreenHeight},
      {"region", Region},
      {"systemLanguage", SystemLanguageName(SystemLanguage)},
      {"platform", Platform},
      {"applicationIdentifier", ApplicationIdentifier},
      {"productName", ProductName},
      {"companyName", CompanyName},
      {"version", Version},
      {"installMode", InstallModeName(InstallMode)},
      {"sandboxType", SandboxTypeName(SandboxType)},
  };
}

}  // namespace engine
