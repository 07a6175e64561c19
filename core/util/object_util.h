#pragma once
// Transform conveniences.

#include <string_view>

namespace engine {
class Transform;
}

class ObjectUtil {
 public:
  // Moves the transform under `parent` (null: to the root) keeping its local
  // values, then zeroes its local position. Nothing for a missing transform.
  static void SetParent(engine::Transform* transform, engine::Transform* parent);
  // `parent` itself when its name matches; else the first match depth first
  // in its subtree, children in order; null when none does.
  static engine::Transform* FindChildNode(engine::Transform* parent, std::string_view node_name);
};
