#pragma once
// Components: behaviour attached to a GameObject.
//
// Hook order of one component. Every hook runs on the main thread; an
// exception escaping a hook is reported to the error sink and the engine
// goes on with the next one.
//   Awake        once, when the component first sits in an active hierarchy:
//                inside AddComponent when the object is active, else when the
//                object is first activated. Runs even if the component is
//                disabled. Set-up goes here, not in the constructor.
//   OnEnable     each time it becomes enabled and active in the hierarchy
//                (right after Awake the first time).
//   Start        once, before its first FixedUpdate or Update: at the start of
//                the next physics step or update pass after it was enabled;
//                a component added during an update starts in the next frame.
//   FixedUpdate  each physics step; Update each frame; LateUpdate each frame
//                after routines (only once started).
//   OnDisable    each time it stops being enabled and active: disabled, its
//                object or an ancestor deactivated, or destroyed. Its routines
//                and delayed calls are stopped just before.
//   OnDestroy    once, when it is destroyed, only if Awake ran: at the end of
//                the frame for Destroy, inside the call for DestroyImmediate.
//                It runs on the live object, before the C++ destructor.
// After the destroy call a component gets no hook but OnDisable and OnDestroy.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/objects/object.h"
#include "engine/objects/ref.h"
#include "engine/time/routine.h"

namespace engine {

class GameObject;
class Transform;
namespace detail {
class World;
class Scheduler;
class FrameLists;
}  // namespace detail

class Component : public Object {
 public:
  ~Component() override;

  GameObject* GetGameObject() const noexcept { return _gameObject; }
  Transform* GetTransform() const noexcept;
  // The name of the component's object.
  const std::string& Name() const override;
  const std::string& Tag() const;
  bool CompareTag(std::string_view tag) const;

  bool Enabled() const noexcept { return _enabled; }
  void SetEnabled(bool enabled);
  // Enabled, awake, not destroyed and its object active in the hierarchy.
  bool IsActiveAndEnabled() const noexcept { return _live; }

  // The context of the component's object, and the delta time of the frame
  // (Time::DeltaTime), reached through the object rather than the
  // thread's current context: the cheap way for per-frame hooks.
  Context& GetContext() const noexcept;
  double DeltaTime() const noexcept;

  // Lookups on the component's object (see GameObject).
  template <typename T>
  T* GetComponent() const;
  template <typename T>
  std::vector<T*> GetComponents() const;
  template <typename T>
  T* GetComponentInChildren(bool includeInactive = false) const;
  template <typename T>
  T* GetComponentInParent(bool includeInactive = false) const;

  // ---- routines (see routine.h) ----
  // Throws invalid-operation unless the component is enabled and its object
  // active in the hierarchy (allowed from Awake).
  RoutineHandle StartRoutine(Routine routine);
  template <typename F>
    requires std::is_same_v<std::invoke_result_t<std::decay_t<F>&>, Routine>
  RoutineHandle StartRoutine(F&& factory);
  void StopRoutine(const RoutineHandle& handle);
  void StopAllRoutines();

  // ---- delayed calls ----
  // Calls after `delay` seconds of game time (never before the next frame);
  // the repeating form then every `interval` seconds, at most once a frame.
  // A name given alone must be a method registered with the component's type
  // (see component_type.h). Delayed calls stop when the component is
  // disabled or destroyed; same preconditions as StartRoutine.
  void Invoke(const std::string& method, double delay);
  void Invoke(std::string name, std::function<void()> call, double delay);
  void InvokeRepeating(const std::string& method, double delay, double interval);
  void InvokeRepeating(std::string name, std::function<void()> call, double delay, double interval);
  void CancelInvoke();
  void CancelInvoke(const std::string& name);
  bool IsInvoking() const;
  bool IsInvoking(const std::string& name) const;

 protected:
  Component() = default;

  // The frame passes call Start, FixedUpdate, Update and LateUpdate only on
  // components whose class overrides them.
  virtual void Awake();
  virtual void OnEnable();
  virtual void Start();
  virtual void FixedUpdate();
  virtual void Update();
  virtual void LateUpdate();
  virtual void OnDisable();
  virtual void OnDestroy();

 private:
  friend class GameObject;
  friend class Transform;
  friend class detail::World;
  friend class detail::Scheduler;
  friend class detail::FrameLists;

  static constexpr std::uint32_t NONE = 0xFFFFFFFFu;

  RoutineHandle StartKept(Routine routine, std::unique_ptr<detail::RoutineKeeperBase> keeper);
  std::function<void()> RegisteredMethod(const std::string& method);
  void CheckCanSchedule(const char* what) const;

  GameObject* _gameObject = nullptr;
  Context* _context = nullptr;  // its object's, set as it is attached
  bool _enabled = true;
  bool _hasHooks = true;  // false for Transform: never in the update lists
  bool _awoken = false;
  bool _started = false;
  bool _live = false;
  bool _destroyHookDone = false;
  bool _doomed = false;  // waiting in the end-of-frame destroy list
  std::uint8_t _hooks = 0;  // FrameLists::Hooks of the class, read when it becomes live
  std::uint32_t _passIndex[3] = {NONE, NONE, NONE};  // place in each frame pass's list
  std::uint32_t _startIndex = NONE;
  int _callDepth = 0;
  std::uint32_t _routineHead = NONE;  // slot of the first routine of this component
  std::vector<std::uint64_t> _invokes;
};

namespace detail {
template <typename F>
struct RoutineKeeper final : RoutineKeeperBase {
  explicit RoutineKeeper(F&& f) : fn(std::move(f)) {}
  explicit RoutineKeeper(const F& f) : fn(f) {}
  F fn;
};
}  // namespace detail

template <typename F>
  requires std::is_same_v<std::invoke_result_t<std::decay_t<F>&>, Routine>
RoutineHandle Component::StartRoutine(F&& factory) {
  auto keeper = std::make_unique<detail::RoutineKeeper<std::decay_t<F>>>(std::forward<F>(factory));
  Routine routine = keeper->fn();
  return StartKept(std::move(routine), std::move(keeper));
}

}  // namespace engine

#include "engine/objects/context.h"

namespace engine {
inline Context& Component::GetContext() const noexcept { return *_context; }
inline double Component::DeltaTime() const noexcept { return _context->Timing().FrameDelta(); }
}  // namespace engine

// The lookup templates need GameObject.
#include "engine/objects/game_object.h"
