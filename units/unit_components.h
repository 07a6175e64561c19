#pragma once
// The component types of units/, by the names templates use.

// Registers them; idempotent. RegisterGameComponents (shell/game_components.h)
// calls it.
void RegisterUnitComponents();
