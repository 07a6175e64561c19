#include "world/vedere_ruvud.h"

#include "engine/objects/context.h"

namespace {

struct SiegeState {
  bool started = false;
};

SiegeState& State() { return engine::Context::Current().Slot<SiegeState>(); }

}  // namespace

bool VedereRuvud::IsStarted() { return State().started; }
void VedereRuvud::SetStarted(bool value) { State().started = value; }
void VedereRuvud::HandleLoadScene(int /*sceneId*/) { State().started = false; }
