#pragma once
// AttackManager: the own unit's attack rules and requests.
//
// This file holds the flags the rest of the client reads and sets: the
// display switch of damage numbers on enemies (user setting 25), whether a
// follow in progress was started by a skill (cleared when a character
// enters play), the free-for-all flag and the page's attack button.
// Missing: the attack request, the broadcast handler and the auto-target.
// Static call shapes over per-context state; main thread only.

class AttackManager {
 public:
  // Damage numbers on units other than the own one are shown (true at start).
  static bool DisplayDamageEnemies();
  static void SetDisplayDamageEnemies(bool value);

  // The follow in progress was started by a skill use (false at start).
  static bool IsAttackSkill();
  static void SetIsAttackSkill(bool value);
  // Every player counts as attackable (false at start).
  static bool IsPVP();
  static void SetIsPVP(bool value);
  // The page's attack button is held.
  static bool IsAttackButton();
  static void SetAttackButton(bool value);

  // When a character enters play: the attack-skill flag is cleared.
  static void RestoreAttackSettings();
};
