#pragma once
// SkillManager: the skill the page selected for the attack button.
// Static call shapes over per-context state; main thread only.

#include <optional>

#include "core/events/event_data.h"

class SkillManager {
 public:
  // The page's selection, or none.
  static const std::optional<EventData::GS::HUD::SkillSelect>& SelectedSkill();
  static void SetSelectedSkill(std::optional<EventData::GS::HUD::SkillSelect> skill);
};
