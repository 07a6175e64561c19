#pragma once
// SkillManager: the skill the page selected for the attack button, and the
// launcher that turns one cast into a visual: the skill's template object
// ("Skill_<id>" from bundle "skill_<id / 10>", folder "Skills/") is loaded
// for the caster and placed where the skill starts.
//
// A cast is launched twice: at once by the own attack (the predicted launch,
// Initial) and again when the server's attack broadcast confirms it. Each
// launch is kept in a short list of the latest ones (who cast what at whom).
// Static call shapes over per-context state; main thread only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <glm/vec3.hpp>

#include "content/async_data.h"
#include "core/events/event_data.h"

class WorldUnit;

// The skill target types of the page's skill records.
struct SkillTargetType {
  static constexpr std::uint8_t SINGLE = 0;
  static constexpr std::uint8_t LOCATION = 1;
  static constexpr std::uint8_t NONE = 2;
  static constexpr std::uint8_t ALLY = 3;
  static constexpr std::uint8_t TARGET_BUFF = 4;
};

// What travels with the template load to its completion.
class LaunchSkillData : public AsyncData {
 public:
  std::uint16_t SkillId = 0;
  std::int32_t TargetType = 0;
  engine::Ref<WorldUnit> SourceUnit;
  engine::Ref<WorldUnit> TargetUnit;
  glm::vec3 TargetLocation{0.0f};
  bool Initial = false;
  std::int32_t Data = 0;
};

// One launch as it was asked for.
struct SkillLaunch {
  std::uint16_t SkillId = 0;
  std::int32_t TargetType = 0;
  std::uint32_t Source = 0;
  // All bits set without a target unit.
  std::uint32_t Target = 0xFFFFFFFFu;
  glm::vec3 TargetLocation{0.0f};
  bool Initial = false;
  std::int32_t Data = 0;
};

class SkillManager {
 public:
  // The page's selection, or none.
  static const std::optional<EventData::GS::HUD::SkillSelect>& SelectedSkill();
  static void SetSelectedSkill(std::optional<EventData::GS::HUD::SkillSelect> skill);

  // The predicted launch of the own cast (Initial, data 0).
  static void LaunchSkillInitial(std::uint16_t skillId, std::int32_t targetType, WorldUnit& caster, WorldUnit* target,
                                 glm::vec3 targetPosition);
  // The confirmed launch of a broadcast cast, with the server's data value.
  static void LaunchSkill(std::uint16_t skillId, std::int32_t targetType, WorldUnit& caster, WorldUnit* target,
                          glm::vec3 targetPosition, std::int32_t data);
  // Where the skill's object starts; may rewrite the target point.
  static glm::vec3 GetStartingSkillPosition(std::uint16_t skillId, std::int32_t targetType, const WorldUnit* caster,
                                            const WorldUnit* target, glm::vec3& point);

  // The latest launches, oldest first, at most MAX_LAUNCHES.
  static constexpr std::size_t MAX_LAUNCHES = 64;
  static const std::vector<SkillLaunch>& Launches();
  static void ClearLaunches();
};

// Special skills (attack kind 2): an effect at the pose of the monster that
// uses it ("SpecialSkill_<id>" from bundle "skill_special_<id / 10>").
class SpecialSkillManager {
 public:
  // Nothing when no monster or non-player character has the index; the
  // target is not used.
  static void ProcessSkill(std::uint32_t index, std::uint16_t skillId, WorldUnit* target);
};
