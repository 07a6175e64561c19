#pragma once
// The component types of units/, by the names templates use, the router's
// fixed routes of the unit managers (target 11, respawn 34, warp 39) and
// the map change's hooks into the own character and the units in view.

// Registers them; idempotent. RegisterGameComponents (shell/game_components.h)
// calls it.
void RegisterUnitComponents();
