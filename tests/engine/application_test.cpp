#include "engine/platform/application.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "engine/io/files.h"
#include "tests/engine/support/scratch_folder.h"

namespace {

using engine::Application;
using engine::DeviceConfigError;
using engine::DeviceInfo;
using engine::Files;
using engine::UrlOpenResult;
using engine::WebAddress;
using nlohmann::json;
using testsupport::ScratchFolder;

Application::EnvironmentLookup FakeEnvironment(std::map<std::string, std::string> values) {
  return [values](const std::string& name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ApplicationDataFolder, ArgumentThenVariableThenHome) {
  auto env = FakeEnvironment({{"CLIENT_DATA_DIR", "/from/env"}, {"HOME", "/home/player"}});
  auto noVariable = FakeEnvironment({{"HOME", "/home/player"}});
  struct Case {
    std::vector<std::string> args;
    Application::EnvironmentLookup env;
    std::filesystem::path expected;
  };
  const std::vector<Case> cases = {
      {{"client", "--data-dir", "/from/arg"}, env, "/from/arg"},
      {{"client", "--data-dir=/from/arg/eq"}, env, "/from/arg/eq"},
      {{"--data-dir", "/first", "--data-dir=/second"}, env, "/second"},
      {{"client", "--other"}, env, "/from/env"},
      {{}, noVariable, "/home/player/.local/share/rpg-client"},
      {{}, FakeEnvironment({{"CLIENT_DATA_DIR", ""}, {"HOME", "/h"}}), "/h/.local/share/rpg-client"},
      {{"--data-dir", "/a/./b/../c"}, env, "/a/c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.string());
    EXPECT_EQ(Application::ResolveDataFolder(c.args, c.env), c.expected);
  }
  // Relative folders are taken from the working folder.
  EXPECT_EQ(Application::ResolveDataFolder({"--data-dir", "rel"}, env),
            (std::filesystem::current_path() / "rel").lexically_normal());
}

TEST(ApplicationDataFolder, ArgumentWithoutAFolderIsAnError) {
  auto env = FakeEnvironment({{"HOME", "/h"}});
  EXPECT_THROW(Application::ResolveDataFolder({"client", "--data-dir"}, env), std::invalid_argument);
  EXPECT_THROW(Application::ResolveDataFolder({"--data-dir", ""}, env), std::invalid_argument);
  EXPECT_THROW(Application::ResolveDataFolder({"--data-dir="}, env), std::invalid_argument);
}

TEST(Application, CreatesItsPrivateDataFolder) {
  ScratchFolder dir;
  testsupport::UmaskScope mask(022);
  Application app(dir / "profile/data");
  EXPECT_TRUE(Files::IsFolder(dir / "profile/data"));
  EXPECT_EQ(testsupport::ModeOf(dir / "profile/data"), 0700u);
  EXPECT_EQ(app.PersistentDataFolder(), dir / "profile/data");
  EXPECT_TRUE(app.IsHeadless());
}

TEST(Application, DeviceIdIsMadeOnceAndKeptInTheDataFolder) {
  ScratchFolder dir;
  std::string first;
  {
    Application app(dir.Path());
    first = app.Device().DeviceUniqueIdentifier;
    ASSERT_EQ(first.size(), 32u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(testsupport::ModeOf(dir / Application::DEVICE_ID_FILE) & 0077, 0u);
  }
  EXPECT_EQ(Application(dir.Path()).Device().DeviceUniqueIdentifier, first);

  ScratchFolder other;
  EXPECT_NE(Application(other.Path()).Device().DeviceUniqueIdentifier, first);

  // A configured id wins and the stored one is left alone.
  DeviceInfo configured;
  configured.DeviceUniqueIdentifier = "configured-id";
  EXPECT_EQ(Application(dir.Path(), configured).Device().DeviceUniqueIdentifier, "configured-id");

  // A damaged id file is replaced.
  Files::WriteTextAtomic(dir / Application::DEVICE_ID_FILE, "not an id");
  auto replaced = Application(dir.Path()).Device().DeviceUniqueIdentifier;
  EXPECT_EQ(replaced.size(), 32u);
  EXPECT_EQ(Application(dir.Path()).Device().DeviceUniqueIdentifier, replaced);
}

TEST(Application, QuitRaisesItsNoticeOnce) {
  ScratchFolder dir;
  Application app(dir.Path());
  int raised = 0;
  auto sub = app.OnQuitting.Add([&] {
    ++raised;
    EXPECT_TRUE(app.IsQuitting());
    app.Quit(5);  // from inside the notice: ignored
  });
  EXPECT_FALSE(app.IsQuitting());
  app.Quit(3);
  app.Quit(4);
  EXPECT_EQ(raised, 1);
  EXPECT_TRUE(app.IsQuitting());
  EXPECT_EQ(app.ExitCode(), 3);
}

TEST(Application, FocusAndPauseNoticesOnChangeOnly) {
  ScratchFolder dir;
  Application app(dir.Path());
  std::vector<std::string> seen;
  auto focus = app.OnFocusChanged.Add([&](bool f) { seen.push_back(f ? "focus" : "blur"); });
  auto pause = app.OnPauseChanged.Add([&](bool p) { seen.push_back(p ? "pause" : "resume"); });
  EXPECT_TRUE(app.IsFocused());
  EXPECT_FALSE(app.IsPaused());
  app.SetFocused(true);
  app.SetFocused(false);
  app.SetFocused(false);
  app.SetPaused(true);
  app.SetPaused(false);
  app.SetFocused(true);
  EXPECT_EQ(seen, (std::vector<std::string>{"blur", "pause", "resume", "focus"}));
}

TEST(Application, QualityLevelsByIndexAndName) {
  ScratchFolder dir;
  Application app(dir.Path());
  std::vector<int> changes;
  auto sub = app.OnQualityLevelChanged.Add([&](int level) { changes.push_back(level); });
  app.SetQualityNames({"Fast", "Fancy", "Fantastic"});
  app.SetQualityLevel(0);
  EXPECT_EQ(app.QualityLevel(), 0);
  EXPECT_EQ(app.QualityName(), "Fast");
  EXPECT_TRUE(app.LastQualityChangeWasExpensive());
  app.SetQualityLevel(2, false);
  EXPECT_FALSE(app.LastQualityChangeWasExpensive());
  app.SetQualityLevel(2);
  EXPECT_THROW(app.SetQualityLevel(3), std::out_of_range);
  EXPECT_THROW(app.SetQualityLevel(-1), std::out_of_range);
  EXPECT_EQ(app.QualityLevel(), 2);

  app.SetQualityNames({"Only"});  // the current level is gone: the last one is used
  EXPECT_EQ(app.QualityLevel(), 0);
  EXPECT_THROW(app.SetQualityNames({}), std::invalid_argument);
  EXPECT_EQ(changes, (std::vector<int>{0, 2, 0}));
}

TEST(Application, FrameRateVSyncAndScreenSleep) {
  ScratchFolder dir;
  Application app(dir.Path());
  EXPECT_EQ(app.TargetFrameRate(), -1);
  EXPECT_EQ(app.EffectiveFrameRate(), Application::DEFAULT_FRAME_RATE);
  app.SetTargetFrameRate(144);
  EXPECT_EQ(app.EffectiveFrameRate(), 144);
  app.SetTargetFrameRate(0);
  EXPECT_EQ(app.TargetFrameRate(), -1);
  app.SetTargetFrameRate(-20);
  EXPECT_EQ(app.TargetFrameRate(), -1);

  // Vertical sync decides over the target while it is on.
  app.SetTargetFrameRate(25);
  app.SetDisplayRefreshRate(120);
  app.SetVSyncCount(2);
  EXPECT_EQ(app.EffectiveFrameRate(), 60);
  app.SetVSyncCount(0);
  EXPECT_EQ(app.EffectiveFrameRate(), 25);
  EXPECT_THROW(app.SetVSyncCount(5), std::out_of_range);
  EXPECT_THROW(app.SetVSyncCount(-1), std::out_of_range);
  EXPECT_THROW(app.SetDisplayRefreshRate(0), std::out_of_range);

  EXPECT_EQ(app.SleepTimeout(), Application::SYSTEM_SLEEP_SETTING);
  app.SetSleepTimeout(Application::NEVER_SLEEP);
  EXPECT_EQ(app.SleepTimeout(), -1);
  app.SetSleepTimeout(300);
  EXPECT_THROW(app.SetSleepTimeout(0), std::out_of_range);
  EXPECT_THROW(app.SetSleepTimeout(-3), std::out_of_range);

  app.SetResolutionScalingFactor(0.375f);
  EXPECT_EQ(app.ResolutionScalingFactor(), 0.375f);
  EXPECT_THROW(app.SetResolutionScalingFactor(0.0f), std::out_of_range);
}

TEST(Application, DebugLogWritesOnlyWhileOn) {
  ScratchFolder dir;
  Application app(dir.Path());
  std::vector<std::string> lines;
  app.SetDebugLogSink([&](std::string_view m) { lines.emplace_back(m); });
  app.DebugLog("hidden");
  app.SetDebugLogEnabled(true);
  app.DebugLog("shown");
  app.SetDebugLogEnabled(false);
  app.DebugLog("hidden again");
  EXPECT_EQ(lines, std::vector<std::string>{"shown"});
}

TEST(Application, ArgumentsAndPackageValues) {
  ScratchFolder dir;
  DeviceInfo device;
  device.ApplicationIdentifier = "com.example.game";
  device.Version = "2.3.4";
  device.SystemLanguage = engine::SystemLanguage::Korean;
  Application app(dir.Path(), device);
  app.SetArguments({"client", "-batchmode", "--data-dir=/x"});
  EXPECT_TRUE(app.HasArgument("-batchmode"));
  EXPECT_FALSE(app.HasArgument("-batch"));
  EXPECT_EQ(app.PlatformName(), "Android");
  EXPECT_EQ(app.Identifier(), "com.example.game");
  EXPECT_EQ(app.Version(), "2.3.4");
  EXPECT_EQ(app.SystemLanguage(), engine::SystemLanguage::Korean);
  EXPECT_EQ(app.InstallMode(), engine::InstallMode::Store);
  EXPECT_EQ(app.GetInternetReachability(), engine::InternetReachability::ReachableViaLocalAreaNetwork);
  app.SetInternetReachability(engine::InternetReachability::NotReachable);
  EXPECT_EQ(app.GetInternetReachability(), engine::InternetReachability::NotReachable);
}

TEST(DeviceInfo, EmptyConfigurationGivesTheAndroidPhone) {
  DeviceInfo info = DeviceInfo::FromJson(json::object());
  EXPECT_EQ(info, DeviceInfo{});
  EXPECT_EQ(info.Platform, "Android");
  EXPECT_EQ(engine::DeviceTypeName(info.Type), "Handheld");
  EXPECT_EQ(info.OperatingSystem.rfind("Android OS ", 0), 0u);
  EXPECT_EQ(engine::InstallModeName(info.InstallMode), "Store");
  EXPECT_EQ(info.Region.size(), 2u);
  EXPECT_TRUE(info.DeviceUniqueIdentifier.empty());
}

TEST(DeviceInfo, ConfiguredFieldsOverrideAndRoundTrip) {
  json config = {{"deviceUniqueIdentifier", "abc123"},
                 {"deviceName", "My Phone 2 (X)"},
                 {"deviceModel", "Acme A1"},
                 {"deviceType", "Desktop"},
                 {"graphicsDeviceType", "OpenGLES3"},
                 {"systemMemorySize", 3800},
                 {"region", "kr"},
                 {"systemLanguage", "Korean"},
                 {"installMode", "DeveloperBuild"},
                 {"sandboxType", "NotSandboxed"},
                 {"productName", "Quorvale"},
                 {"screenWidth", 1280},
                 {"processorCount", nullptr}};
  DeviceInfo info = DeviceInfo::FromJson(config);
  EXPECT_EQ(info.DeviceName, "My Phone 2 (X)");
  EXPECT_EQ(info.Type, engine::DeviceType::Desktop);
  EXPECT_EQ(info.SystemMemorySize, 3800);
  EXPECT_EQ(info.ScreenWidth, 1280);
  EXPECT_EQ(info.ScreenHeight, DeviceInfo{}.ScreenHeight);
  EXPECT_EQ(info.Region, "KR");
  EXPECT_EQ(info.SystemLanguage, engine::SystemLanguage::Korean);
  EXPECT_EQ(info.InstallMode, engine::InstallMode::DeveloperBuild);
  EXPECT_EQ(info.SandboxType, engine::SandboxType::NotSandboxed);
  EXPECT_EQ(info.ProcessorCount, DeviceInfo{}.ProcessorCount);  // null keeps the default
  EXPECT_EQ(info.GraphicsDeviceName, DeviceInfo{}.GraphicsDeviceName);
  EXPECT_EQ(DeviceInfo::FromJson(info.ToJson()), info);

  EXPECT_EQ(DeviceInfo::FromJson(json{{"systemLanguage", 41}}).SystemLanguage,
            engine::SystemLanguage::ChineseTraditional);
}

TEST(DeviceInfo, BadFieldsNameTheField) {
  struct Case {
    json config;
    std::string field;
  };
  const std::vector<Case> cases = {
      {{{"deviceName", 5}}, "device.deviceName"},
      {{{"deviceType", "Tablet"}}, "device.deviceType"},
      {{{"systemMemorySize", -1}}, "device.systemMemorySize"},
      {{{"systemMemorySize", 1.5}}, "device.systemMemorySize"},
      {{{"graphicsMemorySize", 99999999999}}, "device.graphicsMemorySize"},
      {{{"systemLanguage", 44}}, "device.systemLanguage"},
      {{{"systemLanguage", "Klingon"}}, "device.systemLanguage"},
      {{{"systemLanguage", true}}, "device.systemLanguage"},
      {{{"region", "USA"}}, "device.region"},
      {{{"region", "1A"}}, "device.region"},
      {{{"deviceModel", std::string("a\0b", 3)}}, "device.deviceModel"},
      {{{"installMode", "store"}}, "device.installMode"},
      {{{"deviceNmae", "typo"}}, "device.deviceNmae"},
      {{{"screenWidth", 0}}, "device.screenWidth"},
      {{{"screenHeight", 16385}}, "device.screenHeight"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config.dump());
    try {
      DeviceInfo::FromJson(c.config);
      ADD_FAILURE() << "accepted";
    } catch (const DeviceConfigError& e) {
      EXPECT_EQ(e.Field(), c.field);
      EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos);
    }
  }
  try {
    DeviceInfo::FromJson(json::array(), "client.json: device");
    ADD_FAILURE();
  } catch (const DeviceConfigError& e) {
    EXPECT_EQ(e.Field(), "client.json: device");
  }
}

TEST(DeviceInfo, LanguageNamesFollowThePlatformNumbering) {
  EXPECT_EQ(engine::SystemLanguageName(engine::SystemLanguage::Afrikaans), "Afrikaans");
  EXPECT_EQ(static_cast<int>(engine::SystemLanguage::English), 10);
  EXPECT_EQ(engine::SystemLanguageName(static_cast<engine::SystemLanguage>(31)), "SerboCroatian");
  EXPECT_EQ(engine::SystemLanguageName(static_cast<engine::SystemLanguage>(43)), "Unknown");
  EXPECT_EQ(engine::SystemLanguageName(static_cast<engine::SystemLanguage>(44)), "");
  EXPECT_EQ(engine::SystemLanguageFromName("ChineseSimplified"), engine::SystemLanguage::ChineseSimplified);
}

TEST(WebAddress, AcceptsHttpAndHttpsInNormalForm) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"https://example.com", "https://example.com"},
      {"HTTPS://Example.COM/Path?Q=1#Frag", "https://example.com/Path?Q=1#Frag"},
      {"http://shop.example.com:8080/item/5", "http://shop.example.com:8080/item/5"},
      {"  https://example.com/x\n", "https://example.com/x"},
      {"https://example.com/a b", "https://example.com/a%20b"},
      {"https://example.com/\xED\x95\x9C", "https://example.com/%ED%95%9C"},
      {"https://example.com/?q=\"<x>\"|{}", "https://example.com/?q=%22%3Cx%3E%22%7C%7B%7D"},
      {"https://example.com/?q=$(touch x);`id`", "https://example.com/?q=$(touch%20x);%60id%60"},
      {"https://[2001:db8::1]:443/", "https://[2001:db8::1]:443/"},
      {"http://192.168.0.1/", "http://192.168.0.1/"},
      {"https://example.com:/", "https://example.com/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(WebAddress::Parse(c.in).Text, c.out);
  }
  auto parsed = WebAddress::Parse("https://Host.example:8443/p?x#y");
  EXPECT_EQ(parsed.Scheme, "https");
  EXPECT_EQ(parsed.Host, "host.example");
  EXPECT_EQ(parsed.Port, 8443);
  EXPECT_EQ(parsed.Rest, "/p?x#y");
}

TEST(WebAddress, RefusesEverythingElse) {
  const std::vector<std::string> refused = {
      "",
      "   ",
      "file:///etc/passwd",
      "javascript:alert(1)",
      "ftp://example.com/",
      "mailto:a@example.com",
      "intent://scan/#Intent;scheme=zxing;end",
      "example.com",
      "https:example.com",
      "https://",
      "https:///path",
      "https://user:pass@example.com/",
      "https://example.com@evil.example/",
      "https://exa mple.com/",
      "https://-flag.example/",
      "https://example.com:0/",
      "https://example.com:65536/",
      "https://example.com:12ab/",
      "https://[::1/",
      "https://[zz::1]/",
      "https://example.com/\x01x",
      "https://example.com/a\nb",
      "https://example.com/\x7f",
      "https://ex%41mple.com/",
      "https://" + std::string(WebAddress::MAX_LENGTH, 'a') + ".com",
  };
  for (const auto& url : refused) {
    SCOPED_TRACE(url.substr(0, 80));
    EXPECT_THROW(WebAddress::Parse(url), std::invalid_argument);
  }
}

TEST(ApplicationOpenUrl, HeadlessRecordsEveryRequest) {
  ScratchFolder dir;
  Application app(dir.Path());
  bool launched = false;
  app.SetLauncher([&](const std::vector<std::string>&) { launched = true; });
  EXPECT_EQ(app.OpenUrl("https://Store.example/app"), UrlOpenResult::Recorded);
  EXPECT_EQ(app.OpenUrl("file:///etc/passwd"), UrlOpenResult::Refused);
  EXPECT_FALSE(launched);
  ASSERT_EQ(app.OpenedUrls().size(), 2u);
  EXPECT_EQ(app.OpenedUrls()[0].Url, "https://Store.example/app");
  EXPECT_EQ(app.OpenedUrls()[0].Address, "https://store.example/app");
  EXPECT_EQ(app.OpenedUrls()[0].Result, UrlOpenResult::Recorded);
  EXPECT_EQ(app.OpenedUrls()[1].Result, UrlOpenResult::Refused);
  EXPECT_TRUE(app.OpenedUrls()[1].Address.empty());
  EXPECT_FALSE(app.OpenedUrls()[1].Reason.empty());
  app.ClearOpenedUrls();
  EXPECT_TRUE(app.OpenedUrls().empty());
}

TEST(ApplicationOpenUrl, RecordListKeepsTheLatestRequestsOnly) {
  ScratchFolder dir;
  Application app(dir.Path());
  for (std::size_t i = 0; i < Application::MAX_RECORDED_URLS + 10; ++i) {
    app.OpenUrl("https://example.com/" + std::to_string(i));
  }
  ASSERT_EQ(app.OpenedUrls().size(), Application::MAX_RECORDED_URLS);
  EXPECT_EQ(app.OpenedUrls().front().Address, "https://example.com/10");
  EXPECT_EQ(app.OpenedUrls().back().Address,
            "https://example.com/" + std::to_string(Application::MAX_RECORDED_URLS + 9));
}

TEST(ApplicationOpenUrl, HandsTheCheckedAddressToTheBrowserAsOneArgument) {
  ScratchFolder dir;
  Application app(dir.Path(), DeviceInfo{}, /*headless=*/false);
  std::vector<std::vector<std::string>> launches;
  app.SetLauncher([&](const std::vector<std::string>& argv) { launches.push_back(argv); });
  EXPECT_EQ(app.OpenUrl("https://example.com/a b;rm -rf ~"), UrlOpenResult::Opened);
  EXPECT_EQ(app.OpenUrl("javascript:alert(1)"), UrlOpenResult::Refused);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0], (std::vector<std::string>{"xdg-open", "https://example.com/a%20b;rm%20-rf%20~"}));

  app.SetLauncher([](const std::vector<std::string>&) { throw std::runtime_error("no browser"); });
  EXPECT_EQ(app.OpenUrl("https://example.com/"), UrlOpenResult::Failed);
  EXPECT_EQ(app.OpenedUrls().back().Reason, "no browser");
  EXPECT_THROW(app.SetBrowserCommand({}), std::invalid_argument);
}

TEST(ApplicationOpenUrl, DefaultLauncherReportsAMissingBrowser) {
  ScratchFolder dir;
  Application app(dir.Path(), DeviceInfo{}, /*headless=*/false);
  app.SetBrowserCommand({(dir / "no-such-browser").string()});
  EXPECT_EQ(app.OpenUrl("https://example.com/"), UrlOpenResult::Failed);
  EXPECT_FALSE(app.OpenedUrls().back().Reason.empty());
}

TEST(SpawnProcess, PassesArgumentsWithoutAShell) {
  ScratchFolder dir;
  const auto out = dir / "argument";
  const auto trap = dir / "injected";
  // The script writes its first argument to a file. Were the address ever
  // pasted into a command line, the $(...) part would create `trap`.
  Application app(dir.Path(), DeviceInfo{}, /*headless=*/false);
  app.SetBrowserCommand({"/bin/sh", "-c", "printf '%s' \"$1\" > \"$0\"", out.string()});
  std::vector<std::string> argv;
  app.SetLauncher([&](const std::vector<std::string>& a) { argv = a; });
  // No blanks in it, so that a shell would run it as it stands.
  const std::string url = "https://example.com/?q=$(touch$IFS" + trap.string() + ");x='1'";
  ASSERT_EQ(app.OpenUrl(url), UrlOpenResult::Opened);

  int pid = engine::SpawnProcess(argv);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Files::ReadText(out), WebAddress::Parse(url).Text);
  EXPECT_FALSE(Files::Exists(trap));

  EXPECT_THROW(engine::SpawnProcess({(dir / "missing").string()}), std::system_error);
  EXPECT_THROW(engine::SpawnProcess({}), std::invalid_argument);
}

}  // namespace
