/*
 * Pins down the text rules that the content tables rest on: how FileReader cuts a text into rows
 * and how LineReader hands out a row's fields. A LineReader keeps a read position; a successful
 * read moves it by one field, a read past the end returns a stand-by value and leaves it alone,
 * and a field that does not parse throws TableFormatError. The tests go from splitting and
 * skipping lines, through the lifetime of rows, to typed reads, item codes and error messages.
 */
#include "content/table_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/records/item.h"

namespace {

// Entries gives a row's fields without moving its read position. The loop may run over a temporary
// reader because Lines is a data member, so the reference the loop holds keeps the whole reader
// alive; an accessor function returning a reference would not do that before C++23.
std::vector<std::vector<std::string>> Rows(std::string_view text) {
  std::vector<std::vector<std::string>> rows;
  for (const LineReader& row : FileReader::FromText(text).Lines) rows.push_back(row.Entries());
  return rows;
}

using RowList = std::vector<std::vector<std::string>>;

TEST(FileReaderTest, LinesAreSplitAtLineFeedsAndTabs) {
  EXPECT_EQ(Rows("1\tSword\n2\tShield"), (RowList{{"1", "Sword"}, {"2", "Shield"}}));
  // The final line feed ends the row and does not open another, empty one.
  EXPECT_EQ(Rows("1\tSword\n"), (RowList{{"1", "Sword"}}));
  // Empty fields count, also at either end.
  EXPECT_EQ(Rows("\ta\t\tb\t"), (RowList{{"", "a", "", "b", ""}}));
  // A line made only of a tab is a row of two empty fields.
  EXPECT_EQ(Rows("\t"), (RowList{{"", ""}}));
  EXPECT_TRUE(Rows("").empty());
  EXPECT_TRUE(FileReader(std::vector<std::string>{}).Lines.empty());
}

// A line is skipped when it is empty or begins with "#" or "//" in its first column; one slash or
// a leading space makes it data.
TEST(FileReaderTest, EmptyAndCommentLinesAreSkipped) {
  const std::string text =
      "# header\n"
      "// comment\n"
      "\n"
      "1\tkept\n"
      "#\tskipped too\n"
      "/ one slash is data\n"
      " # indented is data\n"
      "//\n";
  EXPECT_EQ(Rows(text), (RowList{{"1", "kept"}, {"/ one slash is data"}, {" # indented is data"}}));
  // The list form follows the same rules.
  const FileReader fromLines(std::vector<std::string>{"#x", "", "//y", "2\tz"});
  ASSERT_EQ(fromLines.Lines.size(), 1u);
  EXPECT_EQ(fromLines.Lines[0].Entries(), (std::vector<std::string>{"2", "z"}));
}

// Lines end at the line feed alone, so files with Windows line ends keep "\r" in the last field.
// Code that compares or shows such a text has to expect it.
TEST(FileReaderTest, CarriageReturnsStayAtTheEndOfTheLastField) {
  EXPECT_EQ(Rows("1\tArrowA\r\n2\tArrowB\r\n"), (RowList{{"1", "ArrowA\r"}, {"2", "ArrowB\r"}}));
  // A line holding only a carriage return is a row, not a skipped line.
  EXPECT_EQ(Rows("1\ta\n\r\n"), (RowList{{"1", "a"}, {"\r"}}));
  // "#" after a carriage-return line end still starts the next line.
  EXPECT_EQ(Rows("1\r\n# c\r\n2\r\n"), (RowList{{"1\r"}, {"2\r"}}));

  // Numbers still read (white space is allowed around them), texts keep it.
  LineReader row("7\tname\t12\r");
  EXPECT_EQ(row.GetInt32(), 7);
  EXPECT_EQ(row.GetString(), "name");
  EXPECT_EQ(row.GetInt32(), 12);
  LineReader text("7\tname\r");
  text.Skip(1);
  EXPECT_EQ(text.GetString(), "name\r");
}

TEST(FileReaderTest, RowsStayGoodWhileTheirTableLives) {
  // A short text, so that a copy kept inline in the reader would move with it.
  FileReader first = FileReader::FromText("1\tab\n2\tcd");
  // A copy of the row, taken before the table moves; it must still find its text once first has
  // been moved from.
  LineReader early = first.Lines[1];
  FileReader moved = std::move(first);
  EXPECT_EQ(early.GetInt32(), 2);
  EXPECT_EQ(early.GetString(), "cd");
  ASSERT_EQ(moved.Lines.size(), 2u);
  EXPECT_EQ(moved.Lines[0].Entries(), (std::vector<std::string>{"1", "ab"}));

  // A row made on its own keeps its text, also in its copies.
  LineReader copy;
  {
    std::string line = "5\tname\t\t";
    const LineReader row(line);
    copy = row;
    // Overwrites the caller's string, and row itself is gone after this block, so the reads below
    // succeed only if copy does not depend on either of them.
    line.assign(line.size(), 'x');
  }
  // The two tabs at the end give two empty fields: "5", "name", "", "". Three reads then leave the
  // position at 3.
  EXPECT_EQ(copy.FieldCount(), 4u);
  EXPECT_EQ(copy.GetInt32(), 5);
  EXPECT_EQ(copy.GetStringView(), "name");
  EXPECT_EQ(copy.GetString(), "");
  EXPECT_EQ(copy.ReadIndex(), 3);
}

// A list given to LineReader holds finished fields, so tabs are not split. A list given to
// FileReader holds finished lines: they are still split at tabs and checked for comments, but not
// at line feeds.
TEST(FileReaderTest, ListsKeepTheirFieldsAsGiven) {
  // Tabs inside a listed field, and line feeds inside a listed line, stay in it.
  LineReader row(std::vector<std::string>{"a\tb", "", "c"});
  EXPECT_EQ(row.Entries(), (std::vector<std::string>{"a\tb", "", "c"}));
  EXPECT_EQ(row.GetString(), "a\tb");
  const FileReader lines(std::vector<std::string>{"1\ta\nb", "#x\ty", "\t"});
  ASSERT_EQ(lines.Lines.size(), 2u);
  EXPECT_EQ(lines.Lines[0].Entries(), (std::vector<std::string>{"1", "a\nb"}));
  EXPECT_EQ(lines.Lines[1].Entries(), (std::vector<std::string>{"", ""}));
  EXPECT_FALSE(LineReader(std::vector<std::string>{}).HasEntries());
}

// One read of one field: the value it gives, or that it throws.
struct ReadCase {
  const char* field;
  std::function<double(LineReader&)> read;
  const char* what;
  bool throws;
  // Unused when throws is set. A double holds the 8, 16 and 32-bit results exactly, so one type
  // serves for the whole table.
  double value;
};

double Int16(LineReader& r) { return r.GetInt16(); }
double Int32(LineReader& r) { return r.GetInt32(); }
double Int64(LineReader& r) { return static_cast<double>(r.GetInt64()); }
double UInt8(LineReader& r) { return r.GetUInt8(); }
double UInt16(LineReader& r) { return r.GetUInt16(); }
double UInt32(LineReader& r) { return r.GetUInt32(); }
// The largest value, 2^64 - 1, rounds to 2^64 as a double, and so does the expected literal; they
// match, but the last digits are not compared.
double UInt64(LineReader& r) { return static_cast<double>(r.GetUInt64()); }
double Float(LineReader& r) { return r.GetFloat(); }
double Bool(LineReader& r) { return r.GetBool() ? 1 : 0; }
// Despite its name, GetInt8 reads one UTF-8 character and returns its UTF-16 unit: the bytes C3 A9
// give 0xE9. A character that needs two units throws.
double Char(LineReader& r) { return r.GetInt8(); }

// Numbers may have white space around them and a leading plus, but must fill the rest of the field
// and fit the type: 255 is read as uint8, 256 throws. Negative zero is accepted for an unsigned
// type because its value is in range.
TEST(LineReaderTest, TypedReadsParseOrThrow) {
  const ReadCase cases[] = {
      {"42", Int32, "int32", false, 42},
      {"  -17 ", Int32, "int32 with white space", false, -17},
      {"+5", Int32, "int32 with plus", false, 5},
      {"007", Int32, "int32 leading zeros", false, 7},
      {"2147483647", Int32, "int32 max", false, 2147483647},
      {"-2147483648", Int32, "int32 min", false, -2147483648.0},
      {"2147483648", Int32, "int32 overflow", true, 0},
      {"-2147483649", Int32, "int32 underflow", true, 0},
      {"", Int32, "empty field", true, 0},
      {" ", Int32, "blank field", true, 0},
      {"1.5", Int32, "int32 fraction", true, 0},
      {"12a", Int32, "int32 trailing letter", true, 0},
      {"- 1", Int32, "space after sign", true, 0},
      {"--1", Int32, "two signs", true, 0},
      {"0x10", Int32, "hexadecimal", true, 0},
      {"99999999999999999999999", Int32, "huge", true, 0},
      {"-32768", Int16, "int16 min", false, -32768},
      {"32768", Int16, "int16 overflow", true, 0},
      {"-9223372036854775808", Int64, "int64 min", false, -9223372036854775808.0},
      {"9223372036854775808", Int64, "int64 overflow", true, 0},
      {"255", UInt8, "uint8 max", false, 255},
      {"256", UInt8, "uint8 overflow", true, 0},
      {"-1", UInt8, "uint8 negative", true, 0},
      {"-0", UInt8, "negative zero", false, 0},
      {"65535", UInt16, "uint16 max", false, 65535},
      {"65536", UInt16, "uint16 overflow", true, 0},
      {"4294967295", UInt32, "uint32 max", false, 4294967295.0},
      {"18446744073709551615", UInt64, "uint64 max", false, 18446744073709551615.0},
      {"18446744073709551616", UInt64, "uint64 overflow", true, 0},
      {"1.25", Float, "float", false, 1.25},
      {" -0.5\r", Float, "float with white space", false, -0.5},
      {"3", Float, "float integer", false, 3},
      {".5", Float, "float leading point", false, 0.5},
      {"1e3", Float, "float exponent", false, 1000},
      {"+2.5E-1", Float, "float signed exponent", false, 0.25},
      {"1,5", Float, "comma decimal", true, 0},
      {"1e39", Float, "float overflow", true, 0},
      {"inf", Float, "infinity", true, 0},
      {"nan", Float, "not a number", true, 0},
      {"", Float, "empty float", true, 0},
      {"0", Bool, "bool zero", false, 0},
      {"2", Bool, "bool non-zero", false, 1},
      {"true", Bool, "bool as word", true, 0},
      {"A", Char, "char", false, 'A'},
      {"\xC3\xA9", Char, "two-byte char", false, 0xE9},
      {"\xE2\x82\xAC", Char, "three-byte char", false, 0x20AC},
      {"AB", Char, "two chars", true, 0},
      {"", Char, "no char", true, 0},
      {"\xF0\x9F\x98\x80", Char, "outside the basic plane", true, 0},
      {"\xC3", Char, "cut UTF-8", true, 0},
      {"\xC0\x80", Char, "overlong UTF-8", true, 0},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The second field shows that a successful read takes exactly one field and leaves the next
    // one untouched.
    LineReader row(std::vector<std::string>{c.field, "next"});
    if (c.throws) {
      EXPECT_THROW(c.read(row), TableFormatError);
    } else {
      // Exact comparison works for the float cases because values such as 1.25, -0.5 and 0.25 have
      // exact binary forms.
      EXPECT_EQ(c.read(row), c.value);
      EXPECT_EQ(row.ReadIndex(), 1);
      EXPECT_EQ(row.GetString(), "next");
    }
  }
}

// A missing field differs from an empty one, which throws for numbers. Signed integers give their
// minimum, unsigned ones 0, float its lowest value and text the empty string, so a short row still
// loads.
TEST(LineReaderTest, MissingFieldsGiveStandByValuesWithoutAdvancing) {
  LineReader row("only");
  EXPECT_EQ(row.GetString(), "only");
  EXPECT_TRUE(row.IsEmpty());
  EXPECT_EQ(row.GetInt8(), u'\0');
  EXPECT_EQ(row.GetInt16(), -32768);
  EXPECT_EQ(row.GetInt32(), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(row.GetInt64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(row.GetUInt8(), 0);
  EXPECT_EQ(row.GetUInt16(), 0);
  EXPECT_EQ(row.GetUInt32(), 0u);
  EXPECT_EQ(row.GetUInt64(), 0u);
  EXPECT_EQ(row.GetFloat(), -3.4028235e38f);
  EXPECT_FALSE(row.GetBool());
  EXPECT_EQ(row.GetString(), "");
  // With both columns missing the code is 0, the same as for type 0 and index 0, so the result
  // alone does not reveal a short row.
  EXPECT_EQ(row.ReadItem(), 0);
  EXPECT_EQ(row.ReadIndex(), 1);

  // A row without entries reads the same way.
  LineReader none("#comment\t1");
  // The comment rule also holds for a row made directly from text: the field after the tab is
  // dropped too.
  EXPECT_FALSE(none.HasEntries());
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_EQ(none.GetInt32(), std::numeric_limits<std::int32_t>::min());
}

TEST(LineReaderTest, SkipMovesThePositionWithinBounds) {
  LineReader row("a\tb\tc");
  EXPECT_FALSE(row.IsEmpty());
  row.Skip(2);
  EXPECT_EQ(row.GetString(), "c");
  EXPECT_TRUE(row.IsEmpty());
  // From position 3 this would reach -7, so it stops at 0.
  row.Skip(-10);
  EXPECT_EQ(row.ReadIndex(), 0);
  row.Skip(std::numeric_limits<std::int32_t>::max());
  // The upper limit is the largest int32, not the field count; a second skip stays there instead
  // of overflowing.
  row.Skip(std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(row.ReadIndex(), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(row.GetString(), "");
}

TEST(LineReaderTest, ItemCodesKeepOnlySevenBitsOfTheType) {
  // The code is (type & 127) * 512 + index: 130 & 127 is 2, and 2 * 512 + 5 = 1029.
  EXPECT_EQ(Item::Get(130, 5), 1029);
  EXPECT_EQ(Item::Get(2, 5), 1029);
  EXPECT_EQ(Item::Get(127, 511), 65535);
  EXPECT_EQ(Item::Get(0, 65535), 65535);  // the index wraps into the type bits

  LineReader row("130\t5\t2\t5");
  EXPECT_EQ(row.ReadItem(false), 1029);
  EXPECT_EQ(row.ReadItem(false), 1029);
  // The wide form reads two 32-bit columns and narrows them.
  LineReader wide("258\t65541");
  // 258 is 256 + 2 and 65541 is 65536 + 5, so narrowing to 8 and 16 bits leaves type 2 and index
  // 5.
  EXPECT_EQ(wide.ReadItem(true), Item::Get(2, 5));
  LineReader bad("300\t5");
  // The narrow form refuses 300, which is above 255, instead of cutting it down as the wide form
  // would.
  EXPECT_THROW(bad.ReadItem(false), TableFormatError);  // the type column is 8-bit
}

// Messages may end up in reports, so they describe a bad field by its length and keep its content
// out.
TEST(LineReaderTest, ErrorsNameTheFieldBySizeNeverByItsText) {
  const std::string secret = "token=abc" + std::string(100, 'x') + "\x01";
  LineReader row(std::vector<std::string>{secret});
  try {
    row.GetInt32();
    // Reached only if the read did not throw, which would otherwise let the test pass without
    // checking a message.
    FAIL();
  } catch (const TableFormatError& error) {
    const std::string message = error.what();
    EXPECT_EQ(message.find("token"), std::string::npos) << message;
    EXPECT_EQ(message.find("xxx"), std::string::npos) << message;
    // The field has 9 + 100 + 1 characters, so the message must contain "110 bytes".
    EXPECT_NE(message.find(std::to_string(secret.size()) + " bytes"), std::string::npos) << message;
  }
}

}  // namespace
