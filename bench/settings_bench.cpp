// A settings change announced to 100 listeners: the raise alone, the page's
// change of one setting (parse, replace, announce, store), and a scene start
// announcing all 36 settings.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/config/app_helper.h"
#include "core/packets/in_packet.h"
#include "core/config/platform_access.h"
#include "core/config/settings_manager.h"
#include "engine/platform/application.h"
#include "engine/platform/preferences.h"
#include "testing/frame_pump.h"

namespace {

constexpr int LISTENERS = 100;

// A context with a preference store in a scratch folder, the settings' 36
// server defaults loaded, and `listeners` listeners that keep what they hear.
class SettingsBed {
 public:
  explicit SettingsBed(int listeners) : _folder(MakeFolder()), _app(_folder), _prefs(_folder) {
    PlatformAccess::SetApplication(&_app);
    AppHelper::AttachPreferences(&_prefs);
    _sums.assign(static_cast<std::size_t>(listeners), 0);
    for (int i = 0; i < listeners; ++i) {
      std::uint64_t* sum = &_sums[static_cast<std::size_t>(i)];
      _subscriptions.push_back(SettingsManager::OnValueChanged().Add([sum](const SettingsData& d) {
        // What a manager does: look at its id and keep the value.
        if (d.id != 0) *sum += d.value;
      }));
    }
    std::vector<std::uint8_t> body;
    auto put32 = [&](std::uint32_t v) {
      for (int b = 0; b < 4; ++b) body.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
    };
    put32(SettingId::COUNT);
    for (std::uint32_t id = SettingId::FIRST; id <= SettingId::LAST; ++id) {
      put32(id);
      put32(50);
      body.push_back(0);
    }
    InPacket packet(1, std::span<const std::uint8_t>(body));
    SettingsManager::LoadDefaultValues(packet);
  }
  ~SettingsBed() {
    _subscriptions.clear();
    std::error_code ec;
    std::filesystem::remove_all(_folder, ec);
  }

 private:
  static std::filesystem::path MakeFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "settings-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch folder");
    return pattern;
  }

  testkit::TestEngine _engine;
  std::filesystem::path _folder;
  engine::Application _app;
  engine::PreferenceStore _prefs;
  std::vector<std::uint64_t> _sums;
  std::vector<engine::Subscription> _subscriptions;
};

void BM_SettingAnnouncedToListeners(benchmark::State& state) {
  SettingsBed bed(static_cast<int>(state.range(0)));
  const SettingsData data(SettingId::MusicVolume, 70);
  for (auto _ : state) SettingsManager::ValueChanged(data);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SettingAnnouncedToListeners)->Arg(LISTENERS);

void BM_PageChangesOneSetting(benchmark::State& state) {
  SettingsBed bed(static_cast<int>(state.range(0)));
  const std::string texts[2] = {R"([{"id":14,"value":70,"label":null}])", R"([{"id":14,"value":30,"label":null}])"};
  std::size_t i = 0;
  for (auto _ : state) {
    // Alternating values, so that every call is a change.
    benchmark::DoNotOptimize(SettingsManager::SetRawJson(texts[i++ & 1]));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PageChangesOneSetting)->Arg(LISTENERS);

void BM_SceneStartAnnouncesAllSettings(benchmark::State& state) {
  SettingsBed bed(static_cast<int>(state.range(0)));
  for (auto _ : state) SettingsManager::SceneLoaded();
  state.SetItemsProcessed(state.iterations() * state.range(0) * SettingId::COUNT);
}
BENCHMARK(BM_SceneStartAnnouncesAllSettings)->Arg(LISTENERS);

}  // namespace
