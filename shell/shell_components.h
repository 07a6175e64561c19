#pragma once
// The component types of shell/, by the names templates use.

// Registers them and serves the page-event bridge (PageEvents); idempotent. RegisterGameComponents (shell/game_components.h)
// calls it.
void RegisterShellComponents();
