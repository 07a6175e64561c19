/*
 * Recycles interface objects: Get takes the front of the idle queue and falls back to
 * instantiating the template, and Add puts an object back at the end. The template is looked up
 * lazily, so Get reaches for the built-in bundle only when the queue has nothing to give. A failed
 * lookup is remembered and leaves Get returning null whenever the queue is empty.
 */
#include "units/ui_pool.h"

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/report/logger.h"
#include "engine/assets/bundle.h"
#include "engine/assets/bundle_cache.h"
#include "engine/scenes/template.h"

void UIPool::SetTemplate(std::shared_ptr<const engine::Template> source) {
  _template = std::move(source);
  // An explicit template, even a null one, ends the search for a built-in declaration.
  _builtinTried = true;
}

const std::shared_ptr<const engine::Template>& UIPool::GetTemplate() {
  if (!_template && !_builtinTried) ResolveBuiltin();
  return _template;
}

void UIPool::ResolveBuiltin() {
  // Set before the attempt, so a missing or broken declaration is read once and not on every Get.
  _builtinTried = true;
  try {
    std::shared_ptr<engine::AssetBundle> bundle = engine::Bundles().BuiltinBundle();
    if (!bundle) return;
    std::optional<std::string> text = bundle->LoadText(std::string(BUILTIN_DECLARATIONS) + Name());
    if (!text) return;
    const nlohmann::json declaration = nlohmann::json::parse(*text);
    const std::string name = declaration.at("template").get<std::string>();
    _template = bundle->LoadAsset<engine::Template>(name);
    if (!_template) Logger::LogException("UIPool: the built-in bundle has no template " + name, false, Name());
  } catch (const std::exception& error) {
    // A broken built-in declaration leaves the pool empty-handed: no plates, no crash.
    Logger::LogException(error, false, Name());
  }
}

engine::GameObject* UIPool::Get(engine::Transform* parent) {
  while (!_pool.empty()) {
    engine::GameObject* copy = _pool.front().Get();
    // Popped before the check, so a reference whose object was destroyed leaves the queue for
    // good.
    _pool.pop_front();
    if (!copy) continue;
    if (parent) copy->GetTransform()->SetParent(parent, false);
    copy->SetActive(true);
    return copy;
  }
  const std::shared_ptr<const engine::Template>& source = GetTemplate();
  if (!source) return nullptr;
  return source->Instantiate(parent);
}

void UIPool::Add(engine::GameObject* object) {
  if (!object) return;
  _pool.emplace_back(object);
  object->GetTransform()->SetParent(nullptr, false);
  object->SetActive(false);
}

void UIPool::AddAll(engine::Transform* parent) {
  if (!parent) return;
  // A copy of the list: Add detaches each child from it.
  const std::vector<engine::Transform*> children = parent->Children();
  for (engine::Transform* child : children) Add(child->GetGameObject());
  parent->DetachChildren();
}
