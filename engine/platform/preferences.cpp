/*
 * Keeps text, int and float preferences in memory and stores them in one JSON file. The
 * constructor loads that file; damage found there is reported, the file is moved aside where
 * possible, and the store starts empty. The setters go through Put, which checks the text and the
 * size limit, and the changes reach the disk only when Save is called. _dataBytes must equal the
 * summed Cost of the entries in _values, and _dirty tells Save whether there is anything to write.
 */
#include "engine/platform/preferences.h"

#include <bit>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "engine/base/error.h"
#include "engine/io/files.h"

namespace engine {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Checked before a value is stored because the JSON library throws on invalid UTF-8 when it dumps,
// which would make a later Save fail far from the call that brought the bad text.
bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    std::uint32_t code;
    if ((c & 0xE0) == 0xC0) {
      length = 2;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      code = c & 0x07;
    } else {
      return false;
    }
    if (i + length > n) return false;
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 starts with 3 and becomes 3 * 64 + 41 = 233,
      // which is U+00E9.
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past the last code point.
    static constexpr std::uint32_t MIN_FOR_LENGTH[] = {0, 0, 0x80, 0x800, 0x10000};
    // The table is indexed by sequence length. C0 80 decodes to 0, below the 0x80 that two bytes
    // require, so it is refused.
    if (code < MIN_FOR_LENGTH[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

json FloatToJson(float value) {
  // JSON has no NaN or infinities; they travel as text so that the type survives.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Widening a float to double is exact, so reading it back gives the same float.
  return static_cast<double>(value);
}

std::optional<float> FloatFromJson(const json& value) {
  // Whole numbers are accepted too, so a float entry written as 3 loads as 3.0. A finite number
  // beyond the float range, such as 1e39, is refused instead of being cast.
  if (value.is_number()) {
    double d = value.get<double>();
    if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) return std::nullopt;
    return static_cast<float>(d);
  }
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text == "nan") return std::numeric_limits<float>::quiet_NaN();
    if (text == "inf") return std::numeric_limits<float>::infinity();
    if (text == "-inf") return -std::numeric_limits<float>::infinity();
  }
  return std::nullopt;
}

// Lets Put skip a write that changes nothing. With plain == a stored NaN would never equal itself,
// and setting it again would mark the store dirty each time.
template <typename V>
bool SameValue(const V& a, const V& b) {
  // Equal indices also guarantee that std::get on b below cannot throw.
  if (a.index() != b.index()) return false;
  // Floats by their bits: 0 and -0 differ, a NaN equals itself.
  if (const auto* fa = std::get_if<float>(&a)) {
    return std::bit_cast<std::uint32_t>(*fa) == std::bit_cast<std::uint32_t>(std::get<float>(b));
  }
  return a == b;
}

// Why a file does not hold a valid store.
class FormatProblem : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file error as reports show it: the system's reason, never the path
// (which names the user's data folder).
std::string Reason(const FileError& e) {
  if (e.Code()) return e.Code().message();
  return "file error";
}

std::string EntryName(std::size_t index) { return "entry " + std::to_string(index + 1); }

}  // namespace

PreferenceStore::PreferenceStore(const fs::path& dataFolder, ErrorHandler onError)
    : _path(dataFolder / FILE_NAME), _onError(std::move(onError)) {
  Load();
}

void PreferenceStore::Report(const std::string& message) {
  _loadError = message;
  if (!_onError) return;
  try {
    _onError(message);
  } catch (...) {
    // A failing reporter must not turn a recoverable load into a crash.
  }
}

// Returns a suffix for the caller's report and turns a failed rename into text, so that loading
// can still go on with an empty store.
std::string PreferenceStore::KeepAside() {
  // Save() would overwrite the bad file; moving it keeps it for inspection.
  const fs::path aside(_path.string() + ".corrupt");
  try {
    Files::Rename(_path, aside);
    return " (kept as " + aside.filename().string() + ")";
  } catch (const FileError& e) {
    return " (could not keep it: " + Reason(e) + ")";
  }
}

void PreferenceStore::Load() {
  // Reset first, so each early return below leaves an empty store with nothing to save.
  _values.clear();
  _dataBytes = 0;
  _dirty = false;
  _loadError.clear();

  // Something other than a file in its place holds nothing to load; the
  // first save reports that it cannot replace it.
  if (!Files::IsFile(_path)) return;

  std::string text;
  try {
    text = Files::ReadText(_path, MAX_FILE_BYTES);
  } catch (const FileError& e) {
    std::string message = "preferences not loaded: " + Reason(e);
    // Too large counts as damaged: keep it aside like any other bad file.
    if (e.Code() == std::errc::file_too_large) message += KeepAside();
    Report(message);
    return;
  }

  // Entries gather in locals and reach the members only after the last one has passed, so a bad
  // entry halfway leaves no partial store.
  std::map<std::string, Value, std::less<>> loaded;
  std::size_t bytes = 0;
  try {
    json root = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded()) throw FormatProblem("not valid JSON (damaged or truncated)");
    if (!root.is_object()) throw FormatProblem("top level is not an object");
    auto version = root.find("version");
    if (version == root.end() || !version->is_number_integer()) throw FormatProblem("no format version");
    if (version->get<std::int64_t>() != FORMAT_VERSION) {
      throw FormatProblem("unsupported format version " + version->dump());
    }
    auto values = root.find("values");
    if (values == root.end() || !values->is_object()) throw FormatProblem("no values object");
    std::size_t index = 0;
    // The library's default object is sorted by key, so the number in a report counts in key
    // order, which may differ from the order in the file.
    for (const auto& [key, entry] : values->items()) {
      // Entries are named by number: keys are text of the file, which reports never quote.
      const std::string name = EntryName(index++);
      if (!entry.is_object()) throw FormatProblem(name + " is not an object");
      auto type = entry.find("type");
      auto value = entry.find("value");
      if (type == entry.end() || !type->is_string() || value == entry.end()) {
        throw FormatProblem(name + " has no type or value");
      }
      const auto& typeName = type->get_ref<const std::string&>();
      Value parsed;
      if (typeName == "string" && value->is_string()) {
        parsed = value->get<std::string>();
      } else if (typeName == "int" && value->is_number_integer()) {
        // Unsigned and signed 64-bit readers both: a huge value must not wrap.
        if (value->is_number_unsigned()) {
          auto u = value->get<std::uint64_t>();
          // Compared as unsigned 64-bit before the cast: 2147483648 is one above the int maximum
          // and is refused, where a cast would have wrapped it to a negative number.
          if (u > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
            throw FormatProblem(name + " is out of range");
          }
          parsed = static_cast<int>(u);
        } else {
          auto s = value->get<std::int64_t>();
          if (s < std::numeric_limits<int>::min() || s > std::numeric_limits<int>::max()) {
            throw FormatProblem(name + " is out of range");
          }
          parsed = static_cast<int>(s);
        }
      } else if (typeName == "float") {
        auto f = FloatFromJson(*value);
        if (!f) throw FormatProblem(name + " is not a float");
        parsed = *f;
      } else {
        throw FormatProblem(name + " has a bad type or value");
      }
      // Counted with the same Cost and limit as Put, so the total taken over at the end fits later
      // changes. It must come before parsed is moved away.
      bytes += Cost(key, parsed);
      if (bytes > MAX_DATA_BYTES) throw FormatProblem("more data than a store may hold");
      loaded.emplace(key, std::move(parsed));
    }
  } catch (const std::exception& e) {
    // FormatProblem, or a JSON library error on strange input: either way the
    // file is unusable. Keep it for inspection and start empty.
    Report("preferences file is damaged, starting empty: " + ErrorText(e) + KeepAside());
    return;
  }
  _values = std::move(loaded);
  _dataBytes = bytes;
}

// An int or a float costs its key plus the fixed overhead; text adds its length in bytes, so key
// "name" with "Anna" costs 8 plus the overhead.
std::size_t PreferenceStore::Cost(std::string_view key, const Value& value) {
  std::size_t size = key.size() + ENTRY_OVERHEAD;
  if (const auto* text = std::get_if<std::string>(&value)) size += text->size();
  return size;
}

// The checks throw before anything changes, so a refused value leaves the old entry and the total
// as they were. An existing key may change its type.
void PreferenceStore::Put(std::string_view key, Value value) {
  if (!IsValidUtf8(key)) throw PreferenceError("preference key is not valid UTF-8");
  if (const auto* text = std::get_if<std::string>(&value); text && !IsValidUtf8(*text)) {
    throw PreferenceError("preference text is not valid UTF-8");
  }
  auto it = _values.find(key);
  std::size_t old = it == _values.end() ? 0 : Cost(key, it->second);
  // The old entry's share is taken out first: with 100 bytes in use, replacing an entry of 30 by
  // one of 50 gives 120. The subtraction cannot go below zero, as the total includes the old
  // entry.
  std::size_t next = _dataBytes - old + Cost(key, value);
  if (next > MAX_DATA_BYTES) throw PreferenceError("preference store is full");
  if (it == _values.end()) {
    _values.emplace(std::string(key), std::move(value));
    _dirty = true;
  } else if (!SameValue(it->second, value)) {
    it->second = std::move(value);
    _dirty = true;
  }
  _dataBytes = next;
}

std::string PreferenceStore::GetString(std::string_view key, std::string_view defaultValue) const {
  auto it = _values.find(key);
  if (it != _values.end()) {
    if (const auto* v = std::get_if<std::string>(&it->second)) return *v;
  }
  return std::string(defaultValue);
}

// A value of another type gives the default and is not converted: after SetFloat, GetInt on the
// same key returns defaultValue even though HasKey is true.
int PreferenceStore::GetInt(std::string_view key, int defaultValue) const {
  auto it = _values.find(key);
  if (it != _values.end()) {
    if (const auto* v = std::get_if<int>(&it->second)) return *v;
  }
  return defaultValue;
}

float PreferenceStore::GetFloat(std::string_view key, float defaultValue) const {
  auto it = _values.find(key);
  if (it != _values.end()) {
    if (const auto* v = std::get_if<float>(&it->second)) return *v;
  }
  return defaultValue;
}

void PreferenceStore::SetString(std::string_view key, std::string_view value) { Put(key, std::string(value)); }
void PreferenceStore::SetInt(std::string_view key, int value) { Put(key, value); }
void PreferenceStore::SetFloat(std::string_view key, float value) { Put(key, value); }

bool PreferenceStore::HasKey(std::string_view key) const { return _values.find(key) != _values.end(); }

PreferenceType PreferenceStore::TypeOf(std::string_view key) const {
  auto it = _values.find(key);
  if (it == _values.end()) return PreferenceType::None;
  // The numbers are positions in the Value variant, so reordering its alternatives would change
  // the answers here.
  switch (it->second.index()) {
    case 0:
      return PreferenceType::String;
    case 1:
      return PreferenceType::Int;
    default:
      return PreferenceType::Float;
  }
}

void PreferenceStore::DeleteKey(std::string_view key) {
  auto it = _values.find(key);
  if (it == _values.end()) return;
  // Taken off before the erase, which invalidates the iterator.
  _dataBytes -= Cost(key, it->second);
  _values.erase(it);
  _dirty = true;
}

void PreferenceStore::DeleteAll() {
  _values.clear();
  _dataBytes = 0;
  _dirty = true;
}

// Writes the layout that Load expects: a version and a values object whose entries carry type and
// value. The type text keeps the float 1.0 from coming back as an int.
std::string PreferenceStore::Serialize() const {
  json values = json::object();
  for (const auto& [key, value] : _values) {
    json entry;
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>) {
            entry = {{"type", "string"}, {"value", v}};
          } else if constexpr (std::is_same_v<T, int>) {
            entry = {{"type", "int"}, {"value", v}};
          } else {
            entry = {{"type", "float"}, {"value", FloatToJson(v)}};
          }
        },
        value);
    values[key] = std::move(entry);
  }
  json root = {{"version", FORMAT_VERSION}, {"values", std::move(values)}};
  return root.dump(1);
}

void PreferenceStore::Save() {
  if (!_dirty) return;
  Files::WriteTextAtomic(_path, Serialize(), Files::PRIVATE_FILE_MODE);
  // Cleared only after the write has returned: if it throws, the store stays dirty and the next
  // Save tries again.
  _dirty = false;
  ++_writeCount;
}

}  // namespace engine
