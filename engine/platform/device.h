#pragma once
// What the client reports about the device, the system and its own package.
//
// The servers and pages expect the Android phone client, so these values
// come from the client configuration and default to those of an Android
// phone; nothing is read from the machine the client actually runs on,
// except the unique id, which Application makes once per data folder when
// the configuration gives none.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace engine {

// A device field of the configuration that is missing its form; Field() is
// the path of the field ("device.deviceType").
class DeviceConfigError : public std::runtime_error {
 public:
  DeviceConfigError(std::string field, const std::string& problem)
      : std::runtime_error(field + ": " + problem), _field(std::move(field)) {}
  const std::string& Field() const { return _field; }

 private:
  std::string _field;
};

enum class DeviceType { Unknown, Handheld, Console, Desktop };
enum class InstallMode { Unknown, Store, DeveloperBuild, Adhoc, Enterprise, Editor };
enum class SandboxType { Unknown, NotSandboxed, Sandboxed, SandboxBroken };

// The platform's language enumeration; the numbers and names travel on the wire.
// clang-format off
enum class SystemLanguage {
  Afrikaans, Arabic, Basque, Belarusian, Bulgarian, Catalan, Chinese, Czech, Danish, Dutch,      // 0-9
  English, Estonian, Faroese, Finnish, French, German, Greek, Hebrew, Hungarian, Icelandic,    // 10-19
  Indonesian, Italian, Japanese, Korean, Latvian, Lithuanian, Norwegian, Polish, Portuguese,   // 20-28
  Romanian, Russian, SerboCroatian, Slovak, Slovenian, Spanish, Swedish, Thai, Turkish,        // 29-37
  Ukrainian, Vietnamese, ChineseSimplified, ChineseTraditional, Hindi, Unknown                 // 38-43
};
// clang-format on
inline constexpr int SYSTEM_LANGUAGE_COUNT = static_cast<int>(SystemLanguage::Unknown) + 1;

// Names as the platform spells them ("Handheld", "Store", "SerboCroatian").
std::string_view DeviceTypeName(DeviceType type);
std::string_view InstallModeName(InstallMode mode);
std::string_view SandboxTypeName(SandboxType type);
// A value outside the enumeration gives an empty name.
std::string_view SystemLanguageName(SystemLanguage language);
std::optional<DeviceType> DeviceTypeFromName(std::string_view name);
std::optional<InstallMode> InstallModeFromName(std::string_view name);
std::optional<SandboxType> SandboxTypeFromName(std::string_view name);
std::optional<SystemLanguage> SystemLanguageFromName(std::string_view name);

inline constexpr int MAX_SCREEN_SIZE = 16384;

struct DeviceInfo {
  // Device.
  std::string DeviceUniqueIdentifier;  // empty: Application supplies one
  std::string DeviceName = "Pixel 7";
  std::string DeviceModel = "Google Pixel 7";
  DeviceType Type = DeviceType::Handheld;
  // System.
  std::string OperatingSystem = "Android OS 13 / API-33 (TQ3A.230901.001/10750268)";
  std::string OperatingSystemFamily = "Other";
  std::string GraphicsDeviceName = "Mali-G710";
  std::string GraphicsDeviceVendor = "ARM";
  std::string GraphicsDeviceVersion = "Vulkan 1.3.232 [0x0A2D8000]";
  std::string GraphicsDeviceType = "Vulkan";
  int GraphicsMemorySize = 2048;  // MB
  int SystemMemorySize = 7468;    // MB
  std::string ProcessorType = "ARM64 FP ASIMD AES";
  int ProcessorCount = 8;
  int ProcessorFrequency = 2850;  // MHz
  // The screen in pixels, held in landscape; 1..MAX_SCREEN_SIZE each.
  int ScreenWidth = 2400;
  int ScreenHeight = 1080;
  std::string Region = "US";      // ISO 3166 two-letter code
  engine::SystemLanguage SystemLanguage = engine::SystemLanguage::English;
  // Application package and the platform it was built for.
  std::string Platform = "Android";
  std::string ApplicationIdentifier = "com.example.client";
  std::string ProductName = "Client";
  std::string CompanyName = "DefaultCompany";
  std::string Version = "1.0.0";
  engine::InstallMode InstallMode = engine::InstallMode::Store;
  engine::SandboxType SandboxType = engine::SandboxType::Unknown;

  // Reads the configuration's device object, whose members are the field
  // names above in lower camel case ("deviceName", "graphicsDeviceType"); the
  // enumerations go by name, the language also by number. Missing members (and null ones)
  // keep the defaults above; a member of the wrong form or an unknown member
  // throws DeviceConfigError naming `context` + "." + member.
  static DeviceInfo FromJson(const nlohmann::json& object, std::string_view context = "device");
  nlohmann::json ToJson() const;

  bool operator==(const DeviceInfo&) const = default;
};

}  // namespace engine
