#pragma once
// Internal: the object registry and the lifecycle rules of one context.
// Game code uses GameObject, Component, Destroy and Instantiate instead.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/error.h"
#include "engine/objects/component.h"
#include "engine/objects/frame_lists.h"

namespace engine {
class Context;
class Component;
class GameObject;
}  // namespace engine

namespace engine::detail {

class World {
 public:
  explicit World(Context& context);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // A new object; `activeSelf` false lets builders fill it before any Awake.
  GameObject* Create(std::string name, int sceneId, bool activeSelf = true);
  Component* Attach(GameObject* object, std::unique_ptr<Component> component);

  // Brings a component's hooks in line with its state (awake, enabled,
  // active in the hierarchy, destroyed). Safe against hooks that change
  // that state again.
  void SyncComponent(Component* component);
  // After activeSelf or the parent of `root` changed.
  void RefreshHierarchy(GameObject* root);

  void Destroy(GameObject* object);
  void Destroy(Component* component);
  void DestroyNow(GameObject* object);
  void DestroyNow(Component* component);

  // Frame passes.
  void RunPendingStarts();
  void RunFixedUpdate();
  void RunUpdate();
  void RunLateUpdate();
  void FlushDestroyed();
  // Teardown: destroys every object now, hooks included.
  void DestroyAll();

  std::vector<GameObject*> Objects() const;
  std::vector<GameObject*> RootObjects(int sceneId) const;
  // Objects held, the destroyed ones waiting to be freed included.
  std::size_t ObjectCount() const { return _objects.size() - _objectHoles; }
  std::size_t LiveComponentCount() const { return _frames.LiveCount(); }
  const FrameLists& Frames() const noexcept { return _frames; }

  // Runs a hook or other game code on behalf of a component: counts it as
  // busy (its memory is not freed meanwhile) and reports what escapes.
  template <typename F>
  void Call(Component* component, const char* what, F&& fn) noexcept {
    Enter(component);
    try {
      fn();
    } catch (...) {
      ReportHookFailure(component, what, std::current_exception());
    }
    Leave(component);
  }
  // Inline: every hook call and routine resumption goes through them.
  void Enter(Component* component) noexcept;
  void Leave(Component* component) noexcept;
  // "Update of Mover on 'Player'"
  static std::string Describe(const Component* component, const char* what);

 private:
  friend class FrameLists;
  void ReportHookFailure(Component* component, const char* what, std::exception_ptr error) noexcept;
  void UpdateActiveFlags(GameObject* object);
  void SyncSubtree(GameObject* object);
  void MarkTree(GameObject* object);
  void RunDestroyHooks(Component* component);
  void RunDestroyHooksTree(GameObject* object);
  void DeleteTree(GameObject* object);
  void DeleteComponent(Component* component);
  void StopActivity(Component* component);
  void AddLive(Component* component);
  void RemoveLive(Component* component);
  void AddPendingStart(Component* component);
  void RemovePendingStart(Component* component);
  void AddObject(std::unique_ptr<GameObject> object);
  std::unique_ptr<GameObject> TakeObject(GameObject* object);
  void CompactObjects();
  void RemoveDoomed(GameObject* object);
  void RemoveDoomed(Component* component);

  Context& _ctx;
  // In creation order; a freed object leaves a null place (_objectHoles of
  // them) until the list is closed up, so freeing costs O(1).
  std::vector<std::unique_ptr<GameObject>> _objects;
  std::size_t _objectHoles = 0;
  FrameLists _frames{*this};  // live components by frame pass, and those waiting for Start
  // Waiting for the end of the frame. An entry freed before that
  // (DestroyImmediate) is looked for from the back, where it was just put.
  std::vector<GameObject*> _doomedObjects;
  std::vector<Component*> _doomedComponents;
  int _busy = 0;  // hooks and engine walks on the stack; memory is only freed at 0
};

inline void World::Enter(Component* component) noexcept {
  ++_busy;
  if (component) ++component->_callDepth;
}

inline void World::Leave(Component* component) noexcept {
  if (component) --component->_callDepth;
  --_busy;
}

}  // namespace engine::detail
