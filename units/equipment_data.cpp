/*
 * Decodes a worn item's record from the packet and shows it on a model by changing private copies
 * of the model's materials. Build is the way in: it stores the record, collects the renderers
 * once, then lets the level, illusion and node effect steps work from that stored record. Values
 * pass from Equipment through one object per renderer to one object per material slot, which makes
 * its copy on the first write and has the renderer swap it in. Effects arrive later through load
 * callbacks, so the flags and references they share with the removal methods decide whether an
 * arriving object is attached or returned to its pool. OnDisable undoes all of this, and OnEnable
 * builds again from the record if it is still held.
 */
#include "units/equipment_data.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "content/asset_bundle_id.h"
#include "content/database_manager.h"
#include "content/owner_load.h"
#include "content/path_segment.h"
#include "content/shader_cache.h"
#include "content/shader_property.h"
#include "core/records/item_define.h"
#include "core/util/object_util.h"
#include "units/equipment_manager.h"
#include "units/mesh_renderer_updater.h"
#include "core/util/engine_extensions.h"
#include "core/packets/in_packet.h"
#include "engine/time/time.h"
#include "engine/objects/transform.h"
#include "units/world_unit.h"

// ---- EquipmentData -----------------------------------------------------------

EquipmentData::EquipmentData(InPacket& packet) {
  using F = EquipmentChainedFlag;
  // The reads below must keep this exact order. The fields carry no markers of their own, so a
  // read that is added, dropped or moved shifts every later field of the record.
  SlotId = packet.GetUInt8();
  Id = packet.GetUInt16();
  Flags.Read(packet);
  // A field whose flag is clear takes no bytes and keeps its default from the class, for example
  // level 0 or version 1.
  if (HasFlag(F::LEVEL)) Level = packet.GetUInt8();
  if (HasFlag(F::KIND_1)) Kind1 = packet.GetUInt8();
  if (HasFlag(F::KIND_2)) Kind2 = packet.GetUInt8();
  if (HasFlag(F::KIND_3)) Kind3 = packet.GetUInt8();
  if (HasFlag(F::SHADER_COLOR)) {
    // A one-byte count: at most 255 tints, so the list stays small whatever the input.
    const std::uint8_t count = packet.GetUInt8();
    // A count of zero leaves the optional unset, so a ShaderData that is present holds at least
    // one tint.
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
  // MODEL_NAME wins over MODEL_SLOT, and only the former reads anything from the packet. Otherwise
  // the name is built from values already read: id 512 in slot 3 gives "512_3" with MODEL_SLOT and
  // "512" with neither flag.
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
    // As with the tints, an empty list is stored as no list, which CanDisplayBody takes as nothing
    // hidden.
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

// A null record is never equal, so a caller may pass the record of an empty slot.
bool EquipmentData::Equals(const EquipmentData* other) const {
  return other && Level == other->Level && Flags.Equals(other->Flags) && Kind1 == other->Kind1 &&
         Kind2 == other->Kind2 && Kind3 == other->Kind3 && RaceId == other->RaceId;
}

std::string EquipmentData::Bundle() const { return AssetBundleID::GetItemModelBundle(Version, ModelName); }
std::string EquipmentData::ItemPath() const { return "Items/V" + std::to_string(Version) + "/"; }
std::string EquipmentData::ZevoPath() const { return "Zevo/V" + std::to_string(Version) + "/"; }
std::string EquipmentData::MountPath() const { return "Mounts/V" + std::to_string(Version) + "/"; }

bool EquipmentData::HasSafeModelName() const { return !ModelName.empty() && PathSegment::IsPlainName(ModelName); }

// With a list of 3 and 4, slot 3 gives false and slot 2 gives true. Without a list each slot may
// be shown.
bool EquipmentData::CanDisplayBody(int slot) const {
  if (!BodyPartsToHide) return true;
  return std::find(BodyPartsToHide->begin(), BodyPartsToHide->end(), slot) == BodyPartsToHide->end();
}

// ---- Equipment ---------------------------------------------------------------

// ---- materials -------------------------------------------------------------------

namespace {

using MaterialType = EquipmentRendererMaterialType;

// The test is a case-sensitive search in the shader name. "Level" is tried first, so a name that
// holds both words counts as a level material.
MaterialType TypeOf(const std::shared_ptr<engine::Material>& material) {
  if (!material) return MaterialType::None;
  const std::string& shader = material->Shader();
  if (shader.find("Level") != std::string::npos) return MaterialType::Level;
  if (shader.find("PK") != std::string::npos) return MaterialType::Pk;
  return MaterialType::None;
}

// Maps bytes to the 0 to 1 range with full alpha: 255 becomes 1.0 and 51 becomes 0.2.
engine::Color Tint(const EquipmentShaderData& tint) {
  return engine::Color(tint.R / 255.0f, tint.G / 255.0f, tint.B / 255.0f, 1.0f);
}

// An object this model put under itself that is still there and in use:
// one that went back to its pool with the model may already serve another
// owner and must not be given back again.
bool StillOurs(engine::GameObject* object, const engine::Transform* root) {
  return object && !object->IsDestroyed() && object->ActiveSelf() && object->GetTransform()->IsChildOf(root);
}

}  // namespace

// The type is taken from the shared material once and kept. A later shader swap on the copy
// therefore does not change which SetData and SetMaterialColor calls reach this slot.
EquipmentRendererMaterialData::EquipmentRendererMaterialData(EquipmentRendererData& owner, std::size_t index,
                                                             MaterialPtr shared)
    : _owner(&owner), _index(index), _shared(std::move(shared)), _type(TypeOf(_shared)) {}

// Does nothing for an empty slot or when a copy exists, so the setters can call it before each
// write. DestroyMaterial drops the copy, and the next write then makes a new one from the shared
// material.
void EquipmentRendererMaterialData::CreateInstance() {
  if (!_shared || _instance) return;
  _instance = std::make_shared<engine::Material>(*_shared);
  _instance->SetName(_shared->Name() + " (Instance)");
  // Must come after _instance is set, because Update reads the copy back through InstancedMaterial
  // to put it on the renderer.
  _owner->Update();
}

void EquipmentRendererMaterialData::SetMaterialShader(const std::string& name) {
  CreateInstance();
  if (!_instance) return;
  // A shader from the cache is preferred; setting it by name is the fallback when the cache has
  // none.
  if (engine::Shader::Ptr shader = ShaderCache::Get(name)) {
    _instance->SetShader(shader);
  } else {
    _instance->SetShader(name);
  }
}

void EquipmentRendererMaterialData::SetMaterialColor(MaterialType type, int property, const engine::Color& color) {
  // Checked before CreateInstance, so a slot of another type is not copied for a value it would
  // not take.
  if (type != _type) return;
  CreateInstance();
  if (_instance) _instance->SetColor(property, color);
}

void EquipmentRendererMaterialData::SetData(MaterialType type, const EquipmentData* record, bool applyColor) {
  if (type == _type) SetData(record, applyColor);
}

// Writes to the slot whatever its type, which the additive look needs. A null record gives level 0
// and the normal switch.
void EquipmentRendererMaterialData::SetData(const EquipmentData* record, bool applyColor) {
  CreateInstance();
  if (!_instance) return;
  using F = EquipmentChainedFlag;
  if (applyColor) _instance->SetColor(ShaderProperty::Color, engine::Color(1.0f, 1.0f, 50.0f / 255.0f, 1.0f));
  _instance->SetFloat(ShaderProperty::Level, record ? static_cast<float>(record->Level) : 0.0f);
  _instance->SetFloat(ShaderProperty::MaxLevelSetUpgrade, static_cast<float>(ItemDefine::MAX_LEVEL));
  // Exactly one of the three switches ends up at 1, and ancient beats excellent. A record with
  // both flags gives ancient 1, excellent 0, normal 0.
  const bool ancient = record && record->HasFlag(F::ANCIENT);
  const bool excellent = !ancient && record && record->HasFlag(F::EXCELLENT);
  _instance->SetFloat(ShaderProperty::IsAncient, ancient ? 1.0f : 0.0f);
  _instance->SetFloat(ShaderProperty::IsExcellent, excellent ? 1.0f : 0.0f);
  _instance->SetFloat(ShaderProperty::IsNormal, !ancient && !excellent ? 1.0f : 0.0f);
}

void EquipmentRendererMaterialData::RestoreMaterial() {
  if (_instance && _shared) _instance->SetShader(_shared->Shader());
}

// Empty slots get an entry too, so an index in _data is the material index on the renderer. The
// entries keep a pointer back to this object, so it must stay at one address; Equipment holds it
// by unique_ptr for that reason.
EquipmentRendererData::EquipmentRendererData(engine::Renderer& renderer) : _renderer(&renderer) {
  const auto& shared = renderer.SharedMaterials();
  _data.reserve(shared.size());
  for (std::size_t i = 0; i < shared.size(); ++i) {
    _data.push_back(std::make_unique<EquipmentRendererMaterialData>(*this, i, shared[i]));
  }
}

// An index past the end gives null, so a tint from the packet that names a missing slot is
// ignored.
EquipmentRendererMaterialData* EquipmentRendererData::Get(std::size_t index) const {
  return index < _data.size() ? _data[index].get() : nullptr;
}

// Hands over the whole list at once, since the renderer's materials are replaced together. Slots
// without a copy pass their shared material, even a null one, so that the positions stay the same.
void EquipmentRendererData::Update() {
  engine::Renderer* renderer = _renderer.Get();
  if (!renderer) return;
  std::vector<engine::Renderer::MaterialPtr> materials;
  materials.reserve(_data.size());
  for (const auto& data : _data) materials.push_back(data->InstancedMaterial() ? data->InstancedMaterial() : data->SharedMaterial());
  renderer->SetSharedMaterials(std::move(materials));
}

void EquipmentRendererData::SetMaterialColor(MaterialType type, int property, const engine::Color& color) {
  for (const auto& data : _data) data->SetMaterialColor(type, property, color);
}

void EquipmentRendererData::SetMaterialColor(MaterialType type, std::size_t index, int property,
                                             const engine::Color& color) {
  if (EquipmentRendererMaterialData* data = Get(index)) data->SetMaterialColor(type, property, color);
}

void EquipmentRendererData::SetMaterialShader(const std::string& name) {
  for (const auto& data : _data) data->SetMaterialShader(name);
}

void EquipmentRendererData::SetData(const EquipmentData* record) {
  // An additive record gives all slots the level values, whatever their type, but without the
  // default colour. The pass below then writes the level slots again, this time with the colour.
  if (record && record->HasFlag(EquipmentChainedFlag::ADDITIVE)) {
    for (const auto& data : _data) data->SetData(record, false);
  }
  for (const auto& data : _data) data->SetData(MaterialType::Level, record, true);
}

// The renderer is switched back before the copies are released, so it is not left showing them. A
// renderer that is already gone is skipped, and the copies still go.
void EquipmentRendererData::Restore() {
  if (engine::Renderer* renderer = _renderer.Get()) {
    std::vector<engine::Renderer::MaterialPtr> shared;
    shared.reserve(_data.size());
    for (const auto& data : _data) shared.push_back(data->SharedMaterial());
    renderer->SetSharedMaterials(std::move(shared));
  }
  for (const auto& data : _data) data->RestoreMaterial();
  DestroyMaterials();
}

void EquipmentRendererData::DestroyMaterials() {
  for (const auto& data : _data) data->DestroyMaterial();
}

// ---- Equipment ---------------------------------------------------------------

void Equipment::Describe(engine::TypeBuilder<Equipment>& type) {
  type.Field("_animator", &Equipment::_animator)
      .Field("_renderers", &Equipment::_renderers)
      .Field("_storeMaterials", &Equipment::_storeMaterials);
}

// The flag limits this to the first call, so Build can run it each time the model is shown.
void Equipment::Init() {
  if (_initialized) return;
  _initialized = true;
  StoreMaterials();
  if (engine::Animator* animator = _animator.Get()) animator->SetSpeed(ANIMATOR_SPEED);
}

void Equipment::StoreMaterials() {
  if (!_storeMaterials) return;
  for (const engine::Ref<engine::Renderer>& ref : _renderers) {
    engine::Renderer* renderer = ref.Get();
    // A renderer without materials gets no entry, as there would be nothing to write to.
    if (!renderer || renderer->SharedMaterials().empty()) continue;
    // Keeps one entry per renderer when the template lists it twice or this is called again. Two
    // entries would each put their own copies on it and replace the other's.
    const bool stored = std::any_of(_rendererData.begin(), _rendererData.end(),
                                    [renderer](const auto& data) { return data->Renderer() == renderer; });
    if (!stored) _rendererData.push_back(std::make_unique<EquipmentRendererData>(*renderer));
  }
}

// Can be called again for a new record or on enable. It also turns the rebuild on enable back on,
// so SetRestoreOnEnable(false) holds only until the next Build.
void Equipment::Build(std::shared_ptr<const EquipmentData> record, bool createEffects) {
  _equipmentData = std::move(record);
  _restoreOnEnable = true;
  Init();
  if (_equipmentData && _equipmentData->HasFlag(EquipmentChainedFlag::ADDITIVE)) {
    for (const auto& data : _rendererData) data->SetMaterialShader(ADDITIVE_SHADER);
  }
  SetLevelEffect();
  SetIllusionEffect();
  if (createEffects) CreateEffects();
}

// Later writes win, so the order matters: SetData puts the default colour on the level materials,
// then come the tints for all slots, then those for single slots. Red for 255 plus blue for slot 1
// leaves slot 1 blue and the other level slots red, in whichever order the packet listed them.
void Equipment::SetLevelEffect() {
  const EquipmentData* record = _equipmentData.get();
  if (!record) return;
  for (const auto& data : _rendererData) data->SetData(record);
  if (!record->ShaderData) return;
  const int color = ShaderProperty::Color;
  for (const EquipmentShaderData& tint : *record->ShaderData) {
    if (tint.MeshIndex != 255) continue;
    for (const auto& data : _rendererData) data->SetMaterialColor(MaterialType::Level, color, Tint(tint));
  }
  for (const EquipmentShaderData& tint : *record->ShaderData) {
    if (tint.MeshIndex == 255) continue;
    // Black on a single slot stands for white here. A black tint for index 255 is applied as
    // black.
    const engine::Color value = tint.R == 0 && tint.G == 0 && tint.B == 0 ? engine::Color::White() : Tint(tint);
    for (const auto& data : _rendererData) data->SetMaterialColor(MaterialType::Level, tint.MeshIndex, color, value);
  }
}

// Brings the effect in line with the record's flag, so a new record without it also removes an
// effect left by the old one. With no record nothing changes.
void Equipment::SetIllusionEffect() {
  if (!_equipmentData) return;
  if (!_equipmentData->HasFlag(EquipmentChainedFlag::ILLUSION)) {
    RemoveIllusionEffect();
    return;
  }
  // The load finishes later, so the pending flag stops repeated Build calls from asking for a
  // second effect in the meantime.
  if (_illusionEffect.Get() || _illusionRequested) return;
  _illusionRequested = true;
  OwnerLoad<Equipment>::Request(*this, EFFECT_BUNDLE, EFFECT_PATH, ILLUSION_ASSET, nullptr,
                                [](Equipment& equipment, engine::GameObject* instance, AsyncData&) {
                                  equipment.OnLoadIllusion(instance);
                                });
}

void Equipment::OnLoadIllusion(engine::GameObject* instance) {
  _illusionRequested = false;
  // Checked again on arrival, because the record may have changed or the model been hidden since
  // the request. An effect already in place stays, and the new instance goes back to its pool.
  const bool wanted = !_illusionEffect.Get() && _equipmentData &&
                      _equipmentData->HasFlag(EquipmentChainedFlag::ILLUSION) && GetGameObject()->ActiveInHierarchy();
  // Without the mesh facility the effect could only float beside the item.
  MeshRendererUpdater* mesh = instance->GetComponentInChildren<MeshRendererUpdater>();
  if (!wanted || !mesh) {
    GiveBackToPool(instance);
    return;
  }
  // The effect follows the item and emits from its meshes.
  mesh->SetTarget(GetGameObject());
  instance->GetTransform()->SetParent(GetTransform(), false);
  instance->GetTransform()->SetLocalPosition(glm::vec3(0.0f));
  instance->SetActive(true);
  _illusionEffect = engine::Ref<engine::GameObject>(instance);
}

void Equipment::RemoveIllusionEffect() {
  engine::GameObject* effect = _illusionEffect.Get();
  // The reference is cleared whether or not the object is given back, so a later call cannot
  // return it twice.
  _illusionEffect.Reset();
  if (StillOurs(effect, GetTransform())) GiveBackToPool(effect);
}

// Runs once until RemoveEffects clears the flag. The flag is set before the lookup, so an item
// with no entry is not looked up again, but it stays clear while visual effects are off, so a
// later call can still create them.
void Equipment::CreateEffects() {
  if (!EquipmentManager::IsVisualEffect() || !_equipmentData || _effectLoaded) return;
  _effectLoaded = true;
  const std::vector<Database::ItemEffect::Node>* nodes = DatabaseManager::GetItemEffect(_equipmentData->Id);
  if (!nodes) return;
  // Copied: the table may be reloaded while requests are made.
  const std::vector<Database::ItemEffect::Node> list = *nodes;
  for (const Database::ItemEffect::Node& node : list) {
    engine::Transform* found = ObjectUtil::FindChildNode(GetTransform(), node.Id);
    if (found) CreateEffectOnNode(found, node.Effect, node.ToChild == 1);
  }
}

// With toChild the effect goes on the node and on all its descendants: a node with two leaf
// children makes three requests.
void Equipment::CreateEffectOnNode(engine::Transform* node, const std::string& effect, bool toChild) {
  if (toChild) {
    // The children are listed first, so an effect attached under this node during the loop cannot
    // join the walk or shift its indices.
    std::vector<engine::Transform*> children;
    for (std::size_t i = 0; i < node->ChildCount(); ++i) children.push_back(node->GetChild(i));
    for (engine::Transform* child : children) CreateEffectOnNode(child, effect, true);
  }
  if (!PathSegment::IsPlainName(effect)) return;
  // The load may outlive the node, so the callback holds a reference it can test rather than the
  // bare pointer.
  engine::Ref<engine::Transform> at(node);
  OwnerLoad<Equipment>::Request(*this, NODE_EFFECT_BUNDLE, NODE_EFFECT_PATH, effect, nullptr,
                                [at](Equipment& equipment, engine::GameObject* instance, AsyncData&) {
                                  engine::Transform* target = at.Get();
                                  // A cleared flag means RemoveEffects ran while this was loading.
                                  // Attaching now would leave an effect on a model that has
                                  // already been cleaned.
                                  if (!equipment._effectLoaded || !target) {
                                    GiveBackToPool(instance);
                                    return;
                                  }
                                  instance->GetTransform()->SetParent(target, false);
                                  instance->SetActive(true);
                                  equipment._effects.emplace_back(instance);
                                });
}

void Equipment::RemoveEffects() {
  // Cleared first, so loads still under way are turned away by their callback.
  _effectLoaded = false;
  // The list is moved out before the loop, so _effects is already empty while objects go back to
  // their pools.
  std::vector<engine::Ref<engine::GameObject>> effects = std::move(_effects);
  _effects.clear();
  for (const auto& effect : effects) {
    if (StillOurs(effect.Get(), GetTransform())) GiveBackToPool(effect.Get());
  }
}

std::vector<engine::GameObject*> Equipment::Effects() const {
  std::vector<engine::GameObject*> out;
  for (const auto& effect : _effects) {
    if (effect.Get()) out.push_back(effect.Get());
  }
  return out;
}

// Only the record goes; effects and material copies stay until the component is disabled. Without
// a record the next OnEnable does not build.
void Equipment::Remove() { _equipmentData.reset(); }

void Equipment::PlayEquipAnimation() {
  if (_equipmentData) PlayAnimation(_equipmentData->EquipAnimationData.get());
}

void Equipment::PlayAnimation(const AnimationData* animation) {
  engine::Animator* animator = _animator.Get();
  if (!animation || !animator || !animator->HasState(0, animation->AnimationHash)) return;
  // A repeated request for the state already playing is dropped, so the animation does not start
  // over.
  if (animator->GetCurrentAnimatorStateInfo(0).shortNameHash == animation->AnimationHash) return;
  EngineExtensions::PlayAnimationData(animator, animation);
}

void Equipment::SetVisualEffect(std::uint8_t type, std::uint16_t id, engine::GameObject* effect) {
  // Passing the object that is already in place only updates its type and id; it must not go to
  // the pool while still in use.
  if (engine::GameObject* previous = _visualEffect.Get(); previous && previous != effect) GiveBackToPool(previous);
  _hasVisualEffect = true;
  _visualEffectType = type;
  _visualEffectId = id;
  _visualEffect = engine::Ref<engine::GameObject>(effect);
}

void Equipment::RemoveVisualEffect() {
  engine::GameObject* effect = _visualEffect.Get();
  _visualEffect.Reset();
  _hasVisualEffect = false;
  if (effect && !effect->IsDestroyed() && effect->ActiveSelf()) GiveBackToPool(effect);
}

// The object must still exist as well, so an effect destroyed elsewhere counts as missing and can
// be set again.
bool Equipment::HasVisualEffect(std::uint8_t type, std::uint16_t id) const {
  return _hasVisualEffect && _visualEffectType == type && _visualEffectId == id && _visualEffect.Get();
}

void Equipment::SetColor(const engine::Color& color) {
  _pkColor = color;
  for (const auto& data : _rendererData) data->SetMaterialColor(MaterialType::Pk, ShaderProperty::BaseColor, color);
}

void Equipment::SetPKColor(std::uint8_t pkLevel) {
  // Level 4 gives white and level 5 gives red.
  SetColor(pkLevel < PK_RED_LEVEL ? engine::Color::White() : engine::Color(1.0f, 0.0f, 0.0f, 1.0f));
}

void Equipment::SetFollowUnit(WorldUnit* unit) { _followUnit = engine::Ref<WorldUnit>(unit); }

void Equipment::SetFollowTarget(engine::Transform* target, glm::vec3 offset, float speed, bool distanceMultiply,
                                bool instant) {
  _followTarget = engine::Ref<engine::Transform>(target);
  _followSpeed = speed;
  _followDistanceMultiply = distanceMultiply;
  // The z part is a distance, not a position, so it is stored apart and the offset keeps z at 0.
  // An offset of (1, 2, 0.5) aims at the target plus (1, 2, 0) and rests within 0.5.
  _followDistance = offset.z;
  _followOffset = glm::vec3(offset.x, offset.y, 0.0f);
  if (instant) SetOnTarget();
  // Last, so the routine starts with complete values. One that is already running reads the new
  // ones on its next frame.
  BeginFollow();
}

void Equipment::SetOnTarget() {
  if (engine::Transform* target = _followTarget.Get()) GetTransform()->SetPosition(target->Position() + _followOffset);
}

// At most one follow routine runs at a time. A target set while the component is inactive is kept,
// and OnEnable starts the motion.
void Equipment::BeginFollow() {
  if (!_followTarget || _followRoutine.IsRunning() || !IsActiveAndEnabled()) return;
  _followRoutine = StartRoutine([this]() { return FollowC(); });
}

// Needs the unit as well as the target and ends at the first frame where either is gone.
// SetFollowUnit does not start it again, so the unit should be set before the target.
engine::Routine Equipment::FollowC() {
  while (true) {
    // Waiting for the end of the frame lets the frame's other movement happen first. The wait is
    // at the top of the loop, so the continue below also passes through it.
    co_await engine::EndOfFrame();
    engine::Transform* target = _followTarget.Get();
    WorldUnit* unit = _followUnit.Get();
    if (!target || !unit) break;
    engine::Transform* own = GetTransform();
    own->SetEulerAngles(glm::vec3(0.0f, unit->GetTransform()->EulerAngles().y - 180.0f, 0.0f));
    const glm::vec3 goal = target->Position() + _followOffset;
    const glm::vec3 position = own->Position();
    // Only the horizontal distance counts here, so a difference in height alone does not set the
    // item moving.
    const float distance = std::hypot(goal.x - position.x, goal.z - position.z);
    if (distance <= _followDistance) continue;
    const float dt = static_cast<float>(engine::Time::DeltaTime());
    // With speed 2 and a frame of 0.02 seconds, an item 5 away moves 0.2 when the distance
    // multiplies and 0.04 when it does not. The first form slows down as the item gets near.
    const float step = _followDistanceMultiply ? distance * dt * _followSpeed : dt * _followSpeed;
    const glm::vec3 delta = goal - position;
    const float length = glm::length(delta);
    // Lands on the goal when the step would reach or pass it, which prevents overshoot. The zero
    // test keeps the division from running on a zero length.
    own->SetPosition(length <= step || length <= 0.0f ? goal : position + delta / length * step);
  }
  // Clears the handle so that BeginFollow can start a new routine after this one has ended.
  _followRoutine = {};
}

void Equipment::OnEnable() {
  BeginFollow();
  // OnDisable gave back the effects and material copies, so the stored record is applied in full
  // again.
  if (_equipmentData && _restoreOnEnable) Build(_equipmentData, true);
}

void Equipment::OnDisable() {
  // Routines stop with the component; the model goes back to its pool clean:
  // no effects of this owner, the template's materials.
  RemoveIllusionEffect();
  // Lets the next enable ask for the illusion again, even if the earlier load has not answered.
  _illusionRequested = false;
  RemoveVisualEffect();
  RemoveEffects();
  _followRoutine = {};
  _followTarget.Reset();
  _pkColor = engine::Color::White();
  // The entries themselves stay. Only their copies go, and the next Build makes new ones on the
  // first write.
  for (const auto& data : _rendererData) data->Restore();
}

void Equipment::OnDestroy() {
  RemoveIllusionEffect();
  RemoveVisualEffect();
  RemoveEffects();
  // Releases the copies without touching the renderers, unlike Restore in OnDisable.
  for (const auto& data : _rendererData) data->DestroyMaterials();
}
