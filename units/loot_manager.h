#pragma once
// LootManager: the ground items in view and the pickup requests; a shared
// manager kept as a data asset (one per run, made on first use).
//
// This file holds the two display switches of loot: item name labels (user
// setting 24, through UpdateDisplayNameStatus) and money dropped as loot
// (setting 23), both true at start; the ground items in view by server
// index, which packet 28 removes; and the pickup request with its
// five-second wait for an answer.

#include <cstddef>
#include <cstdint>

#include "core/util/singleton.h"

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

  // Seconds of game time a pickup request stays pending without a reply.
  static constexpr double LOOT_WAIT = 5.0;
  // The pickup request (packet 35: u32 index). With `checkDistance`, an
  // item held here more than a tile away is walked to instead. Nothing
  // while an earlier request is pending.
  static void Loot(std::uint32_t index, bool checkDistance);
  static bool IsLootAvailable();
};
