/*
 * Converts the content store's records to and from JSON text. A read goes through ParseObject for
 * the root object, then ReadRows for each list, with ReadText and ReadInteger taking single fields
 * out of a row; all of them look keys up through Member. A context text such as
 * "manifest.Bundles[2]" is passed down the calls so that WrongKind can name the exact field in the
 * error. A write builds ordered JSON row by row and ends in Dump. No state is kept between calls,
 * and a read that throws hands back no partial record.
 */
#include "content/content_manifest_json.h"

#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "engine/base/error.h"

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Empty text counts as blank too, since the loop then finds nothing to object to.
bool IsBlank(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
  }
  return true;
}

// The parsed object, or null for blank text and for JSON that is not an object.
Json ParseObject(std::string_view text, std::string_view what) {
  // This comes before parsing because the parser treats empty input as a syntax error, while here
  // it stands for an empty record. The callers recognise the null with is_null.
  if (IsBlank(text)) return nullptr;
  // The size is tested before the parser builds a tree in memory from the text.
  if (text.size() > ContentManifestJson::MAX_TEXT_BYTES)
    throw ContentJsonError(std::string(what) + ": text of " + std::to_string(text.size()) + " bytes is too large");
  Json json;
  try {
    json = Json::parse(text);
  } catch (const Json::exception& error) {
    throw ContentJsonError(std::string(what) + ": " + engine::ErrorText(error));
  }
  // Valid JSON with another root, such as [] or 5, ends up the same as blank text instead of
  // raising an error.
  if (!json.is_object()) return nullptr;
  return json;
}

// Folds an absent key and an explicit null into one answer, which is how both come to leave the
// default. The pointer refers into the object, so it is good only while that object lives.
const Json* Member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Being noreturn lets ReadInteger end in a call to this without a return value after it.
[[noreturn]] void WrongKind(const std::string& field, const char* expected) {
  throw ContentJsonError(field + " must be " + expected);
}

std::string ReadText(const Json& object, const char* key, const std::string& context) {
  const Json* value = Member(object, key);
  if (!value) return {};
  if (!value->is_string()) WrongKind(context + "." + key, "a text");
  return value->get<std::string>();
}

// Reads a whole number and checks that it fits T before narrowing. For the 32-bit Crc, 4294967295
// is accepted and 4294967296 is refused, where a bare cast would have turned it into 0.
template <typename T>
T ReadInteger(const Json& object, const char* key, const std::string& context) {
  const Json* value = Member(object, key);
  if (!value) return 0;
  const std::string field = context + "." + key;
  // Must be tested before is_number_integer, which is true for unsigned values as well. Reading a
  // value above 9223372036854775807 as signed would turn it negative.
  if (value->is_number_unsigned()) {
    const auto v = value->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) WrongKind(field, "a number in range");
    return static_cast<T>(v);
  }
  if (value->is_number_integer()) {
    const auto v = value->get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      // The sign is tested first because the cast would turn -1 into 18446744073709551615.
      if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) WrongKind(field, "a number in range");
    } else {
      if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        WrongKind(field, "a number in range");
    }
    return static_cast<T>(v);
  }
  // Reached by texts, booleans and fractions, also by 5.0, and by whole numbers too large for 64
  // bits, which the parser holds as floating point.
  WrongKind(field, "a whole number");
}

// The list's objects in order; null rows are skipped.
template <typename F>
void ReadRows(const Json& object, const char* key, const std::string& context, F&& readRow) {
  const Json* list = Member(object, key);
  if (!list) return;
  if (!list->is_array()) WrongKind(context + "." + key, "a list");
  std::size_t i = 0;
  for (const Json& row : *list) {
    // The counter moves on before null rows are skipped, so the index is the position in the text:
    // in [null, {...}] the object is reported as row 1.
    const std::string rowContext = context + "." + key + "[" + std::to_string(i++) + "]";
    if (row.is_null()) continue;
    if (!row.is_object()) WrongKind(rowContext, "an object");
    readRow(row, rowContext);
  }
}

std::string Dump(const OrderedJson& json, bool prettyPrint, std::string_view what) {
  try {
    return prettyPrint ? json.dump(4) : json.dump();
  } catch (const OrderedJson::exception& error) {
    // Only texts that are not UTF-8 get here.
    throw ContentJsonError(std::string(what) + ": " + engine::ErrorText(error));
  }
}

}  // namespace

ContentManifest ContentManifestJson::FromJson(std::string_view text) {
  ContentManifest manifest;
  const Json json = ParseObject(text, "manifest");
  if (json.is_null()) return manifest;
  manifest.Version = ReadText(json, "Version", "manifest");
  ReadRows(json, "Bundles", "manifest", [&](const Json& row, const std::string& context) {
    BundleEntry entry;
    entry.Id = ReadText(row, "Id", context);
    entry.Hash = ReadText(row, "Hash", context);
    entry.Crc = ReadInteger<std::uint32_t>(row, "Crc", context);
    entry.Size = ReadInteger<std::int64_t>(row, "Size", context);
    entry.Url = ReadText(row, "Url", context);
    // The elements are texts, not objects, so ReadRows does not fit and the list is walked here.
    // Null elements are skipped, and an error names the list without the element's position.
    if (const Json* deps = Member(row, "Dependencies")) {
      if (!deps->is_array()) WrongKind(context + ".Dependencies", "a list");
      for (const Json& dep : *deps) {
        if (dep.is_null()) continue;
        if (!dep.is_string()) WrongKind(context + ".Dependencies", "a list of texts");
        entry.Dependencies.push_back(dep.get<std::string>());
      }
    }
    manifest.Bundles.push_back(std::move(entry));
  });
  return manifest;
}

std::string ContentManifestJson::ToJson(const ContentManifest& manifest, bool prettyPrint) {
  // The ordered type writes keys in the order they are assigned; the plain one would sort them by
  // name. Reordering the assignments below therefore changes the text written.
  OrderedJson json = OrderedJson::object();
  json["Version"] = manifest.Version;
  OrderedJson bundles = OrderedJson::array();
  for (const BundleEntry& entry : manifest.Bundles) {
    OrderedJson row = OrderedJson::object();
    row["Id"] = entry.Id;
    row["Hash"] = entry.Hash;
    row["Crc"] = entry.Crc;
    row["Size"] = entry.Size;
    row["Url"] = entry.Url;
    row["Dependencies"] = entry.Dependencies;
    bundles.push_back(std::move(row));
  }
  json["Bundles"] = std::move(bundles);
  return Dump(json, prettyPrint, "manifest");
}

// Checks only the kinds of the fields. Rows with an empty id, a malformed hash or a repeated id
// come through in text order, so the caller has to sort them out.
LocalBundleIndex ContentManifestJson::LocalIndexFromJson(std::string_view text) {
  LocalBundleIndex index;
  const Json json = ParseObject(text, "local index");
  if (json.is_null()) return index;
  ReadRows(json, "Bundles", "local index", [&](const Json& row, const std::string& context) {
    LocalBundleRecord record;
    record.Id = ReadText(row, "Id", context);
    record.Hash = ReadText(row, "Hash", context);
    record.Path = ReadText(row, "Path", context);
    record.Size = ReadInteger<std::int64_t>(row, "Size", context);
    record.LastWriteUtc = ReadText(row, "LastWriteUtc", context);
    index.Bundles.push_back(std::move(record));
  });
  return index;
}

// Writes the rows in the order given; the sorting by id must be done before the call.
std::string ContentManifestJson::LocalIndexToJson(const LocalBundleIndex& index, bool prettyPrint) {
  OrderedJson json = OrderedJson::object();
  OrderedJson bundles = OrderedJson::array();
  for (const LocalBundleRecord& record : index.Bundles) {
    OrderedJson row = OrderedJson::object();
    row["Id"] = record.Id;
    row["Hash"] = record.Hash;
    row["Path"] = record.Path;
    row["Size"] = record.Size;
    row["LastWriteUtc"] = record.LastWriteUtc;
    bundles.push_back(std::move(row));
  }
  json["Bundles"] = std::move(bundles);
  return Dump(json, prettyPrint, "local index");
}
