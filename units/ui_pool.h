#pragma once
// UIPool: a data asset that hands out copies of one interface template
// (name plates take theirs from one). Idle copies wait in a first-in
// first-out queue, deactivated and detached; a destroyed copy left in the
// queue is skipped. Copies come back only through Add and AddAll.
//
// The template: set with SetTemplate, or declared in the built-in bundle
// by a text asset "UIPools/<asset name>" holding {"template": "<name of a
// template of the built-in bundle>"}, read on the pool's first Get. A
// template field names the pool as it names any data asset:
// "_namePool": "NamePlatePool". Without a template the pool makes nothing.
// Main thread only.

#include <cstddef>
#include <deque>
#include <memory>

#include "engine/objects/data_asset.h"
#include "engine/objects/game_object.h"
#include "engine/objects/ref.h"
#include "engine/objects/transform.h"

namespace engine {
class Template;
}

class UIPool : public engine::DataAsset {
 public:
  static constexpr const char* BUILTIN_DECLARATIONS = "UIPools/";
  // The pool of the name plates, declared in the built-in bundle.
  static constexpr const char* NAME_PLATE_POOL = "NamePlatePool";

  void SetTemplate(std::shared_ptr<const engine::Template> source);
  // The template (resolving the built-in declaration when none is set yet).
  const std::shared_ptr<const engine::Template>& GetTemplate();

  // The first idle copy that still exists, put under `parent` (local values
  // kept; left detached without a parent) and activated; with none left, a
  // new copy of the template under `parent`. Null without a template.
  engine::GameObject* Get(engine::Transform* parent = nullptr);
  // Get's copy as its component T; a copy without one goes back to the
  // queue (deactivated) and the result is null.
  template <typename T>
  T* Get(engine::Transform* parent = nullptr) {
    engine::GameObject* copy = Get(parent);
    if (!copy) return nullptr;
    if (T* component = copy->GetComponent<T>()) return component;
    Add(copy);
    return nullptr;
  }

  // Appends the object to the queue, detached and deactivated; null is
  // ignored. The pool keeps no check against adding an object twice.
  void Add(engine::GameObject* object);
  // Add for every direct child, in order; then detaches what is left.
  void AddAll(engine::Transform* parent);

  std::size_t QueuedCount() const noexcept { return _pool.size(); }

 private:
  void ResolveBuiltin();

  std::shared_ptr<const engine::Template> _template;
  bool _builtinTried = false;
  std::deque<engine::Ref<engine::GameObject>> _pool;
};
