#pragma once
// The two bases that give a manager type exactly one instance, made on first
// use of Instance():
//   Singleton<T>            T is a component on its own object that survives
//                           scene loads; its InitInstance runs at the next
//                           pass over delayed calls, never inside Instance.
//   SingletonScriptable<T>  T is a data asset named "<T> (Scriptable)"; its
//                           Init is left to the start-up sequence.
//
// State of one type (the instance, the shutting-down flag, Loaded) lives in a
// slot of the engine context, so it resets with the context. The lock is one
// mutex per type, shared by every context. Once the application has begun to
// quit (Singletons::MarkQuitting, which the application's quit notice calls),
// once the context is being torn down, or once the instance of T has been
// destroyed, Instance() yields null for good and creates nothing; callers
// that may run during shutdown test the result.
//
// Threads: Instance(context) may be called from any thread. The mutex makes
// the null test and the creation one step, so racing first uses make one
// instance. Scene objects can only be made on the main thread, so off it a
// Singleton<T> that does not exist yet is refused (invalid-operation). A
// SingletonScriptable<T> may be made by whichever thread comes first; the
// context's asset registry is main-thread state, so off-thread first use is
// only sound while the main thread is not running a frame (start-up, tests).
// Game code reads its managers on the main thread.

#include <atomic>
#include <mutex>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "engine/platform/application.h"
#include "engine/objects/component.h"
#include "engine/objects/context.h"
#include "engine/objects/data_asset.h"
#include "engine/base/error.h"
#include "engine/base/event.h"
#include "engine/objects/game_object.h"
#include "engine/time/main_thread_queue.h"
#include "engine/objects/ref.h"

// The quitting state shared by every singleton type of one context.
class Singletons {
 public:
  // From now on every Instance() of this context yields null.
  static void MarkQuitting() { MarkQuitting(engine::Context::Current()); }
  static void MarkQuitting(engine::Context& context) {
    StateOf(context).quitting.store(true, std::memory_order_release);
  }
  static bool IsQuitting() { return IsQuitting(engine::Context::Current()); }
  static bool IsQuitting(engine::Context& context) {
    return StateOf(context).quitting.load(std::memory_order_acquire);
  }
  // Calls MarkQuitting when the application raises its quit notice (at
  // once when it is already quitting). One application per context; a
  // second call replaces the first.
  static void WatchApplication(engine::Application& application) {
    engine::Context& context = engine::Context::Current();
    engine::Context* target = &context;
    StateOf(context).quitNotice = application.OnQuitting.Add([target] { MarkQuitting(*target); });
    if (application.IsQuitting()) MarkQuitting(context);
  }

  // "<type name> (Singleton)" and "<type name> (Scriptable)".
  static std::string ObjectName(const std::type_info& type) { return engine::TypeName(type) + " (Singleton)"; }
  static std::string AssetName(const std::type_info& type) { return engine::TypeName(type) + " (Scriptable)"; }

 private:
  struct State {
    std::atomic<bool> quitting{false};
    // Dropped with the context, so the application never calls into a dead one.
    engine::Subscription quitNotice;
  };
  static State& StateOf(engine::Context& context);
};

namespace singleton_detail {
// The context's slot store is not thread-safe; singleton state may be looked
// up from any thread, so those lookups take one lock.
inline std::mutex& SlotLock() {
  static std::mutex lock;
  return lock;
}
template <typename S>
S& LockedSlot(engine::Context& context) {
  std::lock_guard<std::mutex> guard(SlotLock());
  return context.Slot<S>();
}

// True when a new instance may not be made in this context any more.
inline bool CreationClosed(engine::Context& context) {
  return context.IsTearingDown() || Singletons::IsQuitting(context);
}
}  // namespace singleton_detail

inline Singletons::State& Singletons::StateOf(engine::Context& context) {
  return singleton_detail::LockedSlot<State>(context);
}

// ---------------------------------------------------------------------------

template <typename T>
class Singleton : public engine::Component {
 public:
  // The one T of the current context, made on first use; null once shutting down.
  static T* Instance() { return Instance(engine::Context::Current()); }
  static T* Instance(engine::Context& context);

 protected:
  Singleton() = default;

  // The component's set-up, once, after the Instance() read that made it.
  virtual void InitInstance() {}
  // The component's tear-down, when its object is destroyed.
  virtual void DestroySingleton() {}

  // Closes the type for good before DestroySingleton runs. Final: a manager
  // tears down in DestroySingleton, so the flag is always set.
  void OnDestroy() final;

 private:
  struct State {
    engine::Ref<T> instance;
    bool made = false;
    bool shuttingDown = false;
  };
  // One per type, made once (thread-safe static initialisation). Recursive,
  // so T's Awake may read Instance() while it is being made.
  static std::recursive_mutex& Lock() {
    static std::recursive_mutex lock;
    return lock;
  }
  static T* Create(engine::Context& context);

  engine::Context* _singletonContext = nullptr;
};

template <typename T>
T* Singleton<T>::Instance(engine::Context& context) {
  static_assert(std::is_base_of_v<Singleton<T>, T>, "T derives from Singleton<T>");
  if (singleton_detail::CreationClosed(context)) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(Lock());
  State& state = singleton_detail::LockedSlot<State>(context);
  if (state.shuttingDown) return nullptr;
  if (T* existing = state.instance.Get()) return existing;
  // Destroyed but its destroy hook has not run yet (end of frame): still gone for good.
  if (state.made) return nullptr;
  return Create(context);
}

template <typename T>
T* Singleton<T>::Create(engine::Context& context) {
  if (!context.IsMainThread())
    throw engine::Error(engine::ErrorKind::InvalidOperation,
                        engine::TypeName(typeid(T)) + " is made on the main thread; read its Instance there first");
  State& state = singleton_detail::LockedSlot<State>(context);
  engine::GameObject* object = engine::GameObject::Create(Singletons::ObjectName(typeid(T)));
  T* component = nullptr;
  try {
    // Built inactive and stored before it wakes, so its Awake already finds it.
    object->SetActive(false);
    component = object->AddComponent<T>();
    static_cast<Singleton<T>*>(component)->_singletonContext = &context;
    state.instance = engine::Ref<T>(component);
    state.made = true;
    object->DontDestroyOnLoad();
  } catch (...) {
    state.instance.Reset();
    state.made = false;
    engine::DestroyImmediate(object);
    throw;
  }
  object->SetActive(true);
  engine::Ref<T> handle(component);
  auto init = [handle] {
    if (T* t = handle.Get()) static_cast<Singleton<T>*>(t)->InitInstance();
  };
  if (component->IsActiveAndEnabled()) {
    component->Invoke("InitInstance", init, 0.0);
  } else {
    // Its Awake switched it off: delayed calls cannot be scheduled on it, so
    // the main-thread queue runs the set-up in the next frame instead.
    context.MainThread().Post(init);
  }
  return state.instance.Get();
}

template <typename T>
void Singleton<T>::OnDestroy() {
  // Only the instance that Instance() made closes the type; it alone knows its context.
  if (_singletonContext) {
    std::lock_guard<std::recursive_mutex> guard(Lock());
    singleton_detail::LockedSlot<State>(*_singletonContext).shuttingDown = true;
  }
  DestroySingleton();
}

// ---------------------------------------------------------------------------

template <typename T>
class SingletonScriptable : public engine::DataAsset {
 public:
  // The one T of the current context, made on first use; null once shutting down.
  static T* Instance() { return Instance(engine::Context::Current()); }
  static T* Instance(engine::Context& context);
  // Set when the instance is made.
  static bool Loaded() { return Loaded(engine::Context::Current()); }
  static bool Loaded(engine::Context& context);

  // The manager's set-up; the start-up sequence calls it, creating does not.
  // It may run once per boot pass, so a manager keeps it idempotent, for
  // example by subscribing only when MarkInitialized() says it is the first.
  virtual void Init() {}
  virtual void OnSceneChange() {}
  virtual void OnWorldSceneLoad() {}

  // True once MarkInitialized() has been called.
  bool IsInitialized() const noexcept { return _initialized; }

 protected:
  SingletonScriptable() = default;

  // Records that Init has run; true only for the first call, so one-time
  // work (subscriptions) goes behind it:
  //   void Init() override { Reset(); if (MarkInitialized()) _onScene = ...Add(...); }
  bool MarkInitialized() noexcept {
    const bool first = !_initialized;
    _initialized = true;
    return first;
  }

  // The manager's tear-down, when the asset is destroyed.
  virtual void DestroySingleton() {}

  // Closes the type for good before DestroySingleton runs (final for the
  // same reason as in Singleton<T>).
  void OnDestroy() final;

 private:
  struct State {
    engine::Ref<T> instance;
    bool made = false;
    bool shuttingDown = false;
    bool loaded = false;
    bool creating = false;
  };
  static std::recursive_mutex& Lock() {
    static std::recursive_mutex lock;
    return lock;
  }

  engine::Context* _singletonContext = nullptr;
  bool _initialized = false;
};

template <typename T>
T* SingletonScriptable<T>::Instance(engine::Context& context) {
  static_assert(std::is_base_of_v<SingletonScriptable<T>, T>, "T derives from SingletonScriptable<T>");
  if (singleton_detail::CreationClosed(context)) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(Lock());
  State& state = singleton_detail::LockedSlot<State>(context);
  if (state.shuttingDown) return nullptr;
  if (T* existing = state.instance.Get()) return existing;
  // Destroyed but its destroy hook has not run yet (end of frame): still gone for good.
  if (state.made) return nullptr;
  if (state.creating)
    throw engine::Error(engine::ErrorKind::InvalidOperation,
                        engine::TypeName(typeid(T)) + "::Instance was read while the instance was being made");
  state.creating = true;
  struct Done {
    State& s;
    ~Done() { s.creating = false; }
  } done{state};
  // An asset of that name made earlier (scene data naming it) is the instance.
  T* instance = context.Assets().template FindOrCreate<T>(Singletons::AssetName(typeid(T)));
  static_cast<SingletonScriptable<T>*>(instance)->_singletonContext = &context;
  state.instance = engine::Ref<T>(instance);
  state.made = true;
  state.loaded = true;
  return instance;
}

template <typename T>
bool SingletonScriptable<T>::Loaded(engine::Context& context) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  return singleton_detail::LockedSlot<State>(context).loaded;
}

template <typename T>
void SingletonScriptable<T>::OnDestroy() {
  // Only the instance that Instance() made closes the type; it alone knows its context.
  if (_singletonContext) {
    std::lock_guard<std::recursive_mutex> guard(Lock());
    singleton_detail::LockedSlot<State>(*_singletonContext).shuttingDown = true;
  }
  DestroySingleton();
}
