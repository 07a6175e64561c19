#pragma once
// AttackManager: the own unit's attack rules and requests.
//
// It holds the flags the rest of the client reads and sets: the display
// switch of damage numbers on enemies (user setting 25), whether a follow in
// progress was started by a skill (cleared when a character enters play),
// the free-for-all flag (cleared when the login or a character scene loads)
// and the page's attack button; and the attack step of the own unit with
// its checks and request (packet 32), the position request of moving
// skills (packet 30) and the automatic target choice.
// The server's attack broadcasts (packet 32 in) animate the attackers (the
// own unit only when the server forces it: it was animated when it sent)
// and launch the confirmed skill visuals.
// Static call shapes over per-context state; main thread only.

#include <cstdint>

#include <glm/glm.hpp>

class InPacket;
class WorldPlayer;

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

  // Tiles a plain attack reaches with a bow, crossbow or magic gun, and without.
  static constexpr int RANGED_REACH = 5;
  static constexpr int MELEE_REACH = 1;
  // The radius in tiles within which monsters count as near the player.
  static int GetAttackRange() { return 8; }

  // One attack step of the own unit on the target: `right` uses the
  // selected skill, else the plain attack; a position with x and z -1 is
  // no ground position. True when the request (packet 32) went out; every
  // refusal is silent. A target out of reach starts a follow and gives false.
  static bool ProcessAttack(std::uint32_t targetIndex, bool right, glm::vec3 position);
  // No player, a player with the PvP flag, IsPVP, or a held Ctrl key.
  static bool IsAttackable(const WorldPlayer* player);
  // IsPVP or a held Ctrl key: every player is attackable, whatever its flag.
  static bool AreAllPlayersAttackable();
  // Game-server packet 30 (u32 own index, f32 x, f32 z, f32 direction,
  // int64 map stamp, clock), and the own unit glides there.
  static void SendPosition(WorldPlayer& player, float x, float z, float direction);
  // Keeps or chooses the target for the skill (0: the plain attack); false
  // when there is no own unit or nothing suitable in view.
  static bool UpdateAutoTarget(std::uint16_t skillId);

  // One of "MeleeHit1" to "MeleeHit5", drawn with the run's random source.
  static void PlaySingleTargetHit();

  // Kinds of the attack broadcast.
  static constexpr std::uint8_t KIND_SPECIAL_SKILL = 2;
  static constexpr std::uint8_t KIND_SKILL_EFFECT = 3;
  // Game-server packet 32 (gameplay scene only): u32 attacker, u8 kind, u16
  // skill, u32 target; kind 3: bool follow; other kinds: f32 x, f32 z, f32
  // direction, i32 skill data, u8 target type, u8 skill type, animation
  // record, bool force animation. Attackers not in view are dropped.
  static void HandleObjectAttack(InPacket& packet);
};
