#pragma once
// Names of the shared bool channels that switch the screen effects. The
// program makes one channel asset per name; unit templates and scene data
// name the same asset, so whoever raises a channel reaches the
// post-processing that listens on it.

#include <string_view>

// Low health: the pulsing red vignette (content raises it).
inline constexpr std::string_view VIGNETTE_HP_CHANNEL = "VignetteHP";
// Blindness: the black vignette (the own unit raises it).
inline constexpr std::string_view VIGNETTE_BLIND_CHANNEL = "VignetteBlind";
// Stun: chromatic aberration (the own unit raises it).
inline constexpr std::string_view CHROMATIC_ABERRATION_CHANNEL = "ChromaticAberration";
