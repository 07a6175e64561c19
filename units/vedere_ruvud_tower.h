#pragma once
// VedereRuvudTower: the component of a castle-siege tower model. An attack
// shows "VedereRuvudTower_Attack" at the tower's attack bone (the tower's own
// object without one), turned toward the target's root bone; the effect
// object ends itself. Main thread only.

#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/objects/ref.h"
#include "engine/objects/transform.h"

class ObjectBase;

class VedereRuvudTower : public engine::Component {
 public:
  static constexpr const char* ATTACK_BUNDLE = "skill_effect";
  static constexpr const char* ATTACK_PATH = "Skills/Skill FBX/";
  static constexpr const char* ATTACK_ASSET = "VedereRuvudTower_Attack";

  static void Describe(engine::TypeBuilder<VedereRuvudTower>& type) {
    type.Field("TowerAttackBone", &VedereRuvudTower::TowerAttackBone);
  }

  void Attack(ObjectBase& target);

  engine::Ref<engine::Transform> TowerAttackBone;
};
