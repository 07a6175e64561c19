/*
 * Splits tab-separated table text into rows and fields and converts the fields to typed values.
 * The text is kept whole; fields are marked by 32-bit offsets into it, and a field ends one
 * character before the next bound. TableRows holds the bounds of a whole table, LineReader reads
 * one line's fields in order through its getters, and FileReader fetches the text and fills its
 * Lines. A getter that finds no field answers with a fallback value, while a field that does not
 * parse throws TableFormatError.
 */
#include "content/table_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "content/asset_bundle_manager.h"
#include "content/asset_manager.h"
#include "core/records/item.h"

namespace {

// The range from tab to carriage return also covers line feed, vertical tab and form feed.
// Trimming the carriage return lets a numeric last column parse in text with CRLF line ends.
bool IsWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsWhiteSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWhiteSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The field as an error message names it: by its size, never its text, since
// the message reaches reports and a table's text comes from outside.
std::string SizeOf(std::string_view field) { return "of " + std::to_string(field.size()) + " bytes"; }

[[noreturn]] void Malformed(std::string_view field, const char* expected) {
  throw TableFormatError("field " + SizeOf(field) + " is not " + expected);
}

// Sign and magnitude of a decimal integer field.
std::pair<bool, std::uint64_t> ParseInteger(std::string_view field, const char* expected) {
  // Plain digits, the usual field, in one pass: 19 of them cannot overflow.
  if (!field.empty() && field.size() <= 19) {
    // Any other character ends this pass, and the field is read again from its start by the slower
    // code below, which handles spaces, signs and longer numbers.
    std::uint64_t magnitude = 0;
    std::size_t i = 0;
    for (; i < field.size(); ++i) {
      // Characters below '0' wrap to a huge unsigned value, so the one comparison with 9 refuses
      // them as well.
      const unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(field[i])) - '0';
      if (digit > 9) break;
      magnitude = magnitude * 10 + digit;
    }
    if (i == field.size()) return {false, magnitude};
  }
  std::string_view text = Trim(field);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Reached by an empty field, a blank one and a lone sign.
  if (text.empty()) Malformed(field, expected);
  std::uint64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') Malformed(field, expected);
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the magnitude never wraps. With 1844674407370955161 read so
    // far, a next digit 5 gives exactly the 64-bit maximum and passes, while a 6 lowers the limit
    // to 1844674407370955160 and throws.
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
      throw TableFormatError("field " + SizeOf(field) + " is out of range for " + expected);
    magnitude = magnitude * 10 + digit;
  }
  return {negative, magnitude};
}

// Checks the magnitude against the bound on its own side of zero. Expects a negative min and a max
// that is not negative, because both are converted to unsigned for the comparison.
std::int64_t SignedField(std::string_view field, std::int64_t min, std::int64_t max) {
  const auto [negative, magnitude] = ParseInteger(field, "a whole number");
  if (negative) {
    // -min may not fit in a signed value: compare as unsigned.
    const std::uint64_t limit = static_cast<std::uint64_t>(-(min + 1)) + 1;
    if (magnitude > limit) throw TableFormatError("field " + SizeOf(field) + " is out of range");
    // Two's complement negation done in unsigned arithmetic, so the minimum works too. For a
    // 16-bit field "-32768" the limit is 32768, and ~(32768 - 1) read as signed is -32768.
    return magnitude == 0 ? 0 : static_cast<std::int64_t>(~(magnitude - 1));
  }
  if (magnitude > static_cast<std::uint64_t>(max)) throw TableFormatError("field " + SizeOf(field) + " is out of range");
  return static_cast<std::int64_t>(magnitude);
}

std::uint64_t UnsignedField(std::string_view field, std::uint64_t max) {
  const auto [negative, magnitude] = ParseInteger(field, "a whole number");
  // "-0" is zero, not a negative number.
  if ((negative && magnitude != 0) || magnitude > max)
    throw TableFormatError("field " + SizeOf(field) + " is out of range");
  return negative ? 0 : magnitude;
}

}  // namespace

namespace {

// Offsets are 32-bit, and a row's last bound is its line's end plus one.
constexpr std::size_t MAX_TEXT_BYTES = std::numeric_limits<std::uint32_t>::max() - 2;

// Has to run before offsets are narrowed to 32 bits. The largest size allowed still leaves room
// for the closing bound, which lies one past the end of the text.
void CheckTextSize(std::size_t size) {
  if (size > MAX_TEXT_BYTES) throw TableFormatError("the table's text is larger than 4 GiB");
}

// Only the very first characters count: a comment mark after a space or a tab does not hide the
// line, and a single slash is ordinary text.
bool IsSkippedLine(std::string_view line) {
  return line.empty() || line.front() == '#' || (line.size() >= 2 && line[0] == '/' && line[1] == '/');
}

// Appends the bounds of the line's fields, the line starting at `offset` of its text.
void AppendBounds(std::vector<std::uint32_t>& bounds, std::string_view line, std::uint32_t offset) {
  // A line with n tabs gets n + 2 bounds. "a", tab, "bc" at offset 10 gives 10, 12 and 15: the
  // fields are 10 to 11 and 12 to 14, ends excluded. An empty line gives two bounds, hence one
  // empty field.
  bounds.push_back(offset);
  const char* const begin = line.data();
  const char* const end = begin + line.size();
  for (const char* c = begin; c != end; ++c) {
    if (*c == '\t') bounds.push_back(offset + static_cast<std::uint32_t>(c - begin) + 1);
  }
  bounds.push_back(offset + static_cast<std::uint32_t>(line.size()) + 1);
}

}  // namespace

// ---- LineReader -------------------------------------------------------------

LineReader::LineReader(std::string_view line) {
  // Only '#' is treated as a comment here. A line starting with two slashes is split like any
  // other, unlike in TableRows.
  if (!line.empty() && line.front() == '#') return;
  CheckTextSize(line.size());
  auto own = std::make_shared<Own>();
  own->text.assign(line);
  // One more field than tabs, plus the closing bound.
  own->bounds.reserve(static_cast<std::size_t>(std::count(line.begin(), line.end(), '\t')) + 2);
  AppendBounds(own->bounds, own->text, 0);
  Adopt(std::move(own));
}

LineReader::LineReader(const std::vector<std::string>& entries) {
  if (entries.empty()) return;
  auto own = std::make_shared<Own>();
  own->bounds.reserve(entries.size() + 1);
  for (const std::string& entry : entries) {
    CheckTextSize(own->text.size() + entry.size());
    own->bounds.push_back(static_cast<std::uint32_t>(own->text.size()));
    // Fields may hold tabs here: the bounds, not the separator, mark them.
    own->text += entry;
    own->text += '\t';
  }
  // The text already ends with the tab added after the last entry, so its size is that entry's end
  // plus one, as the bounds require. Entries "a" and "b", tab, "c" give the bounds 0, 2 and 6.
  own->bounds.push_back(static_cast<std::uint32_t>(own->text.size()));
  Adopt(std::move(own));
}

// The raw pointers lead into the shared block, so its text and bounds must be complete before this
// call and must not change afterwards. Keeping the shared pointer in _own keeps them valid.
void LineReader::Adopt(std::shared_ptr<const Own> own) {
  _text = own->text.data();
  _bounds = own->bounds.data();
  // The closing bound starts no field.
  _count = static_cast<std::uint32_t>(own->bounds.size() - 1);
  _own = std::move(own);
}

std::vector<std::string> LineReader::Entries() const {
  std::vector<std::string> entries;
  entries.reserve(_count);
  for (std::size_t i = 0; i < _count; ++i) entries.emplace_back(Field(i));
  return entries;
}

std::int64_t LineReader::ParseSigned(std::string_view field, std::int64_t min, std::int64_t max) {
  return SignedField(field, min, max);
}

std::uint64_t LineReader::ParseUnsigned(std::string_view field, std::uint64_t max) {
  return UnsignedField(field, max);
}

float LineReader::ParseFloat(std::string_view field) {
  std::string_view text = Trim(field);
  bool negative = false;
  // The sign is taken off by hand because std::from_chars does not accept a leading '+'.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Digits or a decimal point first: no "inf", "nan" or second sign.
  if (text.empty() || !((text.front() >= '0' && text.front() <= '9') || text.front() == '.'))
    Malformed(field, "a number");
  float value = 0;
  // from_chars ignores the locale, so the decimal mark is always a point. The general format takes
  // exponents: "1e3" is 1000.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (error == std::errc::result_out_of_range) throw TableFormatError("field " + SizeOf(field) + " is out of range");
  // The number must fill the whole trimmed field: "1,5" stops at the comma and "0x10" at the x,
  // and both are refused.
  if (error != std::errc() || end != text.data() + text.size()) Malformed(field, "a number");
  return negative ? -value : value;
}

// Decodes one UTF-8 character that fits a single UTF-16 unit. The field is not trimmed, so a space
// beside the character makes it malformed, while a space alone is a valid value.
char16_t LineReader::ParseChar(std::string_view field) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(field.data());
  const std::size_t n = field.size();
  if (n == 0) Malformed(field, "one character");
  const unsigned char lead = bytes[0];
  std::uint32_t code = 0;
  std::size_t length = 0;
  if (lead < 0x80) {
    code = lead;
    length = 1;
  } else if ((lead & 0xE0) == 0xC0) {
    code = lead & 0x1F;
    length = 2;
  } else if ((lead & 0xF0) == 0xE0) {
    code = lead & 0x0F;
    length = 3;
  } else {
    // Four-byte sequences need two UTF-16 units: not one character.
    Malformed(field, "one character");
  }
  if (n != length) Malformed(field, "one character");
  for (std::size_t i = 1; i < length; ++i) {
    if ((bytes[i] & 0xC0) != 0x80) Malformed(field, "one character");
    // Each following byte adds six bits. For the bytes C3 A9 the lead leaves 3, and 3 * 64 + 0x29
    // is 0xE9.
    code = (code << 6) | (bytes[i] & 0x3F);
  }
  // Refuses a character written with more bytes than it needs, such as C0 80 for zero, and the
  // surrogate range, which is not valid in UTF-8.
  const bool overlong = (length == 2 && code < 0x80) || (length == 3 && code < 0x800);
  if (overlong || (code >= 0xD800 && code <= 0xDFFF)) Malformed(field, "one character");
  return static_cast<char16_t>(code);
}

// Reads a character, not a number: the field "7" gives u'7', which is 55.
char16_t LineReader::GetInt8() {
  std::string_view field;
  return Next(field) ? ParseChar(field) : u'\0';
}

// With no field left the signed getters answer their type's minimum, which a caller cannot tell
// from that same value written in the table. The unsigned ones answer 0.
std::int16_t LineReader::GetInt16() {
  std::string_view field;
  if (!Next(field)) return std::numeric_limits<std::int16_t>::min();
  return static_cast<std::int16_t>(
      SignedField(field, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
}

std::int32_t LineReader::GetInt32() {
  std::string_view field;
  if (!Next(field)) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(
      SignedField(field, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::int64_t LineReader::GetInt64() {
  std::string_view field;
  if (!Next(field)) return std::numeric_limits<std::int64_t>::min();
  return SignedField(field, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
}

std::uint8_t LineReader::GetUInt8() {
  std::string_view field;
  return Next(field) ? static_cast<std::uint8_t>(UnsignedField(field, std::numeric_limits<std::uint8_t>::max())) : 0;
}

std::uint16_t LineReader::GetUInt16() {
  std::string_view field;
  return Next(field) ? static_cast<std::uint16_t>(UnsignedField(field, std::numeric_limits<std::uint16_t>::max()))
                     : 0;
}

std::uint32_t LineReader::GetUInt32() {
  std::string_view field;
  return Next(field) ? static_cast<std::uint32_t>(UnsignedField(field, std::numeric_limits<std::uint32_t>::max()))
                     : 0;
}

std::uint64_t LineReader::GetUInt64() {
  std::string_view field;
  return Next(field) ? UnsignedField(field, std::numeric_limits<std::uint64_t>::max()) : 0;
}

// The fallback is the most negative finite float, not the smallest positive one.
float LineReader::GetFloat() {
  std::string_view field;
  return Next(field) ? ParseFloat(field) : std::numeric_limits<float>::lowest();
}

// Goes through the 8-bit number: any value from 1 to 255 is true, a missing field is false, and a
// word such as "true" throws.
bool LineReader::GetBool() { return GetUInt8() != 0; }

std::string LineReader::GetString() { return std::string(GetStringView()); }

// Gives a view without copying or trimming; GetString is the one that makes a copy.
std::string_view LineReader::GetStringView() {
  std::string_view field;
  return Next(field) ? field : std::string_view();
}

void LineReader::Skip(std::int32_t amount) {
  // Added in 64 bits so that a large amount cannot overflow. A negative amount steps back and
  // stops at the first field: from index 2, -5 leads to 0.
  const std::int64_t next = static_cast<std::int64_t>(_readIndex) + amount;
  if (next < 0) {
    _readIndex = 0;
  } else if (next > std::numeric_limits<std::int32_t>::max()) {
    _readIndex = std::numeric_limits<std::int32_t>::max();
  } else {
    _readIndex = static_cast<std::int32_t>(next);
  }
}

// Uses up two columns either way. Each is read into its own variable because the order in which
// call arguments are evaluated is unspecified, and the type column comes first.
std::uint16_t LineReader::ReadItem(bool readUnsafe) {
  if (readUnsafe) {
    // The wide columns are narrowed as the item code's parts are.
    const std::int32_t type = GetInt32();
    const std::int32_t index = GetInt32();
    // The casts keep the low bits: a type of 300 becomes 44 here, while the checked reads below
    // throw for it. A missing column, read as the 32-bit minimum, becomes 0.
    return Item::Get(static_cast<std::uint8_t>(type), static_cast<std::uint16_t>(index));
  }
  const std::uint8_t type = GetUInt8();
  const std::uint16_t index = GetUInt16();
  return Item::Get(type, index);
}

// ---- TableRows --------------------------------------------------------------

void TableRows::Clear() {
  _text.reset();
  _bounds.clear();
  _rows.clear();
}

// For "a", tab, "b", line feed, "c" the bounds become 0, 2, 4, 4, 6 and the row starts 0, 3, 5:
// the second row begins at entry 3 of the bounds.
void TableRows::SplitText(std::string text) {
  Clear();
  CheckTextSize(text.size());
  // One counting pass sizes both lists exactly for a table without skipped lines.
  std::size_t lines = 1;
  // The line count starts at one because the last line may lack a line feed.
  std::size_t tabs = 0;
  for (const char c : text) {
    lines += c == '\n';
    tabs += c == '\t';
  }
  // One start for each row and the closing entry added at the end.
  _rows.reserve(lines + 1);
  _bounds.reserve(tabs + 2 * lines);

  // One pass over each kept line finds both its tabs and its end.
  const char* const base = text.data();
  const char* const stop = base + text.size();
  const auto offset = [base](const char* at) { return static_cast<std::uint32_t>(at - base); };
  const char* at = base;
  for (;;) {
    const std::size_t left = static_cast<std::size_t>(stop - at);
    // The test for no characters left must come first, since the others read the character at this
    // position.
    if (left == 0 || *at == '\n' || *at == '#' || (*at == '/' && left >= 2 && at[1] == '/')) {
      const void* feed = std::memchr(at, '\n', left);
      // Also the way out after a final line feed: nothing is left to search, so no empty row is
      // added.
      if (!feed) break;
      at = static_cast<const char*>(feed) + 1;
      continue;
    }
    _rows.push_back(static_cast<std::uint32_t>(_bounds.size()));
    _bounds.push_back(offset(at));
    for (;;) {
      if (at == stop) {
        // Text that ends without a line feed gets the bound it would have with one, so the last
        // field's length comes out right.
        _bounds.push_back(offset(at) + 1);
        break;
      }
      const char c = *at++;
      if (c == '\t') {
        // The position has already moved past the tab, so this is both the next field's start and
        // the current field's end plus one.
        _bounds.push_back(offset(at));
      } else if (c == '\n') {
        _bounds.push_back(offset(at));
        break;
      }
    }
  }
  // Closes the list, so each row's bounds run from its own entry up to the next one. The row count
  // is one less than the size.
  _rows.push_back(static_cast<std::uint32_t>(_bounds.size()));
  // The bounds are offsets, not pointers, so they stay right when the string is moved.
  _text = std::make_shared<const std::string>(std::move(text));
}

void TableRows::SplitLines(const std::vector<std::string>& lines) {
  Clear();
  std::string text;
  for (const std::string& line : lines) {
    if (IsSkippedLine(line)) continue;
    // Checked before the line is added, so the narrowing of the offsets below loses nothing.
    CheckTextSize(text.size() + line.size());
    _rows.push_back(static_cast<std::uint32_t>(_bounds.size()));
    AppendBounds(_bounds, line, static_cast<std::uint32_t>(text.size()));
    // A line may hold line feeds here: the bounds, not the separator, mark it.
    text += line;
    text += '\n';
  }
  _rows.push_back(static_cast<std::uint32_t>(_bounds.size()));
  _text = std::make_shared<const std::string>(std::move(text));
}

// ---- FileReader -------------------------------------------------------------

FileReader::FileReader(std::string_view tableName) : FileReader(DATABASE_BUNDLE, DATABASE_PATH, tableName) {}

FileReader::FileReader(std::string_view bundle, std::string_view path, std::string_view tableName) {
  // The asset's text becomes the table's own: no copy.
  if (std::optional<std::string> text = AssetManager::LoadTextAsset(bundle, path, tableName))
    Lines.SplitText(std::move(*text));
}

// These lines go through SplitLines, which joins the kept ones into one text, so the caller's list
// is not needed afterwards.
FileReader::FileReader(const std::vector<std::string>& lines) { Parse(lines); }

FileReader FileReader::FromText(std::string_view text) {
  FileReader reader;
  reader.ParseText(text);
  return reader;
}

void FileReader::Parse(const std::vector<std::string>& lines) { Lines.SplitLines(lines); }

// The view is copied because the table keeps its own text.
void FileReader::ParseText(std::string_view text) { Lines.SplitText(std::string(text)); }


// The report names DATABASE_BUNDLE as the bundle at fault, which matches tables read through the
// constructor that takes only a table name.
void FileReader::ReportCorruptedTable(const std::exception& error, std::string_view tableName) {
  AssetBundleManager::CorruptedFile(error, tableName, DATABASE_BUNDLE);
}
