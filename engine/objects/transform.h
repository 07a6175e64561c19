#pragma once
// Transform: placement of an object and its place in the hierarchy.
//
// Local values are relative to the parent; world values are computed (and
// cached) through the parent chain. Children are ordered; the sibling index
// is the position among the parent's children (or among the scene's root
// objects, in creation order, for roots). Moving a child out of its parent
// costs O(1): its place is left empty and the list is closed up once empty
// places outnumber the children, or before the list is next read.

#include <cstddef>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine/objects/component.h"
#include "engine/base/math.h"

namespace engine {

enum class Space { World, Self };

class Transform final : public Component {
 public:
  // ---- hierarchy ----
  Transform* Parent() const noexcept { return _parent; }
  // Re-parents (nullptr: to the root). With worldPositionStays the world
  // placement is kept, else the local values are. A parent that is the
  // transform itself or one of its descendants is an argument error; moving
  // a destroyed transform or under a destroyed parent is invalid-operation.
  // The object moves into the parent's scene; activity hooks run as needed.
  void SetParent(Transform* parent, bool worldPositionStays = true);
  Transform* Root() const;
  std::size_t ChildCount() const noexcept { return _children.size() - _childHoles; }
  // Out of range is an argument error.
  Transform* GetChild(std::size_t index) const;
  const std::vector<Transform*>& Children() const noexcept {
    CloseUpChildren();
    return _children;
  }
  // A direct child by name, or a path of names separated by '/'; nullptr when absent.
  Transform* Find(std::string_view path) const;
  // True when this is `ancestor` or lies below it.
  bool IsChildOf(const Transform* ancestor) const;
  int GetSiblingIndex() const;
  // Clamped into the valid range.
  void SetSiblingIndex(int index);
  void SetAsFirstSibling() { SetSiblingIndex(0); }
  void SetAsLastSibling();
  // Every child becomes a root, keeping its world placement.
  void DetachChildren();

  // ---- local placement ----
  glm::vec3 LocalPosition() const noexcept { return _localPosition; }
  void SetLocalPosition(glm::vec3 position);
  glm::quat LocalRotation() const noexcept { return _localRotation; }
  void SetLocalRotation(glm::quat rotation);
  glm::vec3 LocalScale() const noexcept { return _localScale; }
  void SetLocalScale(glm::vec3 scale);
  glm::vec3 LocalEulerAngles() const { return engine::EulerAngles(_localRotation); }
  void SetLocalEulerAngles(glm::vec3 degrees) { SetLocalRotation(Euler(degrees)); }
  void SetLocalPositionAndRotation(glm::vec3 position, glm::quat rotation);

  // ---- world placement ----
  glm::vec3 Position() const;
  void SetPosition(glm::vec3 position);
  glm::quat Rotation() const;
  void SetRotation(glm::quat rotation);
  glm::vec3 EulerAngles() const { return engine::EulerAngles(Rotation()); }
  void SetEulerAngles(glm::vec3 degrees) { SetRotation(Euler(degrees)); }
  void SetPositionAndRotation(glm::vec3 position, glm::quat rotation);
  // Product of the scales up the chain (rotation skew ignored).
  glm::vec3 LossyScale() const;
  const glm::mat4& LocalToWorldMatrix() const;
  glm::mat4 WorldToLocalMatrix() const;

  glm::vec3 Forward() const { return Rotation() * VECTOR_FORWARD; }
  glm::vec3 Right() const { return Rotation() * VECTOR_RIGHT; }
  glm::vec3 Up() const { return Rotation() * VECTOR_UP; }
  glm::vec3 TransformPoint(glm::vec3 point) const;
  glm::vec3 InverseTransformPoint(glm::vec3 point) const;
  // Rotation only.
  glm::vec3 TransformDirection(glm::vec3 direction) const { return Rotation() * direction; }
  glm::vec3 InverseTransformDirection(glm::vec3 direction) const;

  void Translate(glm::vec3 offset, Space space = Space::Self);
  void Rotate(glm::vec3 eulerDegrees, Space space = Space::Self);
  void RotateAround(glm::vec3 point, glm::vec3 axis, float degrees);
  // Turns forward toward the target point.
  void LookAt(glm::vec3 target, glm::vec3 up = VECTOR_UP);

 private:
  friend class GameObject;
  friend class detail::World;
  Transform() { _hasHooks = false; }
  // Made only inside its object's memory block (World::Create), sharing the
  // object's token; deleting it gives nothing back, the block goes with the object.
  static void* operator new(std::size_t, void* where) noexcept { return where; }
  static void operator delete(void*) noexcept {}
  static void operator delete(void*, void*) noexcept {}

  void Invalidate();
  void UpdateWorld() const;
  void Unlink();
  // Removes the empty places of _children, renumbering the children.
  void CloseUpChildren() const noexcept;

  Transform* _parent = nullptr;
  // In sibling order; null marks the place of a child that left (there are
  // _childHoles of them). Mutable: readers close it up.
  mutable std::vector<Transform*> _children;
  mutable std::size_t _childHoles = 0;
  // This transform's place in _parent->_children.
  std::size_t _siblingIndex = 0;
  glm::vec3 _localPosition{0.0f};
  glm::quat _localRotation{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 _localScale{1.0f};

  // Cache of world values; invariant: a dirty transform has dirty descendants.
  mutable bool _worldDirty = true;
  mutable glm::mat4 _world{1.0f};
  mutable glm::quat _worldRotation{1.0f, 0.0f, 0.0f, 0.0f};
  mutable glm::vec3 _worldScale{1.0f};
};

}  // namespace engine

#include "engine/objects/game_object_inl.h"
