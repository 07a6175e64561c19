#pragma once
// The component types of world/, by the names templates use.

// Registers them; idempotent. RegisterGameComponents (shell/game_components.h)
// calls it.
void RegisterWorldComponents();
