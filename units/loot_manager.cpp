#include "units/loot_manager.h"

#include "engine/objects/context.h"

namespace {

struct LootDisplay {
  bool isDisplayItemName = true;
  bool isDisplayZuvel = true;
};

LootDisplay& Display() { return engine::Context::Current().Slot<LootDisplay>(); }

}  // namespace

bool LootManager::IsDisplayItemName() { return Display().isDisplayItemName; }
bool LootManager::IsDisplayZuvel() { return Display().isDisplayZuvel; }
void LootManager::SetIsDisplayZuvel(bool value) { Display().isDisplayZuvel = value; }

void LootManager::UpdateDisplayNameStatus(bool value) {
  LootDisplay& display = Display();
  if (display.isDisplayItemName == value) return;
  display.isDisplayItemName = value;
  // The loaded items re-apply their labels here once the manager holds items.
}
