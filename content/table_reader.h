#pragma once
// Reading the client's data tables: tab-separated text assets of the bundle
// "database", one per table name.
//
// Lines are separated by line feeds. A carriage return is not removed: it
// stays at the end of the line's last field (numbers still parse, since
// surrounding white space is allowed; texts keep it). A line is skipped when
// it is empty or begins with "//" or "#". Every other line is split at each
// tab into fields, empty fields included, and becomes one row in file order.
//
// LineReader reads one row field by field. A read past the last field gives
// the type's stand-by value and does not advance; a field that is present
// but malformed (or out of range) throws TableFormatError.

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class TableFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LineReader {
 public:
  LineReader() = default;
  // Splits at tabs; a line whose first field begins with "#" has no entries.
  explicit LineReader(std::string_view line);
  explicit LineReader(std::vector<std::string> entries);

  const std::vector<std::string>& Entries() const { return _entries; }
  bool HasEntries() const { return !_entries.empty(); }
  // The next field to read, from 0.
  std::int32_t ReadIndex() const { return _readIndex; }

  // The field must be exactly one character (a UTF-16 unit); 0 when absent.
  char16_t GetInt8();
  // Decimal integers with an optional sign and surrounding white space.
  // Stand-by: the type's smallest value for the signed reads, 0 for unsigned.
  std::int16_t GetInt16();
  std::int32_t GetInt32();
  std::int64_t GetInt64();
  std::uint8_t GetUInt8();
  std::uint16_t GetUInt16();
  std::uint32_t GetUInt32();
  std::uint64_t GetUInt64();
  // Invariant format ("." as the decimal point, optional exponent); stand-by
  // the lowest float, -3.4028235e38.
  float GetFloat();
  // GetUInt8() != 0.
  bool GetBool();
  // The field unchanged; empty when absent.
  std::string GetString();

  // No entries, or every field read.
  bool IsEmpty() const;
  // Advances the read position (it never goes below 0).
  void Skip(std::int32_t amount);
  // An item code: the item type (GetUInt8) and index (GetUInt16), or with
  // readUnsafe two GetInt32, combined by Item::Get.
  std::uint16_t ReadItem(bool readUnsafe = false);

  // The parsing rules on their own, for one field.
  static std::int64_t ParseSigned(std::string_view field, std::int64_t min, std::int64_t max);
  static std::uint64_t ParseUnsigned(std::string_view field, std::uint64_t max);
  static float ParseFloat(std::string_view field);
  static char16_t ParseChar(std::string_view field);

 private:
  // The field at the read position (advancing), or null when none is left.
  const std::string* Next();

  std::vector<std::string> _entries;
  std::int32_t _readIndex = 0;
};

class FileReader {
 public:
  static constexpr std::string_view DATABASE_BUNDLE = "database";
  static constexpr std::string_view DATABASE_PATH = "Database/";

  FileReader() = default;
  // The text asset `tableName` of the bundle "database".
  explicit FileReader(std::string_view tableName);
  // The text asset of a loaded bundle; a bundle that is not loaded, or a
  // missing or empty asset, gives no rows.
  FileReader(std::string_view bundle, std::string_view path, std::string_view tableName);
  explicit FileReader(const std::vector<std::string>& lines);
  // Splits the text at line feeds.
  static FileReader FromText(std::string_view text);

  // Loads one table of the bundle "database": reads its rows and calls
  // enterRow(LineReader&) for each. When anything throws, the table stops
  // there (keeping what was entered), the failure is reported as a corrupted
  // file of the bundle and the bundle is dropped, so that it downloads again
  // and every table read after this one in the same start finds no text.
  // Returns false when the table failed.
  template <typename F>
  static bool LoadTable(std::string_view tableName, F&& enterRow);
  // The report and the drop.
  static void ReportCorruptedTable(const std::exception& error, std::string_view tableName);

  // Builds Lines from the lines by the rules above.
  void Parse(const std::vector<std::string>& lines);
  void ParseText(std::string_view text);

  std::vector<LineReader> Lines;

 private:
  void AddLine(std::string_view line);
};

template <typename F>
bool FileReader::LoadTable(std::string_view tableName, F&& enterRow) {
  try {
    FileReader reader(tableName);
    for (LineReader& row : reader.Lines) enterRow(row);
    return true;
  } catch (const std::exception& error) {
    ReportCorruptedTable(error, tableName);
    return false;
  }
}
