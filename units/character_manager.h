#pragma once
// CharacterManager: the attack animation table, the movement type and the
// teleport flag of the own character; a shared manager kept as a data asset
// (one per run, made on first use).
//
// It holds the movement type that user setting 4 sets and the teleport
// flag. Missing: the attack animation table (packet 18) and the scene
// subscription.

#include <cstdint>

#include "core/util/singleton.h"

class CharacterManager : public SingletonScriptable<CharacterManager> {
 public:
  // The value of the movement setting that lets terrain clicks walk.
  static constexpr std::int32_t MOVEMENT_CLICK_TO_WALK = 1;

  // 1: a touch or click on the terrain moves the own character; any other
  // value leaves movement to the on-screen joystick. 0 at start.
  std::int32_t MovementType() const { return _movementType; }
  void SetMovementType(std::int32_t value) { _movementType = value; }
  bool IsClickToWalk() const { return _movementType == MOVEMENT_CLICK_TO_WALK; }

  // The own teleport is under way.
  bool IsTeleporting() const { return _isTeleporting; }
  void SetIsTeleporting(bool value) { _isTeleporting = value; }

 private:
  std::int32_t _movementType = 0;
  bool _isTeleporting = false;
};
