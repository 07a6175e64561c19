/*
 * Finds components by testing each with dynamic_cast on one object, down its subtree, up its
 * ancestors or across the context. Single-result forms stop at the first match and give nullptr
 * for none; vector forms collect matches in visiting order. The downward searches share one
 * recursive walk whose callback decides when to stop, and the Component versions forward to the
 * object holding the component.
 */
#pragma once
// Internal: template bodies of GameObject and Component lookups; included
// by transform.h once both classes are complete.

#include "engine/objects/game_object.h"
#include "engine/objects/transform.h"

namespace engine {

template <typename T, typename... Args>
T* GameObject::AddComponent(Args&&... args) {
  static_assert(std::is_base_of_v<Component, T>, "AddComponent needs a Component type");
  static_assert(!std::is_same_v<T, Transform>, "every object already has its Transform");
  auto owned = std::make_unique<T>(std::forward<Args>(args)...);
  // Taken before the move, since owned is empty once Attach has it.
  T* raw = owned.get();
  Attach(std::move(owned));
  return raw;
}

template <typename T>
T* GameObject::GetComponent() const {
  for (const auto& c : _components) {
    if (c->IsDestroyed()) continue;
    // The cast tests the runtime type, so asking for a base class gives the first component
    // derived from it, in stored order.
    if (auto* t = dynamic_cast<T*>(c.get())) return t;
  }
  return nullptr;
}

template <typename T>
std::vector<T*> GameObject::GetComponents() const {
  std::vector<T*> out;
  for (const auto& c : _components) {
    if (c->IsDestroyed()) continue;
    if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
  }
  return out;
}

// Depth first, the object itself first, children in order.
template <typename T, typename Visit>
bool GameObject::VisitChildren(bool includeInactive, Visit&& visit) const {
  // A skipped object takes its whole subtree with it, as nothing below an inactive object is
  // active in the hierarchy. Returning false lets the walk go on with its siblings.
  if (IsDestroyed() || (!includeInactive && !_activeInHierarchy)) return false;
  for (const auto& c : _components) {
    if (c->IsDestroyed()) continue;
    if (auto* t = dynamic_cast<T*>(c.get())) {
      if (visit(t)) return true;
    }
  }
  for (Transform* child : _transform->Children()) {
    // A true result passes up through every level, so one match ends the whole walk.
    if (child->GetGameObject()->template VisitChildren<T>(includeInactive, visit)) return true;
  }
  return false;
}

template <typename T>
T* GameObject::GetComponentInChildren(bool includeInactive) const {
  T* found = nullptr;
  VisitChildren<T>(includeInactive, [&](T* t) {
    found = t;
    return true;
  });
  return found;
}

template <typename T>
std::vector<T*> GameObject::GetComponentsInChildren(bool includeInactive) const {
  std::vector<T*> out;
  VisitChildren<T>(includeInactive, [&](T* t) {
    out.push_back(t);
    return false;
  });
  return out;
}

template <typename T>
T* GameObject::GetComponentInParent(bool includeInactive) const {
  for (const GameObject* go = this; go; ) {
    // An inactive object is passed over but the climb goes on: from an inactive child under an
    // active parent, the parent's component is still found.
    if (includeInactive || go->_activeInHierarchy) {
      if (T* t = go->GetComponent<T>()) return t;
    }
    Transform* parent = go->_transform->Parent();
    go = parent ? parent->GetGameObject() : nullptr;
  }
  return nullptr;
}

template <typename T>
std::vector<T*> GameObject::GetComponentsInParent(bool includeInactive) const {
  std::vector<T*> out;
  for (const GameObject* go = this; go; ) {
    if (includeInactive || go->_activeInHierarchy) {
      for (T* t : go->GetComponents<T>()) out.push_back(t);
    }
    Transform* parent = go->_transform->Parent();
    go = parent ? parent->GetGameObject() : nullptr;
  }
  return out;
}

template <typename T>
T* Component::GetComponent() const {
  // The search starts at the object's first component, so the result can be the caller itself or
  // one stored before it.
  return _gameObject->GetComponent<T>();
}
template <typename T>
std::vector<T*> Component::GetComponents() const {
  return _gameObject->GetComponents<T>();
}
template <typename T>
T* Component::GetComponentInChildren(bool includeInactive) const {
  return _gameObject->GetComponentInChildren<T>(includeInactive);
}
template <typename T>
T* Component::GetComponentInParent(bool includeInactive) const {
  return _gameObject->GetComponentInParent<T>(includeInactive);
}

template <typename T>
std::vector<T*> FindObjectsOfType(bool includeInactive) {
  std::vector<T*> out;
  for (GameObject* go : GameObject::All()) {
    if (!includeInactive && !go->ActiveInHierarchy()) continue;
    for (T* t : go->GetComponents<T>()) out.push_back(t);
  }
  return out;
}

template <typename T>
T* FindObjectOfType(bool includeInactive) {
  for (GameObject* go : GameObject::All()) {
    if (!includeInactive && !go->ActiveInHierarchy()) continue;
    if (T* t = go->GetComponent<T>()) return t;
  }
  return nullptr;
}

}  // namespace engine
