// When and in which order waiting routines resume: timed waits never in
// the frame they are made in, equal due times in the order they were made,
// routines started while others resume, and slots reused by new routines.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "testing/frame_pump.h"
#include "tests/engine/support/probe.h"

namespace {

using enginetest::AddProbe;
using enginetest::Probe;
using Ints = std::vector<int>;

constexpr double DT = 1.0 / 60.0;

class Host : public engine::Component {};

class RoutineWaits : public ::testing::Test {
 protected:
  RoutineWaits() {
    engine::Time::SetFixedDeltaTime(1000);
    host = engine::GameObject::Create("host")->AddComponent<Host>();
  }
  testkit::TestEngine engine;
  Host* host = nullptr;
};

engine::Routine WaitThenMark(double seconds, bool real, std::int64_t& frame) {
  if (real) {
    co_await engine::WaitForSecondsRealtime(seconds);
  } else {
    co_await engine::WaitForSeconds(seconds);
  }
  frame = engine::Time::FrameCount();
}

TEST_F(RoutineWaits, TimedWaitsNeverResumeInTheFrameTheyAreMadeIn) {
  enum class Where { Update, RoutinePhase, LateUpdate, BetweenFrames };
  struct Case {
    const char* what;
    Where where;
    double seconds;
    bool real;
    std::int64_t frame;  // expected frame of the resumption; made in frame 1
  };
  const Case cases[] = {
      {"update, 0", Where::Update, 0, false, 2},
      {"update, one frame", Where::Update, DT, false, 2},
      {"update, one and a half", Where::Update, 1.5 * DT, false, 3},
      {"routine phase, 0", Where::RoutinePhase, 0, false, 2},
      {"routine phase, one frame", Where::RoutinePhase, DT, false, 2},
      {"late update, 0", Where::LateUpdate, 0, false, 2},
      {"between frames, 0", Where::BetweenFrames, 0, false, 2},
      {"real, update, 0", Where::Update, 0, true, 2},
      {"real, routine phase, 0", Where::RoutinePhase, 0, true, 2},
      {"real, late update, 0", Where::LateUpdate, 0, true, 2},
      {"real, between frames, one frame", Where::BetweenFrames, DT, true, 2},
      {"real, between frames, two frames", Where::BetweenFrames, 2 * DT, true, 3},
  };
  std::vector<std::int64_t> frames(std::size(cases), -1);
  Probe* probe = AddProbe(nullptr, "maker");
  auto makeAll = [&](Where where) {
    if (engine::Time::FrameCount() > 1) return;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      if (cases[i].where == where) host->StartRoutine(WaitThenMark(cases[i].seconds, cases[i].real, frames[i]));
    }
  };
  probe->onUpdate = [&](Probe&) { makeAll(Where::Update); };
  probe->onLateUpdate = [&](Probe&) { makeAll(Where::LateUpdate); };
  auto inRoutinePhase = [&]() -> engine::Routine {
    co_await engine::NextFrame();
    makeAll(Where::RoutinePhase);
  };
  host->StartRoutine(inRoutinePhase);
  engine.pump.Frame(DT);
  makeAll(Where::BetweenFrames);
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(frames[i], -1) << cases[i].what;
  engine.pump.Frames(3, DT);
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(frames[i], cases[i].frame) << cases[i].what;
}

TEST_F(RoutineWaits, DueWaitsResumeByDueTimeThenInTheOrderTheyWereMade) {
  struct Case {
    const char* what;
    std::vector<double> seconds;  // one routine each, started in this order
    Ints order;                   // expected order of resumption in one long frame
  };
  const Case cases[] = {
      {"mixed", {0.1, 0.05, 0.1, 0.05, 0}, {4, 1, 3, 0, 2}},
      // More waits made for this frame than are in the heap: they join it in bulk.
      {"many at once", {0.05, 0, 0, 0, 0, 0, 0.01, 0, 0}, {1, 2, 3, 4, 5, 7, 8, 6, 0}},
  };
  for (const Case& c : cases) {
    Ints order;
    for (std::size_t i = 0; i < c.seconds.size(); ++i) {
      auto routine = [&order, i, s = c.seconds[i]]() -> engine::Routine {
        co_await engine::WaitForSeconds(s);
        order.push_back(static_cast<int>(i));
      };
      host->StartRoutine(routine);
    }
    engine.pump.Frame(0.2);
    EXPECT_EQ(order, c.order) << c.what;
  }
}

TEST_F(RoutineWaits, RoutinesStartedWhileOthersResumeRunNextFrameInTheirOrder) {
  Ints order;
  int firstFrameResumes = 0;
  auto counted = [&order](int id) -> engine::Routine {
    for (;;) {
      co_await engine::NextFrame();
      order.push_back(id);
    }
  };
  // Each spawner, when it resumes, starts many more: the routine states grow
  // (and move) while a routine is being resumed.
  for (int spawner = 0; spawner < 2; ++spawner) {
    auto spawn = [&, spawner]() -> engine::Routine {
      co_await engine::NextFrame();
      ++firstFrameResumes;
      for (int i = 0; i < 300; ++i) host->StartRoutine([&counted, id = spawner * 1000 + i] { return counted(id); });
      co_await engine::WaitForSeconds(0);
      order.push_back(-1 - spawner);
    };
    host->StartRoutine(spawn);
  }
  engine.pump.Frame();
  EXPECT_EQ(firstFrameResumes, 2);
  EXPECT_TRUE(order.empty());
  engine.pump.Frame();
  Ints expected;
  for (int i = 0; i < 300; ++i) expected.push_back(i);
  for (int i = 0; i < 300; ++i) expected.push_back(1000 + i);
  expected.push_back(-1);  // timed waits come after the next-frame waits
  expected.push_back(-2);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(engine.context.SchedulerInternal().RoutineCount(), 600u);
}

TEST_F(RoutineWaits, AStoppedRoutinesWaitDoesNotWakeTheRoutineInItsSlotNow) {
  std::int64_t never = -1;
  engine::RoutineHandle first = host->StartRoutine(WaitThenMark(3 * DT, false, never));
  host->StopRoutine(first);
  int resumes = 0;
  auto looping = [&resumes]() -> engine::Routine {
    for (;;) {
      co_await engine::NextFrame();
      ++resumes;
    }
  };
  engine::RoutineHandle second = host->StartRoutine(looping);  // takes the freed slot
  EXPECT_FALSE(first.IsRunning());
  EXPECT_TRUE(second.IsRunning());
  EXPECT_FALSE(first == second);
  engine.pump.Frames(6, DT);  // the first one's wait comes due in frame 3
  EXPECT_EQ(resumes, 6);
  EXPECT_EQ(never, -1);
  host->StopRoutine(first);  // a stale handle stops nothing
  EXPECT_TRUE(second.IsRunning());
}

}  // namespace
