#pragma once
// ObjectBase: the component at the root of every server-driven object of
// the world. It carries the server index, the alive flag and the object
// kind, the per-object packet table, the turn of the object (at once or
// smoothly over frames) and the name colours.
//
// Server positions are placed at once (UpdatePosition type 1). Missing: the
// glide and walk targets of the other types, the name plate,
// ground projectors and the quest marker (they need the map, the viewport
// registry and the name-plate pool). Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine/presentation/color.h"
#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/objects/ref.h"
#include "engine/time/routine.h"
#include "units/world_object_type.h"

class InPacket;
class WorldUnit;
class WorldPlayer;

class ObjectBase : public engine::Component {
 public:
  using PacketHandler = std::function<void(InPacket&)>;

  // Turning speed of the smooth turn (interpolation factor per second).
  static constexpr float ROTATION_SPEED = 10.0f;
  // The index that names no unit.
  static constexpr std::uint32_t NO_INDEX = 0xFFFFFFFFu;

  template <typename T>
  static void Describe(engine::TypeBuilder<T>& type) {
    type.Field("BodyContainer", &ObjectBase::BodyContainer).Field("_rootBone", &ObjectBase::_rootBone);
  }

  // ---- lifecycle (virtual, in this order) ----
  // Releases what the object holds before it is destroyed; safe to run twice.
  virtual void OnDestroyObject();
  // The two halves of the name colour (top, bottom).
  virtual std::pair<engine::Color, engine::Color> GetNameColor() const { return {_nameColor, _nameColor}; }
  // Index = id, alive, empty name. Called once right after the object is made.
  virtual void Create(std::uint32_t id);
  // Looks up the object's unit and player components.
  virtual void Init();
  virtual bool IsMount() const { return false; }
  virtual void OnChangeCoordinate() {}
  virtual void SetMoving(bool /*value*/, bool /*fromServer*/) {}
  virtual void OnTriggerMotionMovement() {}

  // ---- queries ----
  // The index is the own character's (UserManager).
  bool IsMe() const;
  // Alive, not the own unit, and a None, Player, Creature or NPC object.
  bool IsAttackable() const;
  // The current local yaw, degrees in [0, 360).
  float Direction() const;
  // The root bone, or the object's own transform when none is set.
  engine::Transform* GetRootBone() const;
  glm::vec3 GetRootBonePosition() const;
  // Same map cell: floors of x and of z equal (height ignored).
  bool IsSameCoordinate(glm::vec3 position) const;
  WorldUnit* ToUnit() const noexcept { return _toUnit.Get(); }
  WorldPlayer* ToPlayer() const noexcept { return _toPlayer.Get(); }

  // ---- per-object packets ----
  // Stores the handler of a code, replacing any earlier one of that code,
  // and has the viewport registry bind the code with the router (once per
  // code for the run), which hands the packets of units in view to
  // HandlePacket.
  void RegisterPacket(std::uint16_t packetCode, PacketHandler handler);
  // The handler of the packet's code; a code without one is ignored.
  // Handler exceptions pass on to the router, which reports them.
  void HandlePacket(InPacket& packet);
  bool HasPacketHandler(std::uint16_t packetCode) const { return _packetReceiver.count(packetCode) != 0; }

  // ---- position ----
  // (x, y) is the ground point (world x and z), raised to the terrain.
  // Type 1 places the object there at once, makes it the movement target,
  // turns at once and runs OnChangeCoordinate. The other types (glides and
  // walk targets) are not built and do nothing.
  void UpdatePosition(float x, float y, float direction, int type);

  // ---- direction ----
  // The angle is taken modulo 360 keeping its sign (-30 stays -30); it
  // becomes the target rotation about the vertical axis and LookAtDirection.
  // Without `smooth` the object turns at once, else over the next frames.
  void SetDirection(float angle, bool smooth);
  void SetDirection(glm::vec3 target, bool smooth) { LookAt(target.x, target.z, smooth); }
  // Turns toward the ground point (x, z): atan2(dx, dz) in degrees, plus 360 when negative.
  void LookAt(float x, float z, bool smooth);
  void SmoothRotation();
  void StopRotation();
  bool IsRotating() const;
  glm::quat TargetRotation() const noexcept { return _rotation; }

  // ---- name colours ----
  // 2 stores both texts, 1 copies the first into both, anything else stores
  // two empty texts.
  void SetNameColor(int useColor, const std::string& valueA, const std::string& valueB);
  const std::string& NameColorA() const noexcept { return _nameColorA; }
  const std::string& NameColorB() const noexcept { return _nameColorB; }

  // ---- fields set directly by their callers ----
  engine::Ref<engine::Transform> BodyContainer;
  float LookAtDirection = 0.0f;
  std::uint32_t Index = 0;
  bool IsLive = false;
  glm::vec3 MovementTarget{0.0f};
  WorldObjectType Type = WorldObjectType::None;

 protected:
  void OnDestroy() override;

  glm::vec3 _bodyPosition{0.0f};
  glm::vec3 _initialBodyPosition{0.0f};
  glm::vec3 _position{0.0f};
  glm::quat _rotation{1.0f, 0.0f, 0.0f, 0.0f};
  engine::Ref<engine::Transform> _rootBone;
  std::string _name;
  engine::Color _nameColor = engine::Color::White();
  std::string _nameColorA;
  std::string _nameColorB;

 private:
  engine::Routine SmoothRotationC();

  engine::Ref<WorldUnit> _toUnit;
  engine::Ref<WorldPlayer> _toPlayer;
  engine::RoutineHandle _smoothRotationRoutine;
  std::map<std::uint16_t, PacketHandler> _packetReceiver;
};
