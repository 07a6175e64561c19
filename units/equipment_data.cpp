#include "units/equipment_data.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "content/asset_bundle_id.h"
#include "core/util/engine_extensions.h"
#include "core/packets/in_packet.h"
#include "engine/time/time.h"
#include "engine/objects/transform.h"
#include "units/world_unit.h"

// ---- EquipmentData -----------------------------------------------------------

EquipmentData::EquipmentData(InPacket& packet) {
  using F = EquipmentChainedFlag;
  SlotId = packet.GetUInt8();
  Id = packet.GetUInt16();
  Flags.Read(packet);
  if (HasFlag(F::LEVEL)) Level = packet.GetUInt8();
  if (HasFlag(F::KIND_1)) Kind1 = packet.GetUInt8();
  if (HasFlag(F::KIND_2)) Kind2 = packet.GetUInt8();
  if (HasFlag(F::KIND_3)) Kind3 = packet.GetUInt8();
  if (HasFlag(F::SHADER_COLOR)) {
    // A one-byte count: at most 255 tints, so the list stays small whatever the input.
    const std::uint8_t count = packet.GetUInt8();
    if (count > 0) {
      std::vector<EquipmentShaderData> tints;
      tints.reserve(count);
      for (std::uint8_t i = 0; i < count; ++i) {
        EquipmentShaderData tint;
        tint.R = packet.GetUInt8();
        tint.G = packet.GetUInt8();
        tint.B = packet.GetUInt8();
        tint.MeshIndex = packet.GetUInt8();
        tints.push_back(tint);
      }
      ShaderData = std::move(tints);
    }
  }
  if (HasFlag(F::POSITION)) Position = packet.GetVector3();
  if (HasFlag(F::ROTATION)) Rotation = packet.GetVector3();
  if (HasFlag(F::MODEL_NAME)) {
    ModelName = packet.GetString();
  } else if (HasFlag(F::MODEL_SLOT)) {
    ModelName = std::to_string(Id) + "_" + std::to_string(SlotId);
  } else {
    ModelName = std::to_string(Id);
  }
  if (HasFlag(F::VERSION)) Version = packet.GetUInt8();
  if (HasFlag(F::HELD)) Held = packet.GetBool();
  if (HasFlag(F::HIDE_BODY_PARTS)) {
    const std::uint8_t count = packet.GetUInt8();
    if (count > 0) {
      std::vector<std::uint8_t> slots;
      slots.reserve(count);
      for (std::uint8_t i = 0; i < count; ++i) slots.push_back(packet.GetUInt8());
      BodyPartsToHide = std::move(slots);
    }
  }
  if (HasFlag(F::RACE_ID)) RaceId = packet.GetUInt8();
  if (HasFlag(F::EQUIP_ANIMATION_DATA)) EquipAnimationData = std::make_shared<const AnimationData>(packet);
}

bool EquipmentData::Equals(const EquipmentData* other) const {
  return other && Level == other->Level && Flags.Equals(other->Flags) && Kind1 == other->Kind1 &&
         Kind2 == other->Kind2 && Kind3 == other->Kind3 && RaceId == other->RaceId;
}

std::string EquipmentData::Bundle() const { return AssetBundleID::GetItemModelBundle(Version, ModelName); }
std::string EquipmentData::ItemPath() const { return "Items/V" + std::to_string(Version) + "/"; }
std::string EquipmentData::ZevoPath() const { return "Zevo/V" + std::to_string(Version) + "/"; }
std::string EquipmentData::MountPath() const { return "Mounts/V" + std::to_string(Version) + "/"; }

bool EquipmentData::CanDisplayBody(int slot) const {
  if (!BodyPartsToHide) return true;
  return std::find(BodyPartsToHide->begin(), BodyPartsToHide->end(), slot) == BodyPartsToHide->end();
}

// ---- Equipment ---------------------------------------------------------------

void Equipment::Describe(engine::TypeBuilder<Equipment>& type) { type.Field("_animator", &Equipment::_animator); }

void Equipment::Init() {
  if (_initialized) return;
  _initialized = true;
  if (engine::Animator* animator = _animator.Get()) animator->SetSpeed(ANIMATOR_SPEED);
}

void Equipment::Build(std::shared_ptr<const EquipmentData> record, bool /*createEffects*/) {
  _equipmentData = std::move(record);
  _restoreOnEnable = true;
  Init();
  // Level, excellent, ancient, additive and tint switches of the item
  // shaders, the illusion and the node effects apply here with the renderers.
}

void Equipment::Remove() { _equipmentData.reset(); }

void Equipment::PlayEquipAnimation() {
  if (_equipmentData) PlayAnimation(_equipmentData->EquipAnimationData.get());
}

void Equipment::PlayAnimation(const AnimationData* animation) {
  engine::Animator* animator = _animator.Get();
  if (!animation || !animator || !animator->HasState(0, animation->AnimationHash)) return;
  if (animator->GetCurrentAnimatorStateInfo(0).shortNameHash == animation->AnimationHash) return;
  EngineExtensions::PlayAnimationData(animator, animation);
}

void Equipment::SetPKColor(std::uint8_t pkLevel) {
  SetColor(pkLevel < PK_RED_LEVEL ? engine::Color::White() : engine::Color(1.0f, 0.0f, 0.0f, 1.0f));
}

void Equipment::SetFollowUnit(WorldUnit* unit) { _followUnit = engine::Ref<WorldUnit>(unit); }

void Equipment::SetFollowTarget(engine::Transform* target, glm::vec3 offset, float speed, bool distanceMultiply,
                                bool instant) {
  _followTarget = engine::Ref<engine::Transform>(target);
  _followSpeed = speed;
  _followDistanceMultiply = distanceMultiply;
  _followDistance = offset.z;
  _followOffset = glm::vec3(offset.x, offset.y, 0.0f);
  if (instant) SetOnTarget();
  BeginFollow();
}

void Equipment::SetOnTarget() {
  if (engine::Transform* target = _followTarget.Get()) GetTransform()->SetPosition(target->Position() + _followOffset);
}

void Equipment::BeginFollow() {
  if (!_followTarget || _followRoutine.IsRunning() || !IsActiveAndEnabled()) return;
  _followRoutine = StartRoutine([this]() { return FollowC(); });
}

engine::Routine Equipment::FollowC() {
  while (true) {
    co_await engine::EndOfFrame();
    engine::Transform* target = _followTarget.Get();
    WorldUnit* unit = _followUnit.Get();
    if (!target || !unit) break;
    engine::Transform* own = GetTransform();
    own->SetEulerAngles(glm::vec3(0.0f, unit->GetTransform()->EulerAngles().y - 180.0f, 0.0f));
    const glm::vec3 goal = target->Position() + _followOffset;
    const glm::vec3 position = own->Position();
    const float distance = std::hypot(goal.x - position.x, goal.z - position.z);
    if (distance <= _followDistance) continue;
    const float dt = static_cast<float>(engine::Time::DeltaTime());
    const float step = _followDistanceMultiply ? distance * dt * _followSpeed : dt * _followSpeed;
    const glm::vec3 delta = goal - position;
    const float length = glm::length(delta);
    own->SetPosition(length <= step || length <= 0.0f ? goal : position + delta / length * step);
  }
  _followRoutine = {};
}

void Equipment::OnEnable() {
  BeginFollow();
  if (_equipmentData && _restoreOnEnable) Build(_equipmentData, true);
}

void Equipment::OnDisable() {
  // Routines stop with the component; the model goes back to its pool clean.
  _followRoutine = {};
  _followTarget.Reset();
  _pkColor = engine::Color::White();
}
