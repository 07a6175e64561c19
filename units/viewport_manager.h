#pragma once
// ViewportManager: the registry of the units in the client's view.
//
// This file holds the registry's display settings for the units (names,
// health bars, speech bubbles, shadows, equipment, mounts, pets and the share
// of players and creatures drawn with their model) and the operations the
// settings components call when a setting is announced. The units read the
// values when they build themselves. Static call shapes over per-context
// state; main thread only.

#include <cstdint>
#include <map>
#include <string_view>

#include "engine/objects/ref.h"

class InPacket;
class WorldUnit;
class WorldPlayer;

class ViewportManager {
 public:
  // Values of the name, health-bar and shadow settings.
  static constexpr int DISPLAY_NONE = 0;
  static constexpr int DISPLAY_CREATURES = 1;  // monsters and non-player characters
  static constexpr int DISPLAY_PLAYERS = 2;
  static constexpr int DISPLAY_ALL = 3;
  // Values of the equipment, mount and pet settings (2 and above: everybody).
  static constexpr int SHOW_NOBODY = 0;
  static constexpr int SHOW_OWN_ONLY = 1;
  static constexpr int SHOW_EVERYBODY = 2;

  // ---- plain properties ----
  static int CurrentShadowStatus();
  static void SetCurrentShadowStatus(int value);
  static bool IsDialogDisplay();
  static void SetIsDialogDisplay(bool value);
  static int NameDisplayStatus();
  static void SetNameDisplayStatus(int value);
  static int HPDisplayStatus();
  static void SetHPDisplayStatus(int value);
  static int PlayerSoulDisplay();
  static void SetPlayerSoulDisplay(int value);
  static int MonsterSoulDisplay();
  static void SetMonsterSoulDisplay(int value);
  static int EquipmentDisplay();
  static int MountDisplay();
  static int ZevoDisplay();

  // ---- updates from the settings ----
  // Each does nothing when the value equals the stored one, except
  // UpdateShadowStatus, which only stores (units ask for it when they decide
  // on their shadow). A changed value is stored and applied to the units in
  // view.
  static void UpdateShadowStatus(int value);
  static void UpdateDialogStatus(bool value);
  static void UpdateNameDisplayStatus(int value);
  static void UpdateHPDisplayStatus(int value);
  static void HandleEquipmentDisplay(int value);
  static void HandleMountDisplay(int value);
  static void HandleZevoDisplay(int value);
  static void UpdatePlayerSoulDisplay(int value);
  static void UpdateMonsterSoulDisplay(int value);

  // Whether a setting of the equipment, mount or pet kind shows the item on a
  // player: 0 nobody, 1 only the own unit, any other value everybody.
  static bool IsShownFor(int value, bool isOwnUnit);
  // Whether a setting of the name, health-bar or shadow kind covers a unit.
  static bool CoversPlayers(int value) { return value == DISPLAY_PLAYERS || value == DISPLAY_ALL; }
  static bool CoversCreatures(int value) { return value == DISPLAY_CREATURES || value == DISPLAY_ALL; }

  // ---- the units in view ----
  static constexpr std::uint32_t NO_TARGET = 0xFFFFFFFFu;
  using UnitMap = std::map<std::uint32_t, engine::Ref<WorldUnit>>;

  // The selected unit's index, NO_TARGET for none. Setting moves the target
  // ring and tells the page ("client:gs.hud.target_select"; "{}" for none,
  // which also clears IsManualTarget).
  static std::uint32_t Target();
  static void SetTarget(std::uint32_t index);
  static void RemoveTarget(std::uint32_t index);
  static bool IsManualTarget();
  static void SetIsManualTarget(bool value);

  static WorldUnit* FindUnit(std::uint32_t index);
  static WorldPlayer* FindPlayer(std::uint32_t index);
  // The own unit, or null; a destroyed one counts as none.
  static WorldPlayer* GetPlayerMine();
  static void SetMe(WorldPlayer* player);
  static const UnitMap& UnitList();

  // A copy of the built-in template under "Units", filed under `index`;
  // null when the template is missing or has no unit component. Filing an
  // index that is taken is an error.
  static WorldUnit* CreateUnit(std::string_view templateName, std::uint32_t index);
  static WorldPlayer* CreatePlayer(std::uint32_t index);
  // Binds the own unit after a map load (the gameplay scene's).
  static void CreateMe();
  // Re-files the own unit under the greeting's new index.
  static void UpdateIndex(std::uint32_t index);
  static void RemoveUnit(std::uint32_t index);
  // Every unit in view (the own one only with `me`), and every corpse.
  static void RemoveAllUnits(bool me);
  // Units that stand still are put on the new terrain.
  static void UpdateUnitOnWorldChange();
  // Units inside the bounds (ends included) are put on the ground again.
  static void HandleLoadChunk(std::int32_t x1, std::int32_t z1, std::int32_t x2, std::int32_t z2);

  // Binds the router's handler for a per-unit code, once per code for the run.
  static void RegisterPacket(std::uint16_t code);
  // Game-server packet 31 (gameplay scene, own unit present).
  static void SendAction(std::uint16_t action, float direction, std::uint32_t target);
  // Game-server packet 11: u32 index of the new target.
  static void HandleSelectTarget(InPacket& packet);
};
