/*
 * Stores a box as centre and full size and computes corners on request, so there is no cached
 * state to update.
 */
#pragma once
// An axis-aligned box, given by its centre and its full size.

#include <glm/vec3.hpp>

namespace engine {

struct Bounds {
  glm::vec3 center{0.0f};
  glm::vec3 size{0.0f};
  glm::vec3 Extents() const noexcept { return size * 0.5f; }
  glm::vec3 Min() const noexcept { return center - size * 0.5f; }
  glm::vec3 Max() const noexcept { return center + size * 0.5f; }
  // Faces count as inside, so a zero-size box contains its own centre.
  bool Contains(glm::vec3 point) const noexcept {
    const glm::vec3 low = Min();
    const glm::vec3 high = Max();
    return point.x >= low.x && point.x <= high.x && point.y >= low.y && point.y <= high.y && point.z >= low.z &&
           point.z <= high.z;
  }
  // Corners 1 and 5 give centre 3 and size 4 on that axis.
  static Bounds FromMinMax(glm::vec3 low, glm::vec3 high) noexcept { return {(low + high) * 0.5f, high - low}; }
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

}  // namespace engine
