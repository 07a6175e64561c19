/*
 * Ties three component classes to text names; a template finds a class by its string, not its C++
 * name.
 */
#include "skills/skill_components.h"

#include "skills/post_processing.h"
#include "skills/follow.h"
#include "skills/audio_manager.h"
#include "engine/objects/component_type.h"

void RegisterSkillComponents() {
  engine::ComponentTypes::Register<PostProcessing>("PostProcessing");
  engine::ComponentTypes::Register<Follow>("Follow");
  engine::ComponentTypes::Register<AudioManager>("AudioManager");
}
