#pragma once
// GameObject: a named node of the scene hierarchy that holds components.
//
// Objects are owned by the context's registry; code holds them through raw
// pointers within a frame and through Ref<GameObject> across frames.
// Every object has a Transform (always its first component). An object
// belongs to the scene that was active when it was created; under a parent
// it belongs to its parent's scene.

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/objects/component.h"
#include "engine/objects/object.h"
#include "engine/objects/ref.h"

namespace engine {

class Context;
class Transform;

class GameObject final : public Object {
 public:
  // A new active object at the origin, in the current context's active scene.
  static GameObject* Create(std::string name = "GameObject");
  ~GameObject() override;

  const std::string& Name() const override { return _name; }
  void SetName(std::string name) { _name = std::move(name); }
  Transform* GetTransform() const noexcept { return _transform; }
  Context& GetContext() const noexcept { return *_ctx; }

  // ---- activity ----
  bool ActiveSelf() const noexcept { return _activeSelf; }
  // Active itself and every ancestor active.
  bool ActiveInHierarchy() const noexcept { return _activeInHierarchy; }
  // Raises Awake/OnEnable or OnDisable on the components of the subtree whose
  // state changes, parents before children. Ignored on a destroyed object.
  void SetActive(bool active);

  // ---- layer, tag, scene ----
  static constexpr int MAX_LAYER = 31;
  int Layer() const noexcept { return _layer; }
  // 0..31; anything else is an argument error.
  void SetLayer(int layer);
  const std::string& Tag() const noexcept { return _tag; }
  void SetTag(std::string tag) { _tag = std::move(tag); }
  bool CompareTag(std::string_view tag) const noexcept { return _tag == tag; }
  // The scene id, PERSISTENT_SCENE for survivors, NO_SCENE before any load.
  int SceneId() const noexcept { return _sceneId; }
  // Keeps the object's whole hierarchy (from its root) through scene loads.
  void DontDestroyOnLoad();

  // ---- components ----
  // Awake (and OnEnable) run inside the call when the object is active.
  template <typename T, typename... Args>
  T* AddComponent(Args&&... args);
  // A component of a type registered by name (component_type.h).
  Component* AddComponent(std::string_view typeName);
  // Components are found by type, derived types included; destroyed ones are
  // passed over. The InChildren/InParent forms include the object itself
  // and skip inactive objects unless asked.
  template <typename T>
  T* GetComponent() const;
  template <typename T>
  std::vector<T*> GetComponents() const;
  template <typename T>
  T* GetComponentInChildren(bool includeInactive = false) const;
  template <typename T>
  std::vector<T*> GetComponentsInChildren(bool includeInactive = false) const;
  template <typename T>
  T* GetComponentInParent(bool includeInactive = false) const;
  template <typename T>
  std::vector<T*> GetComponentsInParent(bool includeInactive = false) const;
  // Live components in order, the Transform first.
  std::vector<Component*> GetAllComponents() const;

  // ---- finding objects in the current context ----
  // The first active object with this name; a name with '/' is a path from a root object.
  static GameObject* Find(std::string_view name);
  static GameObject* FindWithTag(std::string_view tag);
  static std::vector<GameObject*> FindGameObjectsWithTag(std::string_view tag);
  // Every live object, in creation order.
  static std::vector<GameObject*> All();

 private:
  friend class detail::World;
  friend class Transform;
  friend class Component;

  GameObject(Context& context, std::string name);
  Component* Attach(std::unique_ptr<Component> component);
  template <typename T, typename Visit>
  bool VisitChildren(bool includeInactive, Visit&& visit) const;

  Context* _ctx;
  std::string _name;
  std::string _tag = "Untagged";
  int _layer = 0;
  int _sceneId = -1;
  bool _activeSelf = true;
  bool _activeInHierarchy = true;
  bool _doomed = false;  // waiting in the end-of-frame destroy list
  std::size_t _registryIndex = 0;  // place in the world's object list
  Transform* _transform = nullptr;
  std::vector<std::unique_ptr<Component>> _components;
};

// Destroys an object (GameObject, Component or DataAsset). Handles read as
// none at once; OnDisable runs at once, OnDestroy and the freeing of memory
// at the end of the frame. With a delay, the destroy happens after that many
// seconds of game time. A Transform cannot be destroyed on its own.
void Destroy(Object* object, double delay = 0);
template <typename T>
void Destroy(const Ref<T>& object, double delay = 0) {
  if (T* p = object.Get()) Destroy(static_cast<Object*>(p), delay);
}
// Destroys now: OnDisable and OnDestroy run inside the call; the memory is
// freed at once unless a hook or routine is running (then at the end of the frame).
void DestroyImmediate(Object* object);

// Live components of type T in the current context (creation order).
template <typename T>
T* FindObjectOfType(bool includeInactive = false);
template <typename T>
std::vector<T*> FindObjectsOfType(bool includeInactive = false);

}  // namespace engine

// Transform and the lookup templates (game_object_inl.h) are part of this header.
#include "engine/objects/transform.h"
