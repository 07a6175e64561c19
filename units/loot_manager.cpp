/*
 * Tracks the models of ground items by index and sends pickup requests, with all state in one
 * per-context slot. AddLoot and RemoveLoot maintain the map, which Loot and LootClosestItem read
 * to find where an item lies. Both share one timer, so a request from either holds back the other.
 */
#include "units/loot_manager.h"

#include <map>

#include "core/scenes/pool_manager.h"
#include "engine/objects/context.h"
#include "engine/objects/game_object.h"
#include "engine/objects/ref.h"
#include "engine/objects/transform.h"
#include "engine/time/time.h"
#include "core/packets/out_packet.h"
#include "network/packet_code.h"
#include "units/auto_attack_proc.h"
#include "units/viewport_manager.h"
#include "units/world_player.h"
#include "world/world_manager.h"

namespace {

struct LootDisplay {
  bool isDisplayItemName = true;
  bool isDisplayZuvel = true;
  // Held weakly: a model can be gone while its entry remains, so readers check Get() first.
  std::map<std::uint32_t, engine::Ref<engine::GameObject>> items;
  float lastTimeLoot = 0.0f;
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
  // The entry goes even when its model is already gone.
  items.erase(it);
}

std::size_t LootManager::LootCount() { return Display().items.size(); }

void LootManager::AddLoot(std::uint32_t index, engine::GameObject* model) {
  // Returns an earlier model to the pool first; overwriting the entry alone would leave that model
  // with nothing here to despawn it.
  RemoveLoot(index);
  Display().items[index] = engine::Ref<engine::GameObject>(model);
}

bool LootManager::IsLootAvailable() {
  const float last = Display().lastTimeLoot;
  // Zero means nothing was requested yet. After a request at 12.0 s the next may go out from 17.0
  // s.
  return last <= 0.0f || static_cast<float>(engine::Time::GameTime()) - last >= LOOT_PENDING_SECONDS;
}

void LootManager::Loot(std::uint32_t index, bool checkDistance) {
  LootDisplay& display = Display();
  if (checkDistance) {
    auto it = display.items.find(index);
    if (it == display.items.end()) return;
    WorldPlayer* me = ViewportManager::GetPlayerMine();
    engine::GameObject* model = it->second.Get();
    // The model is where the item lies: without it (or an own unit) there
    // is no distance to check.
    if (!me || !model) return;
    if (WorldData::DistanceFloor(me->GetTransform()->Position(), model->GetTransform()->Position()) > 1.0f) {
      // Following sends no packet and leaves the timer alone, so it works even while a request is
      // pending.
      AutoAttackProc::BeingFollowItem(index, model->GetTransform());
      return;
    }
  }
  if (!IsLootAvailable()) return;
  // Stamped only when a request really goes out, so refused calls do not lengthen the wait.
  display.lastTimeLoot = static_cast<float>(engine::Time::GameTime());
  OutPacket packet = OutPacket::Create(PacketCode::ITEM_LOOT);
  packet.AddUInt32(index);
  packet.Send();
}

void LootManager::LootClosestItem() {
  if (!IsLootAvailable()) return;
  WorldPlayer* me = ViewportManager::GetPlayerMine();
  if (!me) return;
  const glm::vec3 at = me->GetTransform()->Position();
  // The map is ordered by index and the first match wins: with index 3 at distance 2 and index 7
  // at distance 0, item 3 is requested.
  for (const auto& [index, model] : Display().items) {
    const engine::GameObject* item = model.Get();
    if (item && WorldData::DistanceFloor(at, item->GetTransform()->Position()) <= 2.0f) {
      // The range was tested above; with the check on, an item at distance 2 would be followed
      // instead.
      Loot(index, false);
      return;
    }
  }
}
