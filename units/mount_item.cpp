/*
 * Ties a pooled effect object and an equipment record to a mount and passes rider animations to
 * its animator. SetVisualEffect stores the object with the type and id that HasVisualEffect later
 * compares. RemoveVisualEffect ends that hold and also runs on disable and destroy.
 */
#include "units/mount_item.h"

#include "core/util/engine_extensions.h"
#include "units/equipment_data.h"
#include "units/unit_model_assembly.h"

void MountItem::Describe(engine::TypeBuilder<MountItem>& type) {
  type.Field("_type", &MountItem::_type)
      .Field("_animator", &MountItem::_animator)
      .Field("SitBone", &MountItem::SitBone)
      .Field("SitPosition", &MountItem::SitPosition);
}

std::uint16_t MountItem::Id() const { return _equipmentData ? _equipmentData->Id : EquipmentData::EMPTY_ID; }

void MountItem::PlayAnimation(const AnimationData* record) {
  engine::Animator* animator = _animator.Get();
  if (!record || !animator || !animator->HasController()) return;
  EngineExtensions::PlayAnimationData(animator, record);
}

void MountItem::SetVisualEffect(std::uint8_t type, std::uint16_t id, engine::GameObject* effect) {
  // Setting the object already held must not give it back, or the mount would go on using one its
  // pool can hand out again.
  if (engine::GameObject* previous = _visualEffect.Get(); previous && previous != effect) UnitLoads::GiveBack(previous);
  _hasVisualEffect = true;
  _visualEffectType = type;
  _visualEffectId = id;
  _visualEffect = engine::Ref<engine::GameObject>(effect);
}

bool MountItem::HasVisualEffect(std::uint8_t type, std::uint16_t id) const {
  // With a null effect set, this is false although HasVisualEffectAttachment is true.
  return _hasVisualEffect && _visualEffectType == type && _visualEffectId == id && _visualEffect.Get();
}

void MountItem::RemoveVisualEffect() {
  // One that already went back to its pool may serve another owner now.
  if (engine::GameObject* effect = _visualEffect.Get(); effect && !effect->IsDestroyed() && effect->ActiveSelf()) {
    UnitLoads::GiveBack(effect);
  }
  // Clearing the reference lets OnDestroy repeat the call after OnDisable without a second
  // give-back.
  _visualEffect.Reset();
  _hasVisualEffect = false;
}

void MountItem::OnEnable() {
  if (engine::Animator* animator = _animator.Get()) animator->SetEnabled(true);
}

void MountItem::OnDisable() { RemoveVisualEffect(); }
void MountItem::OnDestroy() { RemoveVisualEffect(); }
