#pragma once
// The component types of network/, by the names templates use.

// Registers them; idempotent. RegisterGameComponents (shell/game_components.h)
// calls it.
void RegisterNetworkComponents();
