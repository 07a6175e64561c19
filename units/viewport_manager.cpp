#include "units/viewport_manager.h"

#include "engine/objects/context.h"

namespace {

struct DisplaySettings {
  int currentShadowStatus = ViewportManager::DISPLAY_ALL;
  bool isDialogDisplay = true;
  int nameDisplayStatus = ViewportManager::DISPLAY_ALL;
  int hpDisplayStatus = ViewportManager::DISPLAY_ALL;
  int playerSoulDisplay = 100;
  int monsterSoulDisplay = 100;
  int equipmentDisplay = ViewportManager::SHOW_EVERYBODY;
  int mountDisplay = ViewportManager::SHOW_EVERYBODY;
  int zevoDisplay = ViewportManager::SHOW_EVERYBODY;
};

DisplaySettings& Display() { return engine::Context::Current().Slot<DisplaySettings>(); }

// Stores the value; false when it was already stored.
template <typename T>
bool Change(T& field, T value) {
  if (field == value) return false;
  field = value;
  return true;
}

}  // namespace

int ViewportManager::CurrentShadowStatus() { return Display().currentShadowStatus; }
void ViewportManager::SetCurrentShadowStatus(int value) { Display().currentShadowStatus = value; }
bool ViewportManager::IsDialogDisplay() { return Display().isDialogDisplay; }
void ViewportManager::SetIsDialogDisplay(bool value) { Display().isDialogDisplay = value; }
int ViewportManager::NameDisplayStatus() { return Display().nameDisplayStatus; }
void ViewportManager::SetNameDisplayStatus(int value) { Display().nameDisplayStatus = value; }
int ViewportManager::HPDisplayStatus() { return Display().hpDisplayStatus; }
void ViewportManager::SetHPDisplayStatus(int value) { Display().hpDisplayStatus = value; }
int ViewportManager::PlayerSoulDisplay() { return Display().playerSoulDisplay; }
void ViewportManager::SetPlayerSoulDisplay(int value) { Display().playerSoulDisplay = value; }
int ViewportManager::MonsterSoulDisplay() { return Display().monsterSoulDisplay; }
void ViewportManager::SetMonsterSoulDisplay(int value) { Display().monsterSoulDisplay = value; }
int ViewportManager::EquipmentDisplay() { return Display().equipmentDisplay; }
int ViewportManager::MountDisplay() { return Display().mountDisplay; }
int ViewportManager::ZevoDisplay() { return Display().zevoDisplay; }

bool ViewportManager::IsShownFor(int value, bool isOwnUnit) {
  if (value == SHOW_NOBODY) return false;
  if (value == SHOW_OWN_ONLY) return isOwnUnit;
  return true;
}

// These only store the value. Missing: applying each changed value to every
// unit in view (names, health bars, bubbles, equipment, mounts, pets,
// visibility balancing); the registry holds no units to apply it to.

void ViewportManager::UpdateShadowStatus(int value) { Display().currentShadowStatus = value; }

void ViewportManager::UpdateDialogStatus(bool value) { Change(Display().isDialogDisplay, value); }

void ViewportManager::UpdateNameDisplayStatus(int value) { Change(Display().nameDisplayStatus, value); }

void ViewportManager::UpdateHPDisplayStatus(int value) { Change(Display().hpDisplayStatus, value); }

void ViewportManager::HandleEquipmentDisplay(int value) { Change(Display().equipmentDisplay, value); }

void ViewportManager::HandleMountDisplay(int value) { Change(Display().mountDisplay, value); }

void ViewportManager::HandleZevoDisplay(int value) { Change(Display().zevoDisplay, value); }

void ViewportManager::UpdatePlayerSoulDisplay(int value) { Change(Display().playerSoulDisplay, value); }

void ViewportManager::UpdateMonsterSoulDisplay(int value) { Change(Display().monsterSoulDisplay, value); }

// ---- the units in view (being built) ----
std::uint32_t ViewportManager::Target() { return NO_TARGET; }
void ViewportManager::SetTarget(std::uint32_t) {}
void ViewportManager::RemoveTarget(std::uint32_t) {}
bool ViewportManager::IsManualTarget() { return false; }
void ViewportManager::SetIsManualTarget(bool) {}
WorldUnit* ViewportManager::FindUnit(std::uint32_t) { return nullptr; }
WorldPlayer* ViewportManager::FindPlayer(std::uint32_t) { return nullptr; }
WorldPlayer* ViewportManager::GetPlayerMine() { return nullptr; }
void ViewportManager::SetMe(WorldPlayer*) {}
const ViewportManager::UnitMap& ViewportManager::UnitList() { static const UnitMap empty; return empty; }
WorldUnit* ViewportManager::CreateUnit(std::string_view, std::uint32_t) { return nullptr; }
WorldPlayer* ViewportManager::CreatePlayer(std::uint32_t) { return nullptr; }
void ViewportManager::CreateMe() {}
void ViewportManager::UpdateIndex(std::uint32_t) {}
void ViewportManager::RemoveUnit(std::uint32_t) {}
void ViewportManager::RemoveAllUnits(bool) {}
void ViewportManager::UpdateUnitOnWorldChange() {}
void ViewportManager::HandleLoadChunk(std::int32_t, std::int32_t, std::int32_t, std::int32_t) {}
void ViewportManager::RegisterPacket(std::uint16_t) {}
void ViewportManager::SendAction(std::uint16_t, float, std::uint32_t) {}
void ViewportManager::HandleSelectTarget(InPacket&) {}
