/*
 * Places a guardian model when SetUnit binds it to an owner, then moves or turns it each frame in
 * Update. Update first checks that the owner still exists and still wears this very model; if not,
 * it unbinds and returns the model to its pool.
 */
#include "units/guardian_item.h"

#include <cmath>

#include <glm/glm.hpp>

#include "content/owner_load.h"
#include "core/util/object_util.h"
#include "engine/objects/transform.h"
#include "engine/time/time.h"
#include "units/equipment_data.h"
#include "units/viewport_manager.h"
#include "units/world_unit.h"
#include "world/world_manager.h"

namespace {

// Turns to look along the ground from `from` to `to` (nothing when they meet).
void FaceOnGround(engine::Transform* self, glm::vec3 from, glm::vec3 to) {
  if (std::fabs(to.x - from.x) + std::fabs(to.z - from.z) <= 0.0f) return;
  // The aim point is taken at the guardian's own height, so the model turns without tilting.
  self->LookAt(glm::vec3(to.x, from.y, to.z));
}

}  // namespace

void GuardianItem::SetUnit(WorldUnit* unit) {
  _unit = engine::Ref<WorldUnit>(unit);
  _bound = unit != nullptr;
  if (!unit) return;
  engine::Transform* self = GetTransform();
  if (_type == GuardianType::Shoulder) {
    // A rig without the bone leaves the model where the unit put it.
    if (engine::Transform* bone = unit->GetBone(EquipmentType::PET)) ObjectUtil::SetParent(self, bone);
    return;
  }
  engine::Transform* owner = unit->GetTransform();
  self->SetParent(ViewportManager::Zevo(), true);
  // The offset is in the owner's space and turns with it. For an unrotated, unscaled owner at (10,
  // 0, 10) the spawn is (8, 0, 8), or (8, 2, 8) for a flying kind.
  glm::vec3 spawn = owner->TransformPoint(glm::vec3(-SPAWN_DISTANCE, 0.0f, -SPAWN_DISTANCE));
  if (Flies()) spawn.y = owner->Position().y + FLY_DISTANCE;
  self->SetPosition(spawn);
}

void GuardianItem::Update() {
  if (!_bound) return;
  WorldUnit* unit = _unit.Get();
  const ::Equipment* worn = unit ? unit->GetEquipment(EquipmentType::PET) : nullptr;
  if (!worn || worn->GetGameObject() != GetGameObject()) {
    // Cleared before the model goes back, so a pooled guardian is not returned again by a later
    // Update.
    _bound = false;
    _unit.Reset();
    GiveBackToPool(GetGameObject());
    return;
  }
  engine::Transform* self = GetTransform();
  const glm::vec3 owner = unit->GetTransform()->Position();
  const glm::vec3 position = self->Position();
  // On the shoulder the bone carries it; it only turns.
  if (_type == GuardianType::Shoulder) {
    FaceOnGround(self, position, owner);
    return;
  }
  const float distance = WorldData::Distance2(position, owner);
  if (distance < MAX_DISTANCE) {
    FaceOnGround(self, position, owner);
    return;
  }
  const glm::vec3 rest = owner - position;
  const float length = glm::length(rest);
  // The step grows with the distance, so the guardian slows down as it gets near: at distance 4
  // and a 0.02 s frame it is 0.08.
  const float step = distance * static_cast<float>(engine::Time::DeltaTime());
  // Stops at the owner instead of overshooting on a long frame, and keeps a zero length out of the
  // division.
  glm::vec3 next = step >= length ? owner : position + rest * (step / length);
  if (Flies()) next.y = owner.y + FLY_DISTANCE;
  // Turned before the move, while next still lies ahead; a point equal to its own position would
  // give no direction.
  if (next != position) self->LookAt(next);
  self->SetPosition(next);
}
