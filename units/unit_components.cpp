#include "units/unit_components.h"

#include "units/world_player.h"
#include "units/character_preview.h"
#include "units/equipment_data.h"
#include "units/world_unit.h"
#include "units/auto_attack_proc.h"
#include "units/gameplay_settings.h"
#include "units/global_settings.h"
#include "engine/objects/component_type.h"

void RegisterUnitComponents() {
  engine::ComponentTypes::Register<WorldPlayer>("WorldPlayer");
  engine::ComponentTypes::Register<CharacterPreview>("CharacterPreview");
  engine::ComponentTypes::Register<Equipment>("Equipment");
  engine::ComponentTypes::Register<BoneReference>("BoneReference");
  engine::ComponentTypes::Register<BoneRemap>("BoneRemap");
  engine::ComponentTypes::Register<BoneStorage>("BoneStorage");
  engine::ComponentTypes::Register<AutoAttackProc>("AutoAttackProc");
  engine::ComponentTypes::Register<GameplaySettings>("GameplaySettings");
  engine::ComponentTypes::Register<GlobalSettings>("GlobalSettings");
}
