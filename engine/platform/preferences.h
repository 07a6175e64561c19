#pragma once
// The key-value preference store: strings, 32-bit integers and floats by key.
//
// The store lives in one JSON file under the persistent data folder, read
// when the store is made and written by Save(): atomically (temporary file,
// fsync, rename) and readable by the owner only, because it holds account
// data. A file that cannot be read loads as an empty store; the problem is
// passed to the error handler and the bad file is kept beside the store as
// "<name>.corrupt" for inspection. Something other than a file at the path
// (a folder, say) loads as an empty store without a report: saving is what
// fails then. Problems never quote the file's text nor its path. Reading a
// key as the wrong type gives the caller's default.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace engine {

// A value the store refuses to hold (too large, or text that is not UTF-8).
class PreferenceError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

enum class PreferenceType { None, String, Int, Float };

class PreferenceStore {
 public:
  using ErrorHandler = std::function<void(const std::string& message)>;

  static constexpr const char* FILE_NAME = "preferences.json";
  static constexpr int FORMAT_VERSION = 1;
  // Keys and values together (by their byte counts plus a small per-entry
  // charge) stay under this, so that a saved store always loads again.
  static constexpr std::size_t MAX_DATA_BYTES = 4u << 20;
  static constexpr std::size_t ENTRY_OVERHEAD = 32;
  // Larger files are not read at all: the worst JSON escaping of
  // MAX_DATA_BYTES fits well inside.
  static constexpr std::uint64_t MAX_FILE_BYTES = 64u << 20;

  // Loads dataFolder/FILE_NAME. The folder must exist before Save().
  explicit PreferenceStore(const std::filesystem::path& dataFolder, ErrorHandler onError = {});

  PreferenceStore(const PreferenceStore&) = delete;
  PreferenceStore& operator=(const PreferenceStore&) = delete;

  std::string GetString(std::string_view key, std::string_view defaultValue = {}) const;
  int GetInt(std::string_view key, int defaultValue = 0) const;
  float GetFloat(std::string_view key, float defaultValue = 0.0f) const;

  // A key holds one value; setting it with another type replaces the value.
  // Throws PreferenceError when the store would grow past MAX_DATA_BYTES or
  // when key or text is not valid UTF-8.
  void SetString(std::string_view key, std::string_view value);
  void SetInt(std::string_view key, int value);
  void SetFloat(std::string_view key, float value);

  bool HasKey(std::string_view key) const;
  PreferenceType TypeOf(std::string_view key) const;
  void DeleteKey(std::string_view key);
  void DeleteAll();

  // Writes the store when it changed since it was loaded or last saved.
  // Throws FileError; the values in memory stay as they are.
  void Save();

  bool IsDirty() const { return _dirty; }
  // How often Save() has written the file since the store was made.
  std::size_t WriteCount() const { return _writeCount; }
  std::size_t Count() const { return _values.size(); }
  std::size_t DataBytes() const { return _dataBytes; }
  const std::filesystem::path& Path() const { return _path; }
  // The last load problem, empty when the file loaded cleanly or was absent.
  const std::string& LoadError() const { return _loadError; }

 private:
  using Value = std::variant<std::string, int, float>;

  void Load();
  void Report(const std::string& message);
  std::string KeepAside();
  void Put(std::string_view key, Value value);
  static std::size_t Cost(std::string_view key, const Value& value);
  std::string Serialize() const;

  std::filesystem::path _path;
  ErrorHandler _onError;
  std::map<std::string, Value, std::less<>> _values;
  std::size_t _dataBytes = 0;
  bool _dirty = false;
  std::size_t _writeCount = 0;
  std::string _loadError;
};

}  // namespace engine
