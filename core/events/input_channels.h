#pragma once
// The names of the world input's two event channels: the world input raises
// them, the own character listens. Both sides take the shared asset of the
// name, so neither holds the other.

#include <string_view>

// An object value: [stick vector (glm::vec2), force angle (bool)] while the
// on-screen joystick is held, no value when it is let go.
inline constexpr std::string_view JOYSTICK_CHANNEL = "Joystick";
// A 3D vector: the ground point the own character is to walk to.
inline constexpr std::string_view TERRAIN_CLICK_CHANNEL = "TerrainClick";
// A bool: true while a cinematic runs.
inline constexpr std::string_view CINEMATIC_STATE_CHANNEL = "CinematicState";
