#pragma once
// AttackManager: the own unit's attack rules and requests.
//
// This file holds the display switch of damage numbers on enemies, which the
// damage display reads and user setting 25 sets. Static call shapes over
// per-context state; main thread only.

class AttackManager {
 public:
  // Damage numbers on units other than the own one are shown (true at start).
  static bool DisplayDamageEnemies();
  static void SetDisplayDamageEnemies(bool value);
};
