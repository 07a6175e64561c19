/*
 * Keeps two tables of different lifetime: property names, shared by the whole process behind a
 * mutex, and shaders, held in a slot of the current context. Names only ever get added to the
 * first, so an id is simply a position in it and stays valid. Material property blocks build on
 * those ids: each setter checks its id against the table before storing, while getters fall back
 * to a default.
 */
#include "engine/assets/shader.h"

#include <deque>
#include <mutex>
#include <unordered_map>

#include "engine/base/error.h"
#include "engine/objects/context.h"

namespace engine {

namespace {

// Process-wide: ids stay valid across contexts. Names live in a deque so
// references handed out stay put while the table grows.
struct PropertyTable {
  std::mutex mutex;
  std::deque<std::string> names;
  // The keys are views into the strings in names, so those strings must never move, change or be
  // removed. A vector would relocate them as it grows; a deque does not when appending at the end.
  std::unordered_map<std::string_view, int> ids;
};

PropertyTable& Properties() {
  static PropertyTable table;
  return table;
}

struct ShaderRegistry {
  std::map<std::string, Shader::Ptr, std::less<>> shaders;
};

}  // namespace

int Shader::PropertyToID(std::string_view name) {
  if (name.empty()) throw Error(ErrorKind::Argument, "shader property name is empty");
  PropertyTable& table = Properties();
  std::lock_guard lock(table.mutex);
  if (auto it = table.ids.find(name); it != table.ids.end()) return it->second;
  // The size before the append is the new string's index: the first name gets 0, the second 1.
  // Lookup and insertion share one lock, so two threads asking for the same new name get the same
  // id.
  const int id = static_cast<int>(table.names.size());
  const std::string& stored = table.names.emplace_back(name);
  table.ids.emplace(stored, id);
  return id;
}

const std::string& Shader::PropertyName(int id) {
  PropertyTable& table = Properties();
  std::lock_guard lock(table.mutex);
  if (id < 0 || static_cast<std::size_t>(id) >= table.names.size()) {
    throw Error(ErrorKind::Argument, "unknown shader property id " + std::to_string(id));
  }
  // The reference is used after the lock is released, which holds only because stored names are
  // never altered or erased.
  return table.names[static_cast<std::size_t>(id)];
}

bool Shader::IsPropertyID(int id) noexcept {
  PropertyTable& table = Properties();
  std::lock_guard lock(table.mutex);
  return id >= 0 && static_cast<std::size_t>(id) < table.names.size();
}

Shader::Ptr Shader::Find(std::string_view name) {
  ShaderRegistry* registry = Context::Current().FindSlot<ShaderRegistry>();
  // A context without a registry answers null, just like an unknown name.
  if (!registry) return nullptr;
  auto it = registry->shaders.find(name);
  return it == registry->shaders.end() ? nullptr : it->second;
}

Shader::Ptr Shader::Register(std::string_view name) {
  if (name.empty()) throw Error(ErrorKind::Argument, "shader name is empty");
  auto& shaders = Context::Current().Slot<ShaderRegistry>().shaders;
  // The map's transparent comparison lets this search use the view directly; a string is built
  // only for a new shader.
  auto it = shaders.find(name);
  if (it == shaders.end()) {
    it = shaders.emplace(std::string(name), std::make_shared<const Shader>(std::string(name))).first;
  }
  return it->second;
}

namespace {
// Used by the setters alone. A getter given an id that was never interned returns its fallback
// instead of throwing.
void CheckId(int id) {
  if (!Shader::IsPropertyID(id)) {
    throw Error(ErrorKind::Argument, "unknown shader property id " + std::to_string(id));
  }
}
template <typename M, typename V>
V ValueOr(const M& map, int id, V fallback) {
  auto it = map.find(id);
  return it == map.end() ? fallback : it->second;
}
}  // namespace

void MaterialPropertyBlock::SetFloat(int id, float value) {
  CheckId(id);
  _floats[id] = value;
}
void MaterialPropertyBlock::SetColor(int id, Color value) {
  CheckId(id);
  _colors[id] = value;
}
void MaterialPropertyBlock::SetVector(int id, glm::vec4 value) {
  CheckId(id);
  _vectors[id] = value;
}
// A null texture is stored as an entry too, so HasTexture then reports true while GetTexture
// returns null.
void MaterialPropertyBlock::SetTexture(int id, std::shared_ptr<Texture2D> texture) {
  CheckId(id);
  _textures[id] = std::move(texture);
}

float MaterialPropertyBlock::GetFloat(int id) const { return ValueOr(_floats, id, 0.0f); }
Color MaterialPropertyBlock::GetColor(int id) const { return ValueOr(_colors, id, Color::Clear()); }
glm::vec4 MaterialPropertyBlock::GetVector(int id) const { return ValueOr(_vectors, id, glm::vec4(0.0f)); }
std::shared_ptr<Texture2D> MaterialPropertyBlock::GetTexture(int id) const {
  return ValueOr(_textures, id, std::shared_ptr<Texture2D>());
}

// Drops the overrides only; the interned ids remain usable for filling the block again.
void MaterialPropertyBlock::Clear() noexcept {
  _floats.clear();
  _colors.clear();
  _vectors.clear();
  _textures.clear();
}

}  // namespace engine
