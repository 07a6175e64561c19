/*
 * Finds where rays hit boxes, spheres, capsules, heightfields and meshes, and computes their world
 * bounds. Physics::Raycast goes through the current context's list of enabled colliders, which
 * OnEnable and OnDisable keep; for each, Collider::Raycast carries the ray into local space, lets
 * the shape's RaycastLocal find the hit and carries the normal back. The local direction is not
 * normalized again, so t is a world distance in every shape and hits of different colliders
 * compare directly. Values can reach the fields without passing the setters, so several shapes
 * check them again on use.
 */
#include "engine/physics/collider.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/base/error.h"
#include "engine/objects/context.h"
#include "engine/objects/game_object.h"
#include "engine/objects/transform.h"
#include "engine/physics/physics.h"

namespace engine {

namespace {

bool Finite(glm::vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

struct ColliderRegistry {
  std::vector<Collider*> active;
};

ColliderRegistry& Registry() { return Context::Current().Slot<ColliderRegistry>(); }
// Uses the collider's own context, not the current one, so enabling and disabling change the same
// list whichever context is current at the time.
ColliderRegistry& RegistryOf(const Collider* c) { return c->GetGameObject()->GetContext().Slot<ColliderRegistry>(); }

}  // namespace

// ---- Collider -----------------------------------------------------------------

bool Collider::Raycast(const Ray& ray, float maxDistance, RaycastHit& hit) const {
  // Written as a negated comparison, so a NaN distance is refused as well. Infinity passes and
  // means no limit.
  if (!Finite(ray.origin) || !Finite(ray.direction) || !(maxDistance > 0.0f)) return false;
  const float length = glm::length(ray.direction);
  // Finite components can still have a length outside float range: 1e30 squared overflows to
  // infinity.
  if (!(length > 0.0f) || !std::isfinite(length)) return false;
  const glm::vec3 dir = ray.direction / length;

  // Into local space; the ray keeps its parameter, a world distance.
  const glm::mat4& toLocal = WorldToLocal();
  const glm::vec3 o = glm::vec3(toLocal * glm::vec4(ray.origin, 1.0f));
  // w = 0 keeps the translation out of a direction, w = 1 above lets it move the point. Under a
  // scale of 2 a unit direction becomes 0.5 long, so t = 4 covers 2 local units, which are 4 in
  // the world.
  const glm::vec3 d = glm::vec3(toLocal * glm::vec4(dir, 0.0f));
  // The shape tests normalize d and divide by its squared length, so a zero or non-finite result
  // of an unusable matrix has to end as a miss here.
  if (!Finite(o) || !Finite(d) || d == glm::vec3(0.0f)) return false;
  const float tMax = std::isfinite(maxDistance) ? maxDistance : std::numeric_limits<float>::max();

  LocalHit local;
  if (!RaycastLocal(o, d, tMax, local)) return false;
  hit.point = ray.origin + dir * local.t;
  hit.distance = local.t;
  // Normals carry by the inverse transpose.
  glm::vec3 n = glm::vec3(glm::transpose(toLocal) * glm::vec4(local.normal, 0.0f));
  // toLocal is already the inverse, so transposing it was enough; the translation lands in w,
  // which the vec3 cuts off. Scale changes the length, and RayTriangle's normals are not of unit
  // length to begin with, hence the division below.
  const float nl = glm::length(n);
  hit.normal = nl > 0.0f ? n / nl : glm::vec3(0.0f, 1.0f, 0.0f);
  hit.triangleIndex = local.triangle;
  hit.collider = const_cast<Collider*>(this);
  return true;
}

const glm::mat4& Collider::WorldToLocal() const {
  const glm::mat4& toWorld = GetTransform()->LocalToWorldMatrix();
  // Compares the whole matrix and inverts only after a change; _inverseKept covers the first call,
  // when _toWorld holds nothing useful yet. The returned reference is to the cache, so a later
  // call may change what it shows.
  if (!_inverseKept || toWorld != _toWorld) {
    _toWorld = toWorld;
    _toLocal = GetTransform()->WorldToLocalMatrix();
    _inverseKept = true;
  }
  return _toLocal;
}

engine::Bounds Collider::Bounds() const { return WorldBounds(GetTransform()->LocalToWorldMatrix()); }

engine::Bounds Collider::BoxBounds(const glm::mat4& toWorld, glm::vec3 lo, glm::vec3 hi) {
  const glm::vec3 center = glm::vec3(toWorld * glm::vec4((lo + hi) * 0.5f, 1.0f));
  const glm::vec3 half = (hi - lo) * 0.5f;
  // Each world axis gathers the magnitudes of the local axes along it.
  glm::vec3 extent(0.0f);
  // Column `axis` of the matrix is that local axis in world space. A box with half size 1 turned
  // 45 degrees about y reaches 0.707 + 0.707 = 1.414 along world x.
  for (int axis = 0; axis < 3; ++axis) extent += glm::abs(glm::vec3(toWorld[axis])) * half[axis];
  // Bounds takes the full size, so the reach to one side is doubled.
  return {center, extent * 2.0f};
}

engine::Bounds Collider::SphereBounds(const glm::mat4& toWorld, glm::vec3 center, float radius) {
  const glm::vec3 c = glm::vec3(toWorld * glm::vec4(center, 1.0f));
  // The ellipsoid's reach along world axis i is the radius times row i's length.
  const glm::mat3 m(toWorld);
  glm::vec3 extent;
  // Matrices are indexed column first, so m[0], m[1] and m[2] at the same row make up that row.
  // With scale (2, 1, 1) and radius 0.5 the reach is 1 along x and 0.5 along y and z.
  for (int row = 0; row < 3; ++row) extent[row] = radius * glm::length(glm::vec3(m[0][row], m[1][row], m[2][row]));
  return {c, extent * 2.0f};
}

bool Collider::RaySphere(glm::vec3 o, glm::vec3 d, glm::vec3 center, float radius, float tMax, float& t,
                         glm::vec3& normal) {
  // Solves |m + d * t| = radius, that is a*t*t + 2*b*t + c = 0 with the factor 2 cancelled out.
  // From (0, 0, -5) along +z at a unit sphere in the origin: c = 24, b = -5, a = 1, disc = 1, so t
  // = 5 - 1 = 4.
  const glm::vec3 m = o - center;
  const float c = glm::dot(m, m) - radius * radius;
  // An origin inside or on the surface is a hit at distance 0. No face was crossed, so the normal
  // points back along the ray; d may have any length, hence the normalize.
  if (c <= 0.0f) {
    t = 0.0f;
    normal = -glm::normalize(d);
    return true;
  }
  const float a = glm::dot(d, d);
  const float b = glm::dot(m, d);
  if (b >= 0.0f) return false;  // outside and looking away
  const float disc = b * b - a * c;
  if (disc < 0.0f) return false;
  // The smaller root is where the ray enters.
  const float tt = (-b - std::sqrt(disc)) / a;
  if (tt < 0.0f || tt > tMax) return false;
  t = tt;
  normal = (o + d * tt - center) / radius;
  return true;
}

// Holds for layers 0 to 31, the width of the mask; layer 3 gives 8.
std::uint32_t Collider::LayerBit() const { return 1u << static_cast<unsigned>(GetGameObject()->Layer()); }

void Collider::OnEnable() { Physics::Add(this); }
void Collider::OnDisable() { Physics::Remove(this); }

bool Collider::RayTriangle(glm::vec3 o, glm::vec3 d, glm::vec3 a, glm::vec3 b, glm::vec3 c, float tMax, float& t,
                           glm::vec3& normal) {
  // Expresses the hit as a + u * e1 + v * e2. For a = (0,0,0), b = (0,0,1), c = (1,0,0) and a ray
  // from (0.25, 2, 0.25) straight down: det = 1, u = 0.25, v = 0.25, t = 2, and the normal is (0,
  // 1, 0).
  const glm::vec3 e1 = b - a;
  const glm::vec3 e2 = c - a;
  const glm::vec3 p = glm::cross(d, e2);
  const float det = glm::dot(e1, p);
  // Relative to the sizes involved, so small and large triangles behave alike.
  const float scale = glm::length(e1) * glm::length(e2) * glm::length(d);
  // det nears 0 when the ray runs along the triangle's plane. Its sign is not looked at, so both
  // sides can be hit. A triangle with a zero edge gives 0 > 0 and is refused too, as is NaN.
  if (!(std::fabs(det) > 1e-7f * scale)) return false;
  const float inv = 1.0f / det;
  const glm::vec3 s = o - a;
  const float u = glm::dot(s, p) * inv;
  if (u < 0.0f || u > 1.0f) return false;
  const glm::vec3 q = glm::cross(s, e1);
  const float v = glm::dot(d, q) * inv;
  if (v < 0.0f || u + v > 1.0f) return false;
  const float tt = glm::dot(e2, q) * inv;
  // All limits are inclusive, so a point on an edge shared by two triangles counts for both;
  // callers keep the first of equal hits.
  if (tt < 0.0f || tt > tMax) return false;
  t = tt;
  // The length is twice the triangle's area, not 1; Collider::Raycast normalizes it.
  normal = glm::cross(e1, e2);
  // Facing the ray: a downward ray on ground reports an upward normal.
  if (glm::dot(normal, d) > 0.0f) normal = -normal;
  return true;
}

bool Collider::RayBox(glm::vec3 o, glm::vec3 d, glm::vec3 lo, glm::vec3 hi, float tMax, float& tEnter, float& tExit,
                      glm::vec3* normal) {
  // [t0, t1] is the part of the ray within the axes looked at so far; each axis can only shrink
  // it.
  float t0 = 0.0f;
  float t1 = tMax;
  int enterAxis = -1;
  float enterSign = 0.0f;
  for (int axis = 0; axis < 3; ++axis) {
    // Parallel to this pair of faces, the ray is between them for its whole length or not at all.
    // Dividing would give infinities, and NaN for an origin on a face.
    if (d[axis] == 0.0f) {
      if (o[axis] < lo[axis] || o[axis] > hi[axis]) return false;
      continue;
    }
    const float inv = 1.0f / d[axis];
    float tn = (lo[axis] - o[axis]) * inv;
    float tf = (hi[axis] - o[axis]) * inv;
    float sign = -1.0f;  // entering through the low face
    // A negative direction meets the high face first. For faces at -1 and 1, o = 3 and d = -1 give
    // tn = 4 and tf = 2; swapped, the ray enters at 2 through the high face, normal +1.
    if (tn > tf) {
      std::swap(tn, tf);
      sign = 1.0f;
    }
    // Strictly greater than the starting 0, so for an origin inside the box or on its face
    // enterAxis stays -1.
    if (tn > t0) {
      t0 = tn;
      enterAxis = axis;
      enterSign = sign;
    }
    t1 = std::min(t1, tf);
    // Equal ends still count, which lets a box without thickness be hit; the bounds of a flat
    // heightfield are such a box.
    if (t0 > t1) return false;
  }
  tEnter = t0;
  tExit = t1;
  // The heightfield passes null, as it needs only the interval.
  if (normal) {
    *normal = glm::vec3(0.0f);
    if (enterAxis >= 0) {
      (*normal)[enterAxis] = enterSign;
    } else {
      // The origin is inside: the face that the ray looks away from.
      *normal = -glm::normalize(d);
    }
  }
  return true;
}

// ---- BoxCollider --------------------------------------------------------------

void BoxCollider::Describe(TypeBuilder<BoxCollider>& type) {
  type.Field("_center", &BoxCollider::_center).Field("_size", &BoxCollider::_size);
}

bool BoxCollider::RaycastLocal(glm::vec3 o, glm::vec3 d, float tMax, LocalHit& hit) const {
  // A negative size gives the same box as a positive one, and RayBox gets lo <= hi.
  const glm::vec3 half = glm::abs(_size) * 0.5f;
  float t0 = 0.0f;
  float t1 = 0.0f;
  glm::vec3 normal;
  if (!RayBox(o, d, _center - half, _center + half, tMax, t0, t1, &normal)) return false;
  hit.t = t0;
  hit.normal = normal;
  // Only a mesh reports a triangle number; the other shapes set -1.
  hit.triangle = -1;
  return true;
}

engine::Bounds BoxCollider::WorldBounds(const glm::mat4& toWorld) const {
  const glm::vec3 half = glm::abs(_size) * 0.5f;
  return BoxBounds(toWorld, _center - half, _center + half);
}

// ---- SphereCollider -----------------------------------------------------------

namespace {

// A negative size is taken by its magnitude; NaN and infinity are argument errors.
float CheckedSize(float value, const char* what) {
  if (!std::isfinite(value)) throw Error(ErrorKind::Argument, std::string("a collider's ") + what + " must be finite");
  return std::fabs(value);
}

}  // namespace

void SphereCollider::Describe(TypeBuilder<SphereCollider>& type) {
  type.Field("_center", &SphereCollider::_center).Field("_radius", &SphereCollider::_radius);
}

void SphereCollider::SetRadius(float radius) { _radius = CheckedSize(radius, "radius"); }

bool SphereCollider::RaycastLocal(glm::vec3 o, glm::vec3 d, float tMax, LocalHit& hit) const {
  // SetRadius keeps the radius finite and not negative, but a value that came in through the
  // described field has not passed it.
  const float radius = std::fabs(_radius);
  if (!std::isfinite(radius) || !Finite(_center)) return false;
  float t = 0.0f;
  glm::vec3 normal;
  if (!RaySphere(o, d, _center, radius, tMax, t, normal)) return false;
  hit.t = t;
  hit.normal = normal;
  hit.triangle = -1;
  return true;
}

engine::Bounds SphereCollider::WorldBounds(const glm::mat4& toWorld) const {
  return SphereBounds(toWorld, _center, std::fabs(_radius));
}

// ---- CapsuleCollider ----------------------------------------------------------

void CapsuleCollider::Describe(TypeBuilder<CapsuleCollider>& type) {
  type.Field("_center", &CapsuleCollider::_center)
      .Field("_radius", &CapsuleCollider::_radius)
      .Field("_height", &CapsuleCollider::_height)
      .Field("_direction", &CapsuleCollider::_direction);
}

void CapsuleCollider::SetRadius(float radius) { _radius = CheckedSize(radius, "radius"); }
void CapsuleCollider::SetHeight(float height) { _height = CheckedSize(height, "height"); }
void CapsuleCollider::SetDirection(int axis) {
  if (axis < AXIS_X || axis > AXIS_Z) throw Error(ErrorKind::Argument, "a capsule's axis is 0, 1 or 2");
  _direction = axis;
}

// Gives the centre line between the two end spheres, `a` at its low end and `b` at its high end,
// which RaycastLocal relies on for its range. Returns false for values that cannot form a capsule;
// the axis check also guards the index below.
bool CapsuleCollider::Segment(glm::vec3& a, glm::vec3& b, float& radius) const {
  radius = std::fabs(_radius);
  const float height = std::fabs(_height);
  if (_direction < AXIS_X || _direction > AXIS_Z || !std::isfinite(radius) || !std::isfinite(height) ||
      !Finite(_center))
    return false;
  glm::vec3 axis(0.0f);
  // The height includes the round ends: height 2 and radius 0.5 leave a half length of 0.5. When
  // the height is below twice the radius both ends meet in the centre and the capsule is a sphere.
  axis[_direction] = std::max(0.0f, height * 0.5f - radius);
  a = _center - axis;
  b = _center + axis;
  return true;
}

bool CapsuleCollider::RaycastLocal(glm::vec3 o, glm::vec3 d, float tMax, LocalHit& hit) const {
  glm::vec3 a, b;
  float radius = 0.0f;
  if (!Segment(a, b, radius)) return false;
  const int k = _direction;
  const float lo = a[k];
  const float hi = b[k];

  // Inside: the nearest point of the segment is within the radius.
  glm::vec3 nearest = o;
  // Along the axis the closest point follows the origin but stops at the ends; across it, it lies
  // on the centre line.
  nearest[k] = std::clamp(o[k], lo, hi);
  for (int axis = 0; axis < 3; ++axis)
    if (axis != k) nearest[axis] = a[axis];
  if (glm::dot(o - nearest, o - nearest) <= radius * radius) {
    hit.t = 0.0f;
    hit.normal = -glm::normalize(d);
    hit.triangle = -1;
    return true;
  }

  // The entry is on the side wall within the segment or on one of the ends.
  bool found = false;
  float best = tMax;
  glm::vec3 bestNormal(0.0f);
  // Dropping the axis component turns the side wall into a circle in the plane across it, with t
  // unchanged. For a y capsule in the origin with radius 0.5, a ray from (-3, 0, 0) along +x gives
  // qa = 1, qb = -3, qc = 8.75, disc = 0.25 and t = 2.5.
  glm::vec3 m = o - a;
  glm::vec3 dp = d;
  m[k] = 0.0f;
  dp[k] = 0.0f;
  const float qa = glm::dot(dp, dp);
  // A ray parallel to the axis can enter only through an end.
  if (qa > 0.0f) {
    const float qb = glm::dot(m, dp);
    const float qc = glm::dot(m, m) - radius * radius;
    const float disc = qb * qb - qa * qc;
    if (disc >= 0.0f) {
      const float t = (-qb - std::sqrt(disc)) / qa;
      const float along = o[k] + d[k] * t;
      // The equation describes an endless cylinder; a hit beyond the segment is not on the wall
      // and is left to the end spheres.
      if (t >= 0.0f && t <= best && along >= lo && along <= hi) {
        found = true;
        best = t;
        bestNormal = (m + dp * t) / radius;
      }
    }
  }
  // Whole spheres will do: their inner halves lie within the capsule, so a ray coming from outside
  // meets the wall or the other end first.
  for (glm::vec3 end : {a, b}) {
    float t = 0.0f;
    glm::vec3 normal;
    if (RaySphere(o, d, end, radius, best, t, normal) && (!found || t < best)) {
      found = true;
      best = t;
      bestNormal = normal;
    }
  }
  if (!found) return false;
  hit.t = best;
  hit.normal = bestNormal;
  hit.triangle = -1;
  return true;
}

engine::Bounds CapsuleCollider::WorldBounds(const glm::mat4& toWorld) const {
  glm::vec3 a, b;
  float radius = 0.0f;
  // A malformed capsule shrinks to a point at its centre.
  if (!Segment(a, b, radius)) return {glm::vec3(toWorld * glm::vec4(_center, 1.0f)), glm::vec3(0.0f)};
  // A swept sphere: the box around the boxes of its two ends.
  const engine::Bounds ea = SphereBounds(toWorld, a, radius);
  const engine::Bounds eb = SphereBounds(toWorld, b, radius);
  return engine::Bounds::FromMinMax(glm::min(ea.Min(), eb.Min()), glm::max(ea.Max(), eb.Max()));
}

// ---- HeightfieldCollider ------------------------------------------------------

void HeightfieldCollider::Describe(TypeBuilder<HeightfieldCollider>& type) {
  type.Field("_heights", &HeightfieldCollider::_heights).Field("_cellSize", &HeightfieldCollider::_cellSize);
}

void HeightfieldCollider::SetHeights(std::vector<float> heights) {
  if (heights.size() != static_cast<std::size_t>(HEIGHT_COUNT))
    throw Error(ErrorKind::Argument, "a heightfield takes " + std::to_string(HEIGHT_COUNT) + " heights, not " +
                                         std::to_string(heights.size()));
  for (float h : heights)
    if (!std::isfinite(h)) throw Error(ErrorKind::Argument, "a heightfield takes finite heights");
  // All checks come before this, so a refused call leaves the old heights in place. The cached
  // range belongs to the old heights and must be dropped with them.
  _heights = std::move(heights);
  _boundsKnown = false;
}

bool HeightfieldCollider::HeightRange(float& lowest, float& highest) const {
  if (!_boundsKnown) {
    // Set for a malformed field as well, so the scan runs once per set of heights, not once per
    // ray. The size check comes before _heights[0] is read.
    _boundsKnown = true;
    _boundsValid = _heights.size() == static_cast<std::size_t>(HEIGHT_COUNT);
    if (_boundsValid) {
      _lowest = _heights[0];
      _highest = _heights[0];
      for (float h : _heights) {
        if (!std::isfinite(h)) _boundsValid = false;
        _lowest = std::min(_lowest, h);
        _highest = std::max(_highest, h);
      }
    }
  }
  // Written even when the result is false; the values mean something only when it is true.
  lowest = _lowest;
  highest = _highest;
  return _boundsValid;
}

void HeightfieldCollider::SetCellSize(float size) {
  if (!(size > 0.0f) || !std::isfinite(size))
    throw Error(ErrorKind::Argument, "a heightfield's cells need a finite width above 0");
  _cellSize = size;
}

bool HeightfieldCollider::RaycastLocal(glm::vec3 o, glm::vec3 d, float tMax, LocalHit& hit) const {
  // Template data is not checked on the way in; malformed fields hit nothing.
  float lowest = 0.0f;
  float highest = 0.0f;
  if (!HeightRange(lowest, highest) || !(_cellSize > 0.0f) || !std::isfinite(_cellSize)) return false;
  const float extent = _cellSize * CELLS;
  // Clip the ray to the bounds, then try only the cells under the clipped part.
  float t0 = 0.0f;
  float t1 = 0.0f;
  // The field starts at the local origin and spreads along +x and +z, with heights along y.
  if (!RayBox(o, d, glm::vec3(0.0f, lowest, 0.0f), glm::vec3(extent, highest, extent), tMax, t0, t1, nullptr))
    return false;
  const glm::vec3 a = o + d * t0;
  const glm::vec3 b = o + d * t1;
  // With cells 2 wide, 5 falls in cell 2. A point on the far border would give CELLS and rounding
  // may fall just below 0, so the result is clamped to real cells.
  auto cellOf = [&](float v) { return std::clamp(static_cast<int>(std::floor(v / _cellSize)), 0, CELLS - 1); };
  // The clipped part may run towards lower x or z, so its ends are sorted first. The loops take
  // the whole rectangle of cells between them, which for a slanted ray includes cells it does not
  // cross.
  const int i0 = cellOf(std::min(a.x, b.x));
  const int i1 = cellOf(std::max(a.x, b.x));
  const int j0 = cellOf(std::min(a.z, b.z));
  const int j1 = cellOf(std::max(a.z, b.z));

  bool found = false;
  float best = tMax;
  for (int j = j0; j <= j1; ++j) {
    for (int i = i0; i <= i1; ++i) {
      const float x0 = static_cast<float>(i) * _cellSize;
      const float x1 = static_cast<float>(i + 1) * _cellSize;
      const float z0 = static_cast<float>(j) * _cellSize;
      const float z1 = static_cast<float>(j + 1) * _cellSize;
      const glm::vec3 c00(x0, Height(i, j), z0);
      const glm::vec3 c10(x1, Height(i + 1, j), z0);
      const glm::vec3 c01(x0, Height(i, j + 1), z1);
      const glm::vec3 c11(x1, Height(i + 1, j + 1), z1);
      float t = 0.0f;
      glm::vec3 n;
      // Each cell is two triangles sharing the diagonal from c00 to c11. `best` is passed as the
      // limit, so later triangles are refused unless they are at least as near; the strict
      // comparison then keeps the first of equals.
      if (RayTriangle(o, d, c00, c01, c11, best, t, n) && (!found || t < best)) {
        found = true;
        best = t;
        hit.normal = n;
      }
      if (RayTriangle(o, d, c00, c11, c10, best, t, n) && (!found || t < best)) {
        found = true;
        best = t;
        hit.normal = n;
      }
    }
  }
  if (!found) return false;
  hit.t = best;
  hit.triangle = -1;
  return true;
}

engine::Bounds HeightfieldCollider::WorldBounds(const glm::mat4& toWorld) const {
  float lowest = 0.0f;
  float highest = 0.0f;
  // A malformed field is taken as flat, the shape it was made with.
  if (!HeightRange(lowest, highest)) lowest = highest = 0.0f;
  // An unusable cell size gives a box without width.
  const float extent = std::isfinite(_cellSize) && _cellSize > 0.0f ? _cellSize * CELLS : 0.0f;
  return BoxBounds(toWorld, glm::vec3(0.0f, lowest, 0.0f), glm::vec3(extent, highest, extent));
}

// ---- MeshCollider -------------------------------------------------------------

void MeshCollider::Describe(TypeBuilder<MeshCollider>& type) {
  type.Field("_vertices", &MeshCollider::_vertices).Field("_triangles", &MeshCollider::_triangles);
}

void MeshCollider::SetMesh(std::vector<glm::vec3> vertices, std::vector<int> triangles) {
  // Everything is checked before the members change, so a refused mesh leaves the old one whole.
  // Empty lists are accepted and hit nothing.
  if (triangles.size() % 3 != 0) throw Error(ErrorKind::Argument, "a mesh takes three indices per triangle");
  for (const glm::vec3& v : vertices)
    if (!Finite(v)) throw Error(ErrorKind::Argument, "a mesh takes finite vertices");
  for (int index : triangles)
    if (index < 0 || static_cast<std::size_t>(index) >= vertices.size())
      throw Error(ErrorKind::Argument, "a mesh index lies outside its vertices");
  _vertices = std::move(vertices);
  _triangles = std::move(triangles);
}

bool MeshCollider::RaycastLocal(glm::vec3 o, glm::vec3 d, float tMax, LocalHit& hit) const {
  bool found = false;
  float best = tMax;
  // Rounds down, so leftover indices are ignored: 7 indices make 2 triangles.
  const std::size_t count = _triangles.size() / 3;
  for (std::size_t k = 0; k < count; ++k) {
    const int ia = _triangles[3 * k];
    const int ib = _triangles[3 * k + 1];
    const int ic = _triangles[3 * k + 2];
    const auto inside = [this](int index) {
      return index >= 0 && static_cast<std::size_t>(index) < _vertices.size();
    };
    // Template data is not checked on the way in; broken triangles are skipped.
    if (!inside(ia) || !inside(ib) || !inside(ic)) continue;
    float t = 0.0f;
    glm::vec3 n;
    if (RayTriangle(o, d, _vertices[ia], _vertices[ib], _vertices[ic], best, t, n) && (!found || t < best)) {
      found = true;
      best = t;
      hit.normal = n;
      hit.triangle = static_cast<int>(k);
    }
  }
  if (!found) return false;
  hit.t = best;
  return true;
}

engine::Bounds MeshCollider::WorldBounds(const glm::mat4& toWorld) const {
  bool any = false;
  glm::vec3 lo(0.0f), hi(0.0f);
  for (const glm::vec3& v : _vertices) {
    if (!Finite(v)) continue;
    // Each vertex is carried over by itself, which fits closer than the box around a turned local
    // box. Vertices that no triangle uses count too.
    const glm::vec3 w = glm::vec3(toWorld * glm::vec4(v, 1.0f));
    lo = any ? glm::min(lo, w) : w;
    hi = any ? glm::max(hi, w) : w;
    any = true;
  }
  // Without a usable vertex the bounds are a point at the object's position, the matrix's fourth
  // column.
  if (!any) return {glm::vec3(toWorld[3]), glm::vec3(0.0f)};
  return engine::Bounds::FromMinMax(lo, hi);
}

// ---- Physics ------------------------------------------------------------------

bool Physics::Raycast(const Ray& ray, float maxDistance, std::uint32_t layerMask, RaycastHit& hit) {
  bool found = false;
  float best = maxDistance;
  RaycastHit candidate;
  for (Collider* collider : Registry().active) {
    if ((collider->LayerBit() & layerMask) == 0) continue;
    // The limit shrinks to the nearest hit so far, so colliders behind it drop out in their own
    // tests.
    if (!collider->Raycast(ray, found ? best : maxDistance, candidate)) continue;
    // At equal distance the collider enabled earlier wins. `hit` is written only here, so it keeps
    // its old content when nothing is hit.
    if (!found || candidate.distance < best) {
      found = true;
      best = candidate.distance;
      hit = candidate;
    }
  }
  return found;
}

// Refers to the list itself, not a copy: enabling or disabling a collider while walking it changes
// the list underfoot.
const std::vector<Collider*>& Physics::ActiveColliders() { return Registry().active; }

void Physics::Add(Collider* collider) {
  auto& active = RegistryOf(collider).active;
  // A collider is listed once however often it is added, so one Remove is enough.
  if (std::find(active.begin(), active.end(), collider) == active.end()) active.push_back(collider);
}

void Physics::Remove(Collider* collider) { std::erase(RegistryOf(collider).active, collider); }

}  // namespace engine
