// The per-unit packets of WorldUnit beyond walking and positions, and the
// unit state they keep: buffs with their effects and the reaper, elements,
// health, target mark, HUD text, titles, stun, death and damage numbers.

#include <string>
#include <utility>
#include <vector>

#include "content/asset_bundle_id.h"
#include "content/owner_load.h"
#include "core/config/platform_access.h"
#include "core/packets/in_packet.h"
#include "core/records/item_define.h"
#include "core/util/my_util.h"
#include "engine/base/random.h"
#include "engine/objects/transform.h"
#include "engine/platform/application.h"
#include "network/packet_code.h"
#include "units/attack_manager.h"
#include "units/auto_attack_proc.h"
#include "units/name3d.h"
#include "units/packet_values.h"
#include "units/viewport_manager.h"
#include "units/world_unit.h"

namespace {

constexpr const char* EFFECT_BUNDLE = "effect";
constexpr const char* EFFECT_PATH = "Effect/";
constexpr const char* SKILL_EFFECT_PATH = "Skills/Skill FBX/";
constexpr const char* REAPER_BUNDLE = "skill_effect";
constexpr const char* REAPER_ASSET = "Reaper";
// Buff 28 has its own effect in this product.
constexpr std::uint16_t BUFF_REGIONAL = 28;
constexpr const char* REGIONAL_PRODUCT = "Quorvale";
// The hit effect of ignoring, excellent and critical damage.
constexpr std::uint16_t HIT_EFFECT = 20;
// Plasma storm chains stand at the unit instead of following its root bone.
constexpr std::uint16_t PLASMA_STORM = 76;

// Damage kinds (low four bits of the flags) and properties.
constexpr std::uint32_t TYPE_IGNORE = 1;
constexpr std::uint32_t TYPE_EXCELLENT = 2;
constexpr std::uint32_t TYPE_CRITICAL = 3;
constexpr std::uint32_t TYPE_REFLECT = 4;
constexpr std::uint32_t TYPE_POISON = 5;
constexpr std::uint32_t TYPE_DEBUFF = 6;
constexpr std::uint32_t TYPE_RESIST = 7;
constexpr std::uint32_t TYPE_BLOCK = 8;
constexpr std::uint32_t TYPE_PARRY = 9;
constexpr std::uint32_t TYPE_ABSORB = 10;
// These bits sit above the four bits of the kind, so one flags value carries a kind and its
// properties together: 67 is 64 + 3, a critical hit marked double.
constexpr std::uint32_t PROP_DOUBLE = 64;
constexpr std::uint32_t PROP_COMBO = 128;
constexpr std::uint32_t PROP_TRIPLE = 256;

// Unlike the damage kinds above, these are compared with a whole byte of the elemental packet, so
// they exclude each other and are not masks.
constexpr std::uint8_t ELEMENTAL_AVOID = 1;
constexpr std::uint8_t ELEMENTAL_CRITICAL = 2;
constexpr std::uint8_t ELEMENTAL_PUNISH = 3;

// Height of a damage number over the unit, varied by up to this much.
constexpr float DAMAGE_HEIGHT = 2.2f;
// With the base of 2.2, a number starts between 1.9 and 2.5 over the unit, so hits in quick
// succession don't all start at one height.
constexpr float DAMAGE_HEIGHT_SPREAD = 0.3f;
constexpr float DAMAGE_MOVE = 2.0f;

engine::Color ItemColor(std::uint8_t kind) {
  const glm::u8vec4 c = ItemColorType::GetColor(kind);
  return engine::Color::FromBytes(c.r, c.g, c.b, c.a);
}

engine::Color ToColor(glm::vec4 v) { return engine::Color(v.r, v.g, v.b, v.a); }

// Builds asset names and path parts from packet values. Prefix "SkillEffect_", value 12 and suffix
// "_Hit" give "SkillEffect_12_Hit"; the number is not padded.
std::string Numbered(const char* prefix, unsigned value, const char* suffix = "") {
  return std::string(prefix) + std::to_string(value) + suffix;
}

// Answers false while there is no application object, so callers then fall back to the common
// asset.
bool IsRegionalProduct() {
  const engine::Application* app = PlatformAccess::GetApplication();
  return app && app->ProductName() == REGIONAL_PRODUCT;
}

// A one-shot effect that ends itself: nothing to do on arrival.
void OneShot(engine::GameObject*) {}

}  // namespace

// Connects each packet code to its member handler. The registered callbacks capture this unit by
// raw pointer, so they must not be called after the unit is gone.
void WorldUnit::BindUnitPackets() {
  // Wraps a member function pointer in a callback, so that every handler can share the same
  // signature and be listed on one line.
  const auto bind = [this](std::uint16_t code, void (WorldUnit::*handler)(InPacket&)) {
    RegisterPacket(code, [this, handler](InPacket& packet) { (this->*handler)(packet); });
  };
  bind(PacketCode::VIEWPORT_DIALOG, &WorldUnit::HandleDialog);
  bind(PacketCode::VIEWPORT_HUD, &WorldUnit::HandleHUD);
  bind(PacketCode::VIEWPORT_TARGET_COLOR, &WorldUnit::HandleTargetColor);
  bind(PacketCode::INTERRUPT, &WorldUnit::HandleInterrupt);
  bind(PacketCode::ACTION, &WorldUnit::HandleAction);
  bind(PacketCode::DIE, &WorldUnit::HandleDie);
  bind(PacketCode::DAMAGE, &WorldUnit::HandleDamage);
  bind(PacketCode::HP, &WorldUnit::HandleHP);
  bind(PacketCode::VIEWPORT_BUFF_LIST, &WorldUnit::HandleViewportBuffList);
  bind(PacketCode::VIEWPORT_BUFF_UPDATE, &WorldUnit::HandleViewportBuffUpdate);
  bind(PacketCode::EFFECT, &WorldUnit::HandleEffect);
  bind(PacketCode::CHAIN_EFFECT, &WorldUnit::HandleChainEffect);
  bind(PacketCode::VIEWPORT_LEVEL, &WorldUnit::HandleLevel);
  bind(PacketCode::VIEWPORT_CLASS, &WorldUnit::HandleClass);
  bind(PacketCode::EVENT_ZIVED_EVUZUR_EXPLODE, &WorldUnit::HandleZivedEvuzurExplode);
  bind(PacketCode::UPDATE_NAME, &WorldUnit::HandleUpdateName);
  bind(PacketCode::ELEMENTAL_ATTRIBUTE_VIEWPORT, &WorldUnit::HandleElementalAttribute);
  bind(PacketCode::ELEMENTAL_DAMAGE, &WorldUnit::HandleElementalDamage);
  bind(PacketCode::DARK_RAVEN_ATTACK, &WorldUnit::HandleDarkRavenAttack);
  bind(PacketCode::TITLE_VIEWPORT, &WorldUnit::HandleTitle);
  bind(PacketCode::VIEWPORT_MOVEMENT_SPEED, &WorldUnit::HandleMovementSpeedViewport);
  bind(PacketCode::VIEWPORT_STUN, &WorldUnit::HandleStun);
  bind(PacketCode::VIEWPORT_IMMOBILIZE, &WorldUnit::HandleImmobilize);
}

// A channel that isn't assigned is skipped, so callers needn't check it first.
void WorldUnit::RaiseChannel(engine::Ref<BoolEventChannelSO>& channel, bool value) {
  if (BoolEventChannelSO* target = channel.Get()) target->RaiseEvent(value);
}

// ---- names, titles, dialog, HUD, target ------------------------------------------

void WorldUnit::HandleDialog(InPacket& packet) {
  // The check comes before any reading, so with dialogs switched off the rest of the packet stays
  // unread.
  if (!ViewportManager::IsDialogDisplay()) return;
  const std::string text = packet.GetString();
  const engine::Color color = ToColor(packet.GetColor(true));
  const std::int32_t duration = packet.GetInt32();
  SetCurrentDialog(text, duration, color);
}

void WorldUnit::HandleHUD(InPacket& packet) {
  // The text is stored for whichever unit the packet names, but shown at once only if that unit is
  // the current target.
  _hud = packet.GetString();
  if (ViewportManager::Target() == Index) TriggerHUD();
}

void WorldUnit::HandleTargetColor(InPacket& packet) {
  // The colour is kept as well as applied: CreateTargetMark uses the stored value when the mark is
  // loaded later, while SetProjectorColor deals with the present one.
  _targetColor = ToColor(packet.GetColor(true));
  SetProjectorColor(EntityProjectorId::Target, _targetColor);
}

void WorldUnit::CreateTargetMark() { LoadProjector(EntityProjectorId::Target, _targetColor); }
void WorldUnit::DestroyTargetMark() { UnloadProjector(EntityProjectorId::Target); }

void WorldUnit::HandleUpdateName(InPacket& packet) {
  // The name comes first in the packet but is applied last, after its colours, so it has to be
  // held in a local until the other three fields are read.
  std::string name = packet.GetString();
  const std::uint8_t useColor = packet.GetUInt8();
  const std::string colorA = packet.GetString();
  const std::string colorB = packet.GetString();
  SetNameColor(useColor, colorA, colorB);
  SetName(std::move(name));
}

void WorldUnit::HandleTitle(InPacket& packet) {
  // The title string is read only when the flag is true; a false flag removes the title.
  if (packet.GetBool())
    SetTitle(packet.GetString());
  else
    RemoveTitle();
}

void WorldUnit::SetTitle(const std::string& title) {
  // The title goes straight to the name plate and isn't stored here, so a call made while there is
  // no plate has no effect.
  if (Name3D* plate = GetName3D()) plate->SetTitle(title);
}

void WorldUnit::RemoveTitle() {
  if (Name3D* plate = GetName3D()) plate->SetTitle(std::string());
}

void WorldUnit::HandleLevel(InPacket& packet) { _level = packet.GetInt32(); }
void WorldUnit::HandleMovementSpeedViewport(InPacket& packet) { _movementSpeed = PacketValues::Speed(packet); }
void WorldUnit::HandleHP(InPacket& packet) {
  // Both values are read into locals because C++ leaves the evaluation order of function arguments
  // open; reading them inside the call could swap the fields.
  const std::uint8_t value = packet.GetUInt8();
  const bool display = packet.GetBool();
  UpdateHP(value, display);
}

// ---- control and death -----------------------------------------------------------

void WorldUnit::HandleInterrupt(InPacket& packet) {
  // A dead unit keeps its death animation, and a stunned one stays without animation, as
  // HandleStun left it.
  if (!IsLive || _stun) return;
  PlayAnimation(std::make_shared<const AnimationData>(packet.GetAnimationData()));
}

void WorldUnit::HandleAction(InPacket& packet) {
  if (!IsLive) return;
  // The value isn't needed here, but it must be read to bring the packet to the direction that
  // follows.
  packet.GetUInt16();
  const float angle = PacketValues::Direction(packet);
  packet.GetUInt32();
  // A unit on the move keeps the direction it is walking in; the packet turns only a standing one.
  if (!IsMove) SetDirection(angle, false);
}

// Starting a stun stops animation and movement here. Ending it only clears the flag: the return to
// idle and the end of the screen effect come from RemoveBuffEffect, when the stun or sleep buff is
// removed.
void WorldUnit::HandleStun(InPacket& packet) {
  _stun = packet.GetBool();
  if (!_stun) return;
  StopAnimation();
  SetMoving(false, true);
  // Auto attack data and the screen effect belong to the local player, so another unit's stun must
  // not touch them.
  if (IsMe()) {
    AutoAttackProc::ResetData();
    RaiseChannel(_chromaticAberrationEvent, true);
  }
}

// Milder than a stun: movement stops and the player's auto attack is reset, but the animation runs
// on and no screen effect is raised.
void WorldUnit::HandleImmobilize(InPacket& packet) {
  _immobilized = packet.GetBool();
  if (!_immobilized) return;
  SetMoving(false, true);
  if (IsMe()) AutoAttackProc::ResetData();
}

// Takes a living unit through its death once. A repeated packet for a unit that is already dead
// skips the whole block, including the animation data, and only removes the unit as target.
void WorldUnit::HandleDie(InPacket& packet) {
  if (IsLive) {
    if (IsMe()) AutoAttackProc::ResetData();
    StopTranslation();
    RemoveName();
    SetColliderActive(false);
    SetMoving(false, true);
    IsLive = false;
    // The stored reference is tried first, and the component lookup is the fallback when it is
    // empty.
    OnObjectDestroy* effect = _objectDestroy.Get();
    if (!effect) effect = GetComponent<OnObjectDestroy>();
    // Units with such an effect are replaced by it: it fires while the model is still loaded, and
    // then body, attachments and skeleton are unloaded. Units without it keep their model for the
    // death animation.
    if (effect) {
      effect->Fire();
      UnloadBodyModel();
      UnloadAttachments();
      UnloadSkeleton();
    }
    if (WorldObjectCollider* collider = Collider.Get()) collider->Disable();
    _stun = false;
    PlayAnimation(std::make_shared<const AnimationData>(packet.GetAnimationData()));
    // The further handling of the dead body is left out for the local unit and for all players.
    if (!IsMe() && Type != WorldObjectType::Player) UpdateDie();
  }
  ViewportManager::RemoveTarget(Index);
}

// ---- damage -------------------------------------------------------------------------

void WorldUnit::HandleDamage(InPacket& packet) {
  // Damage to the local unit is always shown; for other units it depends on the setting.
  if (!IsMe() && !AttackManager::DisplayDamageEnemies()) return;
  const std::int32_t damage = packet.GetInt32();
  const std::int32_t second = packet.GetInt32();
  const std::uint32_t flags = packet.GetUInt32();
  const std::uint32_t kind = flags & 0x0Fu;

  engine::Color color;
  float size = 1.0f;
  bool hitEffect = false;
  switch (kind) {
    case TYPE_IGNORE:
      color = engine::Color::FromBytes(189, 206, 245);
      size = 1.2f;
      hitEffect = true;
      break;
    case TYPE_EXCELLENT:
      color = ItemColor(ItemColorType::EXCELLENT);
      size = 1.2f;
      hitEffect = true;
      break;
    case TYPE_CRITICAL:
      color = ItemColor(ItemColorType::OPTION);
      size = 1.1f;
      hitEffect = true;
      break;
    case TYPE_REFLECT:
      color = engine::Color::FromBytes(153, 51, 153);
      break;
    case TYPE_POISON:
      color = engine::Color::FromBytes(0, 179, 0);
      break;
    case TYPE_DEBUFF:
      color = engine::Color::FromBytes(153, 0, 153);
      break;
    default:
      // Reached by plain hits and by resist, block, parry and absorb, which have no colour of
      // their own. Damage to players is red, damage to other units takes the item level colour.
      color = Type == WorldObjectType::Player ? engine::Color::FromBytes(250, 19, 0) : ItemColor(ItemColorType::LEVEL);
      break;
  }
  // Stays -1 for a positive amount. Zero or less picks an id from 1 to 5 by kind, and colour and
  // size from the first switch are replaced by plain white at size 1.
  int typeId = -1;
  if (damage <= 0) {
    color = engine::Color::White();
    size = 1.0f;
    switch (kind) {
      case TYPE_RESIST: typeId = 2; break;
      case TYPE_BLOCK: typeId = 3; break;
      case TYPE_PARRY: typeId = 4; break;
      case TYPE_ABSORB: typeId = 5; break;
      default: typeId = 1; break;
    }
  }
  // Combo and triple win over double: flags with 64 and 128 both set give 1, 64 alone gives 0, and
  // neither gives -1.
  const int additional = (flags & (PROP_COMBO | PROP_TRIPLE)) ? 1 : (flags & PROP_DOUBLE) ? 0 : -1;
  const float move = engine::Random::Range(-DAMAGE_MOVE, DAMAGE_MOVE);
  // Kept for HandleElementalDamage, which places its own movement relative to this one.
  _lastDamageOffset = move;
  const float h = DAMAGE_HEIGHT + engine::Random::Range(-DAMAGE_HEIGHT_SPREAD, DAMAGE_HEIGHT_SPREAD);
  // Makes room for the second number, which stands at x = 0. If CheckNumberDigit returns 4 for it,
  // the first number moves to x = -4.5; without a second number the first stays centred.
  const float x = second <= 0 ? 0.0f : -(static_cast<float>(MyUtil::CheckNumberDigit(second)) + 0.5f);
  const glm::vec3 position = GetTransform()->Position();
  DamageClassic::AddDamage(position, damage, color, size, glm::vec3(x, h, 0.0f), move, typeId, additional);
  if (second > 0)
    DamageClassic::AddDamage(position, second, engine::Color(1.0f, 0.8f, 0.0f, 1.0f), size, glm::vec3(0.0f, h, 0.0f),
                             move, -1, additional);
  if (hitEffect) PlayEffect(HIT_EFFECT);
}

// Shows the elemental part of a hit as a number of its own. The element gives the colour unless
// the kind is avoid, critical or punish, which replace it.
void WorldUnit::HandleElementalDamage(InPacket& packet) {
  if (!IsMe() && !AttackManager::DisplayDamageEnemies()) return;
  const std::uint8_t element = packet.GetUInt8();
  const std::int32_t damage = packet.GetInt32();
  const std::uint8_t kind = packet.GetUInt8();
  engine::Color color = ElementAttributeType::GetColor(element);
  float size = 1.0f;
  // An amount of 1 or more is shown with -1, the value HandleDamage uses for numbers; less than 1
  // gives 1. An avoided hit overrides both with 6 below.
  int typeId = damage >= 1 ? -1 : 1;
  if (kind == ELEMENTAL_AVOID) {
    typeId = 6;
    color = engine::Color::White();
  } else if (kind == ELEMENTAL_CRITICAL) {
    color = engine::Color(0.7019608f, 0.7019608f, 0.7019608f, 1.0f);
    size = 1.2f;
  } else if (kind == ELEMENTAL_PUNISH) {
    color = engine::Color(0.9490196f, 0.9490196f, 0.9490196f, 1.0f);
    size = 1.2f;
  }
  const float h = DAMAGE_HEIGHT + engine::Random::Range(-DAMAGE_HEIGHT_SPREAD, DAMAGE_HEIGHT_SPREAD);
  // The offset of 4 keeps this number apart from the last one HandleDamage showed on the same
  // unit: if that moved by -1.5, this one moves by 2.5.
  DamageClassic::AddDamage(GetTransform()->Position(), damage, color, size, glm::vec3(0.45f, h, 0.45f),
                           _lastDamageOffset + 4.0f, typeId, -1);
}

// ---- buffs --------------------------------------------------------------------------

void WorldUnit::HandleViewportBuffList(InPacket& packet) {
  const std::uint8_t count = packet.GetUInt8();
  // Must run before the entries are added, since AddBuff ignores an id that is still present and
  // would keep its old version and group.
  InitBuff();
  // The count is the server's word; the entries stop where the packet ends.
  for (std::uint8_t i = 0; i < count && !packet.IsEmpty(); ++i) {
    const std::uint16_t id = packet.GetUInt16();
    const std::uint8_t version = packet.GetUInt8();
    const std::uint16_t group = packet.GetUInt16();
    AddBuff(id, version, group, true);
  }
}

void WorldUnit::HandleViewportBuffUpdate(InPacket& packet) {
  const std::uint16_t id = packet.GetUInt16();
  // A true flag means removal, and then neither version nor group is read.
  if (packet.GetBool()) {
    RemoveBuff(id);
    return;
  }
  const std::uint8_t version = packet.GetUInt8();
  const std::uint16_t group = packet.GetUInt16();
  AddBuff(id, version, group, false);
}

// Removes the buffs one by one through RemoveBuff, so that each also ends its side effects, such
// as the blind vignette or the reaper.
void WorldUnit::InitBuff() {
  std::vector<std::uint16_t> ids;
  ids.reserve(_buff.size());
  // The ids are copied first because RemoveBuff erases from the map, which would invalidate the
  // iterator of a loop running over it.
  for (const auto& [id, buff] : _buff) ids.push_back(id);
  for (std::uint16_t id : ids) RemoveBuff(id);
  _buff.clear();
}

void WorldUnit::AddBuff(std::uint16_t buffId, std::uint8_t version, std::uint16_t groupId, bool viewport) {
  // The first entry for an id stays: adding it again, even with another version, changes nothing
  // until the buff is removed.
  if (_buff.count(buffId)) return;
  UnitBuff buff;
  buff.Id = buffId;
  buff.Version = version;
  buff.GroupId = groupId;
  _buff.emplace(buffId, std::move(buff));
  // The entry has to be in the map before the load is requested, because LoadBuffEffectAsync and
  // LoadReaperAsync give the instance back when the buff isn't found.
  ApplyBuffEffect(buffId, version, viewport);
}

// RemoveBuffEffect runs even if the id isn't in the map, so a removal packet for an unknown stun
// or blind buff still resets the animation or the screen.
void WorldUnit::RemoveBuff(std::uint16_t buffId) {
  auto it = _buff.find(buffId);
  if (it != _buff.end()) {
    GiveBackToPool(it->second.EffectObject.Get());
    _buff.erase(it);
  }
  RemoveBuffEffect(buffId);
}

const UnitBuff* WorldUnit::GetBuff(std::uint16_t id) const {
  auto it = _buff.find(id);
  return it == _buff.end() ? nullptr : &it->second;
}

bool WorldUnit::HasBuffOrGroup(std::uint16_t buffId, std::uint16_t groupId) const {
  if (HasBuff(buffId)) return true;
  // Group 0 stands for no group. Without this line, a query with group 0 would match any held buff
  // whose group is also 0.
  if (groupId == 0) return false;
  for (const auto& [id, buff] : _buff)
    if (buff.GroupId == groupId) return true;
  return false;
}

// Requests the buff's visual, and for two special buffs something more: the reaper, or the
// vignette of a blinded local player. Id 12 in version 3 loads "Buff_12" from "Buff/V3/". The
// instance arrives later in LoadBuffEffectAsync, so the parameters carry the id to find the entry
// again.
void WorldUnit::ApplyBuffEffect(std::uint16_t id, std::uint8_t version, bool viewport) {
  std::string asset = Numbered("Buff_", id);
  if (id == BUFF_REGIONAL && IsRegionalProduct()) asset += "_China";
  auto param = std::make_shared<UnitBuffAsync>();
  param->Id = id;
  param->Version = version;
  param->Viewport = viewport;
  param->Unit = engine::Ref<WorldUnit>(this);
  OwnerLoad<WorldUnit, UnitBuffAsync>::Request(
      *this, AssetBundleID::GetBuffBundle(id, version), Numbered("Buff/V", version, "/"), asset, param,
      [](WorldUnit& unit, engine::GameObject* instance, UnitBuffAsync& data) { unit.LoadBuffEffectAsync(instance, data); },
      [](WorldUnit& unit, const UnitBuffAsync&) { return unit.WantsLoads(); });
  // This only avoids a request while a reaper stands. Two requests can still be under way if the
  // buff is removed and added again quickly; LoadReaperAsync keeps the first to arrive.
  if (id == BUFF_DEATHSIDE && !_reaper) {
    auto reaper = std::make_shared<AsyncData>();
    reaper->Unit = engine::Ref<WorldUnit>(this);
    OwnerLoad<WorldUnit>::Request(
        *this, REAPER_BUNDLE, SKILL_EFFECT_PATH, REAPER_ASSET, reaper,
        [](WorldUnit& unit, engine::GameObject* instance, AsyncData&) { unit.LoadReaperAsync(instance); },
        [](WorldUnit& unit, const AsyncData&) { return unit.WantsLoads(); });
  }
  if (id == BUFF_BLIND && IsMe()) RaiseChannel(_vignetteBlindEvent, true);
}

void WorldUnit::LoadBuffEffectAsync(engine::GameObject* instance, const UnitBuffAsync& data) {
  auto it = _buff.find(data.Id);
  BuffTemplate* buffTemplate = instance->GetComponent<BuffTemplate>();
  // By the time the load arrives, the buff may have been removed, or removed and added again with
  // two loads under way. Only the first instance for a held buff is kept; the others, and any
  // without a BuffTemplate, go back to the pool.
  if (it == _buff.end() || it->second.EffectObject || !buffTemplate) {
    GiveBackToPool(instance);
    return;
  }
  it->second.EffectObject = engine::Ref<engine::GameObject>(instance);
  buffTemplate->Set(data.Id, *this, data.Viewport);
}

void WorldUnit::LoadReaperAsync(engine::GameObject* instance) {
  SkillReaper* reaper = instance->GetComponent<SkillReaper>();
  // Same rule as for buff effects: the buff must still be held and no other reaper be in place, or
  // the instance goes back to the pool.
  if (_reaper || !HasBuff(BUFF_DEATHSIDE) || !reaper) {
    GiveBackToPool(instance);
    return;
  }
  _reaper = engine::Ref<SkillReaper>(reaper);
  reaper->Unit = engine::Ref<WorldUnit>(this);
  // The reaper is put at the unit's place and facing before it is told to appear.
  instance->GetTransform()->SetPosition(GetTransform()->Position());
  instance->GetTransform()->SetRotation(GetTransform()->Rotation());
  reaper->OnAppear();
}

// Undoes what a buff did beyond its own effect object, which RemoveBuff handles. Ids other than
// stun, sleep, blind and the reaper's buff need nothing here.
void WorldUnit::RemoveBuffEffect(std::uint16_t id) {
  if (id == BUFF_STUN || id == BUFF_SLEEP) {
    PlayIdle();
    if (IsMe()) RaiseChannel(_chromaticAberrationEvent, false);
  } else if (id == BUFF_BLIND) {
    if (IsMe()) RaiseChannel(_vignetteBlindEvent, false);
  } else if (id == BUFF_DEATHSIDE) {
    if (SkillReaper* reaper = _reaper.Get()) {
      // The reference is dropped before the reaper starts to disappear, so if the buff returns
      // meanwhile, ApplyBuffEffect can request a new one.
      _reaper = {};
      reaper->Unit = {};
      reaper->OnDisappear();
    }
  }
}

// Hands back every effect object without playing any ending: unlike InitBuff it starts no idle
// animation and raises no screen events, and the reaper goes straight to the pool instead of
// through OnDisappear.
void WorldUnit::ReleaseUnitEffects() {
  for (auto& [id, buff] : _buff) GiveBackToPool(buff.EffectObject.Get());
  _buff.clear();
  GiveBackToPool(_elementalAttributeEffect.Get());
  _elementalAttributeEffect = {};
  if (SkillReaper* reaper = _reaper.Get()) {
    _reaper = {};
    reaper->Unit = {};
    GiveBackToPool(reaper->GetGameObject());
  }
}

// ---- elements -------------------------------------------------------------------------

void WorldUnit::HandleElementalAttribute(InPacket& packet) { UpdateElementalAttribute(packet.GetUInt8()); }

// Stores the new element, then brings effect, body material and name plate in line with it. An
// unchanged value returns early, so repeated packets don't reload the effect.
void WorldUnit::UpdateElementalAttribute(std::uint8_t value) {
  if (value == _elementalAttribute) return;
  _elementalAttribute = value;
  if (ElementAttributeType::Is(value)) {
    // Only creatures get the effect object; for other types an element shows through the body
    // material and the name plate.
    if (Type == WorldObjectType::Creature) {
      GiveBackToPool(_elementalAttributeEffect.Get());
      // The old reference must be emptied here, or SetElementalAttribute would see an effect in
      // place and refuse the new instance.
      _elementalAttributeEffect = {};
      auto param = std::make_shared<UnitElementalAttributeAsyncData>();
      param->Unit = engine::Ref<WorldUnit>(this);
      param->Value = value;
      param->Parent = engine::Ref<engine::Transform>(GetTransform());
      param->Follow = true;
      OwnerLoad<WorldUnit, UnitElementalAttributeAsyncData>::Request(
          *this, EFFECT_BUNDLE, EFFECT_PATH, Numbered("ElementalAttribute_", value), param,
          [](WorldUnit& unit, engine::GameObject* instance, UnitElementalAttributeAsyncData& data) {
            unit.SetElementalAttribute(instance, data.Value);
          },
          [](WorldUnit& unit, const UnitElementalAttributeAsyncData&) { return unit.WantsLoads(); });
    }
    UpdateBodyElementalMaterial();
  } else {
    GiveBackToPool(_elementalAttributeEffect.Get());
    _elementalAttributeEffect = {};
  }
  if (Name3D* plate = GetName3D()) plate->SetElementalAttribute(value);
}

void WorldUnit::SetElementalAttribute(engine::GameObject* instance, std::uint8_t element) {
  // Rejects late loads: if the element went from 2 to 3 while the effect for 2 was loading, that
  // instance no longer matches and goes back. The second test does the same for a duplicate when
  // the element changed back and forth.
  if (element != _elementalAttribute || _elementalAttributeEffect) {
    GiveBackToPool(instance);
    return;
  }
  _elementalAttributeEffect = engine::Ref<engine::GameObject>(instance);
}

void WorldUnit::UpdateBodyElementalMaterial() {
  if (ElementalMaterial* material = _bodyElementalMaterial.Get()) material->SetElementalAttribute(_elementalAttribute);
}

// ---- effects, chains, class, raven ------------------------------------------------------

void WorldUnit::PlayEffect(std::uint16_t effect) {
  auto param = std::make_shared<AsyncData>(GetTransform()->Position(), GetTransform()->Rotation());
  param->Unit = engine::Ref<WorldUnit>(this);
  OwnerLoad<WorldUnit>::Request(*this, EFFECT_BUNDLE, EFFECT_PATH, Numbered("Effect_", effect), param,
                                [](WorldUnit&, engine::GameObject* instance, AsyncData&) { OneShot(instance); });
}

void WorldUnit::HandleEffect(InPacket& packet) { PlayEffect(packet.GetUInt16()); }

void WorldUnit::HandleZivedEvuzurExplode(InPacket&) {
  auto param = std::make_shared<AsyncData>();
  param->Position = GetTransform()->Position();
  OwnerLoad<WorldUnit>::Request(*this, EFFECT_BUNDLE, EFFECT_PATH, "ZivedEvuzurExplosion", param,
                                [](WorldUnit&, engine::GameObject* instance, AsyncData&) { OneShot(instance); });
}

// Plays the hit effect of a skill on this unit. With follow set, the unit's transform becomes the
// parent; otherwise only the present position and rotation are passed. Skill 12 uses the asset
// "SkillEffect_12_Hit".
void WorldUnit::SkillEffect(std::uint32_t /*index*/, std::uint16_t skillId, bool follow) {
  auto param = std::make_shared<AsyncData>(GetTransform()->Position(), GetTransform()->Rotation());
  param->Unit = engine::Ref<WorldUnit>(this);
  if (follow) {
    param->Parent = engine::Ref<engine::Transform>(GetTransform());
    param->Follow = true;
  }
  const std::string asset = Numbered("SkillEffect_", skillId, "_Hit");
  OwnerLoad<WorldUnit>::Request(*this, AssetBundleID::GetSkillEffectBundle(static_cast<std::int32_t>(skillId)), SKILL_EFFECT_PATH, asset, param,
                                [](WorldUnit&, engine::GameObject* instance, AsyncData&) { OneShot(instance); });
}

// Reads unit indices to the end of the packet and links neighbours. For A, B, C it processes A to
// B, moves B into slot 0, then processes B to C. Each found unit after the first also gets the
// single chain effect.
void WorldUnit::HandleChainEffect(InPacket& packet) {
  const std::uint16_t skillId = packet.GetUInt16();
  const std::string asset = Numbered("ChainSingle_", skillId);
  const std::string bundle = AssetBundleID::GetSkillEffectBundle(static_cast<std::int32_t>(skillId));
  // Slot 0 is "from", slot 1 "to"; `next` names the slot the next index fills.
  engine::Ref<WorldUnit> slots[2];
  int next = 0;
  bool first = true;
  while (!packet.IsEmpty()) {
    WorldUnit* unit = ViewportManager::FindUnit(packet.GetUInt32());
    // A unit that isn't found empties its slot, which breaks the chain there: A, B, an unknown
    // index, D, E gives the links A to B and D to E, with none across the gap.
    slots[next] = engine::Ref<WorldUnit>(unit);
    next ^= 1;
    if (!unit) continue;
    // The first unit found is where the chain starts, so it gets no effect of its own.
    if (!first) {
      auto param = std::make_shared<AsyncData>();
      param->Unit = engine::Ref<WorldUnit>(unit);
      if (skillId == PLASMA_STORM) {
        param->Position = unit->GetTransform()->Position();
        param->Rotation = unit->GetTransform()->Rotation();
      } else {
        param->Parent = engine::Ref<engine::Transform>(unit->GetRootBone());
        param->Follow = true;
      }
      // The load belongs to the unit that was hit, not to the one handling the packet.
      OwnerLoad<WorldUnit>::Request(*unit, bundle, SKILL_EFFECT_PATH, asset, param,
                                    [](WorldUnit&, engine::GameObject* instance, AsyncData&) { OneShot(instance); });
    }
    first = false;
    WorldUnit* from = slots[0].Get();
    WorldUnit* to = slots[1].Get();
    if (from && to) {
      SkillProcessor::ProcessChainSkill(skillId, *from, *to);
      // The target of this link becomes the source of the next one, and the next index read must
      // therefore go to slot 1.
      slots[0] = slots[1];
      slots[1] = {};
      next = 1;
    }
  }
}

void WorldUnit::HandleClass(InPacket& packet) {
  const CharacterClassData received(packet);
  // The same class again changes nothing: no model is reloaded and the rest of the packet is left
  // unread.
  if (received.Compare(_classData)) return;
  SetClass(received);
  LoadModel();
  // The flag decides whether the change is celebrated with an effect and an animation; the
  // animation data is read only when it is true.
  if (!packet.GetBool()) return;
  auto param = std::make_shared<AsyncData>();
  param->Position = GetTransform()->Position();
  OwnerLoad<WorldUnit>::Request(*this, EFFECT_BUNDLE, EFFECT_PATH, "Quest03", param,
                                [](WorldUnit&, engine::GameObject* instance, AsyncData&) { OneShot(instance); });
  PlayAnimation(std::make_shared<const AnimationData>(packet.GetAnimationData()));
}

// Sends the raven in equipment slot 1 against each listed unit. Without a raven there the packet
// is ignored, and indices that match no unit are skipped.
void WorldUnit::HandleDarkRavenAttack(InPacket& packet) {
  ::Equipment* leftHand = GetEquipment(1);
  DarkRaven* raven = leftHand ? leftHand->GetComponent<DarkRaven>() : nullptr;
  if (!raven) return;
  while (!packet.IsEmpty())
    if (WorldUnit* target = ViewportManager::FindUnit(packet.GetUInt32())) raven->Attack(*target);
}
