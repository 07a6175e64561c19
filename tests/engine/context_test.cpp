/*
 * Exercises an engine context through a testkit::TestEngine, which every test but the colour one
 * builds on its stack. That object brings a context, a manual clock and a frame pump, and while it
 * lives static calls such as Context::Current and engine::Time reach its context. Time moves by
 * the amount given to the pump or the clock, so the expected step and frame counts are exact.
 * Probes record what a frame calls, and event subscriptions are held in locals because dropping
 * one removes its handler.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "testing/frame_pump.h"
#include "tests/engine/support/probe.h"

namespace {

// A game registry kept behind a static call shape.
struct Registry {
  std::vector<int> ids;
  // The slot is looked up again on every call, so the answer follows the current context; a
  // reference kept from here must not outlive that context.
  static Registry& Instance() { return engine::Context::Current().Slot<Registry>(); }
};

TEST(ContextTest, SlotsBelongToTheirContextAndDieWithIt) {
  auto log = std::make_shared<std::vector<std::string>>();
  struct Noisy {
    std::shared_ptr<std::vector<std::string>> log;
    ~Noisy() {
      // A slot starts out default-built with a null log, so the check covers a Noisy that was
      // never given one.
      if (log) log->push_back("gone");
    }
  };
  {
    testkit::TestEngine first;
    Registry::Instance().ids.push_back(1);
    first.context.Slot<Noisy>().log = log;
    {
      // The newer engine is the current one until this scope closes, then `first` takes over
      // again.
      testkit::TestEngine second;
      EXPECT_TRUE(Registry::Instance().ids.empty());  // never sees another context's state
      Registry::Instance().ids.push_back(2);
      // FindSlot only looks and gives null, where Slot would have created the object.
      EXPECT_EQ(second.context.FindSlot<Noisy>(), nullptr);
    }
    EXPECT_EQ(Registry::Instance().ids, (std::vector<int>{1}));
    EXPECT_TRUE(log->empty());
  }
  EXPECT_EQ(*log, (std::vector<std::string>{"gone"}));
  EXPECT_EQ(engine::Context::TryCurrent(), nullptr);
  EXPECT_THROW(engine::Context::Current(), engine::Error);
}

TEST(ContextTest, ContextsAreNotVisibleFromOtherThreads) {
  testkit::TestEngine engine;
  bool sawNone = false;
  // The join ends the thread before `sawNone` is read, so a plain bool is enough.
  std::thread([&] { sawNone = engine::Context::TryCurrent() == nullptr; }).join();
  EXPECT_TRUE(sawNone);
}

TEST(ContextTest, TimeAdvancesPerFrameWithPhysicsStepsCatchingUp) {
  testkit::TestEngine engine;
  auto log = std::make_shared<enginetest::HookLog>();
  enginetest::Probe* p = enginetest::AddProbe(log, "p");
  std::vector<double> stepDeltas;
  p->onFixedUpdate = [&](enginetest::Probe&) {
    stepDeltas.push_back(engine::Time::DeltaTime());
    EXPECT_TRUE(engine::Time::InPhysicsStep());
  };
  EXPECT_EQ(engine::Time::FixedDeltaTime(), 0.02);
  engine.pump.Frame(0.05);  // 2 steps, 0.01 left over
  EXPECT_EQ(p->fixedUpdates, 2);
  engine.pump.Frame(0.01);  // the leftover makes a third
  EXPECT_EQ(p->fixedUpdates, 3);
  // Inside a physics step DeltaTime gives the fixed step, not the 0.05 or 0.01 of the frame.
  EXPECT_EQ(stepDeltas, (std::vector<double>{0.02, 0.02, 0.02}));
  EXPECT_EQ(engine::Time::FrameCount(), 2);
  EXPECT_NEAR(engine::Time::GameTime(), 0.06, 1e-12);
  EXPECT_NEAR(engine::Time::DeltaTime(), 0.01, 1e-12);
  EXPECT_NEAR(engine::Time::FixedTime(), 0.06, 1e-9);

  // A long hitch is capped, and so are the physics steps of one frame.
  engine.pump.Frame(10.0);
  EXPECT_NEAR(engine::Time::DeltaTime(), engine::Time::MaximumDeltaTime(), 1e-12);
  EXPECT_NEAR(engine::Time::UnscaledDeltaTime(), 10.0, 1e-12);
  // Real time is not capped: 0.05 + 0.01 + 10.0 = 10.06.
  EXPECT_NEAR(engine::Time::RealTime(), 10.06, 1e-9);
  engine::Time::SetFixedDeltaTime(0.001);
  int before = p->fixedUpdates;
  // At 0.001 per step this frame asks for up to 300 steps, more than one frame may run.
  engine.pump.Frame(0.3);
  EXPECT_EQ(p->fixedUpdates - before, engine::Context::MAX_PHYSICS_STEPS);
  before = p->fixedUpdates;
  engine.pump.Frame(0.001);
  EXPECT_EQ(p->fixedUpdates - before, 1);  // the dropped backlog does not come back
  EXPECT_THROW(engine::Time::SetFixedDeltaTime(0), engine::Error);
  EXPECT_THROW(engine::Time::SetTimeScale(-1), engine::Error);
}

TEST(ContextTest, RunLoopsAtTheFrameRateUntilQuitIsRequested) {
  testkit::TestEngine engine;
  int frames = 0;
  auto sub = engine.context.OnEndFrame.Add([&] {
    if (++frames == 10) engine.context.RequestQuit();
  });
  engine.context.Run(50);  // the manual clock moves by 1/50 s between frames
  EXPECT_EQ(frames, 10);
  EXPECT_TRUE(engine.context.QuitRequested());
  // Ten frames have nine gaps between them, so the clock stands at 0.18: nothing is waited for
  // after the last frame.
  EXPECT_NEAR(engine.clock.Now(), 9 * 0.02, 1e-9);
  EXPECT_EQ(engine.context.Phase(), engine::FramePhase::Idle);
}

TEST(ContextTest, StepIsNotReentrantAndPhasesAreVisible) {
  testkit::TestEngine engine;
  auto log = std::make_shared<enginetest::HookLog>();
  enginetest::Probe* p = enginetest::AddProbe(log, "p");
  std::vector<engine::FramePhase> phases;
  p->onUpdate = [&](enginetest::Probe&) {
    phases.push_back(engine.context.Phase());
    // The throw is caught here, inside the handler, so the outer frame carries on to LateUpdate.
    EXPECT_THROW(engine.context.Step(), engine::Error);
  };
  p->onLateUpdate = [&](enginetest::Probe&) { phases.push_back(engine.context.Phase()); };
  auto begin = engine.context.OnBeginFrame.Add([&] { phases.push_back(engine.context.Phase()); });
  engine.pump.Frame(0.001);
  EXPECT_EQ(phases, (std::vector<engine::FramePhase>{engine::FramePhase::BeginFrame, engine::FramePhase::Update,
                                                      engine::FramePhase::LateUpdate}));
}

TEST(ContextTest, ErrorSinkCanBeReplacedAndASinkThatThrowsIsSurvived) {
  testkit::TestEngine engine;
  std::vector<std::string> seen;
  engine.context.SetErrorSink([&](std::exception_ptr e, std::string_view where) {
    seen.push_back(std::string(where) + " / " + engine::DescribeException(e));
    // Thrown after recording, so `seen` shows that the report arrived even though the sink failed.
    throw std::runtime_error("sink is broken");
  });
  auto log = std::make_shared<enginetest::HookLog>();
  enginetest::Probe* p = enginetest::AddProbe(log, "p");
  p->onUpdate = [](enginetest::Probe&) { throw engine::Error(engine::ErrorKind::ArgumentNull, "no target"); };
  engine.pump.Frame();
  engine.pump.Frame();
  // One report per frame: neither the probe's error nor the sink's stops the next Update.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "Update of enginetest::Probe on 'p' / argument-null: no target");
}

TEST(ContextTest, FramePumpHelpers) {
  testkit::TestEngine engine;
  engine.pump.RunFor(1.0, 0.25);
  EXPECT_EQ(engine::Time::FrameCount(), 4);
  int n = 0;
  auto sub = engine.context.OnEndFrame.Add([&] { ++n; });
  // The last argument limits the frames; the condition holds after three, well before ten.
  EXPECT_TRUE(engine.pump.RunUntil([&] { return n == 3; }, 10));
  EXPECT_EQ(n, 3);
  EXPECT_FALSE(engine.pump.RunUntil([] { return false; }, 5));
  EXPECT_THROW(engine.clock.Advance(-1), engine::Error);
}

TEST(ContextTest, HtmlColours) {
  engine::Color c;
  EXPECT_TRUE(engine::TryParseHtmlColor("#fff", c));
  EXPECT_EQ(c, engine::Color::White());
  EXPECT_TRUE(engine::TryParseHtmlColor("#00FF0080", c));
  // Eight digits carry alpha last: 0x80 is 128, hence 128 / 255.
  EXPECT_EQ(c, engine::Color(0, 1, 0, 128 / 255.0f));
  EXPECT_TRUE(engine::TryParseHtmlColor("Orange", c));
  EXPECT_EQ(c, engine::Color::FromBytes(255, 165, 0));
  // In turn: empty, no digits, five digits, digits that are not hex, a missing #, an unknown name.
  for (const char* bad : {"", "#", "#12345", "#GGGGGG", "fff", "notacolour"}) {
    // Unusual values, so that a partial write by a failed parse would show.
    engine::Color untouched(0.1f, 0.2f, 0.3f, 0.4f);
    EXPECT_FALSE(engine::TryParseHtmlColor(bad, untouched)) << bad;
    EXPECT_EQ(untouched, engine::Color(0.1f, 0.2f, 0.3f, 0.4f));
  }
}

}  // namespace
