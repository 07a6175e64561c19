/*
 * Takes a fresh snapshot of the registry's units, compares it with the one kept from the call
 * before, and then keeps the new one. Departure lines come first; after them each unit present, in
 * index order, gives its arrival, equipment, walking and death lines. The only state between calls
 * is that last snapshot, so a change that comes and goes between two calls leaves no line.
 */
#include "app/unit_transcript.h"

#include <sstream>

#include "engine/objects/transform.h"
#include "units/equipment_data.h"
#include "units/viewport_manager.h"
#include "units/world_player.h"
#include "units/world_unit.h"

namespace {

std::string KindOf(const WorldUnit& unit) {
  if (&unit == ViewportManager::GetPlayerMine()) return "own player";
  switch (unit.Type) {
    case WorldObjectType::Player: return "player";
    case WorldObjectType::Creature: return "creature";
    case WorldObjectType::NPC: return "npc";
    case WorldObjectType::Misc: return "misc";
    default: return "unit";
  }
}

std::string Line(std::uint32_t index, const std::string& what, const std::string& kind, float x, float z) {
  std::ostringstream line;
  line << "unit " << index << " (" << kind << ") " << what << " at (" << x << ", " << z << ")";
  return line.str();
}

std::string Item(int slot, std::uint16_t item) {
  std::ostringstream text;
  if (item == EquipmentData::EMPTY_ID) {
    text << "takes off slot " << slot;
  } else {
    text << "wears item " << item << " in slot " << slot;
  }
  return text.str();
}

}  // namespace

std::vector<std::string> UnitTranscript::Update() {
  std::map<std::uint32_t, Seen> now;
  for (const auto& [index, ref] : ViewportManager::UnitList()) {
    const WorldUnit* unit = ref.Get();
    if (!unit) continue;
    const glm::vec3 position = unit->GetTransform()->Position();
    Seen seen{unit->GetInstanceID(), KindOf(*unit), position.x, position.z, unit->IsMove, unit->IsLive};
    for (int slot = 0; slot < SLOTS; ++slot) seen.items[slot] = unit->GetEquipmentItemId(slot);
    now[index] = seen;
  }
  std::vector<std::string> lines;
  for (const auto& [index, seen] : _seen) {
    auto it = now.find(index);
    // An index reused between two calls counts as both events: if unit 7 was instance 40 and is
    // now 52, it gives "left" here and "came into view" below.
    if (it == now.end() || it->second.instance != seen.instance) lines.push_back(Line(index, "left", seen.kind, seen.x, seen.z));
  }
  for (const auto& [index, seen] : now) {
    auto it = _seen.find(index);
    const bool arrived = it == _seen.end() || it->second.instance != seen.instance;
    if (arrived) lines.push_back(Line(index, "came into view", seen.kind, seen.x, seen.z));
    // For an arrival the defaults stand in, not walking and alive, so a unit first seen walking or
    // dead gets that line at once.
    const Seen before = arrived ? Seen{} : it->second;
    for (int slot = 0; slot < SLOTS; ++slot) {
      // The default's slots hold zeros, so EMPTY_ID is named here to make an arrival list only the
      // slots that differ from empty.
      const std::uint16_t was = arrived ? EquipmentData::EMPTY_ID : before.items[slot];
      if (seen.items[slot] != was) lines.push_back(Line(index, Item(slot, seen.items[slot]), seen.kind, seen.x, seen.z));
    }
    if (seen.walking != before.walking) {
      lines.push_back(Line(index, seen.walking ? "starts walking" : "stops walking", seen.kind, seen.x, seen.z));
    }
    if (!seen.alive && before.alive) lines.push_back(Line(index, "died", seen.kind, seen.x, seen.z));
  }
  // Must come last, since both loops above still read the old snapshot.
  _seen = std::move(now);
  return lines;
}
