/*
 * Keeps the tree of transforms and turns local position, rotation and scale into a world pose that
 * is computed only when read. A change of pose or parent marks the subtree dirty, and the next
 * world read recomputes from the nearest clean ancestor down. Child lists may hold null places
 * left by removed children, so code that needs true positions closes them up first. World setters
 * convert their input into the parent's space and store local values only.
 */
#include "engine/objects/transform.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/objects/context.h"
#include "engine/objects/game_object.h"
#include "engine/scenes/scene.h"
#include "engine/objects/world.h"

namespace engine {

namespace {
float SafeInverse(float v) { return v != 0.0f ? 1.0f / v : 0.0f; }
glm::vec3 SafeInverse(glm::vec3 v) { return {SafeInverse(v.x), SafeInverse(v.y), SafeInverse(v.z)}; }
glm::vec3 SafeDivide(glm::vec3 a, glm::vec3 b) { return a * SafeInverse(b); }
}  // namespace

// Keeps the rule that everything below a dirty transform is dirty, which the early returns rely
// on. UpdateWorld keeps it too, by cleaning ancestors before descendants.
void Transform::Invalidate() {
  if (_worldDirty) return;  // its descendants are dirty already
  std::vector<Transform*> stack{this};
  while (!stack.empty()) {
    Transform* t = stack.back();
    stack.pop_back();
    if (t->_worldDirty) continue;
    t->_worldDirty = true;
    for (Transform* c : t->_children) {
      if (c) stack.push_back(c);
    }
  }
}

void Transform::UpdateWorld() const {
  if (!_worldDirty) return;
  // Walk up to the first clean ancestor, then compute downward.
  std::vector<const Transform*> chain;
  for (const Transform* t = this; t && t->_worldDirty; t = t->_parent) chain.push_back(t);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Transform* t = *it;
    // Scale applies first, then rotation, then translation. A child at local x 1 under an
    // unrotated root at x 10 with scale 2 lands at 10 + 2 * 1 = 12.
    glm::mat4 local = glm::translate(glm::mat4(1.0f), t->_localPosition) * glm::mat4_cast(t->_localRotation) *
                      glm::scale(glm::mat4(1.0f), t->_localScale);
    if (t->_parent) {
      t->_world = t->_parent->_world * local;
      t->_worldRotation = glm::normalize(t->_parent->_worldRotation * t->_localRotation);
      // Scale is multiplied axis by axis, apart from the matrix, which a rotated child under an
      // uneven scale can skew.
      t->_worldScale = t->_parent->_worldScale * t->_localScale;
    } else {
      t->_world = local;
      t->_worldRotation = glm::normalize(t->_localRotation);
      t->_worldScale = t->_localScale;
    }
    t->_worldDirty = false;
  }
}

void Transform::Unlink() {
  if (!_parent) return;
  Transform* parent = std::exchange(_parent, nullptr);
  auto& siblings = parent->_children;
  // Leaving a null place instead of erasing keeps the later siblings' _siblingIndex values right.
  siblings[_siblingIndex] = nullptr;
  ++parent->_childHoles;
  // Trailing places go at once, so last-in first-out costs nothing later.
  while (!siblings.empty() && siblings.back() == nullptr) {
    siblings.pop_back();
    --parent->_childHoles;
  }
  // Closing up waits until more than 16 places are empty and they outnumber the children: 17 holes
  // in 30 places trigger it, 17 in 40 do not.
  if (parent->_childHoles > 16 && parent->_childHoles * 2 > siblings.size()) parent->CloseUpChildren();
}

void Transform::CloseUpChildren() const noexcept {
  if (_childHoles == 0) return;
  std::size_t j = 0;
  for (Transform* c : _children) {
    if (!c) continue;
    c->_siblingIndex = j;
    // Writing in place works because j never passes the place being read. [A, null, B, null, C]
    // becomes [A, B, C] with indices 0, 1, 2.
    _children[j++] = c;
  }
  _children.resize(j);
  _childHoles = 0;
}

// The checks come before the first change, so a failed one leaves the hierarchy as it was. With
// worldPositionStays false the local values are kept and the world pose follows the new parent.
void Transform::SetParent(Transform* parent, bool worldPositionStays) {
  if (parent == _parent) return;
  GameObject* go = GetGameObject();
  if (IsDestroyed()) throw Error(ErrorKind::InvalidOperation, "cannot move the destroyed object '" + Name() + "'");
  if (parent) {
    if (parent->IsDestroyed())
      throw Error(ErrorKind::InvalidOperation,
                  "cannot move '" + Name() + "' under the destroyed object '" + parent->Name() + "'");
    if (parent->IsChildOf(this))
      throw Error(ErrorKind::Argument, "'" + Name() + "' cannot become a child of itself or of its descendant '" +
                                           parent->Name() + "'");
    if (&parent->GetGameObject()->GetContext() != &go->GetContext())
      throw Error(ErrorKind::InvalidOperation, "cannot parent objects of two different contexts");
  }
  glm::vec3 worldPosition{0.0f}, worldScale{1.0f};
  glm::quat worldRotation{1.0f, 0.0f, 0.0f, 0.0f};
  // The world pose must be read while the old parent is still linked; after Unlink a dirty pose
  // would be computed without it.
  if (worldPositionStays) {
    worldPosition = Position();
    worldRotation = Rotation();
    worldScale = LossyScale();
  }
  const bool wasActive = go->ActiveInHierarchy();

  Unlink();
  _parent = parent;
  if (parent) {
    _siblingIndex = parent->_children.size();
    parent->_children.push_back(this);
  }
  if (worldPositionStays) {
    if (parent) {
      _localPosition = parent->InverseTransformPoint(worldPosition);
      _localRotation = glm::normalize(glm::inverse(parent->Rotation()) * worldRotation);
      // World scale 6 under a parent of scale 2 becomes 3; on an axis where the parent's scale is
      // 0 it becomes 0.
      _localScale = SafeDivide(worldScale, parent->LossyScale());
    } else {
      _localPosition = worldPosition;
      _localRotation = worldRotation;
      _localScale = worldScale;
    }
  }
  Invalidate();

  // A new parent passes its scene to the whole moved subtree; an object that becomes a root keeps
  // the scene it had.
  if (parent) {
    int scene = parent->GetGameObject()->SceneId();
    std::vector<Transform*> stack{this};
    while (!stack.empty()) {
      Transform* t = stack.back();
      stack.pop_back();
      t->GetGameObject()->_sceneId = scene;
      for (Transform* c : t->_children) {
        if (c) stack.push_back(c);
      }
    }
  }
  const bool nowActive = go->ActiveSelf() && (!parent || parent->GetGameObject()->ActiveInHierarchy());
  if (nowActive != wasActive) go->GetContext().WorldInternal().RefreshHierarchy(go);
}

Transform* Transform::Root() const {
  const Transform* t = this;
  while (t->_parent) t = t->_parent;
  return const_cast<Transform*>(t);
}

Transform* Transform::GetChild(std::size_t index) const {
  CloseUpChildren();
  if (index >= _children.size())
    throw Error(ErrorKind::Argument, "child index " + std::to_string(index) + " of '" + Name() + "' is out of range (" +
                                         std::to_string(_children.size()) + " children)");
  return _children[index];
}

// Each name takes the first matching child with no way back: if two children are called a and only
// the second has a child b, "a/b" finds nothing. Empty parts are skipped, so "/a//b" equals "a/b",
// and a path without names gives nullptr.
Transform* Transform::Find(std::string_view path) const {
  const Transform* at = this;
  bool any = false;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view name = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (name.empty()) continue;
    const Transform* next = nullptr;
    for (Transform* c : at->_children) {
      if (c && c->Name() == name) {
        next = c;
        break;
      }
    }
    if (!next) return nullptr;
    at = next;
    any = true;
  }
  return any ? const_cast<Transform*>(at) : nullptr;
}

bool Transform::IsChildOf(const Transform* ancestor) const {
  if (!ancestor) return false;
  for (const Transform* t = this; t; t = t->_parent) {
    if (t == ancestor) return true;
  }
  return false;
}

int Transform::GetSiblingIndex() const {
  if (_parent) {
    _parent->CloseUpChildren();
    return static_cast<int>(_siblingIndex);
  }
  // Roots have no stored index, so their rank is looked up among the root objects of their scene.
  auto roots = GetGameObject()->GetContext().WorldInternal().RootObjects(GetGameObject()->SceneId());
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (roots[i] == GetGameObject()) return static_cast<int>(i);
  }
  return 0;
}

void Transform::SetSiblingIndex(int index) {
  if (!_parent) return;  // roots keep creation order
  _parent->CloseUpChildren();
  auto& s = _parent->_children;
  const std::size_t from = _siblingIndex;
  // Out-of-range values go to the nearest end. In [A, B, C, D], moving A to 2 gives [B, C, A, D]
  // and moving D to 1 gives [A, D, B, C].
  const std::size_t to = static_cast<std::size_t>(std::clamp(index, 0, static_cast<int>(s.size()) - 1));
  // Only the children between the old and the new place move.
  if (from < to) {
    std::rotate(s.begin() + from, s.begin() + from + 1, s.begin() + to + 1);
  } else if (to < from) {
    std::rotate(s.begin() + to, s.begin() + from, s.begin() + from + 1);
  }
  for (std::size_t i = std::min(from, to); i <= std::max(from, to); ++i) s[i]->_siblingIndex = i;
}

void Transform::SetAsLastSibling() {
  // Unlink trims empty places off the end, so the last place holds a child and holes further
  // forward do not upset this test.
  if (!_parent || _siblingIndex + 1 == _parent->_children.size()) return;
  // Leaves an empty place behind rather than moving every later sibling.
  Transform* parent = _parent;
  Unlink();
  _parent = parent;
  // Read after Unlink, which may have shortened or closed up the list.
  _siblingIndex = parent->_children.size();
  parent->_children.push_back(this);
}

void Transform::DetachChildren() {
  // The list is taken first because each SetParent call changes _children.
  auto children = Children();
  for (Transform* c : children) c->SetParent(nullptr, true);
}

void Transform::SetLocalPosition(glm::vec3 position) {
  _localPosition = position;
  Invalidate();
}

void Transform::SetLocalRotation(glm::quat rotation) {
  _localRotation = glm::normalize(rotation);
  Invalidate();
}

void Transform::SetLocalScale(glm::vec3 scale) {
  _localScale = scale;
  Invalidate();
}

void Transform::SetLocalPositionAndRotation(glm::vec3 position, glm::quat rotation) {
  _localPosition = position;
  _localRotation = glm::normalize(rotation);
  Invalidate();
}

const glm::mat4& Transform::LocalToWorldMatrix() const {
  UpdateWorld();
  return _world;
}

glm::vec3 Transform::Position() const {
  UpdateWorld();
  return glm::vec3(_world[3]);
}

void Transform::SetPosition(glm::vec3 position) {
  _localPosition = _parent ? _parent->InverseTransformPoint(position) : position;
  Invalidate();
}

glm::quat Transform::Rotation() const {
  UpdateWorld();
  return _worldRotation;
}

void Transform::SetRotation(glm::quat rotation) {
  _localRotation = glm::normalize(_parent ? glm::inverse(_parent->Rotation()) * rotation : rotation);
  Invalidate();
}

void Transform::SetPositionAndRotation(glm::vec3 position, glm::quat rotation) {
  // The order does not matter, as each setter reads only the parent's pose.
  SetPosition(position);
  SetRotation(rotation);
}

glm::vec3 Transform::LossyScale() const {
  UpdateWorld();
  return _worldScale;
}

glm::vec3 Transform::TransformPoint(glm::vec3 point) const {
  UpdateWorld();
  return glm::vec3(_world * glm::vec4(point, 1.0f));
}

glm::vec3 Transform::InverseTransformPoint(glm::vec3 point) const {
  // Undo each level from the root down; a zero scale maps to zero rather than infinity.
  std::vector<const Transform*> chain;
  for (const Transform* t = this; t; t = t->_parent) chain.push_back(t);
  glm::vec3 p = point;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Transform* t = *it;
    // Undoes translation, then rotation, then scale, the reverse of UpdateWorld. With a root at x
    // 10 and scale 2 above a child at x 1, world x 12 gives (12 - 10) / 2 = 1, then 1 - 1 = 0.
    p = (glm::inverse(t->_localRotation) * (p - t->_localPosition)) * SafeInverse(t->_localScale);
  }
  return p;
}

glm::mat4 Transform::WorldToLocalMatrix() const {
  std::vector<const Transform*> chain;
  for (const Transform* t = this; t; t = t->_parent) chain.push_back(t);
  glm::mat4 m(1.0f);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Transform* t = *it;
    glm::mat4 inv = glm::scale(glm::mat4(1.0f), SafeInverse(t->_localScale)) *
                    glm::mat4_cast(glm::inverse(t->_localRotation)) *
                    glm::translate(glm::mat4(1.0f), -t->_localPosition);
    // Deeper levels multiply from the left, so the root's inverse reaches a point first. Inverting
    // the finished world matrix instead would fail on a zero scale.
    m = inv * m;
  }
  return m;
}

glm::vec3 Transform::InverseTransformDirection(glm::vec3 direction) const {
  return glm::inverse(Rotation()) * direction;
}

void Transform::Translate(glm::vec3 offset, Space space) {
  // A Self offset is turned by the world rotation but not scaled, so its length is in world units.
  SetPosition(Position() + (space == Space::Self ? Rotation() * offset : offset));
}

void Transform::Rotate(glm::vec3 eulerDegrees, Space space) {
  if (space == Space::Self) {
    // Multiplying on the right turns about the object's own axes; on the left, as below, about the
    // world's.
    SetLocalRotation(_localRotation * Euler(eulerDegrees));
  } else {
    SetRotation(Euler(eulerDegrees) * Rotation());
  }
}

void Transform::RotateAround(glm::vec3 point, glm::vec3 axis, float degrees) {
  glm::quat q = AngleAxis(degrees, axis);
  glm::vec3 p = Position();
  // The offset from the pivot is turned, then the object itself by the same q. Half a turn about y
  // through the origin takes (2, 0, 0) to (-2, 0, 0).
  SetPosition(point + q * (p - point));
  SetRotation(q * Rotation());
}

void Transform::LookAt(glm::vec3 target, glm::vec3 up) {
  glm::vec3 forward = target - Position();
  // A target at the object's own position gives no direction, so the rotation stays as it is.
  if (glm::length(forward) <= 1e-12f) return;
  SetRotation(LookRotation(forward, up));
}

}  // namespace engine
