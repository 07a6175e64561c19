#pragma once
// VisualEffectManager: who shows player visual effects.
//
// Status: 0 nobody, 1 only the own unit, any other value everybody (0 at
// start); user setting 33 sets it. The players read it when they build their
// effects. Static call shapes over per-context state; main thread only.

class VisualEffectManager {
 public:
  static int Status();
  // Nothing when the value equals the stored one; otherwise stores it and
  // every player in view refreshes its effects.
  static void UpdateVisualEffectStatus(int value);
  // Whether a player shows its visual effects under the current status.
  static bool IsShownFor(bool isOwnUnit);
};
