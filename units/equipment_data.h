#pragma once
// The equipment record and the component that shows one on an item model.
//
// EquipmentData is what the server sends for every worn item: slot, item
// code, a flag set and the optional fields the flags switch on. It names the
// item's model (bundle, folder, asset). Records are immutable once read;
// units replace them rather than change them, so they are shared as
// std::shared_ptr<const EquipmentData>.
//
// Equipment is the component of every item and mount model template: it
// applies the record to the model's materials (level, excellent and ancient
// switches of the item shaders, colour tints, the additive look), keeps the
// illusion effect and the item's node effects, colours PK materials (wings
// turn red from PK level 5), drives the item's own animator and the follow
// motion of floating items (books and orbs). Materials are copied only when
// a value is set on them, once per model; the template's materials are never
// changed, and a disabled model goes back with them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "core/records/animation_data.h"
#include "core/records/chained_flags.h"
#include "engine/presentation/animator.h"
#include "engine/presentation/color.h"
#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/objects/ref.h"
#include "engine/presentation/renderer.h"

class InPacket;
class WorldUnit;

// Equipment slots.
struct EquipmentType {
  static constexpr int WEAPON_01 = 0;  // right hand
  static constexpr int WEAPON_02 = 1;  // left hand
  static constexpr int HELM = 2;
  static constexpr int ARMOR = 3;
  static constexpr int PANTS = 4;
  static constexpr int GLOVES = 5;
  static constexpr int BOOTS = 6;
  static constexpr int WINGS = 7;
  static constexpr int PET = 8;
  static constexpr int PENDANT = 9;
  static constexpr int RING_01 = 10;
  static constexpr int RING_02 = 11;
  static constexpr int MOUNT = 12;
  static constexpr int PENTAGRAM = 13;
  static constexpr int EARRING_R = 14;
  static constexpr int EARRING_L = 15;
  static constexpr int MAX = 16;
  // Units show slots 0 to 8; class parts exist for 2 to 6.
  static constexpr int LAST_SHOWN = PET;
  static constexpr bool IsClassPartSlot(int slot) { return slot >= HELM && slot <= BOOTS; }
};

// Flag ids of an equipment record's flag set.
struct EquipmentChainedFlag {
  static constexpr std::uint32_t EXCELLENT = 0;
  static constexpr std::uint32_t ANCIENT = 1;
  static constexpr std::uint32_t TWO_HAND = 2;
  static constexpr std::uint32_t ADDITIVE = 3;
  static constexpr std::uint32_t KIND_1 = 4;
  static constexpr std::uint32_t KIND_2 = 5;
  static constexpr std::uint32_t KIND_3 = 6;
  static constexpr std::uint32_t ILLUSION = 7;
  static constexpr std::uint32_t LEVEL = 8;
  static constexpr std::uint32_t SHADER_COLOR = 9;
  static constexpr std::uint32_t POSITION = 10;
  static constexpr std::uint32_t ROTATION = 11;
  static constexpr std::uint32_t MODEL_NAME = 12;
  static constexpr std::uint32_t MODEL_SLOT = 13;
  static constexpr std::uint32_t VERSION = 14;
  static constexpr std::uint32_t SHOW_SKIN = 15;
  static constexpr std::uint32_t DARK_RAVEN = 16;
  static constexpr std::uint32_t HELD = 17;
  static constexpr std::uint32_t HIDE_BODY_PARTS = 18;
  static constexpr std::uint32_t RACE_ID = 19;
  static constexpr std::uint32_t EQUIP_ANIMATION_DATA = 20;
};

// The item's second kind byte; the unit code decides placement by it.
struct ItemKind2 {
  static constexpr int NONE = 0, SWORD = 1, MG_SWORD = 2, FIST = 3, AXE = 4, MACE = 5, SCEPTER = 6, SPEAR = 7,
                       BOW = 8, CROSSBOW = 9, ARROW = 10, BOLT = 11, STAFF = 12, STICK = 13, BOOK = 14,
                       SHIELD = 15, HELM = 16, ARMOR = 17, PANTS = 18, GLOVES = 19, BOOTS = 20, WINGS_SMALL = 22,
                       WINGS_LVL1 = 23, WINGS_LVL2 = 24, WINGS_LVL3 = 25, CAPE = 26, CLOAK = 27, WINGS_LVL2_5 = 28,
                       PENDANT_01 = 29, WIZARD_PENDANT = 30, RING = 31, TRANSFORMATION_RING_01 = 32,
                       TRANSFORMATION_RING_02 = 33, RING_SPECIAL = 34, PENDANT_SPECIAL = 35, SKILL_BOOK = 36,
                       SKILL_PARCHMENT = 37, SKILL_ORB = 38, SKILL_SCROLL = 39, SEED = 40, SPHERE = 41,
                       SEED_SPHERE = 42, PENTAGRAM = 43, VUZEL = 44, HELPER_01 = 45, SPECIAL_ZOZEDI = 46,
                       INVENTORY_ITEM = 47, BUFF_SCROLL = 48, BUFF_ELIXIR = 49, BUFF_POTION = 50, POTION = 51,
                       EVENT_ENTRANCE = 53, LUCKY_TICKET = 54, QUEST_ITEM = 55, JEWEL = 56, JEWEL_BUNDLE = 57,
                       GEMSTONE = 58, REFINE_STONE = 59, WINGS_CONQUERORS = 60, RING_SPECIAL_02 = 61,
                       WINGS_ANGEL_AND_DEVIL = 62, ZEVO = 63, ZEVO_MOUNT = 64, BLADE = 65, SUMMON_BOOK = 68,
                       EXPANSION_RADIANCE_SLOT = 70, BOX = 71, EVENT_ITEM = 72, BUFF_TALISMAN = 73, BUFF_ITEM = 74,
                       QUIVER = 75, WINGS_LVL4 = 76, EARRING = 77, RUNIC_MACE = 78, GUARDIAN_MOUNT = 79,
                       WINGS_POWER = 80, SHORT_SWORD = 81, MAGIC_GUN = 84, MAGIC_BOOK = 89, ORB = 90,
                       WINGS_FACTION = 91, WINGS_LVL5 = 106;
};

// One colour tint of an item's level materials.
struct EquipmentShaderData {
  std::uint8_t R = 0;
  std::uint8_t G = 0;
  std::uint8_t B = 0;
  // Material index in each renderer; 255 tints every level material.
  std::uint8_t MeshIndex = 0;
};

class EquipmentData {
 public:
  static constexpr std::uint16_t EMPTY_ID = 0xFFFF;

  EquipmentData() = default;
  // Reads one record at the packet's position and leaves the position behind
  // it; the optional fields follow in wire order (the level before the
  // kinds), each only when its flag is set. Throws PacketFormatError for a
  // malformed equip animation.
  explicit EquipmentData(InPacket& packet);

  std::uint8_t SlotId = 0;
  std::uint16_t Id = EMPTY_ID;
  ChainedFlags Flags;
  std::uint8_t Level = 0;
  int Kind1 = 0;
  int Kind2 = 0;
  int Kind3 = 0;
  std::optional<std::vector<EquipmentShaderData>> ShaderData;
  glm::vec3 Position{0.0f};
  glm::vec3 Rotation{0.0f};
  std::string ModelName;
  std::uint8_t Version = 1;
  bool Held = false;
  std::optional<std::vector<std::uint8_t>> BodyPartsToHide;
  std::uint8_t RaceId = 0;
  std::shared_ptr<const AnimationData> EquipAnimationData;

  bool HasFlag(std::uint32_t id) const { return Flags.HasId(id); }
  // Level, flags, kinds and race equal; id, slot, model, version, colours,
  // placement, held, hidden parts and animation are not compared.
  bool Equals(const EquipmentData* other) const;

  // The item model bundle for Version and ModelName: Sword05 with version 1
  // gives "i_1_swo_0_7".
  std::string Bundle() const;
  std::string ItemPath() const;   // "Items/V{Version}/"
  std::string ZevoPath() const;   // "Zevo/V{Version}/"
  std::string MountPath() const;  // "Mounts/V{Version}/"
  // The class part of the slot stays visible under the item.
  bool ShowSkin() const { return HasFlag(EquipmentChainedFlag::SHOW_SKIN); }
  // False when the record hides the class part of that slot.
  bool CanDisplayBody(int slot) const;
  // The server's model name may become a bundle id and a path: only plain
  // names (letters, digits, "_", "." and "-", not starting with ".") load.
  bool HasSafeModelName() const;
};

// How an item material takes the record's values, decided by its shader name.
enum class EquipmentRendererMaterialType { None = 0, Level = 1, Pk = 2 };

class EquipmentRendererData;

// One material slot of one renderer of an item model.
class EquipmentRendererMaterialData {
 public:
  using MaterialPtr = std::shared_ptr<engine::Material>;
  EquipmentRendererMaterialData(EquipmentRendererData& owner, std::size_t index, MaterialPtr shared);

  std::size_t Index() const noexcept { return _index; }
  EquipmentRendererMaterialType Type() const noexcept { return _type; }
  const MaterialPtr& SharedMaterial() const noexcept { return _shared; }
  const MaterialPtr& InstancedMaterial() const noexcept { return _instance; }

  // A private copy of the shared material, made once.
  void CreateInstance();
  void SetMaterialShader(const std::string& name);
  void SetMaterialColor(EquipmentRendererMaterialType type, int property, const engine::Color& color);
  // Only for materials of that type.
  void SetData(EquipmentRendererMaterialType type, const EquipmentData* record, bool applyColor);
  // Level, maximum level and the excellent, ancient or normal switch.
  void SetData(const EquipmentData* record, bool applyColor);
  void RestoreMaterial();
  void DestroyMaterial() { _instance.reset(); }

 private:
  EquipmentRendererData* _owner;
  std::size_t _index;
  MaterialPtr _shared;
  MaterialPtr _instance;
  EquipmentRendererMaterialType _type = EquipmentRendererMaterialType::None;
};

// The managed materials of one renderer, by material index.
class EquipmentRendererData {
 public:
  explicit EquipmentRendererData(engine::Renderer& renderer);
  EquipmentRendererData(const EquipmentRendererData&) = delete;
  EquipmentRendererData& operator=(const EquipmentRendererData&) = delete;

  engine::Renderer* Renderer() const noexcept { return _renderer.Get(); }
  std::vector<std::unique_ptr<EquipmentRendererMaterialData>>& Data() noexcept { return _data; }
  EquipmentRendererMaterialData* Get(std::size_t index) const;

  // The renderer shows each slot's copy where there is one.
  void Update();
  void SetMaterialColor(EquipmentRendererMaterialType type, int property, const engine::Color& color);
  void SetMaterialColor(EquipmentRendererMaterialType type, std::size_t index, int property, const engine::Color& color);
  void SetMaterialShader(const std::string& name);
  void SetData(const EquipmentData* record);
  // The renderer gets its shared materials back and the copies go.
  void Restore();
  void DestroyMaterials();

 private:
  engine::Ref<engine::Renderer> _renderer;
  std::vector<std::unique_ptr<EquipmentRendererMaterialData>> _data;
};

// The component on every item and mount model.
class Equipment : public engine::Component {
 public:
  // The item animator's speed once the model is set up.
  static constexpr float ANIMATOR_SPEED = 0.25f;
  // Wings turn red from this PK level on.
  static constexpr std::uint8_t PK_RED_LEVEL = 5;
  static constexpr const char* ADDITIVE_SHADER = "Shader Graphs/ShaderLevel_Additive";
  static constexpr const char* EFFECT_BUNDLE = "effect";
  static constexpr const char* EFFECT_PATH = "Effect/";
  static constexpr const char* ILLUSION_ASSET = "IllusionWeapon";
  static constexpr const char* NODE_EFFECT_BUNDLE = "effect_item";
  static constexpr const char* NODE_EFFECT_PATH = "EffectItem/";

  static void Describe(engine::TypeBuilder<Equipment>& type);

  // The record's item code, 0xFFFF without a record.
  std::uint16_t Id() const { return _equipmentData ? _equipmentData->Id : EquipmentData::EMPTY_ID; }
  const std::shared_ptr<const EquipmentData>& Data() const noexcept { return _equipmentData; }

  // Once: the renderer records, and the item animator runs at ANIMATOR_SPEED.
  void Init();
  void StoreMaterials();
  // Applies a record to the model (stored, shown again whenever the
  // component is enabled): additive look, level values, illusion and, with
  // `createEffects`, the node effects of the item effect table.
  void Build(std::shared_ptr<const EquipmentData> record, bool createEffects);
  void SetLevelEffect();
  void SetIllusionEffect();
  void RemoveIllusionEffect();
  engine::GameObject* IllusionEffect() const { return _illusionEffect.Get(); }
  // Node effects, only while item effects are on.
  void CreateEffects();
  void RemoveEffects();
  std::vector<engine::GameObject*> Effects() const;
  const std::vector<std::unique_ptr<EquipmentRendererData>>& RendererData() const noexcept { return _rendererData; }
  void SetRestoreOnEnable(bool value) noexcept { _restoreOnEnable = value; }
  // Forgets the record (the model goes back to its pool).
  void Remove();

  // The record's equip animation.
  void PlayEquipAnimation();
  // Plays a record on the item's animator when its controller has that
  // state on layer 0 and the state is not already playing there.
  void PlayAnimation(const AnimationData* animation);
  engine::Animator* GetAnimator() const noexcept { return _animator.Get(); }

  // The visual effect a player puts on the item: the previous object goes
  // back to its pool; the effect goes with the model when it is disabled.
  void SetVisualEffect(std::uint8_t type, std::uint16_t id, engine::GameObject* effect);
  void RemoveVisualEffect();
  bool HasVisualEffect(std::uint8_t type, std::uint16_t id) const;
  engine::GameObject* VisualEffect() const { return _visualEffect.Get(); }
  // The entry of the effect in place (whether or not its object still exists).
  bool HasVisualEffectAttachment() const noexcept { return _hasVisualEffect; }
  std::uint8_t VisualEffectType() const noexcept { return _visualEffectType; }
  std::uint16_t VisualEffectId() const noexcept { return _visualEffectId; }

  // White below PK level 5, red from 5 on.
  void SetPKColor(std::uint8_t pkLevel);
  // The "_BaseColor" of the model's PK materials.
  void SetColor(const engine::Color& color);
  const engine::Color& PKColor() const noexcept { return _pkColor; }

  // ---- follow motion of floating items ----
  void SetFollowUnit(WorldUnit* unit);
  // Follows `target` at `offset` (x, y; z is the distance within which the
  // item rests) moving `speed` per second, or speed times the distance with
  // `distanceMultiply`; `instant` puts it on the goal at once.
  void SetFollowTarget(engine::Transform* target, glm::vec3 offset, float speed, bool distanceMultiply, bool instant);
  void SetOnTarget();
  void BeginFollow();
  engine::Transform* FollowTarget() const noexcept { return _followTarget.Get(); }
  glm::vec3 FollowOffset() const noexcept { return _followOffset; }
  float FollowSpeed() const noexcept { return _followSpeed; }
  bool FollowDistanceMultiply() const noexcept { return _followDistanceMultiply; }
  float FollowDistance() const noexcept { return _followDistance; }

 protected:
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  engine::Routine FollowC();
  void CreateEffectOnNode(engine::Transform* node, const std::string& effect, bool toChild);
  void OnLoadIllusion(engine::GameObject* instance);
  void OnLoadNodeEffect(engine::GameObject* instance);

  std::vector<engine::Ref<engine::Renderer>> _renderers;
  bool _storeMaterials = true;
  std::vector<std::unique_ptr<EquipmentRendererData>> _rendererData;
  bool _effectLoaded = false;
  std::vector<engine::Ref<engine::GameObject>> _effects;
  engine::Ref<engine::GameObject> _illusionEffect;
  bool _illusionRequested = false;
  bool _hasVisualEffect = false;
  std::uint8_t _visualEffectType = 0;
  std::uint16_t _visualEffectId = 0;
  engine::Ref<engine::GameObject> _visualEffect;

  engine::Ref<engine::Animator> _animator;
  bool _initialized = false;
  bool _restoreOnEnable = true;
  std::shared_ptr<const EquipmentData> _equipmentData;
  engine::Color _pkColor = engine::Color::White();

  engine::Ref<engine::Transform> _followTarget;
  engine::Ref<WorldUnit> _followUnit;
  glm::vec3 _followOffset{0.0f};
  float _followSpeed = 0.0f;
  bool _followDistanceMultiply = false;
  float _followDistance = 0.0f;
  engine::RoutineHandle _followRoutine;
};
