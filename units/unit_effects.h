#pragma once
// What units wear and show besides their gear: buffs and their effect
// objects, the summoned reaper, the elements, death effects, the dark
// raven, the floating damage numbers and the chain links of chain skills.
// Main thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "content/async_data.h"
#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/objects/game_object.h"
#include "engine/objects/ref.h"
#include "engine/assets/bundle_assets.h"
#include "engine/base/event.h"
#include "engine/presentation/color.h"
#include "engine/presentation/particle_system.h"
#include "engine/presentation/renderer.h"

class WorldUnit;

// ---- elements ----------------------------------------------------------------

class ElementAttributeType {
 public:
  static constexpr std::uint8_t NONE = 0;
  static constexpr std::uint8_t FIRE = 1;
  static constexpr std::uint8_t WATER = 2;
  static constexpr std::uint8_t EARTH = 3;
  static constexpr std::uint8_t WIND = 4;
  static constexpr std::uint8_t DARKNESS = 5;

  static constexpr bool Is(std::uint8_t id) noexcept { return id >= FIRE && id <= DARKNESS; }
  // The element's colour with alpha 1; white for anything else.
  static engine::Color GetColor(std::uint8_t id) noexcept;
};

// Body models and map objects recolour their materials to an element. The
// materials are named by index in the object's renderer; each entry may
// give one texture per element id, else the element's colour is used.
struct ElementalMaterialData {
  std::int32_t ID = 0;
  std::vector<std::shared_ptr<engine::Texture2D>> Texture;
};

class ElementalMaterial : public engine::Component {
 public:
  template <typename T>
  static void Describe(engine::TypeBuilder<T>& type) {
    type.Field("Renderer", &ElementalMaterial::Renderer).Field("_isMapObject", &ElementalMaterial::_isMapObject);
  }
  engine::Ref<engine::Renderer> Renderer;
  void SetData(std::vector<ElementalMaterialData> data) { _data = std::move(data); }
  // Collects the renderer's material of each entry once (ids outside the
  // renderer's list are skipped); a map object then takes the map's element.
  void SetMapElementalAttribute();
  // Nothing for a non-element or without a renderer. Per known material:
  // the element's texture on "_BaseMap" and "_MainTex" where present, else
  // the element's colour on "_ElementColor" where present.
  void SetElementalAttribute(std::uint8_t id);
  std::shared_ptr<engine::Material> MaterialOf(std::int32_t id) const;
  bool IsMapObject() const noexcept { return _isMapObject; }
  void SetMapObject(bool value) noexcept { _isMapObject = value; }
  // A map object takes the element of the map that finished loading.
  void HandleLoadMapFinished(std::uint16_t mapId);

 protected:
  // A map object follows the map's element from here on.
  void Awake() override;
  void OnEnable() override { SetMapElementalAttribute(); }
  // The collected material copies go with the object.
  void OnDestroy() override;

 private:
  void CollectMaterials();

  engine::Subscription _onLoadMapFinished;
  std::vector<ElementalMaterialData> _data;
  std::map<std::int32_t, std::shared_ptr<engine::Material>> _materials;
  bool _isMapObject = false;
};

// An effect's particles take the colour of their element (alpha kept).
class ElementalParticle : public engine::Component {
 public:
  template <typename T>
  static void Describe(engine::TypeBuilder<T>& type) {
    type.Field("_elementalAttribute", &ElementalParticle::_elementalAttribute)
        .Field("_particleSystem", &ElementalParticle::_particleSystem);
  }
  void SetParticleColor();

 protected:
  void Awake() override { SetParticleColor(); }

 private:
  std::uint8_t _elementalAttribute = 0;
  engine::Ref<engine::ParticleSystem> _particleSystem;
};

// ---- buffs ---------------------------------------------------------------------

struct UnitBuff {
  std::uint16_t Id = 0;
  // Selects the bundle and folder of the effect.
  std::uint8_t Version = 0;
  // None while loading or when none loaded.
  engine::Ref<engine::GameObject> EffectObject;
  // 0: no group.
  std::uint16_t GroupId = 0;
};

struct UnitBuffAsync : AsyncData {
  std::uint16_t Id = 0;
  std::uint8_t Version = 0;
  bool Viewport = false;
};

struct UnitElementalAttributeAsyncData : AsyncData {
  std::uint8_t Value = 0;
};

// The component of every buff effect object: bound to its unit when it
// arrives, it follows the unit's root bone.
class BuffTemplate : public engine::Component {
 public:
  template <typename T>
  static void Describe(engine::TypeBuilder<T>&) {}
  void Set(std::uint16_t id, WorldUnit& unit, bool viewport);
  std::uint16_t Id() const noexcept { return _id; }
  WorldUnit* Unit() const noexcept { return _unit.Get(); }
  // Whether the buff came with the unit's buff list (else a buff update).
  bool Viewport() const noexcept { return _viewport; }

 protected:
  void LateUpdate() override;

 private:
  std::uint16_t _id = 0;
  engine::Ref<WorldUnit> _unit;
  bool _viewport = false;
};

// The reaper that buff 306 summons beside its unit.
class SkillReaper : public engine::Component {
 public:
  template <typename T>
  static void Describe(engine::TypeBuilder<T>&) {}
  engine::Ref<WorldUnit> Unit;
  // Shows the reaper where it was placed.
  void OnAppear();
  // The reaper leaves: it goes back to its pool.
  void OnDisappear();
  bool HasAppeared() const noexcept { return _appeared; }

 private:
  bool _appeared = false;
};

// ---- death -----------------------------------------------------------------------

// A death effect carried by a unit template: fired once when the unit dies,
// it spawns its effect at the unit's position.
class OnObjectDestroy : public engine::Component {
 public:
  template <typename T>
  static void Describe(engine::TypeBuilder<T>& type) {
    type.Field("Bundle", &OnObjectDestroy::Bundle).Field("Path", &OnObjectDestroy::Path).Field("Asset", &OnObjectDestroy::Asset);
  }
  std::string Bundle = "effect";
  std::string Path = "Effect/";
  std::string Asset;
  void Fire();
  int FiredCount() const noexcept { return _fired; }

 private:
  int _fired = 0;
};

// ---- dark raven --------------------------------------------------------------------

// The raven on a left-hand item: it flies at each unit it is told to attack,
// one after another. Bound to its owner (an item record with the raven
// flag), it flies above the owner: it follows once the owner is MaxDistance
// away on the ground, wanders to whole-number points around the owner when
// close, and reappears beside the owner when it is left DisappearDistance
// behind. A bound raven whose owner went away goes back to its pool.
class DarkRaven : public engine::Component {
 public:
  template <typename T>
  static void Describe(engine::TypeBuilder<T>& type) {
    type.Field("FlyDistance", &DarkRaven::FlyDistance)
        .Field("MaxDistance", &DarkRaven::MaxDistance)
        .Field("DisappearDistance", &DarkRaven::DisappearDistance)
        .Field("SpawnDistance", &DarkRaven::SpawnDistance)
        .Field("MovementRadius", &DarkRaven::MovementRadius)
        .Field("MovementSpeed", &DarkRaven::MovementSpeed)
        .Field("RotationSpeed", &DarkRaven::RotationSpeed);
  }
  void Attack(WorldUnit& target);
  // Attacks not yet flown, oldest first (targets that left are dropped).
  std::vector<std::uint32_t> PendingTargets() const;

  // Stores the owner and puts the raven beside it.
  void SetUnit(WorldUnit* unit);
  WorldUnit* Unit() const noexcept { return _unit.Get(); }
  // Beside the owner: SpawnDistance back in x and z, FlyDistance up.
  void SetRandomPosition();
  glm::vec3 MovementPosition() const noexcept { return _movementPosition; }
  bool IsMoving() const noexcept { return _isMoving; }

  float FlyDistance = 3.0f;
  float MaxDistance = 1.0f;
  float DisappearDistance = 10.0f;
  float SpawnDistance = 2.0f;
  std::int32_t MovementRadius = 3;
  float MovementSpeed = 2.0f;
  float RotationSpeed = 2.0f;

 protected:
  void Update() override;

 private:
  static constexpr std::size_t MAX_PENDING = 64;
  std::vector<engine::Ref<WorldUnit>> _targets;
  engine::Ref<WorldUnit> _unit;
  bool _bound = false;
  glm::vec3 _movementPosition{0.0f};
  bool _isMoving = false;
};

// ---- floating damage numbers --------------------------------------------------------

struct DamageEntry {
  glm::vec3 Position{0.0f};
  std::int32_t Damage = 0;
  engine::Color Color = engine::Color::White();
  // Duration in seconds and the punch of the number.
  float Size = 1.0f;
  glm::vec3 StartPosition{0.0f};
  float Move = 0.0f;
  // 0 or more: the text template of that index instead of digits.
  int TypeId = -1;
  // Index of the last ghost copy, -1 none.
  int Additional = -1;
  float Age = 0.0f;
};

class DamageClassic {
 public:
  // Places one number over `position`.
  static void AddDamage(glm::vec3 position, std::int32_t damage, engine::Color color, float size,
                        glm::vec3 startPosition, float move, int typeId, int additional);
  // Ages the numbers; each goes once its size in seconds has passed. Runs at
  // the start of every frame once a number was placed.
  static void Advance(float seconds);
  static const std::vector<DamageEntry>& Entries();
  static void Clear();
};

// ---- chain skills ---------------------------------------------------------------------

struct ChainLink {
  std::uint16_t SkillId = 0;
  std::uint32_t From = 0;
  std::uint32_t To = 0;
};

// One arrow asked for (after its checks).
struct ArrowLaunch {
  std::uint16_t SkillId = 0;
  std::uint32_t Shooter = 0;
  // All bits set without a target.
  std::uint32_t Target = 0xFFFFFFFFu;
  std::string Asset;
};

class SkillProcessor {
 public:
  // The penetration shot flies without a target.
  static constexpr std::uint16_t PENETRATION_SHOT = 52;
  // The basic arrow of a bow or crossbow user from its own pose; the own
  // unit's confirmed plain attack fires none (the predicted one did).
  static void LaunchArrow(WorldUnit* shooter, WorldUnit* target, std::uint16_t skillId, bool initial);
  // An arrow from a given pose: the arrow asset of the shooter's bow
  // ("ArrowPenetration" for the penetration shot), loaded there.
  static void LaunchArrow(WorldUnit* shooter, WorldUnit* target, glm::vec3 position, glm::quat rotation,
                          std::uint16_t skillId);
  // The latest arrows asked for, oldest first, at most MAX_LINKS.
  static const std::vector<ArrowLaunch>& Arrows();
  static void ClearArrows();
  // Draws the chain of a skill from one unit to the next.
  static void ProcessChainSkill(std::uint16_t skillId, WorldUnit& from, WorldUnit& to);
  // The links drawn, oldest first.
  // The latest links drawn, at most MAX_LINKS.
  static constexpr std::size_t MAX_LINKS = 64;
  static const std::vector<ChainLink>& Links();
  static void ClearLinks();
};
