#pragma once
// The component types of skills/, by the names templates use.

// Registers them; idempotent. RegisterGameComponents (shell/game_components.h)
// calls it.
void RegisterSkillComponents();
