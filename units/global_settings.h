#pragma once
// GlobalSettings: a scene component that applies the application-wide
// settings as they are announced: 9 the target frame rate and 34 item
// effects. It also offers the DPI factor for resolution scaling, which no
// setting drives.
//
// It listens to the settings while it lives. Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/base/event.h"

struct SettingsData;

class GlobalSettings : public engine::Component {
 public:
  void HandleSettingValueChanged(const SettingsData& data);
  // Value 0: the platform's default rate (-1); otherwise the frames a second
  // that the label gives as a decimal integer, or -1 when it gives none.
  void HandleFPS(std::uint32_t value, const std::optional<std::string>& label);
  void HandleItemVisualEffectState(bool value);
  void HandleVSYNCEvent() {}
  // The engine's resolution-scaling factor from the DPI table.
  void HandleDPI(int option);

  // The label's decimal integer (white space around it and a sign allowed), or none.
  static std::optional<int> ParseDecimal(std::string_view text);

  static void Describe(engine::TypeBuilder<GlobalSettings>&) {}

 protected:
  void Awake() override;
  void OnDestroy() override;

 private:
  engine::Subscription _subscription;
};
