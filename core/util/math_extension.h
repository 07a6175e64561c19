#pragma once
// Number conveniences.

class MathExension {
 public:
  // Maps `value` from the input range onto the output range: t = (value -
  // inputStart) / (inputEnd - inputStart) (divisor 1 when the range is
  // empty), clamped to 0..1.
  static float Lerp(float inputStart, float inputEnd, float outputStart, float outputEnd, float value);
  // (value - start) / (end - start), divisor 1 when the range is empty; not clamped.
  static float GetNormalizedValue(float start, float end, float value);
};
