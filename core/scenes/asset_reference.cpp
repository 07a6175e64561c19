/*
 * Converts asset references to and from their JSON form and keeps the templates registered under
 * them. Parsing checks the shape first, then each name, and reports a bad value by throwing
 * std::invalid_argument. The catalog functions share one CatalogState slot of the current context,
 * so registration and lookup must happen under the same context.
 */
#include "core/scenes/asset_reference.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "engine/objects/context.h"
#include "engine/base/error.h"

namespace {

// `what` opens each error message. The length is counted in bytes, so a name of 1024 bytes passes
// and one of 1025 throws, and non-ASCII UTF-8 text reaches the limit with fewer characters.
std::string ReadName(const nlohmann::json& value, std::string_view what) {
  if (!value.is_string()) throw std::invalid_argument(std::string(what) + " must be a string");
  const auto& text = value.get_ref<const std::string&>();
  if (text.empty()) throw std::invalid_argument(std::string(what) + " must not be empty");
  if (text.size() > AssetReference::MAX_NAME_LENGTH) {
    throw std::invalid_argument(std::string(what) + " is longer than " +
                                std::to_string(AssetReference::MAX_NAME_LENGTH) + " characters");
  }
  // Unsigned, because bytes of 0x80 and above would be negative as a signed char and fail the test
  // below.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) throw std::invalid_argument(std::string(what) + " holds a control character");
  }
  return text;
}

struct CatalogEntry {
  AssetReference reference;
  engine::Template objectTemplate;
};

struct CatalogState {
  std::vector<CatalogEntry> entries;

  // Linear search; the pointer goes into the vector, so use it before entries are added or erased.
  CatalogEntry* Find(const AssetReference& reference) {
    for (auto& e : entries) {
      if (e.reference == reference) return &e;
    }
    return nullptr;
  }
};

CatalogState& Catalog() { return engine::Context::Current().Slot<CatalogState>(); }

}  // namespace

std::string AssetReference::ToString() const {
  if (!IsSet()) return {};
  if (Bundle.empty()) return Asset;
  return Bundle + "/" + Asset;
}

AssetReference AssetReference::FromJson(const nlohmann::json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return BuiltIn(ReadName(value, "a resource name"));
  if (!value.is_object()) {
    throw std::invalid_argument(
        "must be null, a resource name or an object {\"bundle\": ..., \"asset\": ...}");
  }
  const nlohmann::json* bundle = nullptr;
  const nlohmann::json* asset = nullptr;
  for (const auto& [key, item] : value.items()) {
    if (key == "bundle") {
      bundle = &item;
    } else if (key == "asset") {
      // Other members are refused unless they start with an underscore: "_note" is skipped,
      // "Asset" throws.
      asset = &item;
    } else if (key.empty() || key[0] != '_') {
      throw std::invalid_argument("unknown member \"" + key + "\" (expected \"bundle\" and \"asset\")");
    }
  }
  if (!bundle) throw std::invalid_argument("the member \"bundle\" is missing");
  if (!asset) throw std::invalid_argument("the member \"asset\" is missing");
  std::string bundleName = ReadName(*bundle, "the bundle name");
  std::string assetName = ReadName(*asset, "the asset name");
  return InBundle(std::move(bundleName), std::move(assetName));
}

nlohmann::json AssetReference::ToJson() const {
  // A bundle without an asset counts as unset and also becomes null, losing the bundle name.
  if (!IsSet()) return nullptr;
  if (Bundle.empty()) return Asset;
  return nlohmann::json{{"bundle", Bundle}, {"asset", Asset}};
}

void TemplateCatalog::Register(const AssetReference& reference, engine::Template objectTemplate) {
  if (!reference.IsSet()) throw engine::Error(engine::ErrorKind::Argument, "a template needs an asset reference");
  CatalogState& state = Catalog();
  // Replacing in place keeps one entry per reference, which Find and Count rely on.
  if (CatalogEntry* e = state.Find(reference)) {
    e->objectTemplate = std::move(objectTemplate);
    return;
  }
  state.entries.push_back(CatalogEntry{reference, std::move(objectTemplate)});
}

bool TemplateCatalog::Remove(const AssetReference& reference) {
  return std::erase_if(Catalog().entries, [&](const CatalogEntry& e) { return e.reference == reference; }) > 0;
}

std::optional<engine::Template> TemplateCatalog::Find(const AssetReference& reference) {
  if (!reference.IsSet()) return std::nullopt;
  CatalogEntry* e = Catalog().Find(reference);
  if (!e) return std::nullopt;
  // Returned by value, so later catalog changes cannot leave the caller with a dangling pointer.
  return e->objectTemplate;
}

std::size_t TemplateCatalog::Count() { return Catalog().entries.size(); }
