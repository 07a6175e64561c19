#pragma once
// The selected skill is kept below the units, which read it for the attack
// step; the skill folder reaches it under its old name.
#include "units/skill_manager.h"
