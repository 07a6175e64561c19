#pragma once
// WorldObjectCollider: the click collider of a world object. It owns the
// object's click shapes (a capsule, a sphere and a box, any of which the
// template may leave out), picks the one in use by type, switches it on and
// off, keeps the height of the object's top for name plates, effects and
// range checks, and turns a click into target selection.
//
// The shapes answer ray casts on layer UNITS_LAYER, where world input looks
// for units: starting sets their objects to it. The own unit's shapes are
// switched off so that rays pass through it. Main thread only.
//
// Template fields: "go", "obj" (default: its own object and that object's
// ObjectBase), "Collider", "CapsuleCollider", "BoxCollider",
// "SphereCollider", "ColliderType" (0 capsule, 1 sphere, 2 box).

#include <cstdint>

#include "engine/base/bounds.h"
#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/objects/game_object.h"
#include "engine/objects/ref.h"
#include "engine/physics/collider.h"

class ObjectBase;

class WorldObjectCollider : public engine::Component {
 public:
  static constexpr int UNITS_LAYER = 10;
  static constexpr std::uint8_t CAPSULE = 0;
  static constexpr std::uint8_t SPHERE = 1;
  static constexpr std::uint8_t BOX = 2;

  static void Describe(engine::TypeBuilder<WorldObjectCollider>& type) {
    type.Field("go", &WorldObjectCollider::go)
        .Field("obj", &WorldObjectCollider::obj)
        .Field("Collider", &WorldObjectCollider::Collider)
        .Field("CapsuleCollider", &WorldObjectCollider::CapsuleCollider)
        .Field("BoxCollider", &WorldObjectCollider::BoxCollider)
        .Field("SphereCollider", &WorldObjectCollider::SphereCollider)
        .Field("ColliderType", &WorldObjectCollider::ColliderType);
  }

  // Measures the height, then switches the shapes on, off for the own unit.
  void SetCollider();
  // Switches the shape in use (and the one of ColliderType) on, or all
  // three off; switching off measures the height first.
  void UpdateCollider(bool state);
  // Stores the type, switches all three shapes off, then the type's shape
  // on (2 box, 1 sphere, 0 capsule) and makes it the shape in use. Another
  // type leaves all off and the shape in use as it was.
  void SetColliderType(std::uint8_t type);
  // Selects the object as the target (not the own unit, a dead one, an
  // Object or Misc, nor the shielded siege crown) and lets the viewport act
  // on the click (an NPC is walked to or talked to).
  void HandleClick();
  // The radius of a sphere or capsule in use; 1 for a box or none.
  float GetRadius() const;
  // The top of the shape in use while it is on, else the height remembered.
  float GetHeight() const;
  // Remembers the top of the shape in use, once (while none is remembered).
  void UpdateHeight();
  // Destroys every shape and forgets them.
  void Disable();
  // The world box of the shape in use; an empty box at the object without one.
  engine::Bounds GetBounds() const;

  engine::Ref<engine::GameObject> go;
  engine::Ref<ObjectBase> obj;
  engine::Ref<engine::Collider> Collider;
  engine::Ref<engine::CapsuleCollider> CapsuleCollider;
  engine::Ref<engine::BoxCollider> BoxCollider;
  engine::Ref<engine::SphereCollider> SphereCollider;
  std::uint8_t ColliderType = CAPSULE;

 protected:
  void Awake() override;
  void Start() override;

 private:
  void SetShapes(bool state);
  engine::Collider* ShapeOfType() const;

  float _height = 0.0f;
};
