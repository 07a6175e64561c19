/*
 * Keeps one battle flag per engine context, false until a caller sets it through the shared slot.
 */
#include "world/zado_war.h"

#include "engine/objects/context.h"

namespace {
struct ZadoWarState {
  bool isBattle = false;
};
ZadoWarState& State() { return engine::Context::Current().Slot<ZadoWarState>(); }
}  // namespace

bool ZadoWar::IsBattle() { return State().isBattle; }
void ZadoWar::SetIsBattle(bool value) { State().isBattle = value; }
