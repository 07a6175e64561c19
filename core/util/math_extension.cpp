/*
 * Both functions express a value as its share of a range, and a reversed range works too, since
 * the signs cancel.
 */
#include "core/util/math_extension.h"

#include <algorithm>

float MathExension::Lerp(float inputStart, float inputEnd, float outputStart, float outputEnd, float value) {
  float divisor = inputEnd - inputStart;
  if (divisor == 0.0f) divisor = 1.0f;
  // For input 0..10, output 100..200 and value 25, 2.5 is clamped to 1 and the result is 200.
  const float t = std::clamp((value - inputStart) / divisor, 0.0f, 1.0f);
  return outputStart + (outputEnd - outputStart) * t;
}

float MathExension::GetNormalizedValue(float start, float end, float value) {
  float divisor = end - start;
  if (divisor == 0.0f) divisor = 1.0f;
  return (value - start) / divisor;
}
