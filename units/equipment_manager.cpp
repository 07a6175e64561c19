#include "units/equipment_manager.h"

#include "core/scenes/scene_loader.h"
#include "engine/objects/context.h"
#include "engine/base/event.h"

namespace {

struct EquipmentState {
  bool isVisualEffect = true;
  bool subscribed = false;
  engine::Subscription onLoadScene;
};

// Set up on first use: from then on every finished scene load turns the switch on again.
EquipmentState& State() {
  EquipmentState& state = engine::Context::Current().Slot<EquipmentState>();
  if (!state.subscribed) {
    state.subscribed = true;
    state.onLoadScene = SceneLoader::OnLoadScene().Add([](int sceneId) { EquipmentManager::HandleLoadScene(sceneId); });
  }
  return state;
}

}  // namespace

bool EquipmentManager::IsVisualEffect() { return State().isVisualEffect; }

void EquipmentManager::UpdateVisualEffect(bool on) {
  EquipmentState& state = State();
  if (state.isVisualEffect == on) return;
  state.isVisualEffect = on;
  // The units in view refresh their item effects here once the registry holds units.
}

void EquipmentManager::HandleLoadScene(int /*sceneId*/) { State().isVisualEffect = true; }
