#pragma once
// Colliders for ray casts: a component that answers "where does this ray
// first meet me". Five shapes: a box, a sphere, a capsule, a heightfield of
// 17 x 17 heights over a 16 x 16 chunk, and a mesh of triangles. Shapes are
// given in the object's local space; rays are in world space and the object's
// transform (position, rotation, scale) carries the shape into it, so a
// sphere under an uneven scale is an ellipsoid.
//
// A collider takes part in Physics::Raycast (physics.h) while it is enabled
// and its object active; its own Raycast answers whatever its state.

#include <cstdint>
#include <limits>
#include <vector>

#include <glm/glm.hpp>

#include "engine/base/bounds.h"
#include "engine/objects/component.h"
#include "engine/objects/component_type.h"

namespace engine {

struct Ray {
  glm::vec3 origin{0.0f};
  // Need not be unit length; distances are measured in world units.
  glm::vec3 direction{0.0f, 0.0f, 1.0f};
};

class Collider;

struct RaycastHit {
  glm::vec3 point{0.0f};
  glm::vec3 normal{0.0f, 1.0f, 0.0f};
  float distance = 0.0f;
  // The hit triangle of a mesh collider, -1 for the other shapes.
  int triangleIndex = -1;
  Collider* collider = nullptr;
};

class Collider : public Component {
 public:
  // The first point of this collider on the ray within maxDistance of its
  // origin. False for a zero or non-finite ray, and for maxDistance <= 0.
  bool Raycast(const Ray& ray, float maxDistance, RaycastHit& hit) const;

  // The world-space box around the shape as the transform places it now;
  // answered whether or not the collider takes part in ray casts.
  engine::Bounds Bounds() const;

  // The layer bit of the object, for layer masks.
  std::uint32_t LayerBit() const;

 protected:
  Collider() = default;
  void OnEnable() override;
  void OnDisable() override;

  // The nearest hit with local parameter t in [0, tMax] on the local ray
  // o + t d; t is the same parameter as on the world ray.
  struct LocalHit {
    float t = 0.0f;
    glm::vec3 normal{0.0f};
    int triangle = -1;
  };
  virtual bool RaycastLocal(glm::vec3 o, glm::vec3 d, float tMax, LocalHit& hit) const = 0;
  virtual engine::Bounds WorldBounds(const glm::mat4& toWorld) const = 0;

  // The world box of the local box [lo, hi].
  static engine::Bounds BoxBounds(const glm::mat4& toWorld, glm::vec3 lo, glm::vec3 hi);
  // The world box of a local sphere, exact under any scale and rotation.
  static engine::Bounds SphereBounds(const glm::mat4& toWorld, glm::vec3 center, float radius);
  // The entry parameter into the sphere; 0 with normal -d when o is inside.
  static bool RaySphere(glm::vec3 o, glm::vec3 d, glm::vec3 center, float radius, float tMax, float& t,
                        glm::vec3& normal);

  // Möller-Trumbore; the parameter along o + t d, or false.
  static bool RayTriangle(glm::vec3 o, glm::vec3 d, glm::vec3 a, glm::vec3 b, glm::vec3 c, float tMax, float& t,
                          glm::vec3& normal);
  // Slab test of the box [lo, hi]; the entry and exit parameters clipped to [0, tMax].
  static bool RayBox(glm::vec3 o, glm::vec3 d, glm::vec3 lo, glm::vec3 hi, float tMax, float& tEnter, float& tExit,
                     glm::vec3* normal);

 private:
  // The inverse of the object's matrix, kept while the matrix stays the same.
  const glm::mat4& WorldToLocal() const;
  mutable glm::mat4 _toWorld{0.0f};
  mutable glm::mat4 _toLocal{1.0f};
  mutable bool _inverseKept = false;
};

class BoxCollider final : public Collider {
 public:
  static void Describe(TypeBuilder<BoxCollider>& type);

  glm::vec3 Center() const noexcept { return _center; }
  glm::vec3 Size() const noexcept { return _size; }
  void SetCenter(glm::vec3 center) noexcept { _center = center; }
  // Negative extents are taken as their magnitude.
  void SetSize(glm::vec3 size) noexcept { _size = glm::abs(size); }

 protected:
  bool RaycastLocal(glm::vec3 o, glm::vec3 d, float tMax, LocalHit& hit) const override;
  engine::Bounds WorldBounds(const glm::mat4& toWorld) const override;

 private:
  glm::vec3 _center{0.0f};
  glm::vec3 _size{1.0f};
};

class SphereCollider final : public Collider {
 public:
  static void Describe(TypeBuilder<SphereCollider>& type);

  glm::vec3 Center() const noexcept { return _center; }
  float Radius() const noexcept { return _radius; }
  void SetCenter(glm::vec3 center) noexcept { _center = center; }
  // A negative radius is taken as its magnitude; non-finite is an argument error.
  void SetRadius(float radius);

 protected:
  bool RaycastLocal(glm::vec3 o, glm::vec3 d, float tMax, LocalHit& hit) const override;
  engine::Bounds WorldBounds(const glm::mat4& toWorld) const override;

 private:
  glm::vec3 _center{0.0f};
  float _radius = 0.5f;
};

// A cylinder with round ends along one local axis (0 x, 1 y, 2 z). The
// height counts the ends; a height below twice the radius is a sphere.
class CapsuleCollider final : public Collider {
 public:
  static constexpr int AXIS_X = 0;
  static constexpr int AXIS_Y = 1;
  static constexpr int AXIS_Z = 2;

  static void Describe(TypeBuilder<CapsuleCollider>& type);

  glm::vec3 Center() const noexcept { return _center; }
  float Radius() const noexcept { return _radius; }
  float Height() const noexcept { return _height; }
  int Direction() const noexcept { return _direction; }
  void SetCenter(glm::vec3 center) noexcept { _center = center; }
  // Negative values are taken as their magnitude; non-finite ones and an
  // axis other than 0, 1, 2 are argument errors.
  void SetRadius(float radius);
  void SetHeight(float height);
  void SetDirection(int axis);

 protected:
  bool RaycastLocal(glm::vec3 o, glm::vec3 d, float tMax, LocalHit& hit) const override;
  engine::Bounds WorldBounds(const glm::mat4& toWorld) const override;

 private:
  // The centres of the two round ends; false for a template with a bad axis
  // or non-finite sizes (such a capsule hits nothing).
  bool Segment(glm::vec3& a, glm::vec3& b, float& radius) const;

  glm::vec3 _center{0.0f};
  float _radius = 0.5f;
  float _height = 2.0f;
  int _direction = AXIS_Y;
};

// Heights at the 17 x 17 corners of a chunk of 16 x 16 cells, each cell
// `cellSize` wide, starting at the object's origin and running toward +x
// and +z. Corner (i, j) is at local (i * cellSize, heights[j * 17 + i],
// j * cellSize). Each cell is cut into two triangles along its diagonal from
// corner (i, j) to corner (i + 1, j + 1).
class HeightfieldCollider final : public Collider {
 public:
  static constexpr int CELLS = 16;
  static constexpr int CORNERS = CELLS + 1;
  static constexpr int HEIGHT_COUNT = CORNERS * CORNERS;

  static void Describe(TypeBuilder<HeightfieldCollider>& type);

  // Exactly HEIGHT_COUNT finite heights (argument error otherwise).
  void SetHeights(std::vector<float> heights);
  const std::vector<float>& Heights() const noexcept { return _heights; }
  float Height(int i, int j) const { return _heights[static_cast<std::size_t>(j * CORNERS + i)]; }
  // A finite width above 0 (argument error otherwise).
  void SetCellSize(float size);
  float CellSize() const noexcept { return _cellSize; }

 protected:
  bool RaycastLocal(glm::vec3 o, glm::vec3 d, float tMax, LocalHit& hit) const override;

 private:
  engine::Bounds WorldBounds(const glm::mat4& toWorld) const override;

  // The lowest and highest height, worked out on the first ray after a change.
  bool HeightRange(float& lowest, float& highest) const;

  // A flat chunk until heights are given; a template with the wrong count
  // leaves it flat (the ray answers nothing for a malformed field).
  std::vector<float> _heights = std::vector<float>(HEIGHT_COUNT, 0.0f);
  float _cellSize = 1.0f;
  mutable bool _boundsKnown = false;
  mutable bool _boundsValid = false;
  mutable float _lowest = 0.0f;
  mutable float _highest = 0.0f;
};

// Triangles by corner indices into the vertices, three per triangle.
class MeshCollider final : public Collider {
 public:
  static void Describe(TypeBuilder<MeshCollider>& type);

  // Argument error for an index count that is not a multiple of three, an
  // index outside the vertices or a non-finite vertex.
  void SetMesh(std::vector<glm::vec3> vertices, std::vector<int> triangles);
  const std::vector<glm::vec3>& Vertices() const noexcept { return _vertices; }
  const std::vector<int>& Triangles() const noexcept { return _triangles; }

 protected:
  bool RaycastLocal(glm::vec3 o, glm::vec3 d, float tMax, LocalHit& hit) const override;
  // An empty mesh is a point at the object's origin.
  engine::Bounds WorldBounds(const glm::mat4& toWorld) const override;

 private:
  std::vector<glm::vec3> _vertices;
  std::vector<int> _triangles;
};

}  // namespace engine
