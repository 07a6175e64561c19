#pragma once
// GameplaySettings: a scene component that applies the gameplay and display
// settings to the game's managers as they are announced: 4 the movement
// type, 22 the experience display, 23 and 24 the loot display, 25 damage
// numbers on enemies, 26 to 33, 35 and 36 the viewport's display settings.
// Flags pass the setting as a bool, the others its value. Every other id is
// ignored (34, item effects, belongs to GlobalSettings).
//
// It listens to the settings while it lives. Main thread only.

#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/base/event.h"

struct SettingsData;

class GameplaySettings : public engine::Component {
 public:
  void HandleSettingValueChanged(const SettingsData& data);

  static void Describe(engine::TypeBuilder<GameplaySettings>&) {}

 protected:
  void Awake() override;
  void OnDestroy() override;

 private:
  engine::Subscription _subscription;
};
