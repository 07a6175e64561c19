/*
 * Checks that animation states are known by the hash of their names, that the state tables hold
 * those same hashes, and that the cache of idle hashes stays right and bounded. A last test
 * compares the 128-bit content hash with known SHA-256 digests. The idle cache is reached through
 * static calls and may already hold entries, so its counts are compared with an earlier count or
 * with the limit.
 */
#include <gtest/gtest.h>

#include "core/records/animation_states.h"
#include "engine/io/hash.h"

namespace {

TEST(StateNameHashTest, IsSignedCrc32) {
  EXPECT_EQ(engine::StateNameHash(""), 0);
  // The CRC-32 check value: 0xCBF43926.
  EXPECT_EQ(engine::StateNameHash("123456789"), static_cast<std::int32_t>(0xCBF43926u));
  // The check value has its top bit set, so as a signed 32-bit number it is -873187034.
  EXPECT_LT(engine::StateNameHash("123456789"), 0);
  EXPECT_EQ(engine::StateNameHash("The quick brown fox jumps over the lazy dog"), 0x414FA339);
  EXPECT_NE(engine::StateNameHash("Idle01"), engine::StateNameHash("idle01"));
}

TEST(StateNameHashTest, StateTablesUseTheirNames) {
  EXPECT_EQ(ReaperAnimation::Attack01, engine::StateNameHash("Attack01"));
  EXPECT_EQ(ReaperAnimation::Attack04, engine::StateNameHash("Attack04"));
  EXPECT_EQ(ReaperAnimation::Idle01, engine::StateNameHash("Idle01"));
  EXPECT_EQ(ReaperAnimation::Walk, engine::StateNameHash("Walk"));
  EXPECT_EQ(ReaperAnimation::AppearEnd, engine::StateNameHash("AppearEnd"));
  EXPECT_EQ(ReaperAnimation::Disappear, engine::StateNameHash("Disappear"));
  EXPECT_EQ(AIGateAnimation::Close, engine::StateNameHash("Close"));
  EXPECT_EQ(AIGateAnimation::Open, engine::StateNameHash("Open"));
}

TEST(NpcAnimationTest, IdleHashesAreComputedOnceEach) {
  const std::size_t before = NpcAnimation::CachedCount();
  const std::int32_t three = NpcAnimation::GetIdle(3);
  EXPECT_EQ(three, engine::StateNameHash("Idle03"));
  const std::size_t after = NpcAnimation::CachedCount();
  // At most one entry is added, and none if id 3 was cached before.
  EXPECT_LE(after, before + 1);
  EXPECT_EQ(NpcAnimation::GetIdle(3), three);
  EXPECT_EQ(NpcAnimation::CachedCount(), after);
  EXPECT_EQ(NpcAnimation::GetIdle(1), engine::StateNameHash("Idle01"));
  // The id follows "Idle0" without padding, so 12 gives "Idle012" and -4 gives "Idle0-4".
  EXPECT_EQ(NpcAnimation::GetIdle(12), engine::StateNameHash("Idle012"));
  EXPECT_EQ(NpcAnimation::GetIdle(-4), engine::StateNameHash("Idle0-4"));
}

TEST(NpcAnimationTest, CacheStaysBoundedWhateverIdsArrive) {
  for (int id = 1000; id < 3000; ++id) {
    ASSERT_EQ(NpcAnimation::GetIdle(id), engine::StateNameHash("Idle0" + std::to_string(id)));
  }
  EXPECT_LE(NpcAnimation::CachedCount(), NpcAnimation::MAX_CACHED);
}

TEST(Hash128Test, IsTheSha256Prefix) {
  // These are the first 16 of the 32 digest bytes, written as 32 lowercase hex digits.
  EXPECT_EQ(engine::Hash128::Compute("abc").ToString(), "ba7816bf8f01cfea414140de5dae2223");
  EXPECT_EQ(engine::Hash128::Compute("").ToString(), "e3b0c44298fc1c149afbf4c8996fb924");
  EXPECT_EQ(engine::Hash128::Compute("abc"), engine::Hash128::Compute("abc"));
  EXPECT_FALSE(engine::Hash128::Compute("abc") == engine::Hash128::Compute("abd"));
}

}  // namespace
