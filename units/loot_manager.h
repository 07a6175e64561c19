#pragma once
// LootManager: the ground items in view and the pickup requests; a shared
// manager kept as a data asset (one per run, made on first use).
//
// This file holds the two display switches of loot: item name labels (user
// setting 24, through UpdateDisplayNameStatus) and money dropped as loot
// (setting 23), both true at start; the ground items in view by server
// index (their models), which packet 28 removes; and the pickup requests
// that clicks and the Space key make.

#include <cstddef>
#include <cstdint>

#include "core/util/singleton.h"

namespace engine {
class GameObject;
}

class LootManager : public SingletonScriptable<LootManager> {
 public:
  // Name labels of ground items are shown.
  static bool IsDisplayItemName();
  // Money dropped as loot is shown.
  static bool IsDisplayZuvel();
  static void SetIsDisplayZuvel(bool value);

  // Nothing when the value equals the name-label switch; otherwise the switch
  // is stored and every item whose model is loaded shows or hides its label.
  void UpdateDisplayNameStatus(bool value);

  // Gives the ground item filed under the index back to its pool; nothing
  // for an index not in view.
  static void RemoveLoot(std::uint32_t index);
  static std::size_t LootCount();
  // Files the model of the item of this index (one in view under the
  // index goes first).
  static void AddLoot(std::uint32_t index, engine::GameObject* model);

  // A request is pending this long at most; until then no other goes out.
  static constexpr float LOOT_PENDING_SECONDS = 5.0f;
  // The pickup request (game-server packet 35, the u32 index). With the
  // distance check an item more than one tile away is followed instead
  // (nothing for an index not in view); one request at a time.
  static void Loot(std::uint32_t index, bool checkDistance);
  // Requests the first item in index order within two tiles of the own unit.
  static void LootClosestItem();
  // No request is pending, or the last one is old enough.
  static bool IsLootAvailable();
};
