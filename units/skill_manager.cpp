#include "units/skill_manager.h"

#include "engine/objects/context.h"

namespace {
struct SkillManagerState {
  std::optional<EventData::GS::HUD::SkillSelect> selectedSkill;
};
SkillManagerState& Statics() { return engine::Context::Current().Slot<SkillManagerState>(); }
}  // namespace

const std::optional<EventData::GS::HUD::SkillSelect>& SkillManager::SelectedSkill() { return Statics().selectedSkill; }

void SkillManager::SetSelectedSkill(std::optional<EventData::GS::HUD::SkillSelect> skill) {
  Statics().selectedSkill = std::move(skill);
}
