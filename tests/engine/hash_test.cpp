/*
 * Checks the hex helpers and SHA-256 against fixed values; digests are compared as lower-case hex
 * text, so the later tests lean on HexLower, which the first one checks by itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/io/hash.h"
#include "engine/io/hex.h"

namespace {

TEST(HexTest, WritesLowerCaseAndReadsEitherCase) {
  const std::uint8_t bytes[] = {0, 171, 15, 255};
  EXPECT_EQ(engine::HexLower(bytes), "00ab0fff");
  EXPECT_EQ(engine::HexLower({}), "");
  EXPECT_EQ(engine::HexDigitValue('0'), 0);
  EXPECT_EQ(engine::HexDigitValue('f'), 15);
  EXPECT_EQ(engine::HexDigitValue('F'), 15);
  // The explicit length 8 keeps the trailing NUL in the string. The others include near misses,
  // such as '/' just before '0' and ':' just after '9'.
  for (char c : std::string("gG /:@`\0", 8)) EXPECT_EQ(engine::HexDigitValue(c), -1) << int(c);
}

TEST(Sha256Test, PiecesGiveTheDigestOfTheWhole) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  engine::Sha256 pieces;
  pieces.Update(std::string_view(text).substr(0, 7));
  pieces.Update(std::string_view());
  pieces.Update(std::string_view(text).substr(7));
  const auto digest = pieces.Finish();
  EXPECT_EQ(digest, engine::Sha256::Of(text));
  EXPECT_EQ(engine::HexLower(digest), "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592");
  EXPECT_EQ(engine::HexLower(engine::Sha256::Of("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Finish closes the object: a second Finish throws just as a late Update does.
  EXPECT_THROW(pieces.Update(std::string_view("more")), std::logic_error);
  EXPECT_THROW(pieces.Finish(), std::logic_error);
}

TEST(Sha256Test, Hash128IsTheDigestHead) {
  const auto full = engine::HexLower(engine::Sha256::Of("abc"));
  // 32 hex digits are the first 16 bytes.
  EXPECT_EQ(engine::Hash128::Compute("abc").ToString(), full.substr(0, 32));
}

}  // namespace
