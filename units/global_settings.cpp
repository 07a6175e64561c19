/*
 * Applies the frame rate and item effect settings when they are announced. The handler sends the
 * rate to the application, after reading it from the setting's label, and the effect flag to
 * EquipmentManager. HandleDPI stands apart from that path and is called directly.
 */
#include "units/global_settings.h"

#include <charconv>

#include "core/config/app_helper.h"
#include "core/config/settings_data.h"
#include "core/config/settings_manager.h"
#include "engine/platform/application.h"
#include "units/equipment_manager.h"

void GlobalSettings::Awake() {
  _subscription =
      SettingsManager::OnValueChanged().Add([this](const SettingsData& data) { HandleSettingValueChanged(data); });
}

void GlobalSettings::OnDestroy() { _subscription.Reset(); }

void GlobalSettings::HandleSettingValueChanged(const SettingsData& data) {
  switch (data.id) {
    case SettingId::FPS:
      HandleFPS(data.value, data.label);
      break;
    case SettingId::ItemVisualEffect:
      HandleItemVisualEffectState(data.Bool());
      break;
    default:
      break;
  }
}

// Gives a number only when the whole trimmed text is one: " 60 " and "+60" give 60, while "60
// fps", "+-5" and "+" give none.
std::optional<int> GlobalSettings::ParseDecimal(std::string_view text) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  // One sign at most: from_chars takes the minus itself.
  if (!text.empty() && text.front() == '+') {
    // from_chars accepts no plus sign, so it is removed by hand.
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty() || text.front() == '+') return std::nullopt;
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character that does not fit, so ptr short of end means trailing
  // text. A number too large for int sets ec.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

void GlobalSettings::HandleFPS(std::uint32_t value, const std::optional<std::string>& label) {
  int fps = -1;
  // Value 3 with label "60" gives 60; value 0 gives -1 whatever the label says.
  if (value != 0 && label) fps = ParseDecimal(*label).value_or(-1);
  // Without an application the rate is dropped, not kept for later.
  if (AppHelper::HasApp()) AppHelper::App().SetTargetFrameRate(fps);
}

void GlobalSettings::HandleItemVisualEffectState(bool value) { EquipmentManager::UpdateVisualEffect(value); }

void GlobalSettings::HandleDPI(int option) {
  if (AppHelper::HasApp()) AppHelper::App().SetResolutionScalingFactor(SettingsManager::GetDPI(option));
}
