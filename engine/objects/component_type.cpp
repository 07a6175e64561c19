/*
 * Keeps two process-wide tables, one of component types and one of enum names, and turns JSON
 * values into the plain values that component fields hold. Templates in the header build a
 * ComponentType and hand it to Add, and later lookups return pointers into the table. The header's
 * field codecs call the readers in the fields namespace, which check kind and range and leave
 * through Fail with a short reason when a value does not fit. ReadEnum joins the two halves, since
 * it looks up the registered names before it judges a value. Each table has its own mutex, held
 * only inside a call.
 */
#include "engine/objects/component_type.h"

#include <cmath>
#include <mutex>

#include <nlohmann/json.hpp>

#include "engine/base/math.h"

namespace engine {

using nlohmann::json;

// ---- registries --------------------------------------------------------------

namespace {
// The vector owns the types and both maps point at the same heap objects, so growth of the vector
// leaves those pointers valid.
struct TypeRegistry {
  std::mutex mutex;
  std::vector<std::unique_ptr<ComponentType>> types;
  std::unordered_map<std::string, ComponentType*> byName;
  std::unordered_map<std::type_index, ComponentType*> byType;
};
// A function-local static is built on first use, so a caller never meets a registry that is not
// yet constructed.
TypeRegistry& Types() {
  static TypeRegistry registry;
  return registry;
}

struct EnumRegistry {
  std::mutex mutex;
  std::unordered_map<std::type_index, std::unique_ptr<EnumNames>> names;
};
EnumRegistry& Enums() {
  static EnumRegistry registry;
  return registry;
}
}  // namespace

const ComponentType& ComponentTypes::Add(std::unique_ptr<ComponentType> type,
                                         const std::function<void(ComponentType&)>& describe) {
  TypeRegistry& r = Types();
  std::lock_guard lock(r.mutex);
  auto byName = r.byName.find(type->_name);
  auto byType = r.byType.find(std::type_index(*type->_type));
  // The same name and type again is no error: the first entry is returned, the new object is
  // dropped and describe does not run.
  if (byName != r.byName.end() && *byName->second->_type == *type->_type) return *byName->second;
  if (byName != r.byName.end())
    throw Error(ErrorKind::InvalidOperation, "component type name '" + type->_name + "' is already taken by " +
                                                 TypeName(*byName->second->_type));
  if (byType != r.byType.end())
    throw Error(ErrorKind::InvalidOperation, TypeName(*type->_type) + " is already registered as '" +
                                                 byType->second->_name + "'");
  // Runs before anything is inserted, so a describe that throws leaves the registry as it was. The
  // mutex is held and is not recursive, so describe must not call back into ComponentTypes.
  if (describe) describe(*type);
  // Taken before the move, because type is empty after push_back.
  ComponentType* raw = type.get();
  r.types.push_back(std::move(type));
  r.byName.emplace(raw->_name, raw);
  r.byType.emplace(std::type_index(*raw->_type), raw);
  return *raw;
}

// The result stays usable after the lock is released, since entries are not removed or replaced.
const ComponentType* ComponentTypes::Find(std::string_view name) {
  TypeRegistry& r = Types();
  std::lock_guard lock(r.mutex);
  auto it = r.byName.find(std::string(name));
  return it == r.byName.end() ? nullptr : it->second;
}

const ComponentType* ComponentTypes::Find(const std::type_info& type) {
  TypeRegistry& r = Types();
  std::lock_guard lock(r.mutex);
  auto it = r.byType.find(std::type_index(type));
  return it == r.byType.end() ? nullptr : it->second;
}

// Names come in registration order, because the vector is walked rather than a map.
std::vector<std::string> ComponentTypes::Names() {
  TypeRegistry& r = Types();
  std::lock_guard lock(r.mutex);
  std::vector<std::string> out;
  for (const auto& t : r.types) out.push_back(t->_name);
  return out;
}

// An exact, linear match. TypeBuilder replaces an entry of the same name, so at most one can
// match.
const ComponentType::Field* ComponentType::FindField(std::string_view name) const {
  for (const Field& f : _fields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

const ComponentType::Method* ComponentType::FindMethod(std::string_view name) const {
  for (const Method& m : _methods) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

void RegisterEnumNames(const std::type_info& type, EnumNames names) {
  EnumRegistry& r = Enums();
  std::lock_guard lock(r.mutex);
  // Registering an enum again replaces its list and frees the old one, so register before anyone
  // holds a pointer from FindEnumNames.
  r.names[std::type_index(type)] = std::make_unique<EnumNames>(std::move(names));
}

const EnumNames* FindEnumNames(const std::type_info& type) {
  EnumRegistry& r = Enums();
  std::lock_guard lock(r.mutex);
  auto it = r.names.find(std::type_index(type));
  return it == r.names.end() ? nullptr : it->second.get();
}

// ---- value readers -----------------------------------------------------------

namespace fields {

namespace {
const char* KindOf(const json& j) { return j.type_name(); }
}  // namespace

// Declared noreturn in the header, which lets readers end in a call to it without returning a
// value.
void Fail(const std::string& reason) { throw Error(ErrorKind::Argument, reason); }

bool IsNull(const json& j) { return j.is_null(); }

bool ReadBool(const json& j) {
  if (!j.is_boolean()) Fail(std::string("expected true or false, got ") + KindOf(j));
  return j.get<bool>();
}

// The JSON library keeps unsigned and signed integers as separate kinds, hence the two branches. A
// float such as 2.0 is refused. The max given must not be negative, as it is cast to unsigned
// below.
std::int64_t ReadInteger(const json& j, std::int64_t min, std::int64_t max) {
  std::int64_t v = 0;
  if (j.is_number_unsigned()) {
    std::uint64_t u = j.get<std::uint64_t>();
    // Compared while still unsigned: 2^63 cast first would turn negative and the message would
    // show the wrong number.
    if (u > static_cast<std::uint64_t>(max))
      Fail(std::to_string(u) + " is outside " + std::to_string(min) + ".." + std::to_string(max));
    v = static_cast<std::int64_t>(u);
  } else if (j.is_number_integer()) {
    v = j.get<std::int64_t>();
  } else {
    Fail(std::string("expected a whole number, got ") + KindOf(j));
  }
  if (v < min || v > max)
    Fail(std::to_string(v) + " is outside " + std::to_string(min) + ".." + std::to_string(max));
  return v;
}

// A signed value can still be zero or more when the JSON was built in code, so only negatives are
// refused here: -1 with max 255 reports "-1 is outside 0..255".
std::uint64_t ReadUnsigned(const json& j, std::uint64_t max) {
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    std::int64_t v = j.get<std::int64_t>();
    if (v < 0) Fail(std::to_string(v) + " is outside 0.." + std::to_string(max));
  }
  if (!j.is_number_integer()) Fail(std::string("expected a whole number, got ") + KindOf(j));
  std::uint64_t u = j.get<std::uint64_t>();
  if (u > max) Fail(std::to_string(u) + " is outside 0.." + std::to_string(max));
  return u;
}

double ReadNumber(const json& j) {
  if (!j.is_number()) Fail(std::string("expected a number, got ") + KindOf(j));
  double v = j.get<double>();
  // JSON built in code can hold NaN or infinity even though JSON text has no form for them.
  if (!std::isfinite(v)) Fail("expected a finite number");
  return v;
}

std::string ReadString(const json& j) {
  if (!j.is_string()) Fail(std::string("expected a string, got ") + KindOf(j));
  return j.get<std::string>();
}

// The caller provides room for count floats, and count must be 1 to 4 to stay within NAMES. If an
// item fails, the earlier ones are already written to out.
void ReadFloats(const json& j, float* out, int count) {
  static const char* const NAMES[4] = {"x", "y", "z", "w"};
  if (j.is_array()) {
    if (static_cast<int>(j.size()) != count) Fail("expected " + std::to_string(count) + " numbers");
    for (int i = 0; i < count; ++i) out[i] = static_cast<float>(ReadNumber(j[static_cast<std::size_t>(i)]));
    return;
  }
  if (j.is_object()) {
    // The size check together with the lookups below means exactly the expected keys: for count 3,
    // x, y and w pass here but fail on the missing z.
    if (static_cast<int>(j.size()) != count) Fail("expected the keys x.." + std::string(NAMES[count - 1]));
    for (int i = 0; i < count; ++i) {
      auto it = j.find(NAMES[i]);
      if (it == j.end()) Fail(std::string("missing key '") + NAMES[i] + "'");
      out[i] = static_cast<float>(ReadNumber(*it));
    }
    return;
  }
  Fail("expected " + std::to_string(count) + " numbers, got " + KindOf(j));
}

glm::quat ReadRotation(const json& j) {
  // Only an array of four is read as a quaternion. Everything else goes to the Euler branch, which
  // wants three numbers, so an object with x, y, z and w is refused.
  if (j.is_array() && j.size() == 4) {
    float q[4];
    ReadFloats(j, q, 4);
    // The glm constructor takes w first, while the JSON order has it last.
    glm::quat r(q[3], q[0], q[1], q[2]);
    float len = glm::length(r);
    // Checked before the division that makes the result unit length: [0, 0, 0, 2] has length 2 and
    // becomes the identity.
    if (len < 1e-6f) Fail("a rotation quaternion cannot be zero");
    return r / len;
  }
  float e[3];
  ReadFloats(j, e, 3);
  return Euler(glm::vec3(e[0], e[1], e[2]));
}

Color ReadColor(const json& j) {
  if (j.is_string()) {
    Color c;
    if (!TryParseHtmlColor(j.get<std::string>(), c)) Fail("'" + j.get<std::string>() + "' is not a colour");
    return c;
  }
  if (j.is_array() && (j.size() == 3 || j.size() == 4)) {
    // Alpha starts at 1, so [1, 0, 0] gives an opaque red.
    float c[4] = {0, 0, 0, 1};
    for (std::size_t i = 0; i < j.size(); ++i) c[i] = static_cast<float>(ReadNumber(j[i]));
    return Color(c[0], c[1], c[2], c[3]);
  }
  Fail(std::string("expected a colour ([r, g, b, a] or \"#RRGGBB\"), got ") + KindOf(j));
}

std::int64_t ReadEnum(const json& j, const std::type_info& type, std::int64_t min, std::int64_t max) {
  const EnumNames* names = FindEnumNames(type);
  if (j.is_string()) {
    if (!names) Fail(TypeName(type) + " has no registered names; use its number");
    std::string s = j.get<std::string>();
    for (const auto& [name, value] : names->values) {
      if (name == s) return value;
    }
    Fail("'" + s + "' is not a value of " + TypeName(type));
  }
  // Each item is read by this same function and OR-ed in, so names for 1 and 4 give 5, and an
  // empty array gives 0.
  if (names && names->flags && j.is_array()) {
    std::int64_t bits = 0;
    for (const auto& item : j) {
      // Refusing nested arrays keeps the recursion one level deep.
      if (item.is_array()) Fail("flags are a flat list of names or numbers");
      bits |= ReadEnum(item, type, min, max);
    }
    return bits;
  }
  std::int64_t v = ReadInteger(j, min, max);
  // An enum without registered names accepts any integer within min and max.
  if (names) {
    if (names->flags) {
      std::int64_t all = 0;
      for (const auto& [name, value] : names->values) all |= value;
      // With flags 1, 2 and 4 the mask is 7, so 5 passes and 8 fails. Zero passes for any flag
      // enum.
      if ((v & ~all) != 0) Fail(std::to_string(v) + " has bits that are not flags of " + TypeName(type));
    } else {
      bool listed = false;
      for (const auto& [name, value] : names->values) listed = listed || value == v;
      if (!listed) Fail(std::to_string(v) + " is not a value of " + TypeName(type));
    }
  }
  return v;
}

std::optional<std::string> ReadObjectPath(const json& j) {
  if (j.is_null()) return std::nullopt;
  // The contains test must come before the index, because operator[] on const JSON requires the
  // key to exist. An empty path is still a value, distinct from the nullopt that null gives.
  if (j.is_object() && j.size() == 1 && j.contains("ref") && j["ref"].is_string()) return j["ref"].get<std::string>();
  Fail("expected null or {\"ref\": \"path/in/template\"}");
}

std::optional<std::string> ReadAssetName(const json& j) {
  if (j.is_null()) return std::nullopt;
  if (j.is_string()) return j.get<std::string>();
  if (j.is_object() && j.size() == 1 && j.contains("asset") && j["asset"].is_string())
    return j["asset"].get<std::string>();
  Fail("expected null, a data asset name or {\"asset\": \"name\"}");
}

// Unlike ReadAssetName, this refuses a bare string; the object form is required.
std::optional<std::string> ReadBundleAssetName(const json& j) {
  if (j.is_null()) return std::nullopt;
  if (j.is_object() && j.size() == 1 && j.contains("bundle_asset") && j["bundle_asset"].is_string())
    return j["bundle_asset"].get<std::string>();
  Fail("expected null or {\"bundle_asset\": \"name\"}");
}

std::size_t ArraySize(const json& j) {
  if (!j.is_array()) Fail(std::string("expected an array, got ") + KindOf(j));
  return j.size();
}

// Returns a reference into j, so j must outlive its use. An index past the end throws.
const json& ArrayItem(const json& j, std::size_t index) { return j.at(index); }

}  // namespace fields

}  // namespace engine
