#pragma once
// AssetReference: where a configured asset (audio clip, object template,
// sprite, texture, video clip) comes from, kept as a name until the part
// that needs the asset resolves it: an asset of a content bundle, or a
// resource built into the client.
//
// TemplateCatalog: the object templates the client can instantiate by
// reference. The program registers its built-in templates at start (tests
// register their own); loaders of bundle content may register theirs under
// the bundle's name. The catalog lives in the current context.
//
// Configuration form of a reference:
//   null (or absent)                          no asset
//   "LoginStage"                              a built-in resource
//   {"bundle": "login", "asset": "Stage"}     an asset of a bundle

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/scenes/template.h"

struct AssetReference {
  static constexpr std::size_t MAX_NAME_LENGTH = 1024;

  std::string Bundle;  // empty for a built-in resource
  std::string Asset;   // the asset within the bundle, or the resource name

  AssetReference() = default;
  static AssetReference BuiltIn(std::string name) { return AssetReference(std::string(), std::move(name)); }
  static AssetReference InBundle(std::string bundle, std::string asset) {
    return AssetReference(std::move(bundle), std::move(asset));
  }

  bool IsSet() const noexcept { return !Asset.empty(); }
  bool IsBuiltIn() const noexcept { return IsSet() && Bundle.empty(); }
  // "Stage" for a built-in resource, "login/Stage" for a bundle asset, "" for none.
  std::string ToString() const;

  // Reads the configuration form; throws std::invalid_argument with the reason.
  static AssetReference FromJson(const nlohmann::json& value);
  nlohmann::json ToJson() const;

  bool operator==(const AssetReference&) const = default;

 private:
  AssetReference(std::string bundle, std::string asset) : Bundle(std::move(bundle)), Asset(std::move(asset)) {}
};

class TemplateCatalog {
 public:
  // Adds or replaces the template for a reference (argument error for none).
  static void Register(const AssetReference& reference, engine::Template objectTemplate);
  static bool Remove(const AssetReference& reference);
  // The template (a cheap shared copy), or none when nothing is registered
  // for the reference.
  static std::optional<engine::Template> Find(const AssetReference& reference);
  static std::size_t Count();
};
