/*
 * Keeps two siege flags in one per-context slot and combines them with the current world to decide
 * whether a creature counts as an available crown.
 */
#include "world/vedere_ruvud.h"

#include "engine/objects/context.h"
#include "world/world_location.h"
#include "world/world_manager.h"

namespace {

struct SiegeState {
  bool started = false;
  bool crownShield = false;
};

SiegeState& State() { return engine::Context::Current().Slot<SiegeState>(); }

}  // namespace

bool VedereRuvud::IsStarted() { return State().started; }
void VedereRuvud::SetStarted(bool value) { State().started = value; }
// Clears only the started flag: crownShield survives a scene load, but IsCrownAvailable ignores it
// until the siege is started again.
void VedereRuvud::HandleLoadScene(int /*sceneId*/) { State().started = false; }

bool VedereRuvud::IsCrownShield() { return State().crownShield; }
void VedereRuvud::SetCrownShield(bool value) { State().crownShield = value; }

bool VedereRuvud::IsCrownAvailable(std::optional<int> creatureId) {
  // The empty id is ruled out first, so the dereference further on is valid.
  return !(creatureId && WorldManager::World() == WorldLocation::VedereRuvud && IsStarted() && *creatureId == CROWN_ID &&
           IsCrownShield());
}
