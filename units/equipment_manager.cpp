/*
 * Keeps one on/off switch per engine context and pushes a change of it out to the units in view.
 * Reads and writes go through State(), which also hooks up the scene-load listener on its first
 * call. A change is stored first and then applied to each unit and its equipment.
 */
#include "units/equipment_manager.h"

#include "core/scenes/scene_loader.h"
#include "engine/objects/context.h"
#include "engine/base/event.h"
#include "units/viewport_manager.h"
#include "units/world_unit.h"

#include <vector>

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
    // Set before Add, because HandleLoadScene calls State() too and must not subscribe a second
    // time.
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
  // Stored before the refresh, so code that asks IsVisualEffect during it gets the new value.
  state.isVisualEffect = on;
  // The live units are collected first, so the refresh calls do not run while the viewport's list
  // is being walked.
  std::vector<WorldUnit*> units;
  for (const auto& [index, ref] : ViewportManager::UnitList()) {
    if (WorldUnit* unit = ref.Get()) units.push_back(unit);
  }
  for (WorldUnit* unit : units) {
    unit->UpdateEquipmentLevelEffect();
    unit->UpdateEquipmentSetLevelEffect();
    const auto* parts = unit->GetAttachments(AttachmentType::Equipment);
    if (!parts) continue;
    for (const auto& [slot, part] : *parts) {
      ::Equipment* equipment = part ? part->Equipment.Get() : nullptr;
      if (!equipment) continue;
      if (on) {
        equipment->CreateEffects();
      } else {
        equipment->RemoveEffects();
      }
    }
  }
}

// Writes the switch alone; no unit is refreshed here.
void EquipmentManager::HandleLoadScene(int /*sceneId*/) { State().isVisualEffect = true; }
