#include "units/world_object.h"

#include <cmath>
#include <utility>

#include "core/packets/in_packet.h"
#include "engine/base/math.h"
#include "engine/time/time.h"
#include "engine/objects/transform.h"
#include "world/world_manager.h"
#include "units/user_manager.h"
#include "units/viewport_manager.h"
#include "units/world_player.h"
#include "units/world_unit.h"

namespace {
// A turn ends when the rotations agree this closely; float interpolation
// may otherwise approach the target for ever without reaching |dot| == 1.
constexpr float ROTATION_DONE_DOT = 1.0f - 1e-7f;
}  // namespace

// Releases what the object holds (pooled models go back) before the engine frees it.
void ObjectBase::OnDestroy() { OnDestroyObject(); }

void ObjectBase::OnDestroyObject() {
  StopAllRoutines();
  _smoothRotationRoutine = {};
}

void ObjectBase::Create(std::uint32_t id) {
  Index = id;
  IsLive = true;
  _name.clear();
}

void ObjectBase::Init() {
  _toUnit = engine::Ref<WorldUnit>(GetComponent<WorldUnit>());
  _toPlayer = engine::Ref<WorldPlayer>(GetComponent<WorldPlayer>());
}

bool ObjectBase::IsMe() const {
  const UserManager* user = UserManager::Instance();
  return user && Index == user->Index();
}

bool ObjectBase::IsAttackable() const {
  const auto type = static_cast<std::uint8_t>(Type);
  return IsLive && !IsMe() && (type < 4 || type > 6);
}

float ObjectBase::Direction() const { return GetTransform()->LocalEulerAngles().y; }

engine::Transform* ObjectBase::GetRootBone() const {
  if (engine::Transform* bone = _rootBone.Get()) return bone;
  return GetTransform();
}

glm::vec3 ObjectBase::GetRootBonePosition() const { return GetRootBone()->Position(); }

bool ObjectBase::IsSameCoordinate(glm::vec3 position) const {
  const glm::vec3 own = GetTransform()->Position();
  return std::floor(own.x) == std::floor(position.x) && std::floor(own.z) == std::floor(position.z);
}

void ObjectBase::RegisterPacket(std::uint16_t packetCode, PacketHandler handler) {
  _packetReceiver.erase(packetCode);
  if (!handler) return;
  _packetReceiver.emplace(packetCode, std::move(handler));
  ViewportManager::RegisterPacket(packetCode);
}

void ObjectBase::HandlePacket(InPacket& packet) {
  auto it = _packetReceiver.find(packet.Code());
  if (it == _packetReceiver.end()) return;
  // A copy: the handler may replace itself while it runs.
  PacketHandler handler = it->second;
  handler(packet);
}

void ObjectBase::UpdatePosition(float x, float y, float direction, int type) {
  if (type != 1) return;
  _position = WorldManager::GetHeight(x, y);
  GetTransform()->SetPosition(_position);
  MovementTarget = _position;
  SetDirection(direction, false);
  OnChangeCoordinate();
}

void ObjectBase::SetDirection(float angle, bool smooth) {
  angle = std::fmod(angle, 360.0f);
  _rotation = engine::Euler(0.0f, angle, 0.0f);
  LookAtDirection = angle;
  if (smooth) {
    SmoothRotation();
  } else {
    StopRotation();
    GetTransform()->SetLocalRotation(_rotation);
  }
}

void ObjectBase::LookAt(float x, float z, bool smooth) {
  const glm::vec3 own = GetTransform()->Position();
  float angle = glm::degrees(std::atan2(x - own.x, z - own.z));
  if (angle < 0.0f) angle += 360.0f;
  SetDirection(angle, smooth);
}

void ObjectBase::SmoothRotation() {
  StopRotation();
  // Without an active object there are no frames to turn in: turn at once.
  if (!IsActiveAndEnabled()) {
    GetTransform()->SetLocalRotation(_rotation);
    return;
  }
  _smoothRotationRoutine = StartRoutine([this]() { return SmoothRotationC(); });
}

void ObjectBase::StopRotation() {
  if (_smoothRotationRoutine.Valid()) StopRoutine(_smoothRotationRoutine);
  _smoothRotationRoutine = {};
}

bool ObjectBase::IsRotating() const { return _smoothRotationRoutine.IsRunning(); }

engine::Routine ObjectBase::SmoothRotationC() {
  engine::Transform* transform = GetTransform();
  while (true) {
    const glm::quat current = transform->LocalRotation();
    if (std::fabs(glm::dot(current, _rotation)) >= ROTATION_DONE_DOT) {
      transform->SetLocalRotation(_rotation);
      break;
    }
    const float t = std::min(1.0f, static_cast<float>(engine::Time::DeltaTime()) * ROTATION_SPEED);
    transform->SetLocalRotation(glm::slerp(current, _rotation, t));
    co_await engine::NextFrame();
  }
  _smoothRotationRoutine = {};
}

void ObjectBase::SetNameColor(int useColor, const std::string& valueA, const std::string& valueB) {
  if (useColor == 2) {
    _nameColorA = valueA;
    _nameColorB = valueB;
  } else if (useColor == 1) {
    _nameColorA = valueA;
    _nameColorB = valueA;
  } else {
    _nameColorA.clear();
    _nameColorB.clear();
  }
}
