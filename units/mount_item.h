#pragma once
// MountItem: the component on every mount model. It carries the mount's
// kind, its animator, where the rider sits (SitBone, shifted by
// SitPosition) and the record the unit built it from, and plays the
// rider's mount animations. A visual effect the player puts on the mount is
// kept here and given back when the mount is disabled or destroyed.

#include <cstdint>
#include <memory>

#include <glm/vec3.hpp>

#include "core/records/animation_data.h"
#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/objects/game_object.h"
#include "engine/objects/ref.h"
#include "engine/presentation/animator.h"

class EquipmentData;

struct MountType {
  static constexpr int None = -1;
  static constexpr int Common = 0;
  static constexpr int Zozedi = 1;
  static constexpr int Horse = 2;
  static constexpr int Guardian = 3;
  static constexpr int Zevo = 4;
};

class MountItem : public engine::Component {
 public:
  static void Describe(engine::TypeBuilder<MountItem>& type);

  int Type() const noexcept { return _type; }
  // The record's item code, 0xFFFF without one.
  std::uint16_t Id() const;
  const std::shared_ptr<const EquipmentData>& Data() const noexcept { return _equipmentData; }
  // Stores the record the unit built the mount from.
  void LoadMount(std::shared_ptr<const EquipmentData> record) { _equipmentData = std::move(record); }
  // Plays the record on the mount's animator (nothing without record,
  // animator or controller).
  void PlayAnimation(const AnimationData* record);
  engine::Animator* GetAnimator() const noexcept { return _animator.Get(); }

  // The visual effect: the previous object goes back to its pool.
  void SetVisualEffect(std::uint8_t type, std::uint16_t id, engine::GameObject* effect);
  bool HasVisualEffect(std::uint8_t type, std::uint16_t id) const;
  void RemoveVisualEffect();
  engine::GameObject* VisualEffect() const noexcept { return _visualEffect.Get(); }
  bool HasVisualEffectAttachment() const noexcept { return _hasVisualEffect; }
  std::uint8_t VisualEffectType() const noexcept { return _visualEffectType; }
  std::uint16_t VisualEffectId() const noexcept { return _visualEffectId; }

  engine::Ref<engine::Transform> SitBone;
  glm::vec3 SitPosition{0.0f};

 protected:
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  int _type = MountType::Common;
  engine::Ref<engine::Animator> _animator;
  std::shared_ptr<const EquipmentData> _equipmentData;
  bool _hasVisualEffect = false;
  std::uint8_t _visualEffectType = 0;
  std::uint16_t _visualEffectId = 0;
  engine::Ref<engine::GameObject> _visualEffect;
};
