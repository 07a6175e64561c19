#pragma once
// Ray casts against every collider of the current context that is enabled
// and active, filtered by the layer of its object.

#include <cstdint>
#include <vector>

#include "engine/physics/collider.h"

namespace engine {

class Physics {
 public:
  static constexpr std::uint32_t ALL_LAYERS = 0xFFFFFFFFu;

  // Object layers the world is sorted into for picking.
  static constexpr int LAYER_GROUND = 8;
  static constexpr int LAYER_UNITS = 10;  // units and items on the ground
  static constexpr int LAYER_PETS = 12;
  // The mask bit of a layer (0 to 31); 0 outside that.
  static constexpr std::uint32_t MaskOf(int layer) noexcept {
    return layer >= 0 && layer < 32 ? 1u << static_cast<unsigned>(layer) : 0u;
  }

  // The nearest hit within maxDistance among the colliders whose object's
  // layer bit is in layerMask; on equal distances the one enabled first.
  static bool Raycast(const Ray& ray, float maxDistance, std::uint32_t layerMask, RaycastHit& hit);

  // The colliders taking part now, in the order they were enabled.
  static const std::vector<Collider*>& ActiveColliders();

 private:
  friend class Collider;
  static void Add(Collider* collider);
  static void Remove(Collider* collider);
};

}  // namespace engine
