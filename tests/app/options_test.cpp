/*
 * Checks how command line words become a ClientOptions record, and which words make Parse throw
 * OptionsError. Parse is handed plain word lists, so no process or engine is needed.
 */
#include "app/options.h"

#include <gtest/gtest.h>

namespace {

// Mixes "--name value" with "--name=value". The count of 8 covers option names, separate values,
// the flag and the loose word alike.
TEST(ClientOptions, ReadsEveryOptionInBothForms) {
  auto o = ClientOptions::Parse({"--data-dir", "/tmp/d", "--config=/c.json", "--fps", "30", "--frames=12", "-v", "word"});
  EXPECT_EQ(o.dataDir, "/tmp/d");
  EXPECT_EQ(o.configPath, "/c.json");
  EXPECT_EQ(o.framesPerSecond, 30);
  ASSERT_TRUE(o.frames);
  EXPECT_EQ(*o.frames, 12);
  EXPECT_TRUE(o.verbose);
  EXPECT_FALSE(o.seconds);
  EXPECT_EQ(o.arguments.size(), 8u);  // the application sees them all
  EXPECT_EQ(ClientOptions::Parse({"--until-world-loads=2"}).untilWorldLoads, 2);
  EXPECT_EQ(ClientOptions::Parse({"--linger", "3.5"}).lingerSeconds, 3.5);
  EXPECT_EQ(ClientOptions::Parse({}).lingerSeconds, 0.25);
}

// Some values are only nearly right: "30x" begins with a good number, and "nan" compares false
// with any limit.
TEST(ClientOptions, RefusesBadValues) {
  const std::vector<std::vector<std::string>> bad = {
      {"--fps"}, {"--fps", "0"}, {"--fps", "abc"}, {"--fps", "30x"}, {"--frames", "-1"}, {"--seconds", "nan"},
      {"--seconds", "0"}, {"--data-dir="}, {"--config", ""}, {"--bogus"}, {"--until-world-loads", "0"},
      {"--linger", "-1"}, {"--linger", "inf"},
  };
  for (const auto& args : bad) {
    EXPECT_THROW(ClientOptions::Parse(args), OptionsError) << args[0];
  }
}

}  // namespace
