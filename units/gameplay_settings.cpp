/*
 * Routes each announced setting change to the manager that owns the behaviour. Awake subscribes,
 * the handler picks the target by setting id, and OnDestroy ends the subscription. No setting is
 * kept here, and Awake applies no current value: a setting takes effect through this component
 * only when it is announced.
 */
#include "units/gameplay_settings.h"

#include "core/config/settings_data.h"
#include "core/config/settings_manager.h"
#include "units/attack_manager.h"
#include "units/character_manager.h"
#include "units/loot_manager.h"
#include "units/user_manager.h"
#include "units/viewport_manager.h"
#include "units/visual_effect_manager.h"

void GameplaySettings::Awake() {
  // The listener captures a raw this, so the subscription must not outlive the component.
  _subscription =
      SettingsManager::OnValueChanged().Add([this](const SettingsData& data) { HandleSettingValueChanged(data); });
}

void GameplaySettings::OnDestroy() { _subscription.Reset(); }

void GameplaySettings::HandleSettingValueChanged(const SettingsData& data) {
  switch (data.id) {
    case SettingId::MovementType:
      // The shared managers are gone while the application quits.
      if (CharacterManager* manager = CharacterManager::Instance()) manager->SetMovementType(data.Int());
      break;
    case SettingId::DisplayExperienceGain:
      if (UserManager* manager = UserManager::Instance()) manager->SetIsDisplayExperience(data.Bool());
      break;
    // A static call that needs no instance, unlike the name labels below, whose update is a member
    // function and so needs the null check.
    case SettingId::DisplayZuvelLoot:
      LootManager::SetIsDisplayZuvel(data.Bool());
      break;
    case SettingId::ItemNameFloor:
      if (LootManager* manager = LootManager::Instance()) manager->UpdateDisplayNameStatus(data.Bool());
      break;
    case SettingId::DisplayDamageEnemies:
      AttackManager::SetDisplayDamageEnemies(data.Bool());
      break;
    case SettingId::DialogDisplay:
      ViewportManager::UpdateDialogStatus(data.Bool());
      break;
    // From here on the settings are passed on as integers, so what each number means is decided by
    // the receiving manager and not checked here.
    case SettingId::NameDisplay:
      ViewportManager::UpdateNameDisplayStatus(data.Int());
      break;
    case SettingId::HPDisplay:
      ViewportManager::UpdateHPDisplayStatus(data.Int());
      break;
    case SettingId::ShadowDisplay:
      ViewportManager::UpdateShadowStatus(data.Int());
      break;
    case SettingId::EquipmentDisplay:
      ViewportManager::HandleEquipmentDisplay(data.Int());
      break;
    case SettingId::MountDisplay:
      ViewportManager::HandleMountDisplay(data.Int());
      break;
    case SettingId::ZevoDisplay:
      ViewportManager::HandleZevoDisplay(data.Int());
      break;
    case SettingId::PlayerVisualEffectDisplay:
      VisualEffectManager::UpdateVisualEffectStatus(data.Int());
      break;
    case SettingId::PlayerSoulDisplay:
      ViewportManager::UpdatePlayerSoulDisplay(data.Int());
      break;
    case SettingId::MonsterSoulDisplay:
      ViewportManager::UpdateMonsterSoulDisplay(data.Int());
      break;
    // Reached in normal running: GlobalSettings listens to the same event, and its ids arrive here
    // too.
    default:
      break;
  }
}
