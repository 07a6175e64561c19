#pragma once
// Vector and rotation helpers on glm types.
//
// Conventions: +Y is up, +Z forward, +X right. Euler angles are degrees,
// applied Z first, then X, then Y (so yaw is the rotation about Y), and read
// back in [0, 360). Rotation about +Y by +90 degrees turns +Z into +X.

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace engine {

constexpr glm::vec3 VECTOR_FORWARD{0.0f, 0.0f, 1.0f};
constexpr glm::vec3 VECTOR_UP{0.0f, 1.0f, 0.0f};
constexpr glm::vec3 VECTOR_RIGHT{1.0f, 0.0f, 0.0f};
inline const glm::quat QUAT_IDENTITY{1.0f, 0.0f, 0.0f, 0.0f};

// The rotation of Euler angles in degrees (x pitch, y yaw, z roll).
glm::quat Euler(glm::vec3 degrees);
inline glm::quat Euler(float x, float y, float z) { return Euler(glm::vec3(x, y, z)); }
// Euler angles of a rotation, each in [0, 360).
glm::vec3 EulerAngles(const glm::quat& rotation);
// Wraps an angle in degrees into [0, 360); values a hair below 360 read 0.
float WrapDegrees(float degrees);
// A rotation whose forward (+Z) is `forward` and whose up is as close to `up`
// as possible; identity for a zero or non-finite forward. Transform::LookAt
// turns objects with it.
glm::quat LookRotation(glm::vec3 forward, glm::vec3 up = VECTOR_UP);
glm::quat AngleAxis(float degrees, glm::vec3 axis);

// The angle in degrees, 0 to 180, of the rotation that turns `a` into `b`
// (q and -q are the same rotation).
float Angle(const glm::quat& a, const glm::quat& b);
// The rotation t of the way from `a` to `b` along the shorter arc; t is
// clamped to [0, 1].
glm::quat Slerp(const glm::quat& a, const glm::quat& b, float t);
// As Slerp, with t beyond 0 or 1 carrying on along the same great circle.
glm::quat SlerpUnclamped(const glm::quat& a, const glm::quat& b, float t);
// `from` turned toward `to` by at most maxDegrees; `to` once within reach.
// A negative step turns away, no further than the opposite rotation.
glm::quat RotateTowards(const glm::quat& from, const glm::quat& to, float maxDegrees);

}  // namespace engine
