/*
 * Loads a tower's attack effect on the tower's behalf, fixing the start point at call time and
 * aiming at wherever the target's root bone is when the effect arrives.
 */
#include "units/vedere_ruvud_tower.h"

#include <glm/glm.hpp>

#include "content/owner_load.h"
#include "engine/base/math.h"
#include "units/world_object.h"

void VedereRuvudTower::Attack(ObjectBase& target) {
  engine::Transform* bone = TowerAttackBone.Get();
  const glm::vec3 from = (bone ? bone : GetTransform())->Position();
  engine::Ref<engine::Transform> aim(target.GetRootBone());
  OwnerLoad<VedereRuvudTower>::Request(
      *this, ATTACK_BUNDLE, ATTACK_PATH, ATTACK_ASSET, nullptr,
      [from, aim](VedereRuvudTower&, engine::GameObject* instance, AsyncData&) {
        glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
        if (engine::Transform* to = aim.Get()) {
          const glm::vec3 forward = to->Position() - from;
          // Normalizing a near-zero vector would give NaN, so a target on top of the bone keeps
          // the identity rotation.
          if (glm::dot(forward, forward) > 1e-8f) rotation = engine::LookRotation(glm::normalize(forward));
        }
        instance->GetTransform()->SetPositionAndRotation(from, rotation);
      });
}
