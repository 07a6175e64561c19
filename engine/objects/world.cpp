/*
 * Keeps the objects of one context and drives their components through the hooks. Create builds an
 * object and its Transform and registers it in _objects; from then on a change of state ends in
 * SyncComponent, which compares what a component was last told with what should hold now and calls
 * the hook for the difference. Destroy marks, switches off and unlinks at once but only queues the
 * object or component; FlushDestroyed later runs OnDestroy and frees. DestroyNow and
 * FlushDestroyed free memory only when _busy is 0, so raw pointers held by a walk or hook further
 * up the stack stay usable.
 */
#include "engine/objects/world.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <typeinfo>

#include "engine/objects/context.h"
#include "engine/objects/game_object.h"
#include "engine/time/scheduler.h"

namespace engine::detail {

namespace {
// Keeps memory from being freed while engine walks hold raw pointers.
struct BusyScope {
  // Scopes nest: each adds one and gives it back on any way out, exceptions included, so an inner
  // walk that ends does not open the way for freeing under an outer one.
  explicit BusyScope(int& n) : count(n) { ++count; }
  ~BusyScope() { --count; }
  int& count;
};

// Pre-order list of a subtree: the object, then each child's subtree in order.
std::vector<GameObject*> Subtree(GameObject* root) {
  std::vector<GameObject*> out;
  std::vector<GameObject*> stack{root};
  while (!stack.empty()) {
    GameObject* go = stack.back();
    stack.pop_back();
    out.push_back(go);
    const auto& children = go->GetTransform()->Children();
    // Pushed in reverse, so the first child is popped first. For R with children A and B, and A1
    // under A, the stack holds B, A after R and the list becomes R, A, A1, B.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back((*it)->GetGameObject());
  }
  return out;
}

// Calls `f` on each object of the subtree in pre-order, listed before the
// first call. Most objects have no children: those need no list.
template <typename F>
void ForSubtree(GameObject* root, F&& f) {
  if (root->GetTransform()->ChildCount() == 0) {
    f(root);
    return;
  }
  for (GameObject* go : Subtree(root)) f(go);
}
}  // namespace

World::World(Context& context) : _ctx(context) {}

World::~World() {
  // DestroyAll has run; anything left goes without hooks.
  _frames.Clear();
  _objects.clear();
}

void World::AddObject(std::unique_ptr<GameObject> object) {
  // The index equals the slot the object is about to take; TakeObject relies on it to find the
  // slot without a search.
  object->_registryIndex = _objects.size();
  _objects.push_back(std::move(object));
}

// Hands the owner back and leaves a null slot, so the caller decides when the destructor runs,
// with the object already out of the registry.
std::unique_ptr<GameObject> World::TakeObject(GameObject* object) {
  std::unique_ptr<GameObject> owned = std::move(_objects[object->_registryIndex]);
  ++_objectHoles;
  // Empty slots at the end are dropped at once. With [A, null, B], taking B raises the holes to 2,
  // then both places are popped and [A] remains with 0 holes.
  while (!_objects.empty() && !_objects.back()) {
    _objects.pop_back();
    --_objectHoles;
  }
  // Closing up costs a pass over the whole list, so it waits for more than 64 holes that also fill
  // more than half of it: 65 holes in 129 slots trigger it, 65 in 130 do not.
  if (_objectHoles > 64 && _objectHoles * 2 > _objects.size()) CompactObjects();
  return owned;
}

void World::CompactObjects() {
  std::size_t j = 0;
  for (auto& slot : _objects) {
    if (!slot) continue;
    // j never passes the slot being read, so objects only move towards the front and creation
    // order holds. The stored index must follow the move, or TakeObject would empty another
    // object's slot.
    slot->_registryIndex = j;
    if (&_objects[j] != &slot) _objects[j] = std::move(slot);
    ++j;
  }
  _objects.resize(j);
  _objectHoles = 0;
}

void World::RemoveDoomed(GameObject* object) {
  object->_doomed = false;
  auto it = std::find(_doomedObjects.rbegin(), _doomedObjects.rend(), object);
  // A reverse iterator's base() is one place past its element, hence the step: for B in [A, B, C],
  // it.base() is C and std::next(it).base() is B.
  if (it != _doomedObjects.rend()) _doomedObjects.erase(std::next(it).base());
}

void World::RemoveDoomed(Component* component) {
  component->_doomed = false;
  auto it = std::find(_doomedComponents.rbegin(), _doomedComponents.rend(), component);
  if (it != _doomedComponents.rend()) _doomedComponents.erase(std::next(it).base());
}

GameObject* World::Create(std::string name, int sceneId, bool activeSelf) {
  // One block for the object and its Transform, which lives and dies with it.
  constexpr std::size_t TRANSFORM_AT = (sizeof(GameObject) + alignof(Transform) - 1) / alignof(Transform) * alignof(Transform);
  // The offset above rounds the object's size up to the Transform's alignment: size 100 with
  // alignment 8 gives 107 / 8 * 8 = 104. The block's start has to suit both types, so neither may
  // ask for more than max_align_t.
  static_assert(alignof(Transform) <= alignof(std::max_align_t) && alignof(GameObject) <= alignof(std::max_align_t));
  void* block = GameObject::operator new(TRANSFORM_AT + sizeof(Transform));
  std::unique_ptr<GameObject> go(new (block) GameObject(_ctx, std::move(name)));
  go->_instanceId = _ctx.NextInstanceId();
  go->_sceneId = sceneId;
  go->_activeSelf = activeSelf;
  // A new object has no parent, so its own flag decides alone.
  go->_activeInHierarchy = activeSelf;
  void* at = static_cast<char*>(block) + TRANSFORM_AT;
  Object::ShareNextToken(*go, at, sizeof(Transform));
  // Declared after `go`, so if a later step throws, the Transform is destroyed before the object
  // whose block it lies in.
  std::unique_ptr<Component> transform(new (at) Transform());
  auto* raw = static_cast<Transform*>(transform.get());
  raw->_gameObject = go.get();
  raw->_context = &_ctx;
  raw->_instanceId = _ctx.NextInstanceId();
  raw->_awoken = true;
  go->_transform = raw;
  go->_components.reserve(2);  // most objects get one component besides
  go->_components.push_back(std::move(transform));
  GameObject* made = go.get();
  AddObject(std::move(go));
  return made;
}

// The object takes ownership first and the hooks run after, so Awake can already find the
// component on its object. On an inactive object no hook runs until RefreshHierarchy reaches it.
Component* World::Attach(GameObject* object, std::unique_ptr<Component> component) {
  if (!component) throw Error(ErrorKind::ArgumentNull, "AddComponent: no component");
  if (object->IsDestroyed())
    throw Error(ErrorKind::InvalidOperation, "cannot add a component to the destroyed object '" + object->Name() + "'");
  component->_gameObject = object;
  component->_context = &_ctx;
  component->_instanceId = _ctx.NextInstanceId();
  Component* raw = component.get();
  object->_components.push_back(std::move(component));
  SyncComponent(raw);
  return raw;
}

std::string World::Describe(const Component* component, const char* what) {
  if (!component) return what;
  // typeid of the dereferenced pointer gives the dynamic type, so a base pointer still yields the
  // derived component's name.
  return std::string(what) + " of " + TypeName(typeid(*component)) + " on '" + component->Name() + "'";
}

void World::ReportHookFailure(Component* component, const char* what, std::exception_ptr error) noexcept {
  // Building the text or reporting it may itself throw, and that would end the program in a
  // noexcept function; the second failure goes to ReportException.
  try {
    _ctx.ReportError(std::move(error), Describe(component, what));
  } catch (...) {
    ReportException(std::current_exception(), "error sink");
  }
}

// _live is the state the component was last told, shouldLive the one it ought to have. Flags and
// lists change before the hook is called, so a hook that leads back here sees the new state: if
// OnEnable disables its own component, the nested call finds _live true and shouldLive false and
// runs OnDisable, and OnEnable is not repeated.
void World::SyncComponent(Component* c) {
  if (!c->_hasHooks) return;
  GameObject* go = c->_gameObject;
  // _enabled is not asked here: a disabled component on an active object gets Awake but no
  // OnEnable.
  if (!c->_awoken && !c->IsDestroyed() && go->_activeInHierarchy) {
    c->_awoken = true;
    Call(c, "Awake", [c] { c->Awake(); });
  }
  // Fresh reads: the hook above may have changed any of this.
  const bool shouldLive = c->_awoken && !c->IsDestroyed() && c->_enabled && go->_activeInHierarchy;
  if (shouldLive && !c->_live) {
    c->_live = true;
    AddLive(c);
    if (!c->_started) AddPendingStart(c);
    Call(c, "OnEnable", [c] { c->OnEnable(); });
  } else if (!shouldLive && c->_live) {
    c->_live = false;
    RemoveLive(c);
    // Disabled before its Start, a component loses its turn; the branch above queues it again at
    // the next enabling while _started is false.
    RemovePendingStart(c);
    StopActivity(c);
    Call(c, "OnDisable", [c] { c->OnDisable(); });
  } else if (!shouldLive) {
    StopActivity(c);  // routines started from Awake of a component that never got enabled
  }
}

void World::StopActivity(Component* c) {
  if (c->_routineHead != Component::NONE) _ctx.SchedulerInternal().StopAll(c);
  if (!c->_invokes.empty()) _ctx.SchedulerInternal().CancelInvokes(c, nullptr);
}

void World::UpdateActiveFlags(GameObject* root) {
  // Pre-order matters: a parent's flag is written before its children read it, so looking one
  // level up is enough. The root reads its own parent, whose flag must already be right.
  ForSubtree(root, [](GameObject* go) {
    Transform* parent = go->_transform->Parent();
    bool parentActive = !parent || parent->GetGameObject()->_activeInHierarchy;
    go->_activeInHierarchy = go->_activeSelf && parentActive;
  });
}

void World::SyncSubtree(GameObject* root) {
  BusyScope busy(_busy);
  if (root->_transform->ChildCount() == 0) {
    // By index: hooks may add components to this very object.
    for (std::size_t i = 0; i < root->_components.size(); ++i) SyncComponent(root->_components[i].get());
    return;
  }
  std::vector<GameObject*> stack{root};
  while (!stack.empty()) {
    GameObject* go = stack.back();
    stack.pop_back();
    // By index: hooks may add components to this very object.
    for (std::size_t i = 0; i < go->_components.size(); ++i) SyncComponent(go->_components[i].get());
    // Read only after the object's own hooks, so children they put under it are visited too.
    const auto& children = go->_transform->Children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back((*it)->GetGameObject());
  }
}

void World::RefreshHierarchy(GameObject* root) {
  BusyScope busy(_busy);
  // The whole subtree gets its flags before the first hook, so a hook never sees a child with an
  // outdated activity.
  UpdateActiveFlags(root);
  SyncSubtree(root);
}

void World::MarkTree(GameObject* root) {
  // Marking the tree before any hook runs makes SyncComponent find shouldLive false for each
  // component, and lets a hook see its whole subtree as destroyed.
  ForSubtree(root, [](GameObject* go) {
    go->MarkDestroyed();
    for (auto& c : go->_components) c->MarkDestroyed();
  });
}

void World::Destroy(GameObject* object) {
  if (object->IsDestroyed()) return;
  BusyScope busy(_busy);
  MarkTree(object);
  SyncSubtree(object);  // enabled components get OnDisable, their routines stop
  // Unlinked after the hooks, so OnDisable still sees the parent. Only the root is unlinked and
  // queued; its descendants stay attached, and DeleteTree reaches them through it.
  object->_transform->Unlink();
  // World values were cached through the parent just lost.
  object->_transform->Invalidate();
  object->_doomed = true;
  _doomedObjects.push_back(object);
}

void World::Destroy(Component* component) {
  if (dynamic_cast<Transform*>(component))
    throw Error(ErrorKind::InvalidOperation,
                "the Transform of '" + component->Name() + "' cannot be destroyed on its own; destroy the object");
  if (component->IsDestroyed()) return;
  BusyScope busy(_busy);
  component->MarkDestroyed();
  SyncComponent(component);
  component->_doomed = true;
  _doomedComponents.push_back(component);
}

void World::DestroyNow(GameObject* object) {
  {
    // The scope holds back freeing until both steps are done. When an outer hook is running, the
    // object stays in the doomed list and a later flush frees it; _destroyHookDone keeps OnDestroy
    // from running twice.
    BusyScope busy(_busy);
    Destroy(object);
    RunDestroyHooksTree(object);
  }
  if (_busy == 0) DeleteTree(object);
}

void World::DestroyNow(Component* component) {
  {
    BusyScope busy(_busy);
    Destroy(component);
    RunDestroyHooks(component);
  }
  if (_busy == 0) DeleteComponent(component);
}

void World::RunDestroyHooks(Component* c) {
  // A component that never had Awake gets no OnDestroy either. The flag is set before the call, so
  // a hook that destroys its owner again does not re-enter.
  if (!c->_hasHooks || !c->_awoken || c->_destroyHookDone) return;
  c->_destroyHookDone = true;
  Call(c, "OnDestroy", [c] { c->OnDestroy(); });
}

void World::RunDestroyHooksTree(GameObject* root) {
  BusyScope busy(_busy);
  ForSubtree(root, [this](GameObject* go) {
    for (std::size_t i = 0; i < go->_components.size(); ++i) RunDestroyHooks(go->_components[i].get());
  });
}

// Raw pointers in the doomed, live and start lists and in the scheduler must go before the erase
// at the end, which destroys the component; `c` dangles from then on.
void World::DeleteComponent(Component* c) {
  if (c->_doomed) RemoveDoomed(c);
  if (c->_live) {
    c->_live = false;
    RemoveLive(c);
  }
  RemovePendingStart(c);
  StopActivity(c);
  auto& list = c->_gameObject->_components;
  auto it = std::find_if(list.begin(), list.end(), [c](const auto& p) { return p.get() == c; });
  if (it != list.end()) list.erase(it);
}

void World::DeleteTree(GameObject* root) {
  auto release = [this](GameObject* go) {
    for (auto& owned : go->_components) {
      Component* c = owned.get();
      if (c->_doomed) RemoveDoomed(c);
      if (c->_live) {
        c->_live = false;
        RemoveLive(c);
      }
      RemovePendingStart(c);
      StopActivity(c);
    }
    if (go->_doomed) RemoveDoomed(go);
  };
  // Destroy has already unlinked a queued root. This serves an object that was destroyed as part
  // of its parent's tree and is now freed on its own.
  if (root->_transform->Parent()) root->_transform->Unlink();
  // Each object is out of the list before its destructor runs.
  if (root->_transform->ChildCount() == 0) {
    release(root);
    TakeObject(root).reset();
    return;
  }
  std::vector<GameObject*> order = Subtree(root);
  // The whole tree leaves the lists before the first destructor runs.
  for (GameObject* go : order) release(go);
  // Children first, so no object outlives its parent.
  for (auto it = order.rbegin(); it != order.rend(); ++it) TakeObject(*it).reset();
}

void World::FlushDestroyed() {
  // OnDestroy may destroy more; those go in the next round (or next frame).
  for (int round = 0; round < 16; ++round) {
    if (_doomedObjects.empty() && _doomedComponents.empty()) break;
    std::vector<GameObject*> objects;
    // Swapped out, so what the hooks destroy lands in the emptied members and the loops below run
    // over vectors that do not grow.
    objects.swap(_doomedObjects);
    std::vector<Component*> components;
    components.swap(_doomedComponents);
    for (Component* c : components) c->_doomed = false;
    for (GameObject* go : objects) go->_doomed = false;
    {
      BusyScope busy(_busy);
      for (Component* c : components) RunDestroyHooks(c);
      for (GameObject* go : objects) RunDestroyHooksTree(go);
    }
    // The scope above has closed, so a count left here belongs to a caller.
    if (_busy != 0) {
      // Called from inside a hook: keep everything for later.
      for (Component* c : components) c->_doomed = true;
      for (GameObject* go : objects) go->_doomed = true;
      _doomedComponents.insert(_doomedComponents.end(), components.begin(), components.end());
      _doomedObjects.insert(_doomedObjects.end(), objects.begin(), objects.end());
      return;
    }
    // Components go first: a queued object may own one of them, and freeing it first would leave
    // that pointer dangling.
    for (Component* c : components) DeleteComponent(c);
    for (GameObject* go : objects) DeleteTree(go);
  }
}

void World::DestroyAll() {
  for (int round = 0; round < 16 && ObjectCount() != 0; ++round) {
    // Through handles: hooks may destroy other roots meanwhile. Those
    // already destroyed wait in the destroy list and go with the flush.
    std::vector<Ref<GameObject>> roots;
    for (const auto& go : _objects) {
      if (go && !go->_transform->Parent()) roots.emplace_back(go.get());
    }
    for (const Ref<GameObject>& root : roots) {
      if (GameObject* go = root.Get()) DestroyNow(go);
    }
    FlushDestroyed();
  }
  // Hooks that keep creating objects while being torn down: free the rest quietly.
  for (auto& go : _objects) {
    if (!go) continue;
    for (auto& c : go->_components) StopActivity(c.get());
  }
  // These lists hold raw pointers into _objects, so they are emptied before the owners.
  _doomedObjects.clear();
  _doomedComponents.clear();
  _frames.Clear();
  _objects.clear();
  _objectHoles = 0;
}

// The lists and passes themselves are in FrameLists.
void World::AddLive(Component* c) { _frames.Add(c); }
void World::RemoveLive(Component* c) { _frames.Remove(c); }
void World::AddPendingStart(Component* c) { _frames.AddPendingStart(c); }
void World::RemovePendingStart(Component* c) { _frames.RemovePendingStart(c); }
void World::RunPendingStarts() { _frames.RunPendingStarts(); }
void World::RunFixedUpdate() { _frames.Run(FrameLists::FIXED_UPDATE); }
void World::RunUpdate() { _frames.Run(FrameLists::UPDATE); }
void World::RunLateUpdate() { _frames.Run(FrameLists::LATE_UPDATE); }

std::vector<GameObject*> World::Objects() const {
  std::vector<GameObject*> out;
  out.reserve(_objects.size());
  for (const auto& go : _objects) {
    if (go && !go->IsDestroyed()) out.push_back(go.get());
  }
  return out;
}

std::vector<GameObject*> World::RootObjects(int sceneId) const {
  std::vector<GameObject*> out;
  for (const auto& go : _objects) {
    // The destroyed check is needed here: Destroy unlinks an object, so one waiting to be freed
    // would pass for a root.
    if (go && !go->IsDestroyed() && !go->_transform->Parent() && go->_sceneId == sceneId) out.push_back(go.get());
  }
  return out;
}

}  // namespace engine::detail
