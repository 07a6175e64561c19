#include "units/loot_manager.h"

#include <map>

#include "core/packets/out_packet.h"
#include "core/scenes/pool_manager.h"
#include "engine/objects/context.h"
#include "engine/objects/game_object.h"
#include "engine/objects/ref.h"
#include "engine/objects/transform.h"
#include "engine/time/time.h"
#include "network/packet_code.h"
#include "units/auto_attack_proc.h"
#include "units/viewport_manager.h"
#include "units/world_player.h"
#include "world/world_manager.h"

namespace {

struct LootDisplay {
  bool isDisplayItemName = true;
  bool isDisplayZuvel = true;
  std::map<std::uint32_t, engine::Ref<engine::GameObject>> items;
  // Game time of the pending pickup request; 0 when none is pending.
  double lastTimeLoot = 0.0;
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

bool LootManager::IsLootAvailable() {
  const LootDisplay& display = Display();
  return display.lastTimeLoot <= 0.0 || engine::Time::GameTime() - display.lastTimeLoot >= LOOT_WAIT;
}

void LootManager::Loot(std::uint32_t index, bool checkDistance) {
  LootDisplay& display = Display();
  if (checkDistance) {
    auto it = display.items.find(index);
    if (it == display.items.end()) return;
    WorldPlayer* me = ViewportManager::GetPlayerMine();
    engine::GameObject* item = it->second.Get();
    if (me && item &&
        WorldData::DistanceFloor(me->GetTransform()->Position(), item->GetTransform()->Position()) > 1.0f) {
      AutoAttackProc::BeingFollowItem(index, item->GetTransform());
      return;
    }
  }
  if (!IsLootAvailable()) return;
  display.lastTimeLoot = engine::Time::GameTime();
  OutPacket packet = OutPacket::Create(PacketCode::ITEM_LOOT);
  packet.AddUInt32(index);
  packet.Send();
}
