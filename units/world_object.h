#pragma once
// ObjectBase: the component at the root of every server-driven object of
// the world. It carries the server index, the alive flag and the object
// kind, the per-object packet table, the three ways a server position is
// applied (placed, glided, walked toward), the smooth turn, the name
// colours, the ground projectors and the quest marker. Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine/presentation/color.h"
#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/objects/game_object.h"
#include "engine/objects/ref.h"
#include "engine/time/routine.h"
#include "units/ui_pool.h"
#include "units/world_object_collider.h"
#include "units/world_object_type.h"

class InPacket;
class WorldUnit;
class WorldPlayer;
class WorldCreature;
class Name3D;
class DecalController;

// Ground projectors of an object, at most one per id.
enum class EntityProjectorId : std::uint8_t { Target = 0, PvP = 1 };

struct EntityProjector {
  engine::Ref<engine::GameObject> Instance;  // none until loaded
  engine::Ref<DecalController> Decal;        // its ring, when it has one
  engine::Color Color = engine::Color::White();
};

class ObjectBase : public engine::Component {
 public:
  using PacketHandler = std::function<void(InPacket&)>;

  // Turning speed of the smooth turn (interpolation factor per second).
  static constexpr float ROTATION_SPEED = 10.0f;
  // A glide covers its start distance this many times per second (0.2 s).
  static constexpr float TRANSLATION_SPEED = 5.0f;
  // Per-object code of the quest marker.
  static constexpr std::uint16_t OBJECT_QUEST_MARKER = 689;
  // Top of the own unit, whose collider is not used for picking.
  static constexpr float OWN_HEIGHT = 2.5f;
  // The index that names no unit.
  static constexpr std::uint32_t NO_INDEX = 0xFFFFFFFFu;

  template <typename T>
  static void Describe(engine::TypeBuilder<T>& type) {
    type.Field("BodyContainer", &ObjectBase::BodyContainer)
        .Field("_rootBone", &ObjectBase::_rootBone)
        .Field("_namePool", &ObjectBase::_namePool)
        .Field("Collider", &ObjectBase::Collider);
  }

  // ---- lifecycle (virtual, in this order) ----
  // Releases what the object holds before it is destroyed; safe to run twice.
  virtual void OnDestroyObject();
  // The two halves of the name colour (top, bottom).
  virtual std::pair<engine::Color, engine::Color> GetNameColor() const { return {_nameColor, _nameColor}; }
  // Index = id, alive, empty name, the quest marker bound. Called once right
  // after the object is made.
  virtual void Create(std::uint32_t id);
  // Looks up the object's unit, player and creature components.
  virtual void Init();
  virtual bool IsMount() const { return false; }
  virtual void OnChangeCoordinate() {}
  virtual void SetMoving(bool /*value*/, bool /*fromServer*/) {}
  virtual void OnTriggerMotionMovement() {}
  // Half extents of the click collider's bounds; (1, 1, 1) without one.
  virtual glm::vec3 GetColliderBounds() const;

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
  // The object's position is in a safe zone of the loaded map.
  bool IsSafe() const;
  // World height of the object's top: 2.5 for the own unit, else the click
  // collider's height (0 without one).
  float GetHeight() const;
  // The click collider's radius, 1 without one.
  float GetColliderRadius() const;
  // Switches the click collider (never the own unit's).
  void SetColliderActive(bool value);
  WorldUnit* ToUnit() const noexcept { return _toUnit.Get(); }
  WorldPlayer* ToPlayer() const noexcept { return _toPlayer.Get(); }
  WorldCreature* ToCreature() const noexcept { return _toCreature.Get(); }

  // ---- per-object packets ----
  // Stores the handler of a code, replacing any earlier one of that code,
  // and has the viewport registry bind the code with the router (once per
  // code for the run), which hands the packets of units in view to
  // HandlePacket.
  void RegisterPacket(std::uint16_t packetCode, PacketHandler handler);
  // The handler of the packet's code; a code without one is ignored.
  // Handler exceptions pass on to the router, which reports them.
  void HandlePacket(InPacket& packet);
  // The same for a code whose slot the registry already knows.
  void HandlePacket(InPacket& packet, int slot);
  bool HasPacketHandler(std::uint16_t packetCode) const;

  // ---- position ----
  // (x, y) is the ground point (world x and z), raised to the terrain.
  // Type 1 places the object there at once (and makes it the movement
  // target), turning at once; types 2 and 3 glide there, turning smoothly;
  // both then run OnChangeCoordinate. Type 4 makes it the walk target (the
  // unit walks it) and turns toward it unless this is the own unit, then runs
  // OnTriggerMotionMovement. Other types do nothing.
  void UpdatePosition(float x, float y, float direction, int type);
  // Runs OnChangeCoordinate.
  void TriggerOnChangeCoordinate() { OnChangeCoordinate(); }
  // The glide toward the last server position: every glide takes about
  // 0.2 s, measured over its three-dimensional start distance so that a
  // glide straight up or down ends too.
  void SmoothTranslation();
  void StopTranslation();
  bool IsTranslated() const noexcept { return _translated; }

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

  // ---- name plate ----
  // Stores the display name; the first call takes a plate from the name
  // pool (nothing more without one) and fills it: health, element, guild
  // line, closed bubble. Later calls update name and colours.
  void SetName(std::string value);
  const std::string& Name() const noexcept { return _name; }
  // Shown when `value` and the name setting covers this kind of object.
  void SetDisplayName(bool value);
  void UpdateNameColor();
  // A speech bubble; nothing for empty text.
  void SetCurrentDialog(const std::string& value, int duration, engine::Color color);
  void SetDialogDisplay();
  // The plate goes (destroyed: it belongs to no object pool).
  void RemoveName();
  Name3D* GetName3D() const noexcept { return _name3d.Get(); }

  // ---- name colours ----
  // 2 stores both texts, 1 copies the first into both, anything else stores
  // two empty texts.
  void SetNameColor(int useColor, const std::string& valueA, const std::string& valueB);
  const std::string& NameColorA() const noexcept { return _nameColorA; }
  const std::string& NameColorB() const noexcept { return _nameColorB; }

  // ---- ground projectors ("Target", "PvP" of the "projectors" bundle) ----
  void LoadProjector(EntityProjectorId id);
  // Nothing when the id has an entry; else the entry and its load.
  void LoadProjector(EntityProjectorId id, engine::Color color);
  // Installs an arrived projector: false when the id has no entry or has its
  // instance already.
  bool LoadProjector(EntityProjectorId id, engine::GameObject* instance);
  void SetProjectorColor(EntityProjectorId id, engine::Color color);
  const EntityProjector* GetEntityProjector(EntityProjectorId id) const;
  bool HasProjector(EntityProjectorId id) const { return _proyectors.count(id) != 0; }
  // Gives the projector back; a load still under way is given back on arrival.
  void UnloadProjector(EntityProjectorId id);

  // ---- quest marker ----
  // Packet 689: bool display, byte kind (1 effect over the object, 0 marker
  // on the name plate), byte id.
  void HandleQuestMarker(InPacket& packet);
  // Installs an arrived quest effect, or gives it back when none is wanted
  // any more or one is shown already.
  void SetQuestMarker(engine::GameObject* instance);
  engine::GameObject* QuestMarker() const noexcept { return _questMarker.Get(); }

  // ---- fields set directly by their callers ----
  engine::Ref<engine::Transform> BodyContainer;
  // The click collider, from the template.
  engine::Ref<WorldObjectCollider> Collider;
  float LookAtDirection = 0.0f;
  std::uint32_t Index = 0;
  bool IsLive = false;
  glm::vec3 MovementTarget{0.0f};
  WorldObjectType Type = WorldObjectType::None;

 protected:
  void OnDestroy() override;

  // Whether the object still exists and wants loads (false once torn down).
  bool WantsLoads() const noexcept { return !_tornDown; }

  glm::vec3 _bodyPosition{0.0f};
  glm::vec3 _initialBodyPosition{0.0f};
  glm::vec3 _position{0.0f};
  glm::quat _rotation{1.0f, 0.0f, 0.0f, 0.0f};
  engine::Ref<engine::Transform> _rootBone;
  std::string _name;
  engine::Ref<UIPool> _namePool;
  engine::Ref<Name3D> _name3d;
  engine::Color _nameColor = engine::Color::White();
  std::string _nameColorA;
  std::string _nameColorB;

 private:
  engine::Routine SmoothRotationC();
  engine::Routine SmoothTraslationC();
  void ReleaseProjectors();
  void ReleaseQuestMarker();
  void ApplyProjectorColor(EntityProjector& entry);
  void FillPlate(Name3D& plate);
  void SetQuestMarkerOnPlate(bool display, std::uint8_t id);

  engine::Ref<WorldUnit> _toUnit;
  engine::Ref<WorldPlayer> _toPlayer;
  engine::Ref<WorldCreature> _toCreature;
  engine::RoutineHandle _smoothRotationRoutine;
  engine::RoutineHandle _smoothTraslationRoutine;
  bool _translated = false;
  bool _tornDown = false;
  // By the registry's slot of each code: one index per packet.
  std::vector<std::unique_ptr<PacketHandler>> _packetReceiver;
  // Handlers replaced while a packet is being handled live on until it
  // returns (a handler may replace itself).
  int _handling = 0;
  std::vector<std::unique_ptr<PacketHandler>> _retiredHandlers;
  std::map<EntityProjectorId, EntityProjector> _proyectors;
  engine::Ref<engine::GameObject> _questMarker;
  bool _isQuestMarker = false;
};
