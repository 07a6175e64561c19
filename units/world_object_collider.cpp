/*
 * Manages the click shapes of a world object over its lifetime. Awake fills in missing references,
 * Start layers the shapes and calls SetCollider, which measures the height and then switches them
 * according to whose unit it is. The queries for radius, height and bounds read Collider, the
 * shape in use, while SetShapes and ShapeOfType work on the three typed fields. SetColliderType
 * ties the two together by pointing Collider at the typed shape.
 */
#include "units/world_object_collider.h"

#include "engine/objects/transform.h"
#include "units/viewport_manager.h"
#include "units/world_object.h"
#include "units/world_creature.h"
#include "units/world_object_type.h"
#include "world/vedere_ruvud.h"

void WorldObjectCollider::Awake() {
  if (!go) go = engine::Ref<engine::GameObject>(GetGameObject());
  if (!obj) obj = engine::Ref<ObjectBase>(GetComponentInParent<ObjectBase>(true));
}

void WorldObjectCollider::Start() {
  // Without an owning object there is nothing to select or measure, so the component removes
  // itself and skips the setup.
  if (!go || !obj) {
    engine::Destroy(this);
    return;
  }
  for (engine::Collider* shape : {Collider.Get(), static_cast<engine::Collider*>(CapsuleCollider.Get()),
                                  static_cast<engine::Collider*>(BoxCollider.Get()),
                                  static_cast<engine::Collider*>(SphereCollider.Get())}) {
    // The shape in use may also be one of the typed three; setting its layer twice changes
    // nothing.
    if (shape) shape->GetGameObject()->SetLayer(UNITS_LAYER);
  }
  SetCollider();
}

void WorldObjectCollider::SetCollider() {
  UpdateHeight();
  const ObjectBase* object = obj.Get();
  UpdateCollider(!(object && object->IsMe()));
}

engine::Collider* WorldObjectCollider::ShapeOfType() const {
  switch (ColliderType) {
    case CAPSULE: return CapsuleCollider.Get();
    case SPHERE: return SphereCollider.Get();
    case BOX: return BoxCollider.Get();
    default: return nullptr;
  }
}

void WorldObjectCollider::SetShapes(bool state) {
  if (CapsuleCollider) CapsuleCollider->SetEnabled(state);
  if (BoxCollider) BoxCollider->SetEnabled(state);
  if (SphereCollider) SphereCollider->SetEnabled(state);
}

void WorldObjectCollider::UpdateCollider(bool state) {
  engine::Collider* current = Collider.Get();
  if (!current) return;
  // Measured while the shape is still on, because GetHeight falls back on the stored value once it
  // is off.
  if (!state) UpdateHeight();
  current->SetEnabled(state);
  if (state) {
    if (engine::Collider* shape = ShapeOfType()) shape->SetEnabled(true);
  } else {
    SetShapes(false);
  }
}

void WorldObjectCollider::SetColliderType(std::uint8_t type) {
  ColliderType = type;
  SetShapes(false);
  if (engine::Collider* shape = ShapeOfType()) {
    shape->SetEnabled(true);
    Collider = engine::Ref<engine::Collider>(shape);
  }
}

void WorldObjectCollider::HandleClick() {
  ObjectBase* object = obj.Get();
  if (!object || !object->IsLive || object->IsMe()) return;
  if (object->Type == WorldObjectType::Object || object->Type == WorldObjectType::Misc) return;
  // Stays empty for anything but a WorldCreature, so the crown check then gets no creature id.
  std::optional<int> creature;
  if (const auto* unit = dynamic_cast<const WorldCreature*>(object)) creature = unit->CreatureId;
  if (!VedereRuvud::IsCrownAvailable(creature)) return;
  ViewportManager::SetTarget(object->Index);
  ViewportManager::SetIsManualTarget(true);
  ViewportManager::ClickOnTarget(object);
}

float WorldObjectCollider::GetRadius() const {
  const engine::Collider* current = Collider.Get();
  if (const auto* sphere = dynamic_cast<const engine::SphereCollider*>(current)) return sphere->Radius();
  if (const auto* capsule = dynamic_cast<const engine::CapsuleCollider*>(current)) return capsule->Radius();
  return 1.0f;
}

float WorldObjectCollider::GetHeight() const {
  const engine::Collider* current = Collider.Get();
  if (current && current->Enabled()) return current->Bounds().Max().y;
  return _height;
}

void WorldObjectCollider::UpdateHeight() {
  const engine::Collider* current = Collider.Get();
  // A stored height above zero is final: with 2.5 kept, a later top of 3.0 is ignored. A top of
  // zero or less is measured again at the next call.
  if (_height > 0.0f || !current) return;
  _height = current->Bounds().Max().y;
}

void WorldObjectCollider::Disable() {
  for (engine::Collider* shape : {Collider.Get(), static_cast<engine::Collider*>(CapsuleCollider.Get()),
                                  static_cast<engine::Collider*>(BoxCollider.Get()),
                                  static_cast<engine::Collider*>(SphereCollider.Get())}) {
    // Collider can refer to the same shape as a typed field, hence the test for one already
    // destroyed.
    if (shape && !shape->IsDestroyed()) engine::Destroy(shape);
  }
  Collider = {};
  CapsuleCollider = {};
  BoxCollider = {};
  SphereCollider = {};
}

engine::Bounds WorldObjectCollider::GetBounds() const {
  if (const engine::Collider* current = Collider.Get()) return current->Bounds();
  return {GetTransform()->Position(), glm::vec3(0.0f)};
}
