#include "units/loot_manager.h"

#include <map>

#include "core/scenes/pool_manager.h"
#include "engine/objects/context.h"
#include "engine/objects/game_object.h"
#include "engine/objects/ref.h"

namespace {

struct LootDisplay {
  bool isDisplayItemName = true;
  bool isDisplayZuvel = true;
  std::map<std::uint32_t, engine::Ref<engine::GameObject>> items;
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
}

void LootManager::RemoveLoot(std::uint32_t index) {
  auto& items = Display().items;
  auto it = items.find(index);
  if (it == items.end()) return;
  if (engine::GameObject* item = it->second.Get()) PoolManager::Despawn(item);
  items.erase(it);
}

std::size_t LootManager::LootCount() { return Display().items.size(); }
