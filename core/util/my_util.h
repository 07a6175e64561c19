#pragma once
// MyUtil: the client's static utilities: JSON and Base64 conversions that
// never throw (errors are reported through Logger and give a default),
// folder creation, input queries that respect the HTML interface's focus,
// cached waits for routines, small number and array helpers, and zip
// extraction with progress.
//
// JSON records. A record type converts itself through to_json / from_json
// functions found by argument-dependent lookup. The usual way is the field
// list macro, which names the JSON keys after the fields in declaration
// order (ToJson writes them in that order) and lets a missing member keep
// its default value:
//
//   struct Mouseover {
//     bool Status = false;
//     NullableString Title;   // absent text: written and read as null
//   };
//   MYUTIL_JSON_RECORD(Mouseover, Status, Title)
//
//   std::optional<Mouseover> m = MyUtil::FromJson<std::optional<Mouseover>>(text);  // nullopt on error
//   std::string text = MyUtil::ToJson(record);                                      // compact
//
// Records with private fields use MYUTIL_JSON_RECORD_INTRUSIVE(Type, ...)
// inside the class. Hand-written converters take any nlohmann basic_json
// (template on BasicJsonType) so they serve both json and ordered_json.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <glm/vec2.hpp>
#include <nlohmann/json.hpp>

#include "core/config/json_number_range.h"
#include "core/util/zip_extract.h"
#include "engine/objects/context.h"
#include "engine/objects/data_asset.h"
#include "engine/platform/input.h"
#include "engine/time/routine.h"

// Text that may be absent: null in JSON.
using NullableString = std::optional<std::string>;

// std::optional<T> as JSON: null when empty.
namespace nlohmann {
template <typename T>
struct adl_serializer<std::optional<T>> {
  template <typename BasicJsonType>
  static void to_json(BasicJsonType& j, const std::optional<T>& value) {
    if (value) {
      j = *value;
    } else {
      j = nullptr;
    }
  }
  template <typename BasicJsonType>
  static void from_json(const BasicJsonType& j, std::optional<T>& value) {
    if (j.is_null()) {
      value.reset();
    } else {
      value = j.template get<T>();
    }
  }
};
}  // namespace nlohmann

namespace myutil_detail {
template <typename BasicJsonType>
void RequireObject(const BasicJsonType& j) {
  if (!j.is_object()) throw std::invalid_argument(std::string("a JSON record must be an object, not ") + j.type_name());
}
// JSON numbers are doubles: a float goes through its shortest decimal form
// so that 0.1f is written as 0.1, not 0.10000000149011612.
double FloatForJson(float value);
template <typename T>
const T& ToJsonValue(const T& value) {
  return value;
}
inline double ToJsonValue(float value) { return FloatForJson(value); }
inline std::vector<double> ToJsonValue(const std::vector<float>& values) {
  std::vector<double> out;
  out.reserve(values.size());
  for (float v : values) out.push_back(FloatForJson(v));
  return out;
}
inline std::optional<double> ToJsonValue(const std::optional<float>& value) {
  if (!value) return std::nullopt;
  return FloatForJson(*value);
}

// A member that is missing keeps the field's value; a number that does not
// fit the field is refused.
template <typename BasicJsonType, typename Field>
void ReadMember(const BasicJsonType& j, const char* key, Field& field) {
  auto it = j.find(key);
  if (it == j.end()) return;
  CheckNumberRange<Field>(*it, key);
  it->get_to(field);
}
}  // namespace myutil_detail

#define MYUTIL_JSON_TO(field) nlohmann_json_j[#field] = ::myutil_detail::ToJsonValue(nlohmann_json_t.field);
#define MYUTIL_JSON_FROM(field) ::myutil_detail::ReadMember(nlohmann_json_j, #field, nlohmann_json_t.field);

#define MYUTIL_JSON_CONVERTERS(prefix, Type, ...)                                                           \
  template <typename BasicJsonType,                                                                         \
            ::std::enable_if_t<::nlohmann::detail::is_basic_json<BasicJsonType>::value, int> = 0>           \
  prefix void to_json(BasicJsonType& nlohmann_json_j, const Type& nlohmann_json_t) {                        \
    nlohmann_json_j = BasicJsonType::object();                                                              \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(MYUTIL_JSON_TO, __VA_ARGS__))                                  \
  }                                                                                                         \
  template <typename BasicJsonType,                                                                         \
            ::std::enable_if_t<::nlohmann::detail::is_basic_json<BasicJsonType>::value, int> = 0>           \
  prefix void from_json(const BasicJsonType& nlohmann_json_j, Type& nlohmann_json_t) {                      \
    ::myutil_detail::RequireObject(nlohmann_json_j);                                                        \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(MYUTIL_JSON_FROM, __VA_ARGS__))                                \
  }

// At namespace scope, after the record.
#define MYUTIL_JSON_RECORD(Type, ...) MYUTIL_JSON_CONVERTERS(inline, Type, __VA_ARGS__)
// Inside the record's class (reaches private fields).
#define MYUTIL_JSON_RECORD_INTRUSIVE(Type, ...) MYUTIL_JSON_CONVERTERS(friend, Type, __VA_ARGS__)

class MyUtil {
 public:
  // A generic JSON tree; member order is kept as read or written.
  using JsonTree = nlohmann::ordered_json;
  using ProgressCallback = std::function<void(float progress)>;

  enum class KeyCheck { Left = 0, Right = 1, Both = 2 };

  // Deeper JSON is refused: reading outside text must not exhaust the stack.
  static constexpr int MAX_JSON_DEPTH = 256;
  // The copy buffer of the zip extraction.
  static constexpr std::size_t ZIP_BUFFER_SIZE = ZipExtract::BUFFER_SIZE;
  // Distinct durations kept by WaitForSeconds; further ones share a small ring.
  static constexpr std::size_t MAX_CACHED_WAITS = 1024;
  static constexpr std::size_t WAIT_RING_SIZE = 64;

  // ---- JSON and Base64 ----
  // `json` read into a T; on any error the error is reported and T{} (null
  // for std::optional and std::shared_ptr) comes back.
  template <typename T>
  static T FromJson(std::string_view json);
  // `json` as a tree; on error reported, a null tree.
  static JsonTree DeserializeObject(std::string_view json);
  // Compact JSON of `data`; "" for a null pointer or empty optional (no
  // report); on error (text that is not UTF-8, say) reported, "".
  template <typename T>
  static std::string ToJson(const T& data);
  // Standard Base64 of the text's UTF-8 bytes.
  static std::string ToBase64(std::string_view inputText);
  // "" for empty input; else the decoded bytes as UTF-8 (malformed sequences
  // become U+FFFD); invalid Base64 is reported and gives "". Whitespace is skipped.
  static std::string FromBase64(std::string_view encodedText);

  // ---- files ----
  // Creates the folder and any missing parents; true when it exists
  // afterwards. Errors give false and are not reported.
  static bool CreateDirectory(const std::filesystem::path& path);
  // Unpacks a zip archive held in memory into `outputDirectory` (made when
  // missing), entries in archive order, through one ZIP_BUFFER_SIZE buffer.
  // `progress` gets the uncompressed bytes written so far over the total
  // uncompressed size of the archive's files (0..1), after each write, when
  // that total is at least 1. An archive with an entry that would land
  // outside the folder (absolute name, ".." segment) or that is a link or
  // another special file is refused whole and reported: nothing is written.
  // Any other failure (bad archive, wrong password, disk error) gives false
  // without a report; files written before it stay. An empty password means none.
  static bool ExtractZipFromBytes(std::span<const std::uint8_t> zipData, const std::string& password,
                                  const std::filesystem::path& outputDirectory, const ProgressCallback& progress);

  // Why an extraction stopped, and its outcome (core/util/zip_extract.h).
  using ZipFault = ZipExtract::Fault;
  using ZipExtraction = ZipExtract::Result;
  // Unpacks the zip archive file `zipFile` (no password) as
  // ExtractZipFromBytes does, and further: an archive whose files declare
  // more than `maxUnpackedBytes` in total is refused before anything is
  // written; every file is written as a new file (one already there is
  // replaced, never written through, so a folder of hard links to another
  // stays apart from it); an entry that yields other than its declared size
  // or fails its checksum stops the extraction. Nothing is reported (the
  // caller knows the archive's name); files written before a fault stay.
  static ZipExtraction ExtractZipFile(const std::filesystem::path& zipFile, const std::filesystem::path& outputDirectory,
                                      std::uint64_t maxUnpackedBytes, const ProgressCallback& progress);

  // ---- input ----
  // Held now; false while the interface has focus or the window is locked,
  // and without a mouse.
  static bool IsLeftClick();
  static bool IsRightClick();
  // Went down this frame; not gated by focus or lock.
  static bool IsLeftClickDown();
  static bool IsRightClickDown();
  // Held now / went down this frame; false while the interface has focus or
  // the window is locked.
  static bool GetKey(engine::Key key);
  static bool GetKeyDown(engine::Key key);
  // Left: left Control; Right: right Control; Both: either (left first).
  static bool IsCtrl(KeyCheck keyCheck);
  // The pointer in screen pixels; (-1, -1) without a mouse or a readable position.
  static glm::vec2 GetMousePosition();

  // ---- time ----
  // The shared wait for `time` seconds of game time, made on first request
  // for that exact value and kept for the run. Past MAX_CACHED_WAITS distinct
  // values, waits come from a ring of WAIT_RING_SIZE objects that are reused:
  // co_await one at once, as usual. NaN counts as 0.
  static const engine::WaitForSeconds& WaitForSeconds(float time);
  static std::size_t CachedWaitCount();
  // Duration of the last frame in seconds of game time.
  static float DeltaTime();

  // ---- numbers and arrays ----
  // Decimal digits of a positive value; 0 for 0 and negative values.
  static int CheckNumberDigit(int value);
  // `a` rows of `a` (or `b`) value-initialised elements. Negative sizes are
  // argument errors.
  template <typename T>
  static void InitJaggedArray(std::vector<std::vector<T>>& array, int a);
  template <typename T>
  static void InitJaggedArray(std::vector<std::vector<T>>& array, int a, int b);

  // The built-in data asset T named path + "/" + name (name alone for an
  // empty path); null for an empty name or when there is none.
  template <typename T>
  static T* LoadSO(std::string_view path, std::string_view name);

 private:
  // Parses after checking the nesting depth; throws on any error.
  static JsonTree Parse(std::string_view json);
  static void Report(const std::exception& error);

  template <typename T>
  struct IsOptional : std::false_type {};
  template <typename T>
  struct IsOptional<std::optional<T>> : std::true_type {};
  template <typename T>
  struct IsSharedPtr : std::false_type {};
  template <typename T>
  struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};
  template <typename T>
  struct IsUniquePtr : std::false_type {};
  template <typename T>
  struct IsUniquePtr<std::unique_ptr<T>> : std::true_type {};
};

template <typename T>
T MyUtil::FromJson(std::string_view json) {
  static_assert(std::is_default_constructible_v<T>, "FromJson needs a default value to fall back on");
  try {
    JsonTree tree = Parse(json);
    if constexpr (IsSharedPtr<T>::value) {
      using R = typename T::element_type;
      if (tree.is_null()) return nullptr;
      return std::make_shared<R>(tree.template get<R>());
    } else if constexpr (IsOptional<T>::value) {
      using R = typename T::value_type;
      if (tree.is_null()) return std::nullopt;
      return T(tree.template get<R>());
    } else if constexpr (std::is_same_v<T, JsonTree>) {
      return tree;
    } else {
      return tree.template get<T>();
    }
  } catch (const std::exception& e) {
    Report(e);
    return T{};
  }
}

template <typename T>
std::string MyUtil::ToJson(const T& data) {
  if constexpr (std::is_same_v<T, std::nullptr_t>) {
    return "";
  } else if constexpr (std::is_same_v<std::decay_t<T>, const char*> || std::is_same_v<std::decay_t<T>, char*>) {
    if (!data) return "";
    return ToJson(std::string_view(data));
  } else if constexpr (std::is_pointer_v<T> || IsSharedPtr<T>::value || IsUniquePtr<T>::value || IsOptional<T>::value) {
    if (!data) return "";
    return ToJson(*data);
  } else {
    try {
      JsonTree tree = myutil_detail::ToJsonValue(data);
      return tree.dump();
    } catch (const std::exception& e) {
      Report(e);
      return "";
    }
  }
}

template <typename T>
void MyUtil::InitJaggedArray(std::vector<std::vector<T>>& array, int a) {
  InitJaggedArray(array, a, a);
}

template <typename T>
void MyUtil::InitJaggedArray(std::vector<std::vector<T>>& array, int a, int b) {
  if (a < 0 || b < 0) throw std::invalid_argument("InitJaggedArray: negative size");
  array.assign(static_cast<std::size_t>(a), std::vector<T>(static_cast<std::size_t>(b), T{}));
}

template <typename T>
T* MyUtil::LoadSO(std::string_view path, std::string_view name) {
  if (name.empty()) return nullptr;
  std::string full = path.empty() ? std::string(name) : std::string(path) + "/" + std::string(name);
  return engine::Assets().Find<T>(full);
}
