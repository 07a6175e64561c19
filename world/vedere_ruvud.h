#pragma once

#include <optional>
// VedereRuvud: the castle siege of map 30 as the world keeps it. The siege
// state starts false and is forced false whenever a scene finishes loading.
// Static call shapes over per-context state; main thread only.

class VedereRuvud {
 public:
  // True while the siege runs.
  static bool IsStarted();
  static void SetStarted(bool value);
  static void HandleLoadScene(int sceneId);

  // The creature id of the siege crown.
  static constexpr int CROWN_ID = 216;
  // The crown's shield is up.
  static bool IsCrownShield();
  static void SetCrownShield(bool value);
  // False only for the crown (a creature of id CROWN_ID) on the siege map
  // while the siege runs and its shield is up; true otherwise, also for no
  // creature.
  static bool IsCrownAvailable(std::optional<int> creatureId);
};
