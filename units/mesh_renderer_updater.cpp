/*
 * Copies the target renderer's bounds once per SetTarget call, so later changes to them need
 * another call.
 */
#include "units/mesh_renderer_updater.h"

#include <vector>

void MeshRendererUpdater::SetTarget(engine::GameObject* target) {
  _target = engine::Ref<engine::GameObject>(target);
  engine::Renderer* renderer = target ? target->GetComponentInChildren<engine::Renderer>(true) : nullptr;
  _targetRenderer = engine::Ref<engine::Renderer>(renderer);
  // Without a renderer the effect keeps the bounds it had.
  if (!renderer) return;
  const engine::Bounds bounds = renderer->LocalBounds();
  for (engine::Renderer* own : GetGameObject()->GetComponentsInChildren<engine::Renderer>(true)) own->SetLocalBounds(bounds);
}
