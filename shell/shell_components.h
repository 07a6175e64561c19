#pragma once
// The component types of shell/, by the names templates use.

// Registers them; idempotent. RegisterGameComponents (shell/game_components.h)
// calls it.
void RegisterShellComponents();
