#pragma once
// WorldCreature: the unit class of monsters and non-player characters,
// made from the built-in template "Monster" by the viewport registry and
// built from the creature record of packet 26 (Load): the monster tables
// choose its body model and scale, the record's flags its optional fields.
// Main thread only.

#include <cstdint>

#include <glm/vec3.hpp>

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
  // Reads the creature record (after the unit index) and builds the creature.
  void Load(InPacket& packet);
  // Packet 41: asks the server to talk to this NPC.
  void SendTalk() const;
  bool IsShadow() const override { return _isShadow; }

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

 private:
  std::uint32_t _masterIndex = NO_MASTER;
  bool _isStatic = false;
  bool _elite = false;
  bool _hasCollider = false;
  MonsterCollider _monsterCollider;
  ChainedFlags _flags;
  bool _isShadow = true;
};
