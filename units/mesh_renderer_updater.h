#pragma once
// MeshRendererUpdater: on an effect that draws along another object's mesh
// (a glow over an item or a mount). Pointed at that object, it takes the
// first renderer found on it or below it, and the effect's own renderers
// take that renderer's bounds, so the effect covers the model it sits on.
// Main thread only.

#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/objects/game_object.h"
#include "engine/objects/ref.h"
#include "engine/presentation/renderer.h"

class MeshRendererUpdater : public engine::Component {
 public:
  static void Describe(engine::TypeBuilder<MeshRendererUpdater>& type) {
    type.Field("_target", &MeshRendererUpdater::_target);
  }

  // Null forgets the target.
  void SetTarget(engine::GameObject* target);
  engine::GameObject* Target() const noexcept { return _target.Get(); }
  // The renderer of the target the effect follows, or null.
  engine::Renderer* TargetRenderer() const noexcept { return _targetRenderer.Get(); }

 private:
  engine::Ref<engine::GameObject> _target;
  engine::Ref<engine::Renderer> _targetRenderer;
};
