#pragma once
// KeepAboveTerrain: keeps its object on the ground. While enabled, each move
// of the own player (WorldManager::OnUpdateCoordinate) puts the object at
// the terrain height under its own position; the event's coordinates are
// not used.

#include "engine/base/event.h"
#include "engine/objects/component.h"

class KeepAboveTerrain : public engine::Component {
 protected:
  void OnEnable() override;
  void OnDisable() override;

 private:
  void HandleUpdateCoordinate();

  engine::Subscription _onUpdateCoordinate;
};
