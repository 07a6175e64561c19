/*
 * Requests the visual object of a skill, records the launch and works out where the effect starts
 * and which point it aims at. Both launch calls go through Launch, which adds the record first and
 * then asks for the load; the callback places the object from the positions the units have when it
 * runs. GetStartingSkillPosition picks a start by target type and then lets a rule for the skill
 * id override it. Special skills of creatures take a separate path that is not recorded.
 */
#include "units/skill_manager.h"

#include <memory>
#include <string>

#include "content/asset_bundle_id.h"
#include "content/owner_load.h"
#include "core/report/logger.h"
#include "engine/objects/context.h"
#include "engine/objects/game_object.h"
#include "engine/objects/transform.h"
#include "units/viewport_manager.h"
#include "units/world_creature.h"
#include "units/world_unit.h"

namespace {

// Lives in the current engine context, so the selection and the launch list are shared by all
// callers in that context.
struct SkillManagerState {
  std::optional<EventData::GS::HUD::SkillSelect> selectedSkill;
  std::vector<SkillLaunch> launches;
};
SkillManagerState& Statics() { return engine::Context::Current().Slot<SkillManagerState>(); }

constexpr const char* SKILL_PATH = "Skills/";

void Launch(std::uint16_t skillId, std::int32_t targetType, WorldUnit& caster, WorldUnit* target, glm::vec3 point,
            bool initial, std::int32_t data) {
  std::vector<SkillLaunch>& launches = Statics().launches;
  // At the limit the oldest entry makes room, which keeps the list bounded and in launch order.
  // Entries shift or move in memory, so a reference to one must not be held across a launch.
  if (launches.size() >= SkillManager::MAX_LAUNCHES) launches.erase(launches.begin());
  launches.push_back(SkillLaunch{skillId, targetType, caster.Index, target ? target->Index : ViewportManager::NO_TARGET,
                                 point, initial, data});

  auto param = std::make_shared<LaunchSkillData>();
  param->SkillId = skillId;
  param->TargetType = targetType;
  param->SourceUnit = engine::Ref<WorldUnit>(&caster);
  // Resolved again in the callback: if the reference is empty by then, the skill is placed as if
  // it had no target.
  param->TargetUnit = engine::Ref<WorldUnit>(target);
  param->TargetLocation = point;
  param->Initial = initial;
  param->Data = data;
  // The caster owns the load: a caster gone before it arrives shows nothing.
  OwnerLoad<WorldUnit, LaunchSkillData>::Request(
      caster, AssetBundleID::GetSkillBundle(skillId), SKILL_PATH, "Skill_" + std::to_string(skillId), param,
      [](WorldUnit& source, engine::GameObject* instance, LaunchSkillData& d) {
        try {
          // A copy, because the call below may rewrite it. It is stored back only after placement,
          // so an exception leaves the original target point in the data.
          glm::vec3 location = d.TargetLocation;
          const glm::vec3 start =
              SkillManager::GetStartingSkillPosition(d.SkillId, d.TargetType, &source, d.TargetUnit.Get(), location);
          instance->GetTransform()->SetPosition(start);
          instance->GetTransform()->SetLocalRotation(glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
          d.TargetLocation = location;
        } catch (const std::exception& e) {
          Logger::LogException(e, true);
        }
      });
}

bool In(std::uint16_t id, std::initializer_list<std::uint16_t> ids) {
  for (std::uint16_t each : ids)
    if (each == id) return true;
  return false;
}
bool Between(std::uint16_t id, std::uint16_t low, std::uint16_t high) { return id >= low && id <= high; }

glm::vec3 Raised(glm::vec3 v, float by) { return {v.x, v.y + by, v.z}; }

}  // namespace

const std::optional<EventData::GS::HUD::SkillSelect>& SkillManager::SelectedSkill() { return Statics().selectedSkill; }

void SkillManager::SetSelectedSkill(std::optional<EventData::GS::HUD::SkillSelect> skill) {
  Statics().selectedSkill = std::move(skill);
}

void SkillManager::LaunchSkillInitial(std::uint16_t skillId, std::int32_t targetType, WorldUnit& caster,
                                      WorldUnit* target, glm::vec3 targetPosition) {
  Launch(skillId, targetType, caster, target, targetPosition, true, 0);
}

void SkillManager::LaunchSkill(std::uint16_t skillId, std::int32_t targetType, WorldUnit& caster, WorldUnit* target,
                               glm::vec3 targetPosition, std::int32_t data) {
  Launch(skillId, targetType, caster, target, targetPosition, false, data);
}

glm::vec3 SkillManager::GetStartingSkillPosition(std::uint16_t id, std::int32_t targetType, const WorldUnit* caster,
                                                 const WorldUnit* target, glm::vec3& point) {
  // Without a caster the result is the world origin and `point` stays as it was.
  if (!caster) return glm::vec3(0.0f);
  const glm::vec3 own = caster->GetTransform()->Position();
  if (id == 0) return own;
  const glm::vec3 aim = target ? target->GetTransform()->Position() : own;
  const glm::vec3 root = caster->GetRootBonePosition();
  // Uses the caster's height even where it raises the target's position. With height 1.8, both
  // ends of skill 260 are lifted by 1.2.
  const float twoThirds = caster->GetHeight() * 2.0f / 3.0f;

  glm::vec3 start(0.0f);
  // First pass, by target type. It also settles `point` for the id rules below: SINGLE replaces it
  // with the target's position, the others leave it. An unknown type keeps the origin unless an id
  // rule sets a start.
  switch (targetType) {
    case SkillTargetType::SINGLE:
      start = root;
      point = aim;
      break;
    case SkillTargetType::LOCATION:
      start = point;
      break;
    case SkillTargetType::NONE:
      start = own;
      break;
    default:
      break;
  }

  // Second pass, by id. The first matching branch wins, so an id added to a later list as well has
  // no effect there. An id in no list keeps the result of the first pass. This branch changes only
  // the aim.
  if (In(id, {4, 17, 240, 2025})) {
    if (target) point = target->GetRootBonePosition();
  } else if (In(id, {5, 38, 39, 285, 2001})) {
    // Depends on the first pass: skill 5 starts at the target with SINGLE and at the chosen spot
    // with LOCATION.
    start = point;
  } else if (id == 7) {
    start = aim;
    point = Raised(aim, 1.0f);
  } else if (In(id, {1, 2, 15, 59, 77, 234, 242, 244, 245, 247, 425, 426, 430, 432, 652, 2024, 2026, 2027}) ||
             Between(id, 26, 28) || Between(id, 30, 36) || Between(id, 1125, 1127) || Between(id, 2007, 2011)) {
    start = aim;
  } else if (In(id, {11, 24, 52, 56, 78, 238, 727, 2028, 2030})) {
    start = own;
    point = aim;
  } else if (In(id, {13, 724, 733, 734})) {
    start = aim;
    point = aim;
  } else if (In(id, {61, 726, 737})) {
    start = root;
    // Lifts the point left by the first pass, which is the target's position only for SINGLE.
    point = Raised(point, twoThirds);
  } else if (In(id, {12, 60, 65, 66, 235})) {
    start = root;
  } else if (id == 64) {
    start = root;
    point = root;
  } else if (In(id, {495, 725})) {
    start = own;
    point = own;
  } else if (In(id, {260, 261, 262, 265, 282})) {
    start = Raised(own, twoThirds);
    point = Raised(aim, twoThirds);
  } else if (In(id, {6, 8, 9, 14, 48, 49, 55, 62, 63, 76, 214, 230, 232, 236, 237, 241, 243, 246, 263, 264, 270, 272,
                     273, 274, 283, 284, 297, 344, 461, 565, 631, 651, 661, 700, 739, 740, 1500, 1502, 1503, 2023, 2029,
                     2031, 2032}) ||
             Between(id, 40, 42) || Between(id, 217, 219) || Between(id, 221, 225) || Between(id, 266, 268) ||
             Between(id, 276, 279) || Between(id, 286, 289) || Between(id, 291, 295) || Between(id, 729, 732) ||
             Between(id, 2002, 2006) || Between(id, 2012, 2021)) {
    // Changes nothing for NONE, but moves the start from the root bone for SINGLE and from the
    // chosen spot for LOCATION. The aim stays as it was.
    start = own;
  }
  return start;
}

const std::vector<SkillLaunch>& SkillManager::Launches() { return Statics().launches; }
void SkillManager::ClearLaunches() { Statics().launches.clear(); }

void SpecialSkillManager::ProcessSkill(std::uint32_t index, std::uint16_t skillId, WorldUnit* /*target*/) {
  WorldCreature* monster = ViewportManager::FindCreature(index);
  if (!monster) return;
  // Position and rotation are read now, when the skill is processed, not when the load arrives;
  // the callback does no placing of its own.
  auto param = std::make_shared<AsyncData>(monster->GetTransform()->Position(), monster->GetTransform()->Rotation());
  OwnerLoad<WorldUnit>::Request(*monster, AssetBundleID::GetSkillSpecialBundle(skillId), SKILL_PATH,
                                "SpecialSkill_" + std::to_string(skillId), param,
                                [](WorldUnit&, engine::GameObject*, AsyncData&) {});
}
