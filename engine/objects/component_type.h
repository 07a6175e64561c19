#pragma once
// Registration of component types by name, with the fields that templates
// set and the methods that Invoke can call by name.
//
//   class Mover : public engine::Component {
//    public:
//     static void Describe(engine::TypeBuilder<Mover>& type) {
//       type.Field("_speed", &Mover::_speed)
//           .Field("_target", &Mover::_target)  // engine::Ref<engine::Transform>
//           .Method("Jump", &Mover::Jump);
//     }
//    private:
//     float _speed = 1.0f;
//     engine::Ref<engine::Transform> _target;
//     void Jump();
//   };
//   engine::ComponentTypes::Register<Mover>("Mover");   // in the folder's registration function
//
// Registration is explicit: each folder has a function that registers its
// types (RegisterEngineComponents here; the game has one per folder, called
// from one game-level function), and the program and the test harness call
// them before anything is built. Nothing registers from a static object,
// so no type goes missing when the linker leaves out an unused library.
//
// A base class may offer `template <typename T> static void Describe(
// engine::TypeBuilder<T>&)` for its own fields; a derived Describe calls it.
// The registry is code metadata, shared by all contexts.
//
// Field types and their template (JSON) values:
//   bool                   true / false
//   integers               a whole number within the type's range
//   float, double          a number
//   std::string            a string
//   glm::vec2/3/4          [x, y, ...] or {"x": .., "y": .., ...}
//   glm::quat              Euler degrees [x, y, z] or a quaternion [x, y, z, w]
//   engine::Color          [r, g, b] or [r, g, b, a] in 0..1, or an HTML colour text
//   registered enums       a name (see RegisterEnum) or a listed integer value
//   Ref<GameObject>, Ref<Transform>, Ref<SomeComponent>
//                          {"ref": "Child/Grandchild"}: an object of the same
//                          template ("" is the root); components: its first of that type
//   Ref<SomeDataAsset>     "Name" or {"asset": "Name"}: found or created by name
//   std::shared_ptr<const std::string>          {"bundle_asset": "Name"}: the
//                          bytes of a text asset of the template's own bundle
//   std::shared_ptr<[const] Texture2D>, std::shared_ptr<[const] Material>,
//   std::shared_ptr<[const] AudioClip>
//                          {"bundle_asset": "Name"}: that asset of the
//                          template's own bundle. Resolved when the bundle
//                          parses the template or scene and kept with it, so
//                          instantiating needs no open bundle. A missing
//                          asset or one of another kind fails the parse; a
//                          template parsed outside a bundle refuses the value.
//   std::vector<X>         an array of X
//   null                   an empty Ref or shared pointer

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <nlohmann/json_fwd.hpp>

#include "engine/presentation/color.h"
#include "engine/objects/component.h"
#include "engine/objects/data_asset.h"
#include "engine/base/error.h"
#include "engine/objects/ref.h"

namespace engine {

class GameObject;
class Transform;
class Texture2D;
class Material;
class AudioClip;

// The kinds of bundle asset a field can name.
enum class BundleAssetType { Text, Texture, Material, Audio };

// What a field reader needs beyond the JSON value.
class FieldContext {
 public:
  virtual ~FieldContext() = default;
  // The object at a path of the template; throws when there is none. While
  // the template is only being checked, returns nullptr after the check.
  virtual GameObject* ObjectAt(std::string_view path) = 0;
  virtual bool Checking() const = 0;
  // An asset of the template's own bundle (text: a std::string); throws
  // when there is none of that type and name, or no bundle at all.
  virtual std::shared_ptr<void> BundleAsset(BundleAssetType type, const std::string& name) = 0;
};

// Originals to their copies while an object tree is cloned.
class CloneMap {
 public:
  void Add(const Object* original, Object* copy) { _map[original] = copy; }
  Object* Find(const Object* original) const {
    auto it = _map.find(original);
    return it == _map.end() ? nullptr : it->second;
  }

 private:
  std::unordered_map<const Object*, Object*> _map;
};

// ---- enums -----------------------------------------------------------------

struct EnumNames {
  std::vector<std::pair<std::string, std::int64_t>> values;
  bool flags = false;  // any combination of the listed bits is valid
};
void RegisterEnumNames(const std::type_info& type, EnumNames names);
const EnumNames* FindEnumNames(const std::type_info& type);

template <typename E>
void RegisterEnum(std::initializer_list<std::pair<const char*, E>> values, bool flags = false) {
  static_assert(std::is_enum_v<E>);
  EnumNames names;
  names.flags = flags;
  for (const auto& [name, value] : values) names.values.emplace_back(name, static_cast<std::int64_t>(value));
  RegisterEnumNames(typeid(E), std::move(names));
}

// ---- readers of JSON values (throw argument errors with a short reason) ----

namespace fields {
bool IsNull(const nlohmann::json& j);
bool ReadBool(const nlohmann::json& j);
std::int64_t ReadInteger(const nlohmann::json& j, std::int64_t min, std::int64_t max);
std::uint64_t ReadUnsigned(const nlohmann::json& j, std::uint64_t max);
double ReadNumber(const nlohmann::json& j);
std::string ReadString(const nlohmann::json& j);
void ReadFloats(const nlohmann::json& j, float* out, int count);
glm::quat ReadRotation(const nlohmann::json& j);
Color ReadColor(const nlohmann::json& j);
std::int64_t ReadEnum(const nlohmann::json& j, const std::type_info& type, std::int64_t min, std::int64_t max);
// {"ref": "path"}; nullopt for null.
std::optional<std::string> ReadObjectPath(const nlohmann::json& j);
// "name" or {"asset": "name"}; nullopt for null.
std::optional<std::string> ReadAssetName(const nlohmann::json& j);
// {"bundle_asset": "name"}; nullopt for null.
std::optional<std::string> ReadBundleAssetName(const nlohmann::json& j);
std::size_t ArraySize(const nlohmann::json& j);
const nlohmann::json& ArrayItem(const nlohmann::json& j, std::size_t index);
[[noreturn]] void Fail(const std::string& reason);
}  // namespace fields

template <typename T>
struct FieldCodec {
  static_assert(sizeof(T) == 0, "this field type cannot be set from a template");
};

template <>
struct FieldCodec<bool> {
  static bool Read(const nlohmann::json& j, FieldContext&) { return fields::ReadBool(j); }
  static void Copy(const bool& from, bool& to, const CloneMap&) { to = from; }
};

template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct FieldCodec<T> {
  static T Read(const nlohmann::json& j, FieldContext&) {
    if constexpr (std::is_signed_v<T>) {
      return static_cast<T>(
          fields::ReadInteger(j, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
    } else {
      return static_cast<T>(fields::ReadUnsigned(j, std::numeric_limits<T>::max()));
    }
  }
  static void Copy(const T& from, T& to, const CloneMap&) { to = from; }
};

template <typename T>
  requires std::is_floating_point_v<T>
struct FieldCodec<T> {
  static T Read(const nlohmann::json& j, FieldContext&) { return static_cast<T>(fields::ReadNumber(j)); }
  static void Copy(const T& from, T& to, const CloneMap&) { to = from; }
};

template <typename T>
  requires std::is_enum_v<T>
struct FieldCodec<T> {
  using U = std::underlying_type_t<T>;
  static T Read(const nlohmann::json& j, FieldContext&) {
    return static_cast<T>(fields::ReadEnum(j, typeid(T), static_cast<std::int64_t>(std::numeric_limits<U>::min()),
                                           static_cast<std::int64_t>(std::min<std::uint64_t>(
                                               std::numeric_limits<U>::max(), std::numeric_limits<std::int64_t>::max()))));
  }
  static void Copy(const T& from, T& to, const CloneMap&) { to = from; }
};

template <>
struct FieldCodec<std::string> {
  static std::string Read(const nlohmann::json& j, FieldContext&) { return fields::ReadString(j); }
  static void Copy(const std::string& from, std::string& to, const CloneMap&) { to = from; }
};

template <int N>
struct FieldCodec<glm::vec<N, float, glm::defaultp>> {
  using V = glm::vec<N, float, glm::defaultp>;
  static V Read(const nlohmann::json& j, FieldContext&) {
    float f[4] = {};
    fields::ReadFloats(j, f, N);
    V v;
    for (int i = 0; i < N; ++i) v[i] = f[i];
    return v;
  }
  static void Copy(const V& from, V& to, const CloneMap&) { to = from; }
};

template <>
struct FieldCodec<glm::quat> {
  static glm::quat Read(const nlohmann::json& j, FieldContext&) { return fields::ReadRotation(j); }
  static void Copy(const glm::quat& from, glm::quat& to, const CloneMap&) { to = from; }
};

template <>
struct FieldCodec<Color> {
  static Color Read(const nlohmann::json& j, FieldContext&) { return fields::ReadColor(j); }
  static void Copy(const Color& from, Color& to, const CloneMap&) { to = from; }
};

template <typename T>
struct FieldCodec<Ref<T>> {
  static Ref<T> Read(const nlohmann::json& j, FieldContext& ctx) {
    if constexpr (std::is_base_of_v<DataAsset, T>) {
      std::optional<std::string> name = fields::ReadAssetName(j);
      if (!name || ctx.Checking()) return {};
      DataAssetRegistry& assets = Assets();
      if constexpr (std::is_default_constructible_v<T>) {
        return Ref<T>(assets.FindOrCreate<T>(*name));
      } else {
        T* found = assets.Find<T>(*name);
        if (!found) fields::Fail("no data asset named '" + *name + "' of type " + TypeName(typeid(T)));
        return Ref<T>(found);
      }
    } else {
      std::optional<std::string> path = fields::ReadObjectPath(j);
      if (!path) return {};
      GameObject* go = ctx.ObjectAt(*path);
      if (!go) return {};
      if constexpr (std::is_same_v<T, GameObject>) {
        return Ref<T>(go);
      } else {
        static_assert(std::is_base_of_v<Component, T>, "references are to objects, components or data assets");
        T* c = go->template GetComponent<T>();
        if (!c) fields::Fail("object '" + *path + "' has no component of type " + TypeName(typeid(T)));
        return Ref<T>(c);
      }
    }
  }
  static void Copy(const Ref<T>& from, Ref<T>& to, const CloneMap& map) {
    T* p = from.Get();
    Object* copy = p ? map.Find(p) : nullptr;
    to = copy ? Ref<T>(dynamic_cast<T*>(copy)) : from;
  }
};

template <typename T>
struct BundleAssetTypeOf {
  static constexpr bool known = false;
};
template <>
struct BundleAssetTypeOf<const std::string> {
  static constexpr bool known = true;
  static constexpr BundleAssetType value = BundleAssetType::Text;
};
template <typename T>
  requires(std::is_same_v<std::remove_const_t<T>, Texture2D> || std::is_same_v<std::remove_const_t<T>, Material> ||
           std::is_same_v<std::remove_const_t<T>, AudioClip>)
struct BundleAssetTypeOf<T> {
  static constexpr bool known = true;
  static constexpr BundleAssetType value = std::is_same_v<std::remove_const_t<T>, Texture2D> ? BundleAssetType::Texture
                                           : std::is_same_v<std::remove_const_t<T>, Material> ? BundleAssetType::Material
                                                                                               : BundleAssetType::Audio;
};

// Shared assets are shared on copy too: a copied tree names the same texture.
template <typename T>
  requires BundleAssetTypeOf<T>::known
struct FieldCodec<std::shared_ptr<T>> {
  static std::shared_ptr<T> Read(const nlohmann::json& j, FieldContext& ctx) {
    std::optional<std::string> name = fields::ReadBundleAssetName(j);
    if (!name) return {};
    return std::static_pointer_cast<T>(ctx.BundleAsset(BundleAssetTypeOf<T>::value, *name));
  }
  static void Copy(const std::shared_ptr<T>& from, std::shared_ptr<T>& to, const CloneMap&) { to = from; }
};

template <typename X>
struct FieldCodec<std::vector<X>> {
  static std::vector<X> Read(const nlohmann::json& j, FieldContext& ctx) {
    std::size_t n = fields::ArraySize(j);
    std::vector<X> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      try {
        out.push_back(FieldCodec<X>::Read(fields::ArrayItem(j, i), ctx));
      } catch (const std::exception& e) {
        fields::Fail("item " + std::to_string(i) + ": " + ErrorText(e));
      }
    }
    return out;
  }
  static void Copy(const std::vector<X>& from, std::vector<X>& to, const CloneMap& map) {
    to.resize(from.size());
    for (std::size_t i = 0; i < from.size(); ++i) FieldCodec<X>::Copy(from[i], to[i], map);
  }
};

// ---- component types -------------------------------------------------------

class ComponentType {
 public:
  struct Field {
    std::string name;
    std::function<void(Component&, const nlohmann::json&, FieldContext&)> read;
    std::function<void(const nlohmann::json&, FieldContext&)> check;
    std::function<void(const Component& from, Component& to, const CloneMap&)> copy;
  };
  struct Method {
    std::string name;
    std::function<void(Component&)> call;
  };

  const std::string& Name() const noexcept { return _name; }
  const std::type_info& Type() const noexcept { return *_type; }
  std::unique_ptr<Component> Create() const { return _factory(); }
  const std::vector<Field>& Fields() const noexcept { return _fields; }
  const Field* FindField(std::string_view name) const;
  const Method* FindMethod(std::string_view name) const;

 private:
  template <typename T>
  friend class TypeBuilder;
  friend class ComponentTypes;
  std::string _name;
  const std::type_info* _type = nullptr;
  std::function<std::unique_ptr<Component>()> _factory;
  std::vector<Field> _fields;
  std::vector<Method> _methods;
};

template <typename T>
class TypeBuilder {
 public:
  explicit TypeBuilder(ComponentType& type) : _type(type) {}

  template <typename C, typename M>
    requires std::is_base_of_v<C, T>
  TypeBuilder& Field(std::string name, M C::*member) {
    ComponentType::Field f;
    f.name = std::move(name);
    f.read = [member](Component& c, const nlohmann::json& j, FieldContext& ctx) {
      static_cast<T&>(c).*member = FieldCodec<M>::Read(j, ctx);
    };
    f.check = [](const nlohmann::json& j, FieldContext& ctx) { (void)FieldCodec<M>::Read(j, ctx); };
    f.copy = [member](const Component& from, Component& to, const CloneMap& map) {
      FieldCodec<M>::Copy(static_cast<const T&>(from).*member, static_cast<T&>(to).*member, map);
    };
    Replace(_type._fields, std::move(f));
    return *this;
  }

  template <typename C>
    requires std::is_base_of_v<C, T>
  TypeBuilder& Method(std::string name, void (C::*method)()) {
    ComponentType::Method m;
    m.name = std::move(name);
    m.call = [method](Component& c) { (static_cast<T&>(c).*method)(); };
    Replace(_type._methods, std::move(m));
    return *this;
  }

 private:
  template <typename V, typename I>
  static void Replace(V& list, I item) {
    for (auto& existing : list) {
      if (existing.name == item.name) {
        existing = std::move(item);
        return;
      }
    }
    list.push_back(std::move(item));
  }
  ComponentType& _type;
};

class ComponentTypes {
 public:
  // Registers T under `name` (calling T::Describe when it has one). The same
  // type under the same name again returns the first registration; a name or
  // type taken by another registration is invalid-operation.
  template <typename T>
  static const ComponentType& Register(std::string name);
  static const ComponentType* Find(std::string_view name);
  static const ComponentType* Find(const std::type_info& type);
  static std::vector<std::string> Names();

 private:
  static const ComponentType& Add(std::unique_ptr<ComponentType> type, const std::function<void(ComponentType&)>& describe);
};

template <typename T>
const ComponentType& ComponentTypes::Register(std::string name) {
  static_assert(std::is_base_of_v<Component, T>, "only components are registered");
  static_assert(std::is_default_constructible_v<T>, "registered components need a default constructor");
  auto type = std::make_unique<ComponentType>();
  type->_name = std::move(name);
  type->_type = &typeid(T);
  type->_factory = [] { return std::unique_ptr<Component>(new T()); };
  std::function<void(ComponentType&)> describe;
  if constexpr (requires(TypeBuilder<T>& b) { T::Describe(b); }) {
    describe = [](ComponentType& t) {
      TypeBuilder<T> builder(t);
      T::Describe(builder);
    };
  }
  return Add(std::move(type), describe);
}

// Registers the engine's own component types (widgets, animator, particle
// system, camera, HTML views, colliders, mesh renderer, sound source).
// Idempotent; every context calls it when it is made.
void RegisterEngineComponents();

}  // namespace engine
