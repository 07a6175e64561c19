/*
 * Reads typed members of one JSON object and reports bad ones by their full path. The getters all
 * go through Find, which notes the key as read and turns absent or null into nullptr, so the
 * caller's default applies. Finish compares the object's keys with those notes, so it belongs
 * after the last getter call.
 */
#include "core/config/config_reader.h"

#include <nlohmann/json.hpp>

std::string JoinConfigPath(std::string_view path, std::string_view key) {
  std::string out(path);
  if (!out.empty()) out += '.';
  out += key;
  return out;
}

std::string IndexConfigPath(std::string_view path, std::size_t index) {
  return std::string(path) + "[" + std::to_string(index) + "]";
}

// The object is held by reference, not copied, so the JSON document must outlive the reader.
ConfigReader::ConfigReader(const nlohmann::json& value, std::string path) : _object(value), _path(std::move(path)) {
  if (!_object.is_object()) throw ConfigFieldError(_path, "must be a JSON object");
}

std::string ConfigReader::FieldPath(std::string_view key) const { return JoinConfigPath(_path, key); }

void ConfigReader::Fail(std::string_view key, std::string problem) const {
  throw ConfigFieldError(FieldPath(key), std::move(problem));
}

const nlohmann::json* ConfigReader::Find(std::string_view key) {
  // Noted before the lookup, so a member that is present but null still counts as known in Finish.
  _read.emplace(key);
  auto it = _object.find(key);
  if (it == _object.end() || it->is_null()) return nullptr;
  return &*it;
}

bool ConfigReader::Bool(std::string_view key, bool def) {
  const nlohmann::json* v = Find(key);
  if (!v) return def;
  if (!v->is_boolean()) Fail(key, "must be true or false");
  return v->get<bool>();
}

std::string ConfigReader::String(std::string_view key, std::string def) {
  const nlohmann::json* v = Find(key);
  if (!v) return def;
  if (!v->is_string()) Fail(key, "must be a string");
  return v->get<std::string>();
}

std::int64_t ConfigReader::Integer(std::string_view key, std::int64_t min, std::int64_t max, std::int64_t def) {
  const nlohmann::json* v = Find(key);
  if (!v) return def;
  const std::string range = " from " + std::to_string(min) + " to " + std::to_string(max);
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    // Non-negative numbers are read as unsigned: the lower bound holds for them too.
    if (u > static_cast<std::uint64_t>(max) || static_cast<std::int64_t>(u) < min) {
      Fail(key, "must be a whole number" + range);
    }
    return static_cast<std::int64_t>(u);
  }
  // The JSON library keeps 10.0 as a floating-point number, so it is refused although its value is
  // whole.
  if (!v->is_number_integer()) Fail(key, "must be a whole number" + range);
  const auto i = v->get<std::int64_t>();
  if (i < min || i > max) Fail(key, "must be a whole number" + range);
  return i;
}

AssetReference ConfigReader::Asset(std::string_view key) {
  const nlohmann::json* v = Find(key);
  if (!v) return {};
  try {
    return AssetReference::FromJson(*v);
  } catch (const std::invalid_argument& e) {
    // Turns the parse error into one that names the field. Fail never returns, so no return is
    // needed after the catch.
    Fail(key, e.what());
  }
}

ConfigReader ConfigReader::Object(std::string_view key) {
  const nlohmann::json* v = Find(key);
  if (!v) Fail(key, "is missing (expected an object)");
  // The nested reader keeps its own set of read keys. Finish on the outer reader does not look
  // inside, so the caller must also call Finish on this one.
  return ConfigReader(*v, FieldPath(key));
}

void ConfigReader::Finish() const {
  for (const auto& [key, value] : _object.items()) {
    if (!key.empty() && key[0] == '_') continue;
    if (_read.find(key) == _read.end()) Fail(key, "is not a known field");
  }
}
