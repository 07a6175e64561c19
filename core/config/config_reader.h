#pragma once
// Reading records of the client configuration with errors that name the
// field ("tenants.ashenreach.platformConfigs[0].platformVersionCode").
//
// A ConfigReader walks one JSON object. Members that are absent or null
// keep the caller's default; a member of the wrong form throws
// ConfigFieldError. Finish() then refuses every member that was not asked
// for, so a misspelt key is an error instead of a silent default. Keys that
// start with "_" are comments.

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/scenes/asset_reference.h"

class ConfigFieldError : public std::runtime_error {
 public:
  ConfigFieldError(std::string field, std::string problem)
      : std::runtime_error(field.empty() ? problem : field + ": " + problem),
        _field(std::move(field)),
        _problem(std::move(problem)) {}
  const std::string& Field() const noexcept { return _field; }
  const std::string& Problem() const noexcept { return _problem; }

 private:
  std::string _field;
  std::string _problem;
};

class ConfigReader {
 public:
  // Throws ConfigFieldError naming `path` unless `value` is an object.
  ConfigReader(const nlohmann::json& value, std::string path);

  const std::string& Path() const noexcept { return _path; }
  std::string FieldPath(std::string_view key) const;
  const nlohmann::json& Value() const noexcept { return _object; }

  // The member, or nullptr when absent or null; marks it as read.
  const nlohmann::json* Find(std::string_view key);

  bool Bool(std::string_view key, bool def);
  std::string String(std::string_view key, std::string def);
  std::int64_t Integer(std::string_view key, std::int64_t min, std::int64_t max, std::int64_t def);
  AssetReference Asset(std::string_view key);
  // A required member that is an object.
  ConfigReader Object(std::string_view key);

  // Throws for the first member that was never asked for.
  void Finish() const;

  [[noreturn]] void Fail(std::string_view key, std::string problem) const;

 private:
  const nlohmann::json& _object;
  std::string _path;
  std::set<std::string, std::less<>> _read;
};

// "path.key", or "key" at the top.
std::string JoinConfigPath(std::string_view path, std::string_view key);
// "path[index]".
std::string IndexConfigPath(std::string_view path, std::size_t index);
