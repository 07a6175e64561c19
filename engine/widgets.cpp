/*
 * Registers the widget components by name and keeps a canvas group's alpha within 0 to 1.
 */
#include "engine/widgets.h"

#include <algorithm>
#include <cmath>

namespace engine {

// NaN fails every comparison, so clamp alone would pass it on.
void CanvasGroup::SetAlpha(float alpha) noexcept { _alpha = std::isnan(alpha) ? 0.0f : std::clamp(alpha, 0.0f, 1.0f); }

}  // namespace engine

ENGINE_REGISTER_COMPONENT_AS(engine::Graphic, "Graphic")
ENGINE_REGISTER_COMPONENT_AS(engine::TextLabel, "TextLabel")
ENGINE_REGISTER_COMPONENT_AS(engine::Image, "Image")
ENGINE_REGISTER_COMPONENT_AS(engine::CanvasGroup, "CanvasGroup")
ENGINE_REGISTER_COMPONENT_AS(engine::SpriteDisplay, "SpriteDisplay")
