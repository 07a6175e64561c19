#pragma once
// Application services: the persistent data folder, quit, focus and pause
// notices, screen and quality settings, the engine debug log, the device
// description and opening web addresses in the system browser.
//
// One instance per run (tests make their own); it holds no global state.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/device.h"
#include "engine/base/event.h"

namespace engine {

enum class InternetReachability { NotReachable, ReachableViaCarrierDataNetwork, ReachableViaLocalAreaNetwork };

// An http or https address, checked and in its normal form: scheme and host
// in lower case, characters outside the address alphabet percent-encoded.
struct WebAddress {
  static constexpr std::size_t MAX_LENGTH = 8192;

  std::string Scheme;  // "http" or "https"
  std::string Host;    // a name, an IPv4 address or a bracketed IPv6 address
  std::optional<std::uint16_t> Port;
  std::string Rest;  // path, query and fragment, as given after the host
  std::string Text;  // the whole address

  // Throws std::invalid_argument with the reason for anything else: other
  // schemes, user names or passwords in the address, a bad host or port,
  // control characters, or more than MAX_LENGTH characters.
  static WebAddress Parse(std::string_view address);
};

enum class UrlOpenResult {
  Opened,    // handed to the browser command
  Recorded,  // headless: kept in the list only
  Refused,   // not a checked http or https address
  Failed,    // the browser command could not be started
};

struct UrlRequest {
  std::string Url;      // as asked (cut to WebAddress::MAX_LENGTH)
  std::string Address;  // the checked form; empty when refused
  UrlOpenResult Result = UrlOpenResult::Refused;
  std::string Reason;  // why it was refused or failed
};

// Starts a program from an argument vector (argv[0] is looked up in PATH)
// without a shell and without waiting for it; the child is reaped in the
// background. Throws std::system_error when it cannot be started.
void SpawnDetached(const std::vector<std::string>& argv);
// The same, but the caller reaps the returned process id.
int SpawnProcess(const std::vector<std::string>& argv);

class Application {
 public:
  static constexpr std::string_view DATA_DIR_ARGUMENT = "--data-dir";
  static constexpr const char* DATA_DIR_VARIABLE = "CLIENT_DATA_DIR";
  // Under $HOME when neither the argument nor the variable names a folder.
  static constexpr const char* DEFAULT_DATA_FOLDER = ".local/share/rpg-client";
  static constexpr const char* DEVICE_ID_FILE = "device_id";

  // Target frame rate meaning "the platform's default".
  static constexpr int PLATFORM_DEFAULT_FRAME_RATE = -1;
  // What the platform's default is: Android runs at 30 frames a second.
  static constexpr int DEFAULT_FRAME_RATE = 30;
  static constexpr int MAX_VSYNC_COUNT = 4;
  static constexpr int NEVER_SLEEP = -1;
  static constexpr int SYSTEM_SLEEP_SETTING = -2;
  static constexpr std::size_t MAX_RECORDED_URLS = 256;

  using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;
  // Starts the browser with the argument vector (command + address).
  using Launcher = std::function<void(const std::vector<std::string>& argv)>;
  using LogSink = std::function<void(std::string_view message)>;

  // The data folder named by "--data-dir PATH" or "--data-dir=PATH" (the last
  // one wins), else by CLIENT_DATA_DIR, else $HOME/DEFAULT_DATA_FOLDER; made
  // absolute. Throws std::invalid_argument when "--data-dir" has no value and
  // std::runtime_error when there is no home folder to fall back on.
  static std::filesystem::path ResolveDataFolder(const std::vector<std::string>& arguments,
                                                 const EnvironmentLookup& environment = SystemEnvironment);
  static std::optional<std::string> SystemEnvironment(const std::string& name);

  // Creates the data folder (owner-only) when missing. A device without a
  // unique id gets the one stored in the data folder, made on first use.
  // Headless applications only record the addresses they are asked to open.
  explicit Application(std::filesystem::path dataFolder, DeviceInfo device = {}, bool headless = true);
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  const std::filesystem::path& PersistentDataFolder() const { return _dataFolder; }
  bool IsHeadless() const { return _headless; }

  void SetArguments(std::vector<std::string> arguments) { _arguments = std::move(arguments); }
  const std::vector<std::string>& Arguments() const { return _arguments; }
  bool HasArgument(std::string_view name) const;

  // --- quit ---
  // The first call raises OnQuitting; later calls do nothing.
  void Quit(int exitCode = 0);
  bool IsQuitting() const { return _quitting; }
  int ExitCode() const { return _exitCode; }
  Event<> OnQuitting;

  // --- focus and pause (raised on change only) ---
  void SetFocused(bool focused);
  bool IsFocused() const { return _focused; }
  Event<bool> OnFocusChanged;
  void SetPaused(bool paused);
  bool IsPaused() const { return _paused; }
  Event<bool> OnPauseChanged;

  // --- quality ---
  const std::vector<std::string>& QualityNames() const { return _qualityNames; }
  // At least one name; the current level is kept when still valid, else the last.
  void SetQualityNames(std::vector<std::string> names);
  int QualityLevel() const { return _qualityLevel; }
  const std::string& QualityName() const { return _qualityNames[static_cast<std::size_t>(_qualityLevel)]; }
  // Throws std::out_of_range for a level that has no name.
  void SetQualityLevel(int level, bool applyExpensiveChanges = true);
  bool LastQualityChangeWasExpensive() const { return _qualityExpensive; }
  Event<int> OnQualityLevelChanged;

  // --- frame rate, vertical sync, screen ---
  // Zero or less means the platform's default (-1).
  void SetTargetFrameRate(int framesPerSecond);
  int TargetFrameRate() const { return _targetFrameRate; }
  // Throws std::out_of_range outside 0..MAX_VSYNC_COUNT.
  void SetVSyncCount(int count);
  int VSyncCount() const { return _vSyncCount; }
  void SetDisplayRefreshRate(int hertz);
  int DisplayRefreshRate() const { return _refreshRate; }
  // The rate the frame loop should run at under these settings.
  int EffectiveFrameRate() const;
  // Seconds, NEVER_SLEEP or SYSTEM_SLEEP_SETTING; throws std::out_of_range otherwise.
  void SetSleepTimeout(int timeout);
  int SleepTimeout() const { return _sleepTimeout; }
  // The screen in pixels, first the device's; a resize sets it again.
  // Throws std::out_of_range outside 1..MAX_SCREEN_SIZE.
  void SetScreenSize(int width, int height);
  int ScreenWidth() const { return _device.ScreenWidth; }
  int ScreenHeight() const { return _device.ScreenHeight; }
  // Resolution scaling: a positive finite factor.
  void SetResolutionScalingFactor(float factor);
  float ResolutionScalingFactor() const { return _resolutionScale; }

  // --- engine debug log ---
  void SetDebugLogEnabled(bool enabled) { _debugLog = enabled; }
  bool IsDebugLogEnabled() const { return _debugLog; }
  // Writes to the sink (standard error by default) while the log is on.
  void DebugLog(std::string_view message) const;
  void SetDebugLogSink(LogSink sink) { _logSink = std::move(sink); }

  // --- device, system and package ---
  const DeviceInfo& Device() const { return _device; }
  // Replaces the description; an empty unique id is filled as at construction.
  void SetDevice(DeviceInfo device);
  const std::string& PlatformName() const { return _device.Platform; }
  const std::string& Version() const { return _device.Version; }
  const std::string& Identifier() const { return _device.ApplicationIdentifier; }
  const std::string& ProductName() const { return _device.ProductName; }
  engine::InstallMode InstallMode() const { return _device.InstallMode; }
  engine::SystemLanguage SystemLanguage() const { return _device.SystemLanguage; }

  void SetInternetReachability(InternetReachability reachability) { _reachability = reachability; }
  InternetReachability GetInternetReachability() const { return _reachability; }

  // --- system browser ---
  // Opens an http or https address: checked, then handed to the browser
  // command as one argument (never through a shell). Headless, the address is
  // only recorded. Every request is recorded, the refused ones too.
  UrlOpenResult OpenUrl(std::string_view url);
  const std::deque<UrlRequest>& OpenedUrls() const { return _openedUrls; }
  void ClearOpenedUrls() { _openedUrls.clear(); }
  // The program and leading arguments; the address is appended ("xdg-open").
  void SetBrowserCommand(std::vector<std::string> command);
  const std::vector<std::string>& BrowserCommand() const { return _browserCommand; }
  void SetLauncher(Launcher launcher);

 private:
  void EnsureDeviceId();
  void Record(UrlRequest request);

  std::filesystem::path _dataFolder;
  DeviceInfo _device;
  bool _headless;
  std::vector<std::string> _arguments;

  bool _quitting = false;
  int _exitCode = 0;
  bool _focused = true;
  bool _paused = false;

  std::vector<std::string> _qualityNames{"Low", "Medium", "High"};
  int _qualityLevel = 1;
  bool _qualityExpensive = false;

  int _targetFrameRate = PLATFORM_DEFAULT_FRAME_RATE;
  int _vSyncCount = 0;
  int _refreshRate = 60;
  int _sleepTimeout = SYSTEM_SLEEP_SETTING;
  float _resolutionScale = 1.0f;

  bool _debugLog = false;
  LogSink _logSink;

  InternetReachability _reachability = InternetReachability::ReachableViaLocalAreaNetwork;

  std::deque<UrlRequest> _openedUrls;
  std::vector<std::string> _browserCommand{"xdg-open"};
  Launcher _launcher;
};

}  // namespace engine
