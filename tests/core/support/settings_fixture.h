#pragma once
// A test context with the services the settings need: a data folder of its
// own, a headless application and a preference store, attached to AppHelper.
// The context ends before the services it refers to.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/config/app_helper.h"
#include "core/packets/in_packet.h"
#include "core/config/platform_access.h"
#include "engine/platform/application.h"
#include "engine/platform/preferences.h"
#include "testing/frame_pump.h"
#include "tests/engine/support/scratch_folder.h"

namespace settingstest {

// The body of a settings-defaults block: count, then id, value, label each.
class DefaultsBlock {
 public:
  DefaultsBlock& Count(std::int32_t count) {
    Put32(static_cast<std::uint32_t>(count));
    return *this;
  }
  DefaultsBlock& Entry(std::uint32_t id, std::uint32_t value, const std::string& label = "") {
    Put32(id);
    Put32(value);
    _bytes.insert(_bytes.end(), label.begin(), label.end());
    _bytes.push_back(0);
    return *this;
  }
  DefaultsBlock& Raw(std::initializer_list<std::uint8_t> bytes) {
    _bytes.insert(_bytes.end(), bytes);
    return *this;
  }
  // A complete block: the count of the entries, then the entries.
  static DefaultsBlock Of(std::initializer_list<std::tuple<std::uint32_t, std::uint32_t, std::string>> entries) {
    DefaultsBlock block;
    block.Count(static_cast<std::int32_t>(entries.size()));
    for (const auto& [id, value, label] : entries) block.Entry(id, value, label);
    return block;
  }
  InPacket Packet() const { return InPacket(1, std::span<const std::uint8_t>(_bytes)); }

 private:
  void Put32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) _bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  std::vector<std::uint8_t> _bytes;
};

class ServicesTest : public ::testing::Test {
 protected:
  ServicesTest() { Attach(); }

  // Attaches the services to the current context (a test may make more).
  void Attach() {
    PlatformAccess::SetApplication(&app);
    AppHelper::AttachPreferences(prefs.get());
  }
  // A store read again from the data folder, as the next run would see it,
  // attached to the current context.
  void ReopenStore() {
    AppHelper::AttachPreferences(nullptr);
    prefs.reset();
    prefs = std::make_unique<engine::PreferenceStore>(folder.Path());
    Attach();
  }

  testsupport::ScratchFolder folder;
  engine::Application app{folder.Path()};
  std::unique_ptr<engine::PreferenceStore> prefs = std::make_unique<engine::PreferenceStore>(folder.Path());
  // Last: the context ends first, while the services above still exist.
  testkit::TestEngine engine;
};

}  // namespace settingstest
