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
    if (!c->IsDestroyed()) out.push_back(c.get());
  }
  return out;
}

std::vector<GameObject*> GameObject::All() { return Context::Current().WorldInternal().Objects(); }

GameObject* GameObject::Find(std::string_view name) {
  auto slash = name.find('/');
  if (slash == std::string_view::npos) {
    for (GameObject* go : All()) {
      if (go->_activeInHierarchy && go->_name == name) return go;
    }
    return nullptr;
  }
  std::string_view rootName = name.substr(0, slash);
  std::string_view rest = name.substr(slash + 1);
  for (GameObject* go : All()) {
    if (go->_transform->Parent() || go->_name != rootName) continue;
    if (Transform* t = go->_transform->Find(rest)) {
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
Context* ContextOf(Object* object) {
  if (auto* go = dynamic_cast<GameObject*>(object)) return &go->GetContext();
  if (auto* c = dynamic_cast<Component*>(object)) return c->GetGameObject() ? &c->GetGameObject()->GetContext() : nullptr;
  return Context::TryCurrent();
}
}  // namespace

void Destroy(Object* object, double delay) {
  if (!object || object->IsDestroyed()) return;
  Context* ctx = ContextOf(object);
  if (!ctx) throw Error(ErrorKind::InvalidOperation, "Destroy: no engine context");
  if (delay > 0) {
    ctx->SchedulerInternal().DestroyLater(Ref<Object>(object), delay);
    return;
  }
  if (auto* go = dynamic_cast<GameObject*>(object)) {
    ctx->WorldInternal().Destroy(go);
  } else if (auto* c = dynamic_cast<Component*>(object)) {
    ctx->WorldInternal().Destroy(c);
  } else if (auto* asset = dynamic_cast<DataAsset*>(object)) {
    asset->Registry().Destroy(asset);
  }
}

void DestroyImmediate(Object* object) {
  if (!object) return;
  Context* ctx = ContextOf(object);
  if (!ctx) throw Error(ErrorKind::InvalidOperation, "DestroyImmediate: no engine context");
  if (auto* go = dynamic_cast<GameObject*>(object)) {
    ctx->WorldInternal().DestroyNow(go);
  } else if (auto* c = dynamic_cast<Component*>(object)) {
    ctx->WorldInternal().DestroyNow(c);
  } else if (auto* asset = dynamic_cast<DataAsset*>(object)) {
    if (!asset->IsDestroyed()) asset->Registry().Destroy(asset);
  }
}

}  // namespace engine
