#pragma once
// Distances on the map's tile grid, as the attack and target rules measure
// them: x and z of both points taken down to whole tiles, height ignored.

#include <cmath>

#include <glm/vec3.hpp>

inline float TileDistance(glm::vec3 a, glm::vec3 b) {
  const float dx = std::floor(a.x) - std::floor(b.x);
  const float dz = std::floor(a.z) - std::floor(b.z);
  return std::sqrt(dx * dx + dz * dz);
}
