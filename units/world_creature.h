#pragma once
// WorldCreature: the unit class of monsters and non-player characters,
// made from the built-in template "Monster" by the viewport registry and
// built from the creature record of packet 26 (Load): the monster tables
// choose its body model and scale, the record's flags its optional fields.
// Main thread only.

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

#include "engine/time/routine.h"

#include "core/events/event_data.h"
#include "core/records/chained_flags.h"
#include "units/world_unit.h"

// Flag ids of the creature record.
struct MonsterViewportFlag {
  static constexpr std::uint32_t INITIAL_POSITION = 0;
  static constexpr std::uint32_t PLAYER_SKELETON = 1;
  static constexpr std::uint32_t SCALE = 2;
  static constexpr std::uint32_t BLOCK_COORDINATE = 3;
  static constexpr std::uint32_t SUMMONED = 4;
  static constexpr std::uint32_t ELITE = 5;
  static constexpr std::uint32_t COLLIDER = 6;
  static constexpr std::uint32_t NO_MODEL = 12;
};

// The click collider shape a creature record may carry.
struct MonsterEffect;

struct MonsterCollider {
  enum Kind : std::uint8_t { CAPSULE = 0, SPHERE = 1, BOX = 2 };
  std::uint8_t Type = CAPSULE;
  std::int32_t Direction = 0;  // capsule axis
  glm::vec3 Center{0.0f};
  glm::vec3 Size{0.0f};  // box size; sphere radius in x; capsule radius in x, height in y
};

class WorldCreature : public WorldUnit {
 public:
  static constexpr std::uint32_t NO_MASTER = 0xFFFFFFFFu;

  static void Describe(engine::TypeBuilder<WorldCreature>& type) { WorldUnit::Describe(type); }

  // WorldUnit::Init, then: a creature of kind Creature with id 0, not
  // summoned. The record sets the real kind (Creature, NPC, ...).
  void Init() override;
  // WorldUnit::Create, then the creature's own per-unit codes.
  void Create(std::uint32_t id) override;
  // The blocked tile back, the death routine stopped, aura and node effects
  // back to their pools, then the unit's teardown.
  void OnDestroyObject() override;
  // Reads the creature record (after the unit index) and builds the creature.
  void Load(InPacket& packet);
  // A page's preview monster: kind, scale, elite flag and idle animation
  // from the preview, always visible, no place, name or health; then each
  // equipment byte list as a record of a whole list. Bytes that do not
  // read as their record throw (the caller reports them).
  void Load(const EventData::GS::MonsterPreview& preview);
  // Packet 41: asks the server to talk to this NPC.
  void SendTalk() const;
  // The record lets it cast one and the shadow setting covers creatures.
  bool IsShadow() const override;
  bool CastsShadow() const noexcept { return _isShadow; }
  // Plays the move sound of the creature's model.
  void OnChangeCoordinate() override;

  // Starts the death routine unless it runs: the next physics step, the
  // current animation played through once (at most the limits' death
  // animation time), one second of real time, then out of the registry.
  void UpdateDie() override;
  bool IsDying() const { return _dieRoutine.IsRunning(); }
  // Only while alive: turns toward the target in view, else to
  // `direction`, and plays the record.
  void Attack(std::uint32_t target, std::uint8_t type, std::uint16_t skill, float x, float y, float direction,
              std::shared_ptr<const AnimationData> animation, bool forceAnimation) override;
  // Node effects (once per body), click collider, last animation.
  void OnModelLoaded() override;

  // The elite aura "Elite", once, while elite.
  void CreateEliteEffect();
  engine::GameObject* EliteEffect() const noexcept { return _eliteEffect.Get(); }
  // The monster's effects on the nodes of the root bone that they name.
  void CreateEffect();
  void CreateEffectOnNode(engine::Transform* node, const MonsterEffect& effect);
  std::size_t NodeEffectCount() const noexcept { return _nodeEffects.size(); }
  // The click collider's shape from the record; off for Misc and without one.
  void CreateCollider();

  // The NPC's current dialog (-1 none): a change stops the old voice and
  // plays the new one.
  void SetDialogId(std::int32_t dialogId, std::int32_t duration);
  std::int32_t DialogId() const noexcept { return _dialogId; }

  // Whether the body model id names a model without a body.
  static bool IsModelWithoutBody(std::uint16_t modelId);

  std::uint16_t CreatureId = 0;
  // Another unit's summon; never chosen as the automatic target.
  bool IsSummoned = false;
  std::uint32_t MasterIndex() const noexcept { return _masterIndex; }
  bool IsStatic() const noexcept { return _isStatic; }
  bool IsElite() const noexcept { return _elite; }
  const ChainedFlags& Flags() const noexcept { return _flags; }
  const MonsterCollider* GetMonsterCollider() const noexcept { return _hasCollider ? &_monsterCollider : nullptr; }
  float Scale() const noexcept { return _scale; }
  float ItemScale() const noexcept { return _itemScale; }

 protected:
  void OnBodyModelUnloading() override;
  void OnSkeletonUnloading() override;

 private:
  void HandleNPCDialog(InPacket& packet);
  void HandleVedereRuvudTowerAttack(InPacket& packet);
  engine::Routine UpdateDieC();
  void BlockTile();
  void ReleaseTile();
  void ReleaseNodeEffects();
  void ReleaseEliteEffect();

  std::uint32_t _masterIndex = NO_MASTER;
  bool _isStatic = false;
  bool _elite = false;
  bool _hasCollider = false;
  MonsterCollider _monsterCollider;
  ChainedFlags _flags;
  bool _isShadow = true;
  std::int32_t _dialogId = -1;
  engine::RoutineHandle _dieRoutine;
  engine::Ref<engine::GameObject> _eliteEffect;
  bool _eliteLoading = false;
  // The tile this creature blocks, while it blocks one.
  bool _blocking = false;
  glm::vec3 _blockedAt{0.0f};
  // Node effects belong to one body: made once for it, released with it.
  std::vector<engine::Ref<engine::GameObject>> _nodeEffects;
  bool _nodeEffectsMade = false;
  std::uint32_t _bodyGeneration = 0;
};
