/*
 * Holds the running program's state and settings, checks web addresses and starts the browser. The
 * data folder is settled first, from arguments, environment or home directory, because the
 * constructor creates it and then reads or writes the device id there. Opening an address runs it
 * through the parser, and what gets launched is the text rebuilt from the parsed parts, not the
 * caller's string. The outcome, refusals included, goes into a bounded list of requests. Setters
 * with a limited range throw before they store, and change events are raised after the new value
 * is in place.
 */
#include "engine/platform/application.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <system_error>
#include <thread>

#include "engine/io/files.h"
#include "engine/io/hex.h"

extern char** environ;

namespace engine {

namespace fs = std::filesystem;

namespace {

constexpr char HEX_UPPER[] = "0123456789ABCDEF";

// Plain ASCII ranges, so the answer does not depend on the locale and bytes above 0x7F are not
// letters.
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Characters an address may hold as they are; everything else printable is
// percent-encoded.
bool IsAddressChar(char c) {
  // Unreserved marks, general and sub-delimiters, and the percent sign.
  static constexpr std::string_view MARKS = "-._~:/?#[]@!$&'()*+,;=%";
  // The percent sign passes through, so an address that is already encoded keeps "%20" instead of
  // turning it into "%2520".
  return IsAlpha(c) || IsDigit(c) || (c != '\0' && MARKS.find(c) != std::string_view::npos);
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

[[noreturn]] void Refuse(const std::string& reason) { throw std::invalid_argument(reason); }

// Gives two hex digits per byte, so 16 bytes make 32 characters.
std::string RandomHex(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  std::size_t filled = 0;
  while (filled < bytes) {
    // The call may deliver fewer bytes than asked for or be interrupted by a signal, hence the
    // loop and the running offset.
    ssize_t n = ::getrandom(buffer.data() + filled, bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // No kernel source: fall back on the library's.
      std::random_device device;
      // Continues from `filled`, keeping the bytes the kernel already gave.
      for (; filled < bytes; ++filled) buffer[filled] = static_cast<unsigned char>(device());
      break;
    }
    filled += static_cast<std::size_t>(n);
  }
  return HexLower(buffer);
}

// The same form RandomHex(16) produces: 32 digits, lower case only. A stored id in upper case does
// not count and is replaced.
bool IsDeviceId(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!(IsDigit(c) || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

// Splits the address into scheme, host, optional port and rest, and throws std::invalid_argument
// with a readable reason at the first part that does not fit. Scheme and host are lowered; the
// rest keeps its case, since paths may depend on it.
WebAddress WebAddress::Parse(std::string_view address) {
  // Surrounding blanks and line breaks are dropped, as browsers do.
  while (!address.empty() && static_cast<unsigned char>(address.front()) <= 0x20) address.remove_prefix(1);
  while (!address.empty() && static_cast<unsigned char>(address.back()) <= 0x20) address.remove_suffix(1);
  if (address.empty()) Refuse("the address is empty");
  if (address.size() > MAX_LENGTH) Refuse("the address is too long");

  WebAddress out;
  std::size_t colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) Refuse("the address has no scheme");
  for (std::size_t i = 0; i < colon; ++i) {
    char c = address[i];
    // A scheme starts with a letter; digits, plus, minus and dot may only follow. "localhost:80"
    // gets through this loop with the scheme "localhost" and is refused just below.
    if (!(IsAlpha(c) || (i > 0 && (IsDigit(c) || c == '+' || c == '-' || c == '.')))) {
      Refuse("the address has no scheme");
    }
    out.Scheme += Lower(c);
  }
  if (out.Scheme != "http" && out.Scheme != "https") Refuse("only http and https addresses are opened");
  if (address.substr(colon + 1, 2) != "//") Refuse("the address has no host");

  std::string_view rest = address.substr(colon + 3);
  // The host part ends at the first slash, question mark or hash: "example.com:8080?x=1" gives
  // "example.com:8080" and leaves "?x=1". With none of them the rest is empty.
  std::size_t authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  rest = authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);

  // Only the host part is searched, so an @ in a path or query is still accepted.
  if (authority.find('@') != std::string_view::npos) Refuse("user names and passwords are not allowed in addresses");
  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    // A bracket closing at index 1 means "[]", a host with nothing in it.
    if (close == std::string_view::npos || close == 1) Refuse("the address has a bad IPv6 host");
    for (char c : authority.substr(1, close - 1)) {
      if (!(IsHex(c) || c == ':' || c == '.')) Refuse("the address has a bad IPv6 host");
    }
    // The brackets stay in Host, which keeps the colons of an IPv6 address apart from the port's
    // colon when Text is put together.
    for (char c : authority.substr(0, close + 1)) out.Host += Lower(c);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') Refuse("the address has a bad host");
      portText = after.substr(1);
    }
  } else {
    std::size_t portColon = authority.find(':');
    std::string_view host = authority.substr(0, portColon);
    if (portColon != std::string_view::npos) portText = authority.substr(portColon + 1);
    if (host.empty()) Refuse("the address has no host");
    // The first character must be a letter or digit, so hosts such as "-a" or ".a" are refused.
    if (!(IsAlpha(host.front()) || IsDigit(host.front()))) Refuse("the address has a bad host");
    for (char c : host) {
      if (!(IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_')) Refuse("the address has a bad host");
      out.Host += Lower(c);
    }
  }
  if (!portText.empty()) {
    // Five digits at most keep the value at 99999 or below, so the sum cannot overflow before the
    // range check.
    if (portText.size() > 5) Refuse("the address has a bad port");
    unsigned value = 0;
    for (char c : portText) {
      if (!IsDigit(c)) Refuse("the address has a bad port");
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) Refuse("the address has a bad port");
    out.Port = static_cast<std::uint16_t>(value);
  }

  for (char c : rest) {
    // Unsigned, because a negative char would give a negative index into the digit table. A space
    // becomes %20, and the two UTF-8 bytes C3 A9 become %C3%A9.
    auto byte = static_cast<unsigned char>(c);
    if (IsControl(byte)) Refuse("the address holds control characters");
    if (IsAddressChar(c)) {
      out.Rest += c;
    } else {
      out.Rest += '%';
      out.Rest += HEX_UPPER[byte >> 4];
      out.Rest += HEX_UPPER[byte & 0xF];
    }
  }

  out.Text = out.Scheme + "://" + out.Host;
  if (out.Port) out.Text += ":" + std::to_string(*out.Port);
  out.Text += out.Rest;
  // Checked a second time because encoding turns one byte into three and can push an accepted
  // input over the limit.
  if (out.Text.size() > MAX_LENGTH) Refuse("the address is too long");
  return out;
}

// Starts the program without a shell, so characters special to a shell reach it unchanged as plain
// arguments. A name without a slash is looked up in PATH. The caller owns the returned process id
// and has to wait for it.
int SpawnProcess(const std::vector<std::string>& argv) {
  if (argv.empty() || argv.front().empty()) throw std::invalid_argument("no program to start");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers borrow from argv, which must stay unchanged until the spawn call returns.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  // The posix_spawn family returns its error code instead of setting errno, so rc goes into the
  // exception.
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) {
    throw std::system_error(rc, std::system_category(), "cannot start " + argv.front());
  }
  // The browser gets no input of ours.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::system_error(rc, std::system_category(), "cannot start " + argv.front());
  return pid;
}

void SpawnDetached(const std::vector<std::string>& argv) {
  pid_t pid = SpawnProcess(argv);
  // Reaps the child so that it does not linger as a zombie; it touches
  // nothing but the process id.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// Tells an unset variable (nullopt) from one that is set but empty.
std::optional<std::string> Application::SystemEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

// The argument wins over the variable, and the variable over the default folder under the home
// directory. When the argument is repeated, the last one counts.
fs::path Application::ResolveDataFolder(const std::vector<std::string>& arguments,
                                        const EnvironmentLookup& environment) {
  std::optional<std::string> chosen;
  const std::string withValue = std::string(DATA_DIR_ARGUMENT) + "=";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    if (arg == DATA_DIR_ARGUMENT) {
      if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
        throw std::invalid_argument(std::string(DATA_DIR_ARGUMENT) + " needs a folder");
      }
      // Steps over the value so that it is not examined as an argument itself.
      chosen = arguments[++i];
    } else if (arg.rfind(withValue, 0) == 0) {
      chosen = arg.substr(withValue.size());
      if (chosen->empty()) throw std::invalid_argument(std::string(DATA_DIR_ARGUMENT) + " needs a folder");
    }
  }
  if (!chosen && environment) {
    auto value = environment(DATA_DIR_VARIABLE);
    if (value && !value->empty()) chosen = *value;
  }
  // A relative folder is taken from the current directory now, so a later change of directory does
  // not move it. Dots are folded in the text alone, without following symbolic links.
  if (chosen) return fs::absolute(fs::path(*chosen)).lexically_normal();

  std::optional<std::string> home = environment ? environment("HOME") : std::nullopt;
  if (!home || home->empty()) {
    // Services may run without HOME; the account database still knows it.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] != '\0') {
      // Copied, because pw_dir points into the local buffer.
      home = std::string(found->pw_dir);
    }
  }
  if (!home || home->empty()) {
    throw std::runtime_error(std::string("no data folder: pass ") + std::string(DATA_DIR_ARGUMENT) + " or set " +
                             DATA_DIR_VARIABLE);
  }
  return (fs::absolute(fs::path(*home)) / DEFAULT_DATA_FOLDER).lexically_normal();
}

Application::Application(fs::path dataFolder, DeviceInfo device, bool headless)
    : _dataFolder(std::move(dataFolder)), _device(std::move(device)), _headless(headless) {
  if (_dataFolder.empty()) throw std::invalid_argument("the data folder is empty");
  // Preferences and tokens live here: new folders are private to the user.
  Files::CreateFolders(_dataFolder, Files::PRIVATE_FOLDER_MODE);
  EnsureDeviceId();
}

// Keeps an id the device already has, otherwise takes the stored one, otherwise makes one and
// stores it. The folder must exist by now.
void Application::EnsureDeviceId() {
  if (!_device.DeviceUniqueIdentifier.empty()) return;
  const fs::path file = _dataFolder / DEVICE_ID_FILE;
  try {
    std::string stored = Files::ReadText(file, 256);
    while (!stored.empty() && (stored.back() == '\n' || stored.back() == '\r' || stored.back() == ' ')) {
      stored.pop_back();
    }
    if (IsDeviceId(stored)) {
      _device.DeviceUniqueIdentifier = stored;
      return;
    }
  } catch (const FileError&) {
    // Missing or unreadable: make a new one below.
  }
  _device.DeviceUniqueIdentifier = RandomHex(16);
  try {
    Files::WriteTextAtomic(file, _device.DeviceUniqueIdentifier + "\n", Files::PRIVATE_FILE_MODE);
  } catch (const FileError& e) {
    // The id still serves this run; the next run makes another.
    DebugLog(std::string("device id not stored: ") + e.what());
  }
}

// Both sides are checked before either is stored, so a refused size leaves the old one whole.
void Application::SetScreenSize(int width, int height) {
  if (width < 1 || width > MAX_SCREEN_SIZE || height < 1 || height > MAX_SCREEN_SIZE) {
    throw std::out_of_range("screen size out of range");
  }
  _device.ScreenWidth = width;
  _device.ScreenHeight = height;
}

// Replaces the whole description, screen size included. One without an id goes through the stored
// file again.
void Application::SetDevice(DeviceInfo device) {
  _device = std::move(device);
  EnsureDeviceId();
}

// Whole arguments are compared, so "--name=value" does not match "--name".
bool Application::HasArgument(std::string_view name) const {
  for (const auto& a : _arguments) {
    if (a == name) return true;
  }
  return false;
}

// Records the request and tells the listeners; it does not end the process itself. The first exit
// code stands, and since the flag is set before the event, a listener calling Quit again returns
// at once.
void Application::Quit(int exitCode) {
  if (_quitting) return;
  _quitting = true;
  _exitCode = exitCode;
  OnQuitting.Raise();
}

void Application::SetFocused(bool focused) {
  if (focused == _focused) return;
  _focused = focused;
  OnFocusChanged.Raise(focused);
}

void Application::SetPaused(bool paused) {
  if (paused == _paused) return;
  _paused = paused;
  OnPauseChanged.Raise(paused);
}

// The level is an index and survives a change of names while it still fits. With level 5 and three
// new names it drops to 2 and listeners are told.
void Application::SetQualityNames(std::vector<std::string> names) {
  if (names.empty()) throw std::invalid_argument("at least one quality level is needed");
  _qualityNames = std::move(names);
  if (_qualityLevel >= static_cast<int>(_qualityNames.size())) {
    _qualityLevel = static_cast<int>(_qualityNames.size()) - 1;
    OnQualityLevelChanged.Raise(_qualityLevel);
  }
}

void Application::SetQualityLevel(int level, bool applyExpensiveChanges) {
  if (level < 0 || level >= static_cast<int>(_qualityNames.size())) {
    throw std::out_of_range("no quality level " + std::to_string(level));
  }
  // Stored even when the level stays the same, in which case no event follows.
  _qualityExpensive = applyExpensiveChanges;
  if (level == _qualityLevel) return;
  _qualityLevel = level;
  OnQualityLevelChanged.Raise(level);
}

void Application::SetTargetFrameRate(int framesPerSecond) {
  _targetFrameRate = framesPerSecond > 0 ? framesPerSecond : PLATFORM_DEFAULT_FRAME_RATE;
}

void Application::SetVSyncCount(int count) {
  if (count < 0 || count > MAX_VSYNC_COUNT) throw std::out_of_range("vertical sync count " + std::to_string(count));
  _vSyncCount = count;
}

void Application::SetDisplayRefreshRate(int hertz) {
  if (hertz <= 0) throw std::out_of_range("refresh rate " + std::to_string(hertz));
  _refreshRate = hertz;
}

// Vertical sync overrides the target rate: 60 Hz with a count of 2 gives 30. The floor of 1 covers
// a count larger than the refresh rate, where the division gives 0.
int Application::EffectiveFrameRate() const {
  if (_vSyncCount > 0) return std::max(1, _refreshRate / _vSyncCount);
  if (_targetFrameRate == PLATFORM_DEFAULT_FRAME_RATE) return DEFAULT_FRAME_RATE;
  return _targetFrameRate;
}

void Application::SetSleepTimeout(int timeout) {
  if (timeout <= 0 && timeout != NEVER_SLEEP && timeout != SYSTEM_SLEEP_SETTING) {
    throw std::out_of_range("sleep timeout " + std::to_string(timeout));
  }
  _sleepTimeout = timeout;
}

void Application::SetResolutionScalingFactor(float factor) {
  // The finite test is needed for NaN, which would pass the comparison with zero.
  if (!std::isfinite(factor) || factor <= 0.0f) throw std::out_of_range("resolution scaling factor");
  _resolutionScale = factor;
}

void Application::DebugLog(std::string_view message) const {
  if (!_debugLog) return;
  if (_logSink) {
    _logSink(message);
  } else {
    // A string_view need not end in a null, so the length is passed along.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  }
}

void Application::SetBrowserCommand(std::vector<std::string> command) {
  if (command.empty() || command.front().empty()) throw std::invalid_argument("the browser command is empty");
  _browserCommand = std::move(command);
}

void Application::SetLauncher(Launcher launcher) { _launcher = std::move(launcher); }

// Drops the oldest entry when full, so the list stays bounded in a long run.
void Application::Record(UrlRequest request) {
  if (_openedUrls.size() >= MAX_RECORDED_URLS) _openedUrls.pop_front();
  _openedUrls.push_back(std::move(request));
}

// Problems with the address or the launch come back as a result, with the reason in the recorded
// request. Headless runs check the address but start nothing.
UrlOpenResult Application::OpenUrl(std::string_view url) {
  UrlRequest request;
  // Cut to the limit so that an overlong address, about to be refused, is not kept in full.
  request.Url = std::string(url.substr(0, WebAddress::MAX_LENGTH));
  WebAddress address;
  try {
    address = WebAddress::Parse(url);
  } catch (const std::invalid_argument& e) {
    request.Result = UrlOpenResult::Refused;
    request.Reason = e.what();
    Record(std::move(request));
    return UrlOpenResult::Refused;
  }
  request.Address = address.Text;
  if (_headless) {
    request.Result = UrlOpenResult::Recorded;
    Record(std::move(request));
    return UrlOpenResult::Recorded;
  }
  std::vector<std::string> argv = _browserCommand;
  argv.push_back(address.Text);
  try {
    if (_launcher) {
      _launcher(argv);
    } else {
      SpawnDetached(argv);
    }
    // Means the launch did not throw, not that a page was shown.
    request.Result = UrlOpenResult::Opened;
  } catch (const std::exception& e) {
    request.Result = UrlOpenResult::Failed;
    request.Reason = e.what();
  }
  // Read before the request is moved away.
  UrlOpenResult result = request.Result;
  Record(std::move(request));
  return result;
}

}  // namespace engine
