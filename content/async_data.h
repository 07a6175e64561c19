#pragma once
// AsyncData: the parameters of an object-template load, handed back to the
// load's callback as the very record the caller passed. Subsystems derive
// their own records from it to carry values their callbacks read back
// (std::dynamic_pointer_cast in the callback).
//
// The loader reads Position, Rotation, Parent, Follow, Scale and
// ScaleMultiply to place the object (AssetLoader::SetGameObjectParameter);
// the other fields travel unchanged.

#include <any>
#include <optional>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine/objects/ref.h"
#include "engine/objects/transform.h"

class WorldUnit;

class AsyncData {
 public:
  AsyncData() = default;
  AsyncData(glm::vec3 position, glm::quat rotation) : Position(position), Rotation(rotation) {}
  virtual ~AsyncData() = default;

  // World position and rotation; with a parent (and no follow) the offsets
  // from the parent instead.
  glm::vec3 Position{0.0f};
  glm::quat Rotation{1.0f, 0.0f, 0.0f, 0.0f};
  engine::Ref<engine::Transform> Parent;
  engine::Ref<engine::Transform> Target;
  // Follow Parent every frame instead of becoming its child.
  bool Follow = false;
  // The unit that asked for the load, if any.
  engine::Ref<WorldUnit> Unit;
  // Applied only when all three components are non-zero.
  glm::vec3 Scale{0.0f};
  // Multiply the template's scale by Scale instead of replacing it.
  bool ScaleMultiply = false;
  float LoadDelay = 0.0f;
  std::optional<std::vector<std::any>> Params;
};
