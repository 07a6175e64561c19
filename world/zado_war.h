#pragma once
// ZadoWar: the timed guild war. It holds whether a battle runs, which lifts
// the safe-zone rule of attacks; the flag is set by whoever follows the
// war's states and is false otherwise. Static call shapes over per-context
// state; main thread only.

class ZadoWar {
 public:
  static bool IsBattle();
  static void SetIsBattle(bool value);
};
