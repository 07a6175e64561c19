/*
 * Subscribes to the coordinate event on enable and resets that subscription on disable, since its
 * handler captures this; each event re-reads the transform and corrects its height.
 */
#include "world/keep_above_terrain.h"

#include "engine/objects/game_object.h"
#include "engine/objects/transform.h"
#include "world/world_manager.h"

void KeepAboveTerrain::OnEnable() {
  _onUpdateCoordinate = WorldManager::OnUpdateCoordinate().Add([this](glm::vec2) { HandleUpdateCoordinate(); });
}

void KeepAboveTerrain::OnDisable() { _onUpdateCoordinate.Reset(); }

void KeepAboveTerrain::HandleUpdateCoordinate() {
  engine::Transform* transform = GetGameObject()->GetTransform();
  const glm::vec3 position = transform->Position();
  const glm::vec3 ground = WorldManager::GetHeight(position);
  // An object already at ground height costs a query but no transform write.
  if (ground.y != position.y) transform->SetPosition(ground);
}
