/*
 * Keeps one effect-display status per engine context and, when it changes, has the players in view
 * refresh their effects.
 */
#include "units/visual_effect_manager.h"

#include "engine/objects/context.h"
#include "units/viewport_manager.h"
#include "units/world_player.h"

namespace {

struct VisualEffectState {
  int status = 0;
};

VisualEffectState& State() { return engine::Context::Current().Slot<VisualEffectState>(); }

}  // namespace

int VisualEffectManager::Status() { return State().status; }

void VisualEffectManager::UpdateVisualEffectStatus(int value) {
  VisualEffectState& state = State();
  if (state.status == value) return;
  // Stored before the walk, because the players read the status back while they rebuild their
  // effects and would otherwise see the old value.
  state.status = value;
  for (const auto& [index, unit] : ViewportManager::UnitList()) {
    if (WorldUnit* current = unit.Get())
      if (WorldPlayer* player = current->ToPlayer()) player->UpdateVisualEffect();
  }
}

bool VisualEffectManager::IsShownFor(bool isOwnUnit) {
  const int status = Status();
  if (status == 0) return false;
  if (status == 1) return isOwnUnit;
  return true;
}
