#pragma once
// GuardianItem: the component on a slot-8 item model. Bound to its owner
// when the model is placed, a shoulder guardian sits on the owner's bone 8
// and only turns towards the owner; the other kinds live under the pets root
// and follow the owner on the ground or in the air. A guardian whose owner
// went away, or whose owner wears another slot-8 model, goes back to its
// pool on the next frame. Main thread only.

#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/objects/ref.h"

class WorldUnit;

struct GuardianType {
  static constexpr int FollowFly = 0;
  static constexpr int Shoulder = 1;
  static constexpr int FollowGround = 2;
  static constexpr int FollowFlyAround = 3;
  static constexpr int FollowGroundAround = 4;
};

class GuardianItem : public engine::Component {
 public:
  // The guardian follows once it is this far from its owner on the ground.
  static constexpr float MAX_DISTANCE = 1.0f;
  // Height of flying guardians above their owner.
  static constexpr float FLY_DISTANCE = 2.0f;
  // A following guardian appears this far behind and to the left of its owner.
  static constexpr float SPAWN_DISTANCE = 2.0f;

  static void Describe(engine::TypeBuilder<GuardianItem>& type) { type.Field("_type", &GuardianItem::_type); }

  int Type() const noexcept { return _type; }
  WorldUnit* Unit() const noexcept { return _unit.Get(); }
  // Stores the owner and puts the model where its kind lives.
  void SetUnit(WorldUnit* unit);

 protected:
  void Update() override;

 private:
  bool Flies() const noexcept { return _type == GuardianType::FollowFly || _type == GuardianType::FollowFlyAround; }

  int _type = GuardianType::FollowFly;
  engine::Ref<WorldUnit> _unit;
  // Set by SetUnit: a guardian never bound has no owner to lose.
  bool _bound = false;
};
