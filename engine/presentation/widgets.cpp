/*
 * Limits group alpha to 0..1; NaN, which clamp passes through, becomes 0.
 */
#include "engine/presentation/widgets.h"

#include <algorithm>
#include <cmath>

namespace engine {

void CanvasGroup::SetAlpha(float alpha) noexcept { _alpha = std::isnan(alpha) ? 0.0f : std::clamp(alpha, 0.0f, 1.0f); }

}  // namespace engine
