#include "content/path_segment.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/base/error.h"
#include "engine/io/path_segment.h"

namespace {

struct NameCase {
  std::string name;
  std::string segment;
};

// Every naming rule in one place: plain names stay, everything else is
// percent-encoded byte by byte.
TEST(PathSegmentTest, NamesBecomeOneSafeSegment) {
  const NameCase cases[] = {
      {"database", "database"},              // plain ids keep their lock file names
      {"m_12_3", "m_12_3"},
      {"Map-01.v2", "Map-01.v2"},             // case, digits, '-', '.' and '_' stay
      {"trailing.", "trailing."},             // a dot is only refused in front
      {"a", "a"},
      {".", "%2E"},                           // never "." ...
      {"..", "%2E."},                         // ... nor ".."
      {".hidden", "%2Ehidden"},               // nor a hidden file
      {"../x", "%2E.%2Fx"},                   // no way out of the folder
      {"a/b", "a%2Fb"},
      {"a\\b", "a%5Cb"},
      {"a b", "a%20b"},
      {"100%", "100%25"},                     // '%' itself, so encodings never collide
      {"a%2Fb", "a%252Fb"},
      {"\xC3\xA9t\xC3\xA9", "%C3%A9t%C3%A9"},  // UTF-8 bytes one by one
      {std::string("a\0b", 3), "a%00b"},
      {"line\nbreak", "line%0Abreak"},
      {"x:y*?<>|\"", "x%3Ay%2A%3F%3C%3E%7C%22"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PathSegment::FromName(c.name), c.segment);
    EXPECT_EQ(engine::SafePathSegment(c.name), c.segment);  // the bundle cache's folders follow the same rule
    EXPECT_EQ(PathSegment::IsPlainName(c.name), c.name == c.segment);
    EXPECT_EQ(c.segment.find('/'), std::string::npos);
  }
}

// A plain id longer than a file name may be made no file at all: both the
// store and the bundle cache refuse it up front, as they do an encoded name
// that grows past the limit.
TEST(PathSegmentTest, NamesTooLongForOneSegmentAreRefused) {
  const std::size_t limit = engine::MAX_PATH_SEGMENT;
  EXPECT_EQ(PathSegment::FromName(std::string(limit, 'a')), std::string(limit, 'a'));
  const std::string refused[] = {
      std::string(limit + 1, 'a'),
      std::string(300, 'b'),
      std::string(limit / 3 + 1, '/'),  // each byte encodes to three
      "." + std::string(limit - 1, 'a'),
  };
  for (const std::string& name : refused) {
    SCOPED_TRACE(name.size());
    EXPECT_FALSE(PathSegment::IsPlainName(name));
    EXPECT_THROW(PathSegment::FromName(name), engine::Error);
    EXPECT_THROW(engine::SafePathSegment(name), engine::Error);
  }
}

TEST(PathSegmentTest, AnEmptyNameIsRefused) {
  try {
    PathSegment::FromName("");
    FAIL() << "an empty name was accepted";
  } catch (const engine::Error& error) {
    EXPECT_EQ(error.Kind(), engine::ErrorKind::Argument);
  }
}

TEST(PathSegmentTest, HashesMustBeSixtyFourHexadecimalCharacters) {
  const std::string lower(64, 'a');
  const std::string mixed = "0123456789abcdefABCDEF" + std::string(42, '0');
  EXPECT_EQ(PathSegment::CheckHash(lower), lower);
  EXPECT_EQ(PathSegment::CheckHash(mixed), mixed);  // case kept as given

  const std::string refused[] = {
      "",
      std::string(63, 'a'),
      std::string(65, 'a'),
      std::string(63, 'a') + "g",
      std::string(63, 'a') + " ",
      std::string(62, 'a') + "/x",
      "../" + std::string(61, 'a'),
      std::string(63, 'a') + std::string(1, '\0'),
  };
  for (const std::string& hash : refused) {
    SCOPED_TRACE(hash);
    EXPECT_FALSE(PathSegment::IsHash(hash));
    EXPECT_THROW(PathSegment::CheckHash(hash), engine::Error);
  }
}

}  // namespace
