/*
 * Reparents transforms and finds nodes by name, recursing from the given node downwards.
 */
#include "core/util/object_util.h"

#include "engine/objects/transform.h"

void ObjectUtil::SetParent(engine::Transform* transform, engine::Transform* parent) {
  if (!transform) return;
  transform->SetParent(parent, false);
  // Only the position is reset; local rotation and scale keep their values from before the move.
  transform->SetLocalPosition(glm::vec3(0.0f));
}

engine::Transform* ObjectUtil::FindChildNode(engine::Transform* parent, std::string_view node_name) {
  if (!parent) return nullptr;
  if (parent->Name() == node_name) return parent;
  for (engine::Transform* child : parent->Children()) {
    if (engine::Transform* found = FindChildNode(child, node_name)) return found;
  }
  return nullptr;
}
