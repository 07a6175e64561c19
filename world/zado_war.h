#pragma once
// ZadoWar: the timed guild war. It holds whether a battle runs, which lifts
// the safe-zone rule of attacks. Nothing drives the war's states yet, so a
// battle never starts on its own. Static call shapes over per-context
// state; main thread only.

class ZadoWar {
 public:
  static bool IsBattle();
  static void SetIsBattle(bool value);
};
