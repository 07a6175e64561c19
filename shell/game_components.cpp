/*
 * Registers the engine's component types first, then those of core, network, content, world,
 * units, skills and shell, by calling one function per area; it keeps no state of its own.
 */
#include "shell/game_components.h"

#include "content/content_components.h"
#include "core/core_components.h"
#include "engine/objects/component_type.h"
#include "network/network_components.h"
#include "shell/shell_components.h"
#include "skills/skill_components.h"
#include "units/unit_components.h"
#include "world/world_components.h"

void RegisterGameComponents() {
  engine::RegisterEngineComponents();
  RegisterCoreComponents();
  RegisterNetworkComponents();
  RegisterContentComponents();
  RegisterWorldComponents();
  RegisterUnitComponents();
  RegisterSkillComponents();
  RegisterShellComponents();
}
