#pragma once
// VedereRuvud: the castle siege of map 30 as the world keeps it. The siege
// state starts false and is forced false whenever a scene finishes loading.
// Static call shapes over per-context state; main thread only.

class VedereRuvud {
 public:
  // True while the siege runs.
  static bool IsStarted();
  static void SetStarted(bool value);
  static void HandleLoadScene(int sceneId);
};
