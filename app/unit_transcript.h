#pragma once
// The units in view, as lines for verbose runs: one line when a unit comes
// into view or leaves, starts or stops walking, dies, or wears another item
// in one of its shown slots, with its index, kind, position and item codes
// only. Names and every other text of a unit came from the server and are
// never printed.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class UnitTranscript {
 public:
  // Compares the registry's units with those of the last call (once a
  // frame): a unit filed anew, also under an index whose earlier unit went
  // in the meantime, gives an arrival; one no longer filed, or whose object
  // was destroyed, a departure at the place it was last seen.
  std::vector<std::string> Update();

 private:
  static constexpr int SLOTS = 9;
  struct Seen {
    int instance = 0;  // the unit's object, told apart from a later one under the index
    std::string kind;
    float x = 0.0f;
    float z = 0.0f;
    bool walking = false;
    bool alive = true;
    std::uint16_t items[SLOTS] = {};
  };
  std::map<std::uint32_t, Seen> _seen;
};
