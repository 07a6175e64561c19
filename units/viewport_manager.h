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
};
