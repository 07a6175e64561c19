#pragma once
// ZevoItem: the pet that follows a player. ZevoData is the pet record of
// packet 86: its equipment record (which names the model) and its idle and
// move animations. The component sits on the pet model; while enabled it
// follows its owner at the end of every frame, closing a gap of 2 or more
// ground units at a speed equal to the gap per second, and lets an attack
// animation finish before it follows again. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>

#include "core/records/animation_data.h"
#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/objects/ref.h"
#include "engine/presentation/animator.h"
#include "engine/time/routine.h"
#include "units/equipment_data.h"

class InPacket;
class ObjectBase;
class WorldPlayer;

struct ZevoData {
  static constexpr std::uint8_t NO_SLOT = 255;

  ZevoData() = default;
  // The equipment record, then the idle and the move animation.
  explicit ZevoData(InPacket& packet);

  std::shared_ptr<const EquipmentData> Equipment;
  std::shared_ptr<const AnimationData> IdleAnimationData;
  std::shared_ptr<const AnimationData> MoveAnimationData;

  std::uint8_t SlotId() const noexcept { return Equipment ? Equipment->SlotId : NO_SLOT; }
  std::uint16_t ItemId() const noexcept { return Equipment ? Equipment->Id : EquipmentData::EMPTY_ID; }
};

class ZevoItem : public engine::Component {
 public:
  // The pet moves once it is this far from its owner on the ground.
  static constexpr float MAX_DISTANCE = 2.0f;

  static void Describe(engine::TypeBuilder<ZevoItem>& type) { type.Field("Animator", &ZevoItem::Animator); }

  void SetData(std::shared_ptr<const ZevoData> data) { _data = std::move(data); }
  const ZevoData* Data() const noexcept { return _data.get(); }
  void SetPlayer(WorldPlayer* player);
  WorldPlayer* Player() const;
  std::uint16_t Id() const noexcept { return _data ? _data->ItemId() : EquipmentData::EMPTY_ID; }

  // Nothing without a record, an animator or a controller.
  void PlayAnimation(std::shared_ptr<const AnimationData> record);
  const std::shared_ptr<const AnimationData>& CurrentAnimation() const noexcept { return _currentAnimation; }
  // The current record's state has played to its end and does not loop.
  bool IsAnimationFinished() const;
  // Turns to the target and plays the record.
  void Attack(ObjectBase& target, std::shared_ptr<const AnimationData> record);

  engine::Ref<engine::Animator> Animator;

 protected:
  void OnEnable() override;
  void OnDisable() override;

 private:
  engine::Routine FollowC();
  // One step of following; false when the routine should end.
  bool FollowStep();

  std::shared_ptr<const ZevoData> _data;
  std::shared_ptr<const AnimationData> _currentAnimation;
  engine::Ref<WorldPlayer> _player;
  bool _isPlayer = false;
};
