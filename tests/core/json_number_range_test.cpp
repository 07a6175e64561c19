// JSON numbers read into record fields: a number that does not fit its
// field makes the record unreadable (reported) instead of wrapping.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/util/my_util.h"
#include "network/network_manager_css.h"
#include "tests/core/support/utilities_env.h"

namespace {

// The underlying type is fixed, so 255 is a valid Kind although no enumerator has that value. The
// range check therefore goes by the byte: 255 fits and 256 does not.
enum class Kind : std::uint8_t { First = 0 };

// The cases set one member at a time, so the others must be allowed to be absent and keep these
// defaults.
struct Narrow {
  std::uint8_t u8 = 0;
  std::int8_t i8 = 0;
  std::uint16_t u16 = 0;
  std::int32_t i32 = 0;
  std::uint32_t u32 = 0;
  std::int64_t i64 = 0;
  std::uint64_t u64 = 0;
  std::optional<std::uint16_t> maybe;
  std::vector<std::uint8_t> bytes;
  std::vector<std::optional<std::vector<std::uint8_t>>> nested;
  Kind kind = Kind::First;
  float f = 0;
  double d = 0;
};
MYUTIL_JSON_RECORD(Narrow, u8, i8, u16, i32, u32, i64, u64, maybe, bytes, nested, kind, f, d)

struct Outer {
  Narrow inner;
};
MYUTIL_JSON_RECORD(Outer, inner)

struct Case {
  const char* member;
  // Raw JSON text, so that a case can tell 7 from 7.0 and hold numbers that no C++ integer type
  // could.
  const char* value;
  bool fits;
};

TEST(JsonNumberRangeTest, ANumberThatDoesNotFitItsFieldMakesTheRecordUnreadable) {
  utilities_test::Env env;
  // The integer rows sit on both sides of each limit. A number with a fraction part or exponent is
  // accepted by an integer field only when it is whole and in range: 7.0 reads as 7, while 7.5 and
  // 1e300 fail. 1.8446744073709552e19 is 2 to the power 64, one more than u64 can hold. 1e39 is
  // too large for a float, though a double takes even 1e300.
  const Case cases[] = {
      {"u8", "255", true},
      {"u8", "256", false},
      {"u8", "300", false},
      {"u8", "-1", false},
      {"u8", "7.0", true},
      {"u8", "7.5", false},
      {"u8", "1e300", false},
      {"i8", "-128", true},
      {"i8", "127", true},
      {"i8", "128", false},
      {"i8", "-129", false},
      {"u16", "65535", true},
      {"u16", "70000", false},
      {"u16", "-1", false},
      {"i32", "-2147483648", true},
      {"i32", "2147483647", true},
      {"i32", "2147483648", false},
      {"i32", "1e10", false},
      {"u32", "4294967295", true},
      {"u32", "4294967296", false},
      {"i64", "-9223372036854775808", true},
      {"i64", "9223372036854775807", true},
      {"i64", "9223372036854775808", false},
      {"i64", "9.3e18", false},
      {"u64", "18446744073709551615", true},
      {"u64", "1.8446744073709552e19", false},
      {"u64", "-1", false},
      {"maybe", "null", true},
      {"maybe", "65535", true},
      {"maybe", "70000", false},
      {"bytes", "[0, 255]", true},
      {"bytes", "[1, 256]", false},
      {"nested", "[null, [1, 2]]", true},
      {"nested", "[[1, -1]]", false},
      {"kind", "255", true},
      {"kind", "256", false},
      {"f", "3.0e38", true},
      {"f", "1e39", false},
      {"d", "1e300", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.member) + " = " + c.value);
    // Only one report can wait in the queue, so one left from the previous case would hide this
    // case's own.
    NetworkManagerCSS::CleanQueue();
    const std::string text = std::string(R"({")") + c.member + R"(":)" + c.value + "}";
    const auto record = MyUtil::FromJson<std::optional<Narrow>>(text);
    // For u8 and 256 the text is {"inner":{"u8":256}}, so the failure has to travel up from the
    // inner record to the outer one.
    const auto nested = MyUtil::FromJson<std::optional<Outer>>(R"({"inner":)" + text + "}");
    EXPECT_EQ(record.has_value(), c.fits);
    EXPECT_EQ(nested.has_value(), c.fits) << "a nested record checks its own members";
    const auto reports = utilities_test::QueuedReports();
    if (c.fits) {
      EXPECT_TRUE(reports.empty());
      // EXPECT_EQ above does not end the test, so this keeps an empty optional from being
      // dereferenced.
      if (!record) continue;
      const auto written = nlohmann::json::parse(MyUtil::ToJson(*record));
      // Comparing parsed values rather than text lets 7.0 match a written 7.
      EXPECT_EQ(written[c.member], nlohmann::json::parse(c.value)) << "read as sent";
    } else {
      // Both reads failed, yet one report is expected, because the second is dropped while the
      // first still waits.
      ASSERT_EQ(reports.size(), 1u) << "reported as a record that does not parse";
      EXPECT_NE(reports[0].text.find(c.member), std::string::npos) << reports[0].text;
      EXPECT_EQ(reports[0].text.find(c.value), std::string::npos) << "the value is not quoted";
    }
  }
}

}  // namespace
