#pragma once
// Object templates described in JSON, and copies of live object trees.
//
// A template is one object:
//   {
//     "name": "Player",              default "GameObject"
//     "active": true,                default true
//     "tag": "Player",               default "Untagged"
//     "layer": 10,                   0..31, default 0
//     "transform": {"position": [0, 0, 0], "rotation": [0, 90, 0], "scale": [1, 1, 1]},
//     "components": [
//       {"type": "Mover", "enabled": true, "fields": {"_speed": 2.5, "_target": {"ref": "Body/Head"}}}
//     ],
//     "children": [ ...objects... ]
//   }
// Component types and field values are those registered in component_type.h;
// rotation is Euler degrees or a quaternion [x, y, z, w]; scale may be one
// number. Parsing checks everything (unknown keys, types and fields, bad
// values, references to paths that do not exist) and fails with an argument
// error naming the template, the object path and the field.
//
// Instantiating builds the whole tree inactive, sets every field, and only
// then activates it, so Awake sees the fields and the references in place.
//
// Field values {"bundle_asset": "Name"} name an asset of the bundle the
// template came from (see component_type.h for the field types). The bundle
// passes itself as the asset source when it parses a template or scene; the
// assets found are kept with the parsed template, so instantiating it later
// needs no open bundle. Without a source (a template parsed outside a
// bundle) such a value is an argument error, as is a missing asset or one of
// another kind.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <nlohmann/json_fwd.hpp>

#include "engine/objects/component_type.h"
#include "engine/objects/game_object.h"

namespace engine {

// The assets a template's {"bundle_asset": ...} values may name.
class TemplateAssetSource {
 public:
  virtual ~TemplateAssetSource() = default;
  // The asset (text: its bytes as a std::string); throws an exception saying
  // why when there is none of that type and name.
  virtual std::shared_ptr<void> Find(BundleAssetType type, const std::string& name) = 0;
};

class Template {
 public:
  static constexpr int MAX_DEPTH = 64;
  static constexpr std::size_t MAX_OBJECTS = 100000;

  static Template Parse(std::string name, std::string_view jsonText, TemplateAssetSource* assets = nullptr);
  static Template FromJson(std::string name, const nlohmann::json& json, TemplateAssetSource* assets = nullptr);

  const std::string& Name() const noexcept { return _name; }
  std::size_t ObjectCount() const noexcept { return _count; }

  // Under `parent` (the root when null), the template's transform as local values.
  GameObject* Instantiate(Transform* parent = nullptr) const;
  // At a world position and rotation.
  GameObject* Instantiate(glm::vec3 position, glm::quat rotation, Transform* parent = nullptr) const;

  // Bundle assets the template names, found when it was parsed.
  std::size_t BundleAssetCount() const noexcept { return _assets ? _assets->size() : 0; }

  struct Node;
  using BundleAssets = std::map<std::pair<BundleAssetType, std::string>, std::shared_ptr<void>>;

 private:
  Template(std::string name, std::shared_ptr<const Node> root, std::size_t count,
           std::shared_ptr<const BundleAssets> assets)
      : _name(std::move(name)), _root(std::move(root)), _count(count), _assets(std::move(assets)) {}
  GameObject* Build(Transform* parent, const glm::vec3* position, const glm::quat* rotation) const;

  std::string _name;
  std::shared_ptr<const Node> _root;
  std::size_t _count = 0;
  std::shared_ptr<const BundleAssets> _assets;
};

// A copy of a live object tree: names (the root gets "(Clone)"), tags,
// layers, activity, transforms and components with their registered fields;
// references into the copied tree point at the copies, others stay. Every
// component type in the tree must be registered (invalid-operation
// otherwise). The copy joins the active scene (or its parent's). Without a
// parent it takes the original's world placement; under a parent its local
// one, unless worldPositionStays. The copy is activated last, so its Awake
// sees the copied fields.
GameObject* Instantiate(const GameObject* original, Transform* parent = nullptr, bool worldPositionStays = false);
GameObject* Instantiate(const GameObject* original, glm::vec3 position, glm::quat rotation,
                        Transform* parent = nullptr);

namespace detail {
struct ClonePlacement {
  Transform* parent = nullptr;
  bool worldPositionStays = false;
  const glm::vec3* position = nullptr;
  const glm::quat* rotation = nullptr;
};
// Copies the tree of `original`; `counterpart` receives the copy of `component`.
GameObject* CloneTree(const GameObject* original, const ClonePlacement& placement, const Component* component,
                      Component** counterpart);
}  // namespace detail

// The same for a component: returns the copy's counterpart of `original`.
template <typename T>
  requires std::is_base_of_v<Component, T>
T* Instantiate(const T* original, Transform* parent = nullptr, bool worldPositionStays = false) {
  if (!original) throw Error(ErrorKind::ArgumentNull, "Instantiate: no original");
  Component* counterpart = nullptr;
  detail::ClonePlacement placement{parent, worldPositionStays, nullptr, nullptr};
  detail::CloneTree(original->GetGameObject(), placement, original, &counterpart);
  return dynamic_cast<T*>(counterpart);
}

}  // namespace engine
