#pragma once
// Game-wide constants and the switches the servers set once.

class GameDefines {
 public:
  // Set from the tenant data of the update data; the world scene then
  // prefers the classic map bundle.
  inline static bool IsClassicMaps = false;
  // Mounts stay shown inside safe zones; set by the item-definitions packet.
  inline static bool MountOnSafeZone = true;

  static constexpr float UNIT_SKILL_MOVE_TIME = 5.0f;
  static constexpr float CAMERA_NEAR = 0.01f;
  static constexpr float CAMERA_FAR = 250.0f;
  static constexpr float CAMERA_FOV = 25.0f;

  // Back to the values at start.
  static void Reset() {
    IsClassicMaps = false;
    MountOnSafeZone = true;
  }
};
