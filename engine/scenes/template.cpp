/*
 * Turns a JSON description into a tree of nodes, builds live objects from such a tree, and copies
 * live object trees. Parsing takes two passes: Parser fills the nodes and resolves component types
 * and fields, then FromJson runs each field's check against the paths of the finished tree, so a
 * reference may name an object that comes later. Build and CloneTree follow one order: create the
 * root inactive, make the whole tree, set the fields, place the root and activate it last. If a
 * step before the activation throws, the root is destroyed and the exception passes on. Nodes and
 * found assets are held by shared pointers to const, so copies of a Template share them.
 */
#include "engine/scenes/template.h"

#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/objects/component_type.h"
#include "engine/objects/context.h"
#include "engine/scenes/scene.h"
#include "engine/objects/world.h"

namespace engine {

using nlohmann::json;

// The initial values are what an object gets for each key its JSON leaves out, because the parser
// writes only the keys that are present.
struct Template::Node {
  struct ComponentDesc {
    const ComponentType* type = nullptr;
    bool enabled = true;
    // Values stay as JSON and are read again on each build. Iteration over a JSON object goes by
    // sorted key, so fields are applied in that order and not in the order of the text. The Field
    // pointers lead into the registered type, which must outlive the template.
    std::vector<std::pair<const ComponentType::Field*, json>> fields;
  };
  std::string name = "GameObject";
  std::string path;  // from the root, "" for the root itself
  bool active = true;
  std::string tag = "Untagged";
  int layer = 0;
  glm::vec3 position{0.0f};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 scale{1.0f};
  std::vector<ComponentDesc> components;
  // Children are stored by value, so a pointer to a node holds only once the vectors above it have
  // stopped growing. The passes that keep such pointers run after the parse.
  std::vector<Node> children;
};

namespace {

using Node = Template::Node;

// Brings the spellings of a path to the form of Node::path: ".", "/" and "" all mean the root, and
// "./Body/Head" becomes "Body/Head". One leading "./" is removed and nothing else is resolved.
std::string NormalizePath(std::string_view path) {
  if (path == "." || path == "/") return "";
  if (path.starts_with("./")) path.remove_prefix(2);
  return std::string(path);
}

class Parser {
 public:
  explicit Parser(const std::string& templateName) : _template(templateName) {}

  // `where` is either empty or ends in ": ", so the reason can follow it directly.
  [[noreturn]] void Fail(const std::string& where, const std::string& reason) const {
    throw Error(ErrorKind::Argument, "template '" + _template + "': " + where + reason);
  }
  std::string At(const Node& node) const { return "object '" + Display(node.path) + "': "; }
  // Node paths leave out the root's name, and messages put it back: path "Body/Head" under a root
  // named "Player" shows as "Player/Body/Head".
  std::string Display(const std::string& path) const { return path.empty() ? _rootName : _rootName + "/" + path; }

  // Fills `node` in place and recurses into its children. The root has depth 0, so an object at
  // depth 64 is accepted and one at 65 is refused.
  void ParseNode(const json& j, Node& node, const std::string& parentPath, bool isRoot, int depth) {
    // The node has no path yet, so the message names its parent. A child of the root also has an
    // empty parentPath, which is why isRoot is needed to tell the two apart.
    if (!j.is_object()) Fail(parentPath.empty() && isRoot ? "" : "under '" + Display(parentPath) + "': ",
                             "an object must be a JSON object");
    if (depth > Template::MAX_DEPTH) Fail("", "objects are nested deeper than " + std::to_string(Template::MAX_DEPTH));
    // Counted before the children are read, so an oversized tree stops at the first object past
    // the limit: number 100000 passes, 100001 fails.
    if (++_count > Template::MAX_OBJECTS)
      Fail("", "more than " + std::to_string(Template::MAX_OBJECTS) + " objects");

    if (auto it = j.find("name"); it != j.end()) {
      if (!it->is_string()) Fail("under '" + Display(parentPath) + "': ", "an object name must be a string");
      node.name = it->get<std::string>();
    }
    // The path must be set before the checks below, because At(node) builds their messages from
    // it.
    if (isRoot) {
      _rootName = node.name;
      node.path.clear();
    } else {
      node.path = parentPath.empty() ? node.name : parentPath + "/" + node.name;
    }
    // A misspelled key such as "childs" is refused here; otherwise its content would be dropped
    // silently.
    for (const auto& [key, value] : j.items()) {
      if (key != "name" && key != "active" && key != "tag" && key != "layer" && key != "transform" &&
          key != "components" && key != "children")
        Fail(At(node), "unknown key '" + key + "'");
    }
    // The readers know nothing of the object they read for, so their errors are caught and thrown
    // again with its path in front.
    try {
      if (auto it = j.find("active"); it != j.end()) node.active = fields::ReadBool(*it);
      if (auto it = j.find("tag"); it != j.end()) node.tag = fields::ReadString(*it);
      if (auto it = j.find("layer"); it != j.end()) node.layer = static_cast<int>(fields::ReadInteger(*it, 0, 31));
    } catch (const Error& e) {
      Fail(At(node), e.what());
    }
    if (auto it = j.find("transform"); it != j.end()) ParseTransform(*it, node);
    if (auto it = j.find("components"); it != j.end()) {
      if (!it->is_array()) Fail(At(node), "'components' must be an array");
      for (const json& c : *it) ParseComponent(c, node);
    }
    if (auto it = j.find("children"); it != j.end()) {
      if (!it->is_array()) Fail(At(node), "'children' must be an array");
      node.children.reserve(it->size());
      for (const json& c : *it) {
        // The child is parsed where it will stay. Recursion grows only the child's own vector, so
        // the reference to back() holds for the whole call.
        node.children.emplace_back();
        ParseNode(c, node.children.back(), node.path, false, depth + 1);
      }
    }
  }

  // Walks the keys instead of looking each one up, so an unknown key is found in the same pass and
  // a missing one leaves the node's default.
  void ParseTransform(const json& j, Node& node) {
    if (!j.is_object()) Fail(At(node), "'transform' must be an object");
    for (const auto& [key, value] : j.items()) {
      try {
        if (key == "position") {
          float p[3];
          fields::ReadFloats(value, p, 3);
          node.position = {p[0], p[1], p[2]};
        } else if (key == "rotation") {
          node.rotation = fields::ReadRotation(value);
        } else if (key == "scale") {
          // A single number scales all three axes: 2 gives (2, 2, 2).
          if (value.is_number()) {
            node.scale = glm::vec3(static_cast<float>(fields::ReadNumber(value)));
          } else {
            float s[3];
            fields::ReadFloats(value, s, 3);
            node.scale = {s[0], s[1], s[2]};
          }
        } else {
          fields::Fail("unknown key");
        }
      } catch (const Error& e) {
        Fail(At(node), "transform '" + key + "': " + e.what());
      }
    }
  }

  // Resolves the type and the field names but does not check the values: a reference can be judged
  // only when all paths of the tree are known.
  void ParseComponent(const json& j, Node& node) {
    if (!j.is_object()) Fail(At(node), "a component must be a JSON object");
    auto typeIt = j.find("type");
    if (typeIt == j.end() || !typeIt->is_string()) Fail(At(node), "a component needs a \"type\" name");
    std::string typeName = typeIt->get<std::string>();
    const ComponentType* type = ComponentTypes::Find(typeName);
    if (!type) Fail(At(node), "unknown component type '" + typeName + "'");
    Node::ComponentDesc desc;
    desc.type = type;
    std::string where = At(node) + "component '" + typeName + "': ";
    for (const auto& [key, value] : j.items()) {
      if (key == "type") continue;
      if (key == "enabled") {
        if (!value.is_boolean()) Fail(where, "'enabled' must be true or false");
        desc.enabled = value.get<bool>();
      } else if (key == "fields") {
        if (!value.is_object()) Fail(where, "'fields' must be an object");
        for (const auto& [fieldName, fieldValue] : value.items()) {
          const ComponentType::Field* field = type->FindField(fieldName);
          if (!field) Fail(where, "no field '" + fieldName + "'");
          // The value is copied because the template outlives the JSON document, which in Parse is
          // a local variable.
          desc.fields.emplace_back(field, fieldValue);
        }
      } else {
        Fail(where, "unknown key '" + key + "'");
      }
    }
    node.components.push_back(std::move(desc));
  }

  std::size_t Count() const { return _count; }
  const std::string& RootName() const { return _rootName; }

 private:
  // A reference to the caller's string: the parser must not outlive it, and the name may be moved
  // away only after the last error that could quote it.
  const std::string& _template;
  std::string _rootName;
  std::size_t _count = 0;
};

// Maps each path to its node, parents first and siblings in order; pushing the children in reverse
// makes the first one come off the stack first. Build fills its own map in the same order, so a
// path shared by two siblings means the same object in the check and in the build.
void CollectPaths(const Node& node, std::unordered_map<std::string, const Node*>& out) {
  std::vector<const Node*> stack{&node};
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    out.emplace(n->path, n);  // the first of equal names wins, as in Transform::Find
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(&*it);
  }
}

// Checking also finds the bundle assets the fields name, once each.
class CheckContext final : public FieldContext {
 public:
  CheckContext(const std::unordered_map<std::string, const Node*>& paths, TemplateAssetSource* source,
               Template::BundleAssets& found)
      : _paths(paths), _source(source), _found(found) {}
  // No objects exist during the check, so only the path is tested and the result is null even on
  // success.
  GameObject* ObjectAt(std::string_view path) override {
    if (!_paths.count(NormalizePath(path))) fields::Fail("no object at '" + std::string(path) + "' in this template");
    return nullptr;
  }
  bool Checking() const override { return true; }
  // The key holds type and name, so one name asked for under two types is looked up twice. What is
  // collected here is the complete set that BuildContext later draws on.
  std::shared_ptr<void> BundleAsset(BundleAssetType type, const std::string& name) override {
    if (!_source) fields::Fail("a bundle asset can only be named by a template read from a bundle");
    auto key = std::make_pair(type, name);
    if (auto it = _found.find(key); it != _found.end()) return it->second;
    std::shared_ptr<void> asset = _source->Find(type, name);
    if (!asset) fields::Fail("no bundle asset '" + name + "'");
    _found.emplace(std::move(key), asset);
    return asset;
  }

 private:
  const std::unordered_map<std::string, const Node*>& _paths;
  TemplateAssetSource* _source;
  Template::BundleAssets& _found;
};

// Resolves references to the objects of one build. Build must have entered every object in
// `objects` before the first field is read, or a reference to a later object would fail.
class BuildContext final : public FieldContext {
 public:
  explicit BuildContext(const Template::BundleAssets* assets) : _assets(assets) {}
  GameObject* ObjectAt(std::string_view path) override {
    auto it = objects.find(NormalizePath(path));
    if (it == objects.end()) fields::Fail("no object at '" + std::string(path) + "' in this template");
    return it->second;
  }
  bool Checking() const override { return false; }
  // The parse found every asset a field names, or it failed.
  std::shared_ptr<void> BundleAsset(BundleAssetType type, const std::string& name) override {
    // Null when the template names no bundle assets.
    if (_assets) {
      if (auto it = _assets->find(std::make_pair(type, name)); it != _assets->end()) return it->second;
    }
    fields::Fail("bundle asset '" + name + "' was not found when the template was parsed");
  }
  std::unordered_map<std::string, GameObject*> objects;

 private:
  const Template::BundleAssets* _assets;
};

std::string FieldWhere(const std::string& templateName, const std::string& rootName, const Node& node,
                       const ComponentType& type, const std::string& field) {
  std::string display = node.path.empty() ? rootName : rootName + "/" + node.path;
  return "template '" + templateName + "': object '" + display + "', component '" + type.Name() + "', field '" +
         field + "': ";
}

}  // namespace

namespace {
// JSON values are copied and walked recursively later: refuse deep nesting first.
constexpr int MAX_JSON_DEPTH = 4 * Template::MAX_DEPTH;

// Counts levels in a parsed document, with its own stack so that the check itself does not
// recurse. The root is level 1, and level 257 is the first refused. An object at depth d sits at
// level 2d + 1, since each step adds an array and an object; the deepest allowed object is thus at
// 129, which leaves room for its field values.
bool TooDeep(const json& root) {
  std::vector<std::pair<const json*, int>> stack{{&root, 1}};
  while (!stack.empty()) {
    auto [j, depth] = stack.back();
    stack.pop_back();
    if (depth > MAX_JSON_DEPTH) return true;
    if (j->is_structured()) {
      for (const json& child : *j) stack.emplace_back(&child, depth + 1);
    }
  }
  return false;
}

// The nesting depth of JSON text, found without parsing it.
bool TextTooDeep(std::string_view text) {
  // Only open brackets count here, whereas TooDeep also counts the value inside them: 256 nested
  // arrays around a number pass this test and are refused by the other.
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Skips the escaped character, so \" does not end the string and brackets inside strings
        // are not counted.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > MAX_JSON_DEPTH) return true;
    } else if (c == ']' || c == '}') {
      // A surplus closing bracket can take the depth below zero; such text is not valid JSON, and
      // json::parse rejects it.
      --depth;
    }
  }
  return false;
}
}  // namespace

Template Template::Parse(std::string name, std::string_view jsonText, TemplateAssetSource* assets) {
  if (TextTooDeep(jsonText))
    throw Error(ErrorKind::Argument,
                "template '" + name + "': nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
  json j;
  try {
    j = json::parse(jsonText);
  } catch (const json::exception& e) {
    throw Error(ErrorKind::Argument, "template '" + name + "': invalid JSON: " + ErrorText(e));
  }
  return FromJson(std::move(name), j, assets);
}

// Also the entry for JSON that never was text, so the depth is tested here again, before ParseNode
// recurses or copies a value.
Template Template::FromJson(std::string name, const json& j, TemplateAssetSource* assets) {
  if (TooDeep(j))
    throw Error(ErrorKind::Argument,
                "template '" + name + "': nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
  auto root = std::make_shared<Node>();
  Parser parser(name);
  parser.ParseNode(j, *root, "", true, 0);

  std::unordered_map<std::string, const Node*> paths;
  // The map keeps pointers into the tree, so the tree must be complete by now and stay unchanged.
  CollectPaths(*root, paths);
  auto found = std::make_shared<BundleAssets>();
  CheckContext check(paths, assets, *found);
  // The visiting order differs from CollectPaths, which affects only which of several bad fields
  // is reported.
  std::vector<const Node*> stack{root.get()};
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    for (const auto& desc : n->components) {
      for (const auto& [field, value] : desc.fields) {
        try {
          field->check(value, check);
        } catch (const std::exception& e) {
          throw Error(ErrorKind::Argument, FieldWhere(name, parser.RootName(), *n, *desc.type, field->name) + ErrorText(e));
        }
      }
    }
    for (const Node& c : n->children) stack.push_back(&c);
  }
  std::size_t count = parser.Count();
  // A template without bundle assets carries a null map, which BundleAssetCount reports as 0.
  if (found->empty()) found.reset();
  return Template(std::move(name), std::move(root), count, std::move(found));
}

GameObject* Template::Instantiate(Transform* parent) const { return Build(parent, nullptr, nullptr); }

GameObject* Template::Instantiate(glm::vec3 position, glm::quat rotation, Transform* parent) const {
  // The pointers lead to this call's parameters and are used only while Build runs. Null, as in
  // the other overload, means that the template's local value is kept.
  return Build(parent, &position, &rotation);
}

GameObject* Template::Build(Transform* parent, const glm::vec3* position, const glm::quat* rotation) const {
  // A template that has been moved from has no root.
  if (!_root) throw Error(ErrorKind::InvalidOperation, "instantiating an empty template");
  Context& ctx = Context::Current();
  detail::World& world = ctx.WorldInternal();
  const int scene = ctx.Scenes().ActiveSceneId();
  BuildContext build(_assets.get());
  // One entry per component made, kept for the second pass that sets the fields.
  struct Made {
    const Node* node;
    const Node::ComponentDesc* desc;
    Component* component;
  };
  std::vector<Made> made;

  // The root starts inactive so that no hook runs before the fields are set.
  GameObject* root = world.Create(_root->name, scene, false);
  try {
    std::vector<std::pair<const Node*, GameObject*>> stack{{_root.get(), root}};
    while (!stack.empty()) {
      auto [node, go] = stack.back();
      stack.pop_back();
      go->SetTag(node->tag);
      go->SetLayer(node->layer);
      Transform* t = go->GetTransform();
      t->SetLocalPosition(node->position);
      t->SetLocalRotation(node->rotation);
      t->SetLocalScale(node->scale);
      // emplace keeps the first object of a path, as CollectPaths does.
      build.objects.emplace(node->path, go);
      for (const auto& desc : node->components) {
        Component* c = world.Attach(go, desc.type->Create());
        if (!desc.enabled) c->SetEnabled(false);
        made.push_back({node, &desc, c});
      }
      // Children are created in template order and pushed in reverse, so the first child's subtree
      // is handled before the next child's.
      std::vector<std::pair<const Node*, GameObject*>> children;
      for (const Node& c : node->children) {
        GameObject* child = world.Create(c.name, scene, c.active);
        // The child may already be marked active, so it is parented before any component is
        // attached to it; its components thus only ever join a tree whose root is inactive. Being
        // parented at once also makes it part of what the catch below destroys.
        child->GetTransform()->SetParent(t, false);
        children.emplace_back(&c, child);
      }
      for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }
    // A separate pass, because a field may refer to an object or component created after its own.
    for (const Made& m : made) {
      for (const auto& [field, value] : m.desc->fields) {
        try {
          field->read(*m.component, value, build);
        } catch (const std::exception& e) {
          throw Error(ErrorKind::Argument,
                      FieldWhere(_name, _root->name, *m.node, *m.desc->type, field->name) + ErrorText(e));
        }
      }
    }
    // The parent comes first because this call keeps local values. With a parent at (5, 0, 0),
    // unrotated and unscaled, a requested world position of (1, 0, 0) set before it would end up
    // at (6, 0, 0).
    if (parent) root->GetTransform()->SetParent(parent, false);
    if (position) root->GetTransform()->SetPosition(*position);
    if (rotation) root->GetTransform()->SetRotation(*rotation);
  } catch (...) {
    world.DestroyNow(root);
    throw;
  }
  // Outside the try, as the tree is complete by now: an exception from here on does not destroy
  // it.
  root->SetActive(_root->active);
  return root;
}

// ---- copies of live trees ----------------------------------------------------

namespace detail {

// Works in three passes: list the tree and test its types, create objects and components while
// recording original and copy in a map, then copy the fields through that map.
GameObject* CloneTree(const GameObject* original, const ClonePlacement& placement, const Component* component,
                      Component** counterpart) {
  if (!original) throw Error(ErrorKind::ArgumentNull, "Instantiate: no original");
  if (original->IsDestroyed()) throw Error(ErrorKind::InvalidOperation, "cannot copy a destroyed object");

  // Every type must be copyable before anything is built.
  std::vector<const GameObject*> nodes;
  {
    // Lists parents before their children, which the creation below depends on. The list is
    // finished before anything is created, so a copy placed inside the original's own tree is not
    // copied in turn.
    std::vector<const GameObject*> stack{original};
    while (!stack.empty()) {
      const GameObject* go = stack.back();
      stack.pop_back();
      nodes.push_back(go);
      for (const Component* c : go->GetAllComponents()) {
        // An object comes with its Transform, so none is attached; its values are copied
        // separately below.
        if (dynamic_cast<const Transform*>(c)) continue;
        if (!ComponentTypes::Find(typeid(*c)))
          throw Error(ErrorKind::InvalidOperation, "cannot copy '" + go->Name() + "': component type " +
                                                       TypeName(typeid(*c)) + " is not registered");
      }
      const auto& children = go->GetTransform()->Children();
      for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back((*it)->GetGameObject());
    }
  }

  Context& ctx = Context::Current();
  World& world = ctx.WorldInternal();
  const int scene = ctx.Scenes().ActiveSceneId();
  CloneMap map;
  std::vector<std::pair<const Component*, Component*>> pairs;
  GameObject* root = world.Create(original->Name() + "(Clone)", scene, false);
  try {
    for (const GameObject* go : nodes) {
      GameObject* copy = root;
      if (go != original) {
        copy = world.Create(go->Name(), scene, go->ActiveSelf());
        // The parent stands earlier in `nodes`, so its copy is already in the map. The original's
        // own parent is never looked up, since the root skips this branch.
        auto* copyParent = static_cast<GameObject*>(map.Find(go->GetTransform()->Parent()->GetGameObject()));
        copy->GetTransform()->SetParent(copyParent->GetTransform(), false);
      }
      copy->SetTag(go->Tag());
      copy->SetLayer(go->Layer());
      const Transform* from = go->GetTransform();
      Transform* to = copy->GetTransform();
      to->SetLocalPosition(from->LocalPosition());
      to->SetLocalRotation(from->LocalRotation());
      to->SetLocalScale(from->LocalScale());
      map.Add(go, copy);
      // Transforms are mapped as well as objects and other components, so that a reference to any
      // of them can be led to its copy.
      map.Add(from, to);
      for (const Component* c : go->GetAllComponents()) {
        if (dynamic_cast<const Transform*>(c)) continue;
        // Find gives a type here because the first pass has refused trees with unregistered ones.
        Component* made = world.Attach(copy, ComponentTypes::Find(typeid(*c))->Create());
        if (!c->Enabled()) made->SetEnabled(false);
        map.Add(c, made);
        pairs.emplace_back(c, made);
      }
    }
    // Runs once the map is complete; earlier, a reference to an object not yet copied would find
    // no counterpart.
    for (const auto& [from, to] : pairs) {
      for (const auto& field : ComponentTypes::Find(typeid(*from))->Fields()) field.copy(*from, *to, map);
    }
    Transform* t = root->GetTransform();
    const Transform* ot = original->GetTransform();
    // Take an original at local (1, 0, 0) under a parent at (10, 0, 0), so at world (11, 0, 0).
    // Under a new parent at (5, 0, 0) the copy lands at world (6, 0, 0), or at (11, 0, 0) with
    // worldPositionStays; without a parent it also gets (11, 0, 0). The scale remains the local
    // one in each case.
    if (placement.parent) {
      glm::vec3 p = ot->Position();
      glm::quat r = ot->Rotation();
      t->SetParent(placement.parent, false);
      if (placement.worldPositionStays && !placement.position) t->SetPositionAndRotation(p, r);
    } else if (!placement.position) {
      t->SetPositionAndRotation(ot->Position(), ot->Rotation());
    }
    // Explicit world values come last, so that neither the parent nor the copied placement can
    // shift them.
    if (placement.position) t->SetPosition(*placement.position);
    if (placement.rotation) t->SetRotation(*placement.rotation);
  } catch (...) {
    world.DestroyNow(root);
    throw;
  }
  // Set before the activation. The result is null when no component was asked for or when it does
  // not belong to the copied tree.
  if (counterpart) *counterpart = component ? dynamic_cast<Component*>(map.Find(component)) : nullptr;
  // Takes the original's own flag, so a copy of an object that is inactive only through its parent
  // is marked active.
  root->SetActive(original->ActiveSelf());
  return root;
}

}  // namespace detail

GameObject* Instantiate(const GameObject* original, Transform* parent, bool worldPositionStays) {
  return detail::CloneTree(original, detail::ClonePlacement{parent, worldPositionStays, nullptr, nullptr}, nullptr,
                           nullptr);
}

GameObject* Instantiate(const GameObject* original, glm::vec3 position, glm::quat rotation, Transform* parent) {
  // worldPositionStays has no effect here, because an explicit position takes its place.
  return detail::CloneTree(original, detail::ClonePlacement{parent, false, &position, &rotation}, nullptr, nullptr);
}

}  // namespace engine
