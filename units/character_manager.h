#pragma once
// CharacterManager: the attack animation table, the movement type and the
// teleport flag of the own character; a shared manager kept as a data asset
// (one per run, made on first use).
//
// The table comes from packet 18 and lives for the run; each skill id (0
// the plain attack) holds a list of records, one of which is drawn at
// random for every attack. The teleport flag is cleared on every scene load.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/records/animation_data.h"
#include "core/util/singleton.h"
#include "engine/base/event.h"

class InPacket;

class CharacterManager : public SingletonScriptable<CharacterManager> {
 public:
  // The value of the movement setting that lets terrain clicks walk.
  static constexpr std::int32_t MOVEMENT_CLICK_TO_WALK = 1;

  // Movement type 0, not teleporting; subscribes to scene loads once.
  void Init() override;

  // 1: a touch or click on the terrain moves the own character; any other
  // value leaves movement to the on-screen joystick. 0 at start.
  std::int32_t MovementType() const { return _movementType; }
  void SetMovementType(std::int32_t value) { _movementType = value; }
  bool IsClickToWalk() const { return _movementType == MOVEMENT_CLICK_TO_WALK; }

  // The own teleport is under way.
  bool IsTeleporting() const { return _isTeleporting; }
  void SetIsTeleporting(bool value) { _isTeleporting = value; }

  // One of the skill's records, drawn uniformly with the run's random
  // source; none when the skill has no list or an empty one.
  std::shared_ptr<const AnimationData> GetAttackAnimation(std::uint16_t skillId) const;
  std::size_t AttackAnimationCount(std::uint16_t skillId) const;

  // Game-server packet 18: u8 mode; 1: one entry; 0: the table is emptied,
  // then u8 count entries; other modes change nothing. An entry is u16
  // skill id, u8 count, then that many animation records, and replaces the
  // list held for the id.
  static void HandleAttackAnimationData(InPacket& packet);

 protected:
  void DestroySingleton() override { _onLoadScene = {}; }

 private:
  void ReadEntry(InPacket& packet);

  std::int32_t _movementType = 0;
  bool _isTeleporting = false;
  std::map<std::uint16_t, std::vector<std::shared_ptr<const AnimationData>>> _attackAnimations;
  engine::Subscription _onLoadScene;
};
