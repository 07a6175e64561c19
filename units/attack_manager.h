#pragma once
// AttackManager: the own unit's attack rules and requests.
//
// This file holds the flags the rest of the client reads and sets: the
// display switch of damage numbers on enemies (user setting 25), whether a
// follow in progress was started by a skill (cleared when a character
// enters play), the free-for-all flag and the page's attack button.
// Missing: the attack request, the broadcast handler and the auto-target.
// Static call shapes over per-context state; main thread only.

#include <cstdint>

#include <glm/glm.hpp>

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

  // One attack step of the own unit on the target: `right` uses the
  // selected skill, else the plain attack; a position of (-1, -1, -1) is no
  // ground position. False when a check refuses it.
  static bool ProcessAttack(std::uint32_t targetIndex, bool right, glm::vec3 position);
  // Keeps or chooses the target for the skill (0: the plain attack); false
  // when there is no own unit or nothing suitable in view.
  static bool UpdateAutoTarget(std::uint16_t skillId);
};
