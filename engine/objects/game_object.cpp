/*
 * Creates, finds, configures and destroys game objects, leaving the bookkeeping to the context's
 * world. Creation and the static lookups work on the current context, while members use the
 * context stored in the object. The free Destroy functions accept any engine object: TargetOf
 * works out its kind and context, then the call goes to the world, the scheduler or the asset's
 * own registry.
 */
#include "engine/objects/game_object.h"

#include "engine/objects/component_type.h"
#include "engine/objects/context.h"
#include "engine/objects/data_asset.h"
#include "engine/scenes/scene.h"
#include "engine/time/scheduler.h"
#include "engine/objects/world.h"

namespace engine {

GameObject::GameObject(Context& context, std::string name) : _ctx(&context), _name(std::move(name)) {}

GameObject::~GameObject() = default;

GameObject* GameObject::Create(std::string name) {
  Context& ctx = Context::Current();
  return ctx.WorldInternal().Create(std::move(name), ctx.Scenes().ActiveSceneId());
}

void GameObject::SetActive(bool active) {
  if (IsDestroyed() || _activeSelf == active) return;
  // Set before the refresh, which is handed only the object and so has to read the new value from
  // it.
  _activeSelf = active;
  _ctx->WorldInternal().RefreshHierarchy(this);
}

void GameObject::SetLayer(int layer) {
  if (layer < 0 || layer > MAX_LAYER)
    throw Error(ErrorKind::Argument, "layer " + std::to_string(layer) + " of '" + _name + "' is outside 0..31");
  _layer = layer;
}

void GameObject::DontDestroyOnLoad() {
  if (IsDestroyed()) return;
  // Starts from the root, so calling this on a child moves the whole tree, parents and siblings
  // included, to the persistent scene.
  GameObject* root = _transform->Root()->GetGameObject();
  std::vector<Transform*> stack{root->_transform};
  while (!stack.empty()) {
    Transform* t = stack.back();
    stack.pop_back();
    t->GetGameObject()->_sceneId = PERSISTENT_SCENE;
    for (Transform* c : t->Children()) stack.push_back(c);
  }
}

Component* GameObject::Attach(std::unique_ptr<Component> component) {
  return _ctx->WorldInternal().Attach(this, std::move(component));
}

Component* GameObject::AddComponent(std::string_view typeName) {
  const ComponentType* type = ComponentTypes::Find(typeName);
  if (!type) throw Error(ErrorKind::Argument, "unknown component type '" + std::string(typeName) + "'");
  return Attach(type->Create());
}

std::vector<Component*> GameObject::GetAllComponents() const {
  std::vector<Component*> out;
  for (const auto& c : _components) {
    // A destroyed component can still be owned here, so it is filtered out.
    if (!c->IsDestroyed()) out.push_back(c.get());
  }
  return out;
}

std::vector<GameObject*> GameObject::All() { return Context::Current().WorldInternal().Objects(); }

GameObject* GameObject::Find(std::string_view name) {
  auto slash = name.find('/');
  if (slash == std::string_view::npos) {
    // A name without a slash matches at any depth, but only objects active in the hierarchy.
    for (GameObject* go : All()) {
      if (go->_activeInHierarchy && go->_name == name) return go;
    }
    return nullptr;
  }
  // "Body/Arm/Hand" splits at index 4 into the root name "Body" and the path "Arm/Hand", which the
  // root's transform resolves.
  std::string_view rootName = name.substr(0, slash);
  std::string_view rest = name.substr(slash + 1);
  for (GameObject* go : All()) {
    if (go->_transform->Parent() || go->_name != rootName) continue;
    if (Transform* t = go->_transform->Find(rest)) {
      // Roots may share a name: when the path is missing or its target inactive under one, the
      // search goes on to the next.
      if (t->GetGameObject()->_activeInHierarchy) return t->GetGameObject();
    }
  }
  return nullptr;
}

GameObject* GameObject::FindWithTag(std::string_view tag) {
  for (GameObject* go : All()) {
    if (go->_activeInHierarchy && go->_tag == tag) return go;
  }
  return nullptr;
}

std::vector<GameObject*> GameObject::FindGameObjectsWithTag(std::string_view tag) {
  std::vector<GameObject*> out;
  for (GameObject* go : All()) {
    if (go->_activeInHierarchy && go->_tag == tag) out.push_back(go);
  }
  return out;
}

namespace {
// What Destroy acts on, found with one cast per kind.
struct Target {
  GameObject* object = nullptr;
  Component* component = nullptr;
  DataAsset* asset = nullptr;
  Context* context = nullptr;
};
// At most one of the three kind pointers ends up set; the assignments inside the conditions are
// intended.
Target TargetOf(Object* object) {
  Target t;
  if ((t.object = dynamic_cast<GameObject*>(object))) {
    t.context = &t.object->GetContext();
  } else if ((t.component = dynamic_cast<Component*>(object))) {
    // A component not attached to an object yields no context, which makes both destroy functions
    // throw.
    t.context = t.component->GetGameObject() ? &t.component->GetGameObject()->GetContext() : nullptr;
  } else {
    t.asset = dynamic_cast<DataAsset*>(object);
    // Used for the context check and for delayed destruction; the destruction itself goes through
    // the asset's own registry.
    t.context = Context::TryCurrent();
  }
  return t;
}
}  // namespace

void Destroy(Object* object, double delay) {
  if (!object || object->IsDestroyed()) return;
  const Target t = TargetOf(object);
  if (!t.context) throw Error(ErrorKind::InvalidOperation, "Destroy: no engine context");
  // A zero or negative delay falls through and destroys now.
  if (delay > 0) {
    t.context->SchedulerInternal().DestroyLater(Ref<Object>(object), delay);
    return;
  }
  if (t.object) {
    t.context->WorldInternal().Destroy(t.object);
  } else if (t.component) {
    t.context->WorldInternal().Destroy(t.component);
  } else if (t.asset) {
    t.asset->Registry().Destroy(t.asset);
  }
}

void DestroyImmediate(Object* object) {
  if (!object) return;
  const Target t = TargetOf(object);
  if (!t.context) throw Error(ErrorKind::InvalidOperation, "DestroyImmediate: no engine context");
  if (t.object) {
    t.context->WorldInternal().DestroyNow(t.object);
  } else if (t.component) {
    t.context->WorldInternal().DestroyNow(t.component);
  } else if (t.asset) {
    // Same path as Destroy: OnDestroy runs at once, but the memory stays in the graveyard until
    // the registry is flushed.
    if (!t.asset->IsDestroyed()) t.asset->Registry().Destroy(t.asset);
  }
}

}  // namespace engine
