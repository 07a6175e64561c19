#pragma once
// EquipmentManager: the world-wide switch of item effects.
//
// IsVisualEffect is true at start; user setting 34 sets it through
// UpdateVisualEffect, and it goes back to true each time a scene has
// finished loading. Static call shapes over per-context state; main thread
// only.

class EquipmentManager {
 public:
  static bool IsVisualEffect();
  // Nothing when `on` equals the switch; otherwise the switch is stored and
  // every unit in view refreshes its level effects and creates or removes the
  // effects of its equipment.
  static void UpdateVisualEffect(bool on);
  // Listener of the scene loader's scene-loaded event: the switch is on again.
  static void HandleLoadScene(int sceneId);
};
