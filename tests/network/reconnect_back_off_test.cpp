#include "network/reconnect_back_off.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(ReconnectBackOffTest, ThePauseIsTheBackOffLessTheTimeTheAttemptTook) {
  struct Step {
    double begin;
    std::optional<double> up;
    double end;
    double pause;  // before the next attempt
  };
  // Stable time 10 s; the back-offs are 0, 0.5, 1, 2, 4, 8, 10.
  const Step steps[] = {
      {0, std::nullopt, 0, 0},      // refused at once: failure 1
      {0, std::nullopt, 0, 0.5},    // failure 2
      {1, std::nullopt, 6, 0},      // a 5 s time-out used the 1 s up
      {6, std::nullopt, 7, 1},      // failure 4: 2 s less 1 s
      {8, std::nullopt, 13, 0},     // 4 s, spent in the time-out
      {13, 13.0, 13.5, 7.5},        // up for half a second: failure 6, 8 s less 0.5 s
      {21, 21.0, 31, 0},            // up for exactly the stable time: afresh, failure 1
      {31, std::nullopt, 31, 0.5},  // failure 2
  };
  ReconnectBackOff backOff;
  int i = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(i++);
    backOff.Begin(step.begin);
    if (step.up) backOff.Up(*step.up);
    const std::optional<double> pause = backOff.End(step.end, 10);
    ASSERT_TRUE(pause.has_value());
    EXPECT_DOUBLE_EQ(*pause, step.pause);
    EXPECT_DOUBLE_EQ(backOff.Remaining(step.end), step.pause);
  }
  EXPECT_EQ(backOff.Failures(), 2);
}

TEST(ReconnectBackOffTest, AnAttemptEndsOnceAndAResetForgetsThePause) {
  ReconnectBackOff backOff;
  for (int failure = 0; failure < 3; ++failure) {
    backOff.Begin(0);
    ASSERT_TRUE(backOff.End(0, 10).has_value());
  }
  EXPECT_EQ(backOff.Failures(), 3);
  EXPECT_FALSE(backOff.End(0, 10).has_value()) << "its second error is the same failure";
  EXPECT_EQ(backOff.Failures(), 3);
  EXPECT_DOUBLE_EQ(backOff.Remaining(0.25), 0.75);

  backOff.Up(0.5);  // no attempt under way: nothing to be up
  backOff.Begin(1);
  backOff.Begin(5);  // one under way goes on from its start
  EXPECT_DOUBLE_EQ(*backOff.End(5, 10), 0) << "4 s taken of a 2 s back-off";

  backOff.Reset();
  EXPECT_EQ(backOff.Failures(), 0);
  EXPECT_DOUBLE_EQ(backOff.Remaining(5), 0);
}

}  // namespace
