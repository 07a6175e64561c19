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
// A table keeps its text once: the rows are the offsets of their fields in
// it, and a field is parsed only when it is read. LineReader reads one row
// field by field. A read past the last field gives the type's stand-by value
// and does not advance; a field that is present but malformed (or out of
// range) throws TableFormatError.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <iterator>
#include <memory>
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
  explicit LineReader(const std::vector<std::string>& entries);

  // A copy of the fields, for diagnostics and tests; Field reads one without copying.
  std::vector<std::string> Entries() const;
  std::size_t FieldCount() const { return _count; }
  // The field at `index` (below FieldCount), a view into the table's text.
  std::string_view Field(std::size_t index) const {
    return {_text + _bounds[index], _bounds[index + 1] - _bounds[index] - 1};
  }
  bool HasEntries() const { return _count != 0; }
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
  // The same as a view into the table's text, good while the table lives.
  std::string_view GetStringView();

  // No entries, or every field read.
  bool IsEmpty() const { return static_cast<std::uint32_t>(_readIndex) >= _count; }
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
  friend class TableRows;
  // A row made on its own keeps its text and offsets here.
  struct Own {
    std::string text;
    std::vector<std::uint32_t> bounds;
  };

  LineReader(const char* text, const std::uint32_t* bounds, std::uint32_t count)
      : _text(text), _bounds(bounds), _count(count) {}
  void Adopt(std::shared_ptr<const Own> own);

  // The field at the read position (advancing); false when none is left.
  bool Next(std::string_view& field) {
    if (IsEmpty()) return false;
    field = Field(static_cast<std::size_t>(_readIndex++));
    return true;
  }

  // Field i is _text[_bounds[i], _bounds[i + 1] - 1): each bound is where a
  // field starts, the last one where a field would start after the line's end.
  const char* _text = nullptr;
  const std::uint32_t* _bounds = nullptr;
  std::uint32_t _count = 0;
  std::int32_t _readIndex = 0;
  std::shared_ptr<const Own> _own;
};

// The rows of one table over its text. Rows are handed out as LineReaders
// that view the table; they are good while the table is neither changed nor
// destroyed (moving it keeps them good).
class TableRows {
 public:
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = LineReader;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = LineReader;

    Iterator() = default;
    LineReader operator*() const { return (*_rows)[_row]; }
    Iterator& operator++() {
      ++_row;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++_row;
      return before;
    }
    bool operator==(const Iterator& other) const { return _row == other._row; }

   private:
    friend class TableRows;
    Iterator(const TableRows* rows, std::size_t row) : _rows(rows), _row(row) {}
    const TableRows* _rows = nullptr;
    std::size_t _row = 0;
  };

  std::size_t size() const { return _rows.empty() ? 0 : _rows.size() - 1; }
  bool empty() const { return size() == 0; }
  LineReader operator[](std::size_t row) const {
    const std::uint32_t first = _rows[row];
    return LineReader(_text->data(), _bounds.data() + first, _rows[row + 1] - first - 1);
  }
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }

 private:
  friend class FileReader;
  void Clear();
  // Takes the text over and splits it into rows.
  void SplitText(std::string text);
  // The rows of a list of lines, kept as one text.
  void SplitLines(const std::vector<std::string>& lines);

  std::shared_ptr<const std::string> _text;
  // Per row, where each field starts, then the line's end plus one.
  std::vector<std::uint32_t> _bounds;
  // Per row, its first bound; then the bound count as the end.
  std::vector<std::uint32_t> _rows;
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

  TableRows Lines;
};

template <typename F>
bool FileReader::LoadTable(std::string_view tableName, F&& enterRow) {
  try {
    const FileReader reader(tableName);
    for (LineReader row : reader.Lines) enterRow(row);
    return true;
  } catch (const std::exception& error) {
    ReportCorruptedTable(error, tableName);
    return false;
  }
}
