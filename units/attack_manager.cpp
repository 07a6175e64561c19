/*
 * Decides whether the own unit may attack, sends the request, and plays out the attacks the server
 * reports back. ProcessAttack runs its refusals first and changes movement only once they have
 * passed; a target out of reach is handed to AutoAttackProc, which calls ProcessAttack again on
 * arrival. HandleObjectAttack takes the server's broadcast for units in view, and skips for the
 * own unit what ProcessAttack has already shown. The flags sit in one state object per engine
 * context, reached through State(), and the attack-skill flag carries the choice between skill and
 * plain attack across a follow.
 */
#include "units/attack_manager.h"

#include <cmath>

#include "core/events/audio_requests.h"
#include "core/packets/in_packet.h"
#include "core/packets/out_packet.h"
#include "core/records/skill_def.h"
#include "core/scenes/scene_loader.h"
#include "core/util/my_util.h"
#include "engine/base/random.h"
#include "engine/objects/context.h"
#include "engine/objects/transform.h"
#include "engine/time/time.h"
#include "network/packet_code.h"
#include "units/auto_attack_proc.h"
#include "units/character_manager.h"
#include "units/equipment_data.h"
#include "units/packet_values.h"
#include "units/skill_manager.h"
#include "units/unit_effects.h"
#include "units/user_manager.h"
#include "units/viewport_manager.h"
#include "units/world_player.h"
#include "world/world_location.h"
#include "world/world_manager.h"
#include "world/zado_war.h"

namespace {

// One instance lives in each engine context's slot, so a new context starts with these defaults.
struct AttackState {
  bool displayDamageEnemies = true;
  bool isAttackSkill = false;
  bool isPVP = false;
  bool isAttackButton = false;
  // Held here so that the scene subscription lives as long as the flags it clears.
  engine::Subscription onLoadScene;
};

AttackState& State() {
  AttackState& state = engine::Context::Current().Slot<AttackState>();
  // The first access subscribes, and later ones find the subscription set. The callback looks the
  // state up again instead of capturing the local reference.
  if (!state.onLoadScene) {
    state.onLoadScene = SceneLoader::OnLoadScene().Add([](int sceneId) {
      if (sceneId == SceneID::Login || sceneId == SceneID::CharacterSelect || sceneId == SceneID::CharacterCreate) {
        State().isPVP = false;
      }
    });
  }
  return state;
}

// Item kinds of the right hand that fight at range.
constexpr int BOW = 8;
constexpr int CROSSBOW = 9;
constexpr int MAGIC_GUN = 84;

// The answer sets the reach of the plain attack (5 tiles or 1) and silences the melee hit sound in
// ProcessAttack.
bool IsRanged(const WorldUnit& unit) {
  const int kind = unit.GetEquipmentKind2(EquipmentType::WEAPON_01);
  return kind == BOW || kind == CROSSBOW || kind == MAGIC_GUN;
}

// Skills on allies: an attackable player is no target for them.
bool IsFriendlySkill(std::uint16_t id) {
  // The list turns the player test in ProcessAttack around. An id left out is treated as hostile
  // and loses any player who is not attackable as its target.
  switch (id) {
    case SkillDef::MANA_SHIELD:
    case SkillDef::HEAL:
    case SkillDef::GREATER_DEFENSE:
    case SkillDef::GREATER_DAMAGE:
    case SkillDef::DAMAGE_REFLECTION:
    case SkillDef::RECOVERY:
    case SkillDef::REFLECTION_BARRIER:
    case SkillDef::CURE:
    case SkillDef::PARTY_HEALING:
    case SkillDef::BLESS:
    case SkillDef::BEGINNER_HEAL:
    case SkillDef::BEGINNER_RECOVERY:
    case SkillDef::BEGINNER_GREATER_DEFENSE:
    case SkillDef::BEGINNER_GREATER_DAMAGE:
    case SkillDef::BEGINNER_BLESS:
    case SkillDef::GREATER_ELEMENTAL_DAMAGE:
    case SkillDef::GREATER_ELEMENTAL_DEFENSE:
      return true;
    default:
      return false;
  }
}

// The safe-zone rule does not hold on these maps and during a guild war battle.
bool SafeZonesHold() {
  const std::uint16_t world = WorldManager::World();
  return world != WorldLocation::DirizOzezed && world != WorldLocation::ZivedEvuzur && !ZadoWar::IsBattle();
}

// Skills whose visual the own attack starts at once, before the server answers.
bool HasOpeningVisual(std::uint16_t id) {
  // Ids not listed show nothing here at the time of sending, apart from the ICE_BLAST sound; their
  // visual starts with the server's broadcast.
  switch (id) {
    case SkillDef::FALLING_SLASH:
    case SkillDef::LUNGE:
    case SkillDef::UPPERCUT:
    case SkillDef::CYCLONE:
    case SkillDef::SLASH:
    case SkillDef::IMPALE:
    case SkillDef::FIRE_SLASH:
    case SkillDef::DAMAGE_REFLECTION:
    case SkillDef::BERSERKER:
    case SkillDef::SLEEP:
    case SkillDef::WEAKNESS:
    case SkillDef::INNOVATION:
    case SkillDef::FLAME_STRIKE:
    case SkillDef::LARGE_RING_BLOWER:
    case SkillDef::UPPER_BEAST:
    case SkillDef::DARK_SIDE:
    case SkillDef::DRAGON_SLAYER:
    case SkillDef::MAGIC_PIN:
    case SkillDef::HARSH_STRIKE:
    case SkillDef::SPIRIT_HOOK:
    case SkillDef::LIGHTNING_STORM:
    case SkillDef::DARKNESS:
    case SkillDef::BLOOD_STORM:
    case SkillDef::NIGHT:
    case SkillDef::EARTH_PRISON:
    case SkillDef::RUSH:
    case SkillDef::ILLUSION:
    case SkillDef::PARALYZE:
    case SkillDef::RAINING_ARROW:
    case SkillDef::ILLUSION_BLADE:
      return true;
    default:
      return false;
  }
}

void PlayClip(const char* name) {
  AudioEventData request;
  request.Asset = name;
  AudioRequests::PlayClip(request);
}

bool IsPlayerOrCreature(const WorldUnit& unit) {
  return unit.Type == WorldObjectType::Player || unit.Type == WorldObjectType::Creature;
}

}  // namespace

bool AttackManager::DisplayDamageEnemies() { return State().displayDamageEnemies; }
void AttackManager::SetDisplayDamageEnemies(bool value) { State().displayDamageEnemies = value; }

bool AttackManager::IsAttackSkill() { return State().isAttackSkill; }
void AttackManager::SetIsAttackSkill(bool value) { State().isAttackSkill = value; }
bool AttackManager::IsPVP() { return State().isPVP; }
void AttackManager::SetIsPVP(bool value) { State().isPVP = value; }
bool AttackManager::IsAttackButton() { return State().isAttackButton; }
void AttackManager::SetAttackButton(bool value) { State().isAttackButton = value; }

// A follow still in progress would go on as a plain attack, since FollowTarget reads this flag
// each time it attacks.
void AttackManager::RestoreAttackSettings() { State().isAttackSkill = false; }

// ---- attack ----------------------------------------------------------------------------

bool AttackManager::IsAttackable(const WorldPlayer* player) {
  // The null case lets callers pass the result of ToPlayer directly: a creature yields no player
  // and is attackable.
  return !player || player->IsPvP() || AreAllPlayersAttackable();
}

bool AttackManager::AreAllPlayersAttackable() { return IsPVP() || MyUtil::IsCtrl(MyUtil::KeyCheck::Both); }

bool AttackManager::ProcessAttack(std::uint32_t targetIndex, bool right, glm::vec3 position) {
  // The skill, or the plain attack (id 0).
  const EventData::GS::HUD::SkillSelect* skill = nullptr;
  // A right-hand attack without a usable skill is refused; it does not fall back to the plain
  // attack.
  if (right) {
    const auto& selected = SkillManager::SelectedSkill();
    if (!selected || !selected->Available || !selected->data || !selected->data->Learned || selected->data->Disabled) {
      return false;
    }
    skill = &*selected;
  }
  const std::uint16_t skillId = skill ? skill->Id : 0;

  // The own unit is free to act.
  WorldPlayer* me = ViewportManager::GetPlayerMine();
  if (!me || !me->IsLive || me->IsStunned() || me->IsNonLoopAnimation() || me->IsPreviousAnimation()) return false;
  // The flag is set by HandleObjectAttack when the server confirms a teleport, so a second one
  // cannot be asked for while the first is under way.
  if (skillId == SkillDef::TELEPORT) {
    const CharacterManager* characters = CharacterManager::Instance();
    if (characters && characters->IsTeleporting()) return false;
  }

  WorldUnit* unit = ViewportManager::FindUnit(targetIndex);
  // Only a skill may go on without a unit, because it can aim at the ground; a plain attack needs
  // one.
  if (!skill && !unit) return false;
  if (unit && !unit->IsLive) return false;

  const glm::vec3 own = me->GetTransform()->Position();
  // Only x and z mark a missing position; y is ignored. A unit's own place wins over a given
  // position, and with neither the point is the own position.
  const bool pointGiven = !(position.x == -1.0f && position.z == -1.0f);
  glm::vec3 point = position;
  if (unit) {
    point = unit->GetTransform()->Position();
  } else if (!pointGiven) {
    point = own;
  }

  if (SafeZonesHold() && (WorldManager::IsSafeZone(own.x, own.z) || WorldManager::IsSafeZone(point.x, point.z))) {
    return false;
  }

  // DEFENSE acts on the own unit: no wall, kind or target rule.
  WorldUnit* target = nullptr;
  // With DEFENSE the target stays null, so the request carries NO_TARGET even when a unit was
  // found.
  if (skillId != SkillDef::DEFENSE) {
    const bool wallsHold = WorldManager::World() != WorldLocation::VedereRuvud && skillId != SkillDef::TELEPORT &&
                           skillId != SkillDef::MASS_TELEPORT;
    if (wallsHold && WorldManager::IsWall(own, point, unit != nullptr)) return false;
    if (unit) {
      if (!IsPlayerOrCreature(*unit) || unit == me || unit->IsMe()) return false;
      // The unit becomes the selected target before the skill, buff and reach checks, so it stays
      // selected even when one of them refuses the attack.
      if (pointGiven) ViewportManager::SetTarget(targetIndex);
    }
    target = unit;
  }

  const bool ranged = IsRanged(*me);
  int range = 0;
  std::uint8_t targetArea = 0;
  std::uint8_t targetType = 0;
  std::uint8_t skillType = 0;
  if (skill) {
    range = skill->data->Range;
    targetArea = skill->data->TargetArea;
    targetType = skill->data->TargetType;
    skillType = skill->data->Type;
    const WorldPlayer* player = target ? target->ToPlayer() : nullptr;
    if (IsFriendlySkill(skillId)) {
      // Dropping the target does not refuse the attack yet. A skill with target type 0 fails
      // below, while another type goes on at the same point without a target.
      if (player && IsAttackable(player)) target = nullptr;
    } else if (skillId != SkillDef::TELEPORT && skillId != SkillDef::MASS_TELEPORT) {
      if (player && !IsAttackable(player)) target = nullptr;
    }
    const std::uint16_t buff = ViewportManager::RequiredTargetBuff(skillId);
    // The buff is looked for on the target left after the player rules, so a dropped target fails
    // here as well.
    if (buff != 0 && (!target || !target->HasBuff(buff))) return false;
    if (targetType == 0 && !target) return false;
    if (skillId == SkillDef::MASS_TELEPORT) {
      const WorldPlayer* member = target ? target->ToPlayer() : nullptr;
      if (!member || target == me || !member->IsSameParty()) return false;
    }
  } else {
    const WorldPlayer* player = target ? target->ToPlayer() : nullptr;
    if (player && !IsAttackable(player)) return false;
    range = ranged ? RANGED_REACH : MELEE_REACH;
  }

  // A range of 0 means no limit. For example, a melee attack at distance 3 exceeds 1, starts a
  // follow with distance 1 and returns false; the follow attacks once the distance is 1 or less.
  if (skillId != SkillDef::TELEPORT && range != 0 && WorldData::DistanceFloor(own, point) > static_cast<float>(range)) {
    if (target) {
      AutoAttackProc::BeingFollowTarget(targetIndex, target->GetTransform(), static_cast<float>(range), right);
    }
    return false;
  }

  // Commit: the unit stops and turns, then the request goes out.
  AutoAttackProc::ResetData();
  me->SetServerMove(false);
  me->SetMoving(false, false);
  UserManager::InitAutomaticMove();
  // Must come before the turn: with the point at the own place, a teleport leaves the direction as
  // it is.
  if (skillId == SkillDef::TELEPORT) point = own;
  if (point.x != own.x || point.z != own.z) me->SetDirection(point, false);
  // Must come after the turn: the unit faces the aimed point first, and only then is the area
  // centred on itself.
  if (targetArea == 1) point = own;
  if (const CharacterManager* characters = CharacterManager::Instance()) {
    if (auto animation = characters->GetAttackAnimation(skillId)) me->PlayAnimation(std::move(animation));
  }

  if (skill && (skill->data->MoveToPosition || (skill->data->MoveToTarget && target))) {
    // The unit stops one tile short of the point. With a distance of 4 along x from 10 to 14,
    // steps is 3 and the unit goes to x = 13. An area skill centred on the unit has distance 0 and
    // does not move.
    const float steps = WorldData::DistanceFloor(own, point) - 1.0f;
    const glm::vec3 offset = point - own;
    const float length = std::sqrt(offset.x * offset.x + offset.y * offset.y + offset.z * offset.z);
    if (steps >= 1.0f && length > 0.0f) {
      const glm::vec3 to = own + offset * (steps / length);
      // The position request goes out before the attack request, so the server receives the move
      // first.
      SendPosition(*me, to.x, to.z, me->Direction());
    }
  }

  const UserManager* user = UserManager::Instance();
  OutPacket packet = OutPacket::Create(PacketCode::ATTACK);
  packet.AddUInt32(user ? user->Index() : UserManager::NO_INDEX)
      .AddUInt32(target ? target->Index : ViewportManager::NO_TARGET)
      .AddBool(skillId != 0)
      .AddUInt16(skillId)
      .AddFloat(point.x)
      .AddFloat(point.z)
      .AddFloat(me->Direction())
      .AddFloat(static_cast<float>(engine::Time::GameTime()))
      .AddUInt8(0)
      .AddUInt8(0)
      .AddFloat(static_cast<float>(engine::Time::DeltaTime()))
      .AddFloat(0.0f);
  packet.SendTick();

  // What the client shows before the server answers.
  if (!skill) {
    SkillProcessor::LaunchArrow(me, target, 0, true);
  } else if (skillId == SkillDef::DEFENSE) {
    // Leaves before the hit sound below, which DEFENSE would otherwise reach.
    return true;
  } else if (HasOpeningVisual(skillId)) {
    SkillManager::LaunchSkillInitial(skillId, targetType, *me, target, point);
  } else if (skillId == SkillDef::ICE_BLAST) {
    PlayClip("Iceblast");
  }
  // Both types stay 0 for a plain attack, so a melee swing is heard at once.
  if (targetType == 0 && skillType == 0 && !ranged) PlaySingleTargetHit();
  return true;
}

void AttackManager::PlaySingleTargetHit() {
  static constexpr const char* CLIPS[] = {"MeleeHit1", "MeleeHit2", "MeleeHit3", "MeleeHit4", "MeleeHit5"};
  // The bound 5 goes with the five clips; adding a clip means raising it too.
  PlayClip(CLIPS[engine::Random::Range(0, 5)]);
}

void AttackManager::HandleObjectAttack(InPacket& packet) {
  if (!SceneLoader::IsGameplay()) return;
  const std::uint32_t attackerIndex = packet.GetUInt32();
  const std::uint8_t kind = packet.GetUInt8();
  const std::uint16_t skillId = packet.GetUInt16();
  const std::uint32_t targetIndex = packet.GetUInt32();
  // This kind has a shorter layout, with one bool after the target, so it must return before the
  // longer layout is read.
  if (kind == KIND_SKILL_EFFECT) {
    const bool follow = packet.GetBool();
    if (WorldUnit* struck = ViewportManager::FindUnit(targetIndex)) struck->SkillEffect(attackerIndex, skillId, follow);
    return;
  }
  const float x = PacketValues::Coordinate(packet);
  const float z = PacketValues::Coordinate(packet);
  const float direction = PacketValues::Direction(packet);
  const std::int32_t data = packet.GetInt32();
  const std::uint8_t targetType = packet.GetUInt8();
  const std::uint8_t skillType = packet.GetUInt8();
  // Shared and const, so the attacker can keep the record without copying it.
  auto animation = std::make_shared<const AnimationData>(packet.GetAnimationData());
  const bool forceAnimation = packet.GetBool();

  WorldUnit* attacker = ViewportManager::FindUnit(attackerIndex);
  // All fields have been read by now, so dropping an unknown attacker leaves no part of the
  // message behind.
  if (!attacker) return;
  // The own attack was animated when it was sent, unless the server insists.
  const bool animate = !attacker->IsMe() || forceAnimation;
  // A static skill skips the attacker's movement and animation but still launches its visual
  // below.
  if (!SkillDef::IsStaticSkill(skillId)) {
    if (animate) attacker->SetMoving(false, true);
    if (animate && targetType == 0 && skillType == 0) PlaySingleTargetHit();
    if (attackerIndex != targetIndex) attacker->LastTarget = targetIndex;
    if (animate) attacker->Attack(targetIndex, kind, skillId, x, z, direction, animation, forceAnimation);
  }

  WorldUnit* target = ViewportManager::FindUnit(targetIndex);
  // Tested before the id, so a special skill with id 0 is not taken for a plain attack.
  if (kind == KIND_SPECIAL_SKILL) {
    SpecialSkillManager::ProcessSkill(attackerIndex, skillId, target);
  } else if (skillId == 0) {
    // ProcessAttack has already launched the own arrow, so a second one appears only when the
    // server forces the animation.
    if (animate) SkillProcessor::LaunchArrow(attacker, target, 0, false);
    return;
  } else {
    // Only the height is taken from the lookup; x and z stay exactly as the server sent them.
    glm::vec3 ground = WorldManager::GetHeight(x, z);
    ground.x = x;
    ground.z = z;
    SkillManager::LaunchSkill(skillId, targetType, *attacker, target, ground, data);
  }

  if (attacker->IsMe() && skillId == SkillDef::TELEPORT) {
    if (CharacterManager* characters = CharacterManager::Instance()) characters->SetIsTeleporting(true);
    attacker->BeginTeleport();
  }
}

void AttackManager::SendPosition(WorldPlayer& player, float x, float z, float direction) {
  OutPacket packet = OutPacket::Create(PacketCode::POSITION);
  packet.AddUInt32(player.Index).AddFloat(x).AddFloat(z).AddFloat(direction).AddInt64(UserManager::MapChangeTimestamp());
  packet.SendTick();
  // The own unit moves without waiting for the server's answer.
  player.UpdatePosition(x, z, direction, 2);
}

bool AttackManager::UpdateAutoTarget(std::uint16_t skillId) {
  if (!ViewportManager::GetPlayerMine()) return false;
  const std::uint32_t index = ViewportManager::Target();
  if (index != ViewportManager::NO_TARGET) {
    WorldUnit* unit = ViewportManager::FindUnit(index);
    if (!unit) {
      // The unit has left view, so the stale index is cleared before a new choice.
      ViewportManager::SetTarget(ViewportManager::NO_TARGET);
    } else {
      const std::uint16_t buff = ViewportManager::RequiredTargetBuff(skillId);
      // A target without the required buff stays selected for now; it is replaced only if the
      // search below finds another unit.
      if (buff == 0 || unit->HasBuff(buff)) return true;
    }
  }
  // While the target counts as chosen by hand, no search replaces it.
  if (ViewportManager::IsManualTarget()) return true;
  WorldUnit* nearest = ViewportManager::GetNearestTarget(skillId);
  if (!nearest) return false;
  ViewportManager::SetTarget(nearest->Index);
  return true;
}
