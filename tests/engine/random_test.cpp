#include "engine/base/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <vector>

#include "testing/frame_pump.h"

namespace {

using engine::RandomSource;

TEST(Random, ASeedGivesTheSameSequenceOnEveryRun) {
  // Pinned outputs: a change of generator or of seeding would change every
  // seeded roll in the game and in the tests that rely on them.
  RandomSource source(42);
  const std::vector<std::uint32_t> first = {source.Next(), source.Next(), source.Next(), source.Next()};
  EXPECT_EQ(first, (std::vector<std::uint32_t>{1776835114u, 4165204688u, 17111135u, 2317295270u}));

  RandomSource a(7), b(7), c(8);
  bool differs = false;
  for (int i = 0; i < 100; ++i) {
    const std::uint32_t x = a.Next();
    EXPECT_EQ(x, b.Next());
    differs |= x != c.Next();
  }
  EXPECT_TRUE(differs);
  // Seeding again starts over, whatever was drawn before.
  a.Seed(7);
  RandomSource fresh(7);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(a.Range(0, 1000), fresh.Range(0, 1000));
  // Seed 0 is as good as any other.
  RandomSource zero(0);
  std::set<std::uint32_t> seen;
  for (int i = 0; i < 50; ++i) seen.insert(zero.Next());
  EXPECT_EQ(seen.size(), 50u);
}

TEST(Random, IntegerRangesIncludeMinAndExcludeMax) {
  struct Case {
    int min, maxExclusive;
    int expectLow, expectHigh;  // the values drawn must run from one to the other
  };
  const Case cases[] = {
      {0, 1, 0, 0},
      {5, 5, 5, 5},      // empty: min
      {5, 2, 5, 5},      // reversed: min
      {-5, -1, -5, -2},
      {-2, 3, -2, 2},
      {0, 4, 0, 3},
      {INT_MAX - 2, INT_MAX, INT_MAX - 2, INT_MAX - 1},
      {INT_MIN, INT_MIN + 3, INT_MIN, INT_MIN + 2},
  };
  RandomSource source(1234);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "[" << c.min << ", " << c.maxExclusive << ")");
    std::set<int> seen;
    for (int i = 0; i < 400; ++i) seen.insert(source.Range(c.min, c.maxExclusive));
    EXPECT_EQ(*seen.begin(), c.expectLow);
    EXPECT_EQ(*seen.rbegin(), c.expectHigh);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(c.expectHigh - c.expectLow + 1));
  }
  // The whole int range: no overflow, both signs come up.
  bool negative = false, positive = false;
  for (int i = 0; i < 200; ++i) {
    const int v = source.Range(INT_MIN, INT_MAX);
    EXPECT_LT(v, INT_MAX);
    negative |= v < 0;
    positive |= v > 0;
  }
  EXPECT_TRUE(negative && positive);
}

TEST(Random, FloatRangesStayWithinBothEnds) {
  constexpr float FMAX = std::numeric_limits<float>::max();
  struct Case {
    float min, max;
  };
  const Case cases[] = {{0, 1}, {2.5f, 2.5f}, {-3, -1}, {-1, 1}, {4, -4}, {-FMAX, FMAX}, {1e-6f, 2e-6f}};
  RandomSource source(99);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.min << " .. " << c.max);
    const float lo = std::min(c.min, c.max);
    const float hi = std::max(c.min, c.max);
    float least = hi, most = lo;
    for (int i = 0; i < 2000; ++i) {
      const float v = source.Range(c.min, c.max);
      ASSERT_GE(v, lo);
      ASSERT_LE(v, hi);
      least = std::min(least, v);
      most = std::max(most, v);
    }
    // Spread over the range, not stuck at one end.
    EXPECT_LE(least, lo + (hi - lo) * 0.01f);
    EXPECT_GE(most, hi - (hi - lo) * 0.01f);
  }
  EXPECT_TRUE(std::isnan(source.Range(std::numeric_limits<float>::quiet_NaN(), 1.0f)));
  EXPECT_EQ(source.Range(1.0f, std::numeric_limits<float>::infinity()), 1.0f);
  double sum = 0;
  for (int i = 0; i < 10000; ++i) {
    const float v = source.Value();
    ASSERT_GE(v, 0.0f);
    ASSERT_LE(v, 1.0f);
    sum += v;
  }
  EXPECT_NEAR(sum / 10000, 0.5, 0.02);
}

TEST(Random, EachContextHasItsOwnSeededSource) {
  std::vector<int> rolls[2];
  for (auto& list : rolls) {
    testkit::TestEngine engine;
    engine::Random::Seed(2024);
    for (int i = 0; i < 20; ++i) list.push_back(engine::Random::Range(0, 100));
    EXPECT_GE(engine::Random::Value(), 0.0f);
  }
  EXPECT_EQ(rolls[0], rolls[1]);
  // Seeding one context leaves another untouched.
  testkit::TestEngine outer;
  engine::Random::Seed(5);
  const int expected = RandomSource(5).Range(0, 1000000);
  {
    testkit::TestEngine inner;
    engine::Random::Seed(6);
    engine::Random::Range(0, 10);
  }
  EXPECT_EQ(engine::Random::Range(0, 1000000), expected);
}

}  // namespace
