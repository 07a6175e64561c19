#include "engine/base/math.h"

#include <algorithm>
#include <cmath>

namespace engine {

glm::quat AngleAxis(float degrees, glm::vec3 axis) {
  float len = glm::length(axis);
  if (len <= 0.0f) return QUAT_IDENTITY;
  return glm::angleAxis(glm::radians(degrees), axis / len);
}

glm::quat Euler(glm::vec3 degrees) {
  return AngleAxis(degrees.y, VECTOR_UP) * AngleAxis(degrees.x, VECTOR_RIGHT) * AngleAxis(degrees.z, VECTOR_FORWARD);
}

float WrapDegrees(float degrees) {
  if (!std::isfinite(degrees)) return 0.0f;
  float a = std::fmod(degrees, 360.0f);
  if (a < 0.0f) a += 360.0f;
  if (a >= 360.0f - 1e-4f) a = 0.0f;
  return a;
}

glm::vec3 EulerAngles(const glm::quat& rotation) {
  glm::mat3 m = glm::mat3_cast(glm::normalize(rotation));
  // glm matrices are column major: m[col][row]. With R = Ry * Rx * Rz,
  // R(1,2) = -sin(x), R(0,2) = sin(y)cos(x), R(2,2) = cos(y)cos(x),
  // R(1,0) = cos(x)sin(z), R(1,1) = cos(x)cos(z).
  float r12 = m[2][1];
  float sx = glm::clamp(-r12, -1.0f, 1.0f);
  float x = std::asin(sx);
  float y, z;
  if (std::abs(sx) < 0.99999f) {
    y = std::atan2(m[2][0], m[2][2]);
    z = std::atan2(m[0][1], m[1][1]);
  } else {
    // Looking straight up or down: roll folds into yaw.
    z = 0.0f;
    y = std::atan2(-m[0][2], m[0][0]);
  }
  return {WrapDegrees(glm::degrees(x)), WrapDegrees(glm::degrees(y)), WrapDegrees(glm::degrees(z))};
}

glm::quat LookRotation(glm::vec3 forward, glm::vec3 up) {
  float len = glm::length(forward);
  if (!(len > 1e-12f) || !std::isfinite(len)) return QUAT_IDENTITY;
  glm::vec3 f = forward / len;
  glm::vec3 r = glm::cross(up, f);
  if (glm::length(r) <= 1e-6f) {
    // up parallel to forward: pick any perpendicular right
    r = glm::cross(std::abs(f.y) < 0.99f ? VECTOR_UP : VECTOR_RIGHT, f);
  }
  r = glm::normalize(r);
  glm::vec3 u = glm::cross(f, r);
  glm::mat3 m(r, u, f);  // columns
  return glm::normalize(glm::quat_cast(m));
}

namespace {

glm::quat Normalized(const glm::quat& q) {
  const float len = glm::length(q);
  return len > 0.0f && std::isfinite(len) ? q / len : QUAT_IDENTITY;
}

}  // namespace

float Angle(const glm::quat& a, const glm::quat& b) {
  // From the rotation between them; unlike acos of the dot product this keeps
  // small angles precise.
  const glm::quat q = glm::conjugate(Normalized(a)) * Normalized(b);
  const float half = std::atan2(glm::length(glm::vec3(q.x, q.y, q.z)), std::fabs(q.w));
  return glm::degrees(2.0f * half);
}

glm::quat SlerpUnclamped(const glm::quat& a, const glm::quat& b, float t) {
  const glm::quat qa = Normalized(a);
  glm::quat qb = Normalized(b);
  float cosine = glm::dot(qa, qb);
  if (cosine < 0.0f) {  // the shorter way round
    qb = -qb;
    cosine = -cosine;
  }
  if (cosine > 1.0f - 1e-6f) return Normalized(qa + (qb - qa) * t);
  const float theta = std::acos(cosine);
  const float sine = std::sin(theta);
  return Normalized(qa * (std::sin((1.0f - t) * theta) / sine) + qb * (std::sin(t * theta) / sine));
}

glm::quat Slerp(const glm::quat& a, const glm::quat& b, float t) {
  if (!(t > 0.0f)) t = 0.0f;  // NaN too
  if (t > 1.0f) t = 1.0f;
  return SlerpUnclamped(a, b, t);
}

glm::quat RotateTowards(const glm::quat& from, const glm::quat& to, float maxDegrees) {
  if (std::isnan(maxDegrees)) return Normalized(from);
  const float angle = Angle(from, to);
  if (angle == 0.0f || maxDegrees >= angle) return Normalized(to);
  // Turning away stops at the opposite rotation, 180 degrees from `to`.
  const float t = std::max(maxDegrees / angle, (angle - 180.0f) / angle);
  return SlerpUnclamped(from, to, t);
}

}  // namespace engine
