/*
 * Pins down when coroutine routines run, wait, stop and release what they hold. Each test starts
 * routines on a component and then moves a manual clock with the frame pump, so frame numbers and
 * times in the expectations are exact. Routines run inside StartRoutine up to their first wait and
 * are resumed by later frames. Locals whose destructor sets a flag show the moment at which a
 * routine is torn down, and the engine's error log shows what was thrown inside one.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "testing/frame_pump.h"
#include "tests/engine/support/probe.h"

namespace {

using enginetest::Guard;
using Strings = std::vector<std::string>;

// A bare component to own routines and delayed calls. Describe publishes Tick under its name,
// which is what lets Invoke find it from a string.
class Host : public engine::Component {
 public:
  std::vector<std::string> trace;
  int ticks = 0;
  void Tick() { ++ticks; }
  static void Describe(engine::TypeBuilder<Host>& type) { type.Method("Tick", &Host::Tick); }
};

class Routines : public ::testing::Test {
 protected:
  Routines() {
    // The engine member is constructed before this body runs, so there is a context to register
    // with and to create the object in. The fixed step of 0.05 matters to the physics wait, which
    // expects one step in a frame of 0.05 game seconds.
    engine::ComponentTypes::Register<Host>("RoutineTest.Host");
    engine::Time::SetFixedDeltaTime(0.05);
    host = engine::GameObject::Create("host")->AddComponent<Host>();
  }
  // Frame count when something happened, -1 if never.
  testkit::TestEngine engine;
  Host* host = nullptr;
};

// Records the frame number before each wait and once more after the last, so times + 1 entries in
// all. The list is held by reference across suspensions and must outlive the routine.
engine::Routine Mark(std::vector<std::int64_t>& frames, int times) {
  for (int i = 0; i < times; ++i) {
    frames.push_back(engine::Time::FrameCount());
    co_await engine::NextFrame();
  }
  frames.push_back(engine::Time::FrameCount());
}

TEST_F(Routines, RunsSynchronouslyToTheFirstWaitThenOncePerFrame) {
  std::vector<std::int64_t> frames;
  engine.pump.Frame();  // frame 1
  engine::RoutineHandle h = host->StartRoutine(Mark(frames, 3));
  // The first entry is there before any further frame, because StartRoutine itself runs the body
  // up to its first wait. The third resume then adds the 4 and ends the routine.
  EXPECT_EQ(frames, (std::vector<std::int64_t>{1}));
  EXPECT_TRUE(h.IsRunning());
  engine.pump.Frames(3);
  EXPECT_EQ(frames, (std::vector<std::int64_t>{1, 2, 3, 4}));
  EXPECT_FALSE(h.IsRunning());
}

TEST_F(Routines, NextFrameFromAnUpdateResumesInTheFollowingFrame) {
  auto log = std::make_shared<enginetest::HookLog>();
  enginetest::Probe* p = enginetest::AddProbe(log, "p");
  std::vector<std::int64_t> frames;
  p->onUpdate = [&](enginetest::Probe& self) {
    // The update hook runs every frame, so the check on the empty list makes sure that only one
    // routine is started.
    if (frames.empty()) self.StartRoutine(Mark(frames, 1));
  };
  engine.pump.Frame();
  EXPECT_EQ(frames, (std::vector<std::int64_t>{1}));  // not resumed in the routine phase of frame 1
  engine.pump.Frame();
  EXPECT_EQ(frames, (std::vector<std::int64_t>{1, 2}));
}

TEST_F(Routines, EveryKindOfWaitAgainstTheManualClock) {
  std::vector<std::string> events;
  auto at = [&](const char* what) {
    events.push_back(std::string(what) + "@" + std::to_string(engine::Time::FrameCount()));
  };
  // Half speed separates the two clocks: each 0.1 s frame adds 0.05 to game time and 0.1 to real
  // time. A wait that used the wrong clock would end in another frame.
  engine::Time::SetTimeScale(0.5);
  bool flag = false;
  host->StartRoutine([&]() -> engine::Routine {
    co_await engine::WaitForSeconds(0.0);
    at("zero");  // next frame even for 0 s
    co_await engine::WaitForSeconds(0.25);  // 0.5 s of clock at half speed
    at("game");
    co_await engine::WaitForSecondsRealtime(0.25);
    at("real");
    co_await engine::WaitUntil([&] { return flag; });
    at("until");
    co_await engine::WaitWhile([&] { return flag; });
    at("while");
    co_await engine::EndOfFrame();
    at("eof");
    co_await engine::NextPhysicsStep();
    at("physics");
  });
  EXPECT_TRUE(events.empty());
  // 0.1 s of clock per frame, 0.05 s of game time (half speed).
  engine.pump.Frame(0.1);  // frame 1
  EXPECT_EQ(events, (Strings{"zero@1"}));
  // Registered at game time 0.05: due at 0.30, reached in frame 6.
  engine.pump.Frames(4, 0.1);
  EXPECT_EQ(events.size(), 1u);
  engine.pump.Frame(0.1);
  EXPECT_EQ(events.back(), "game@6");
  // Registered at real time 0.6: due at 0.85, reached in frame 9.
  engine.pump.Frames(2, 0.1);
  EXPECT_EQ(events.size(), 2u);
  engine.pump.Frame(0.1);
  EXPECT_EQ(events.back(), "real@9");
  engine.pump.Frames(2, 0.1);
  // Frames 10 and 11 have polled the condition without ending the wait.
  EXPECT_EQ(events.size(), 3u);  // condition still false
  flag = true;
  engine.pump.Frame(0.1);
  EXPECT_EQ(events.back(), "until@12");
  engine.pump.Frame(0.1);
  // The flag is still true, so WaitWhile holds through frame 13.
  EXPECT_EQ(events.size(), 4u);
  flag = false;
  engine.pump.Frame(0.1);  // the while ends, then the end of that same frame
  EXPECT_EQ(events, (Strings{"zero@1", "game@6", "real@9", "until@12", "while@14", "eof@14"}));
  engine.pump.Frame(0.1);  // 0.05 of game time: exactly one 0.05 physics step
  EXPECT_EQ(events.back(), "physics@15");
  EXPECT_TRUE(engine.errors.Empty());
}

TEST_F(Routines, TimedWaitsHoldWhilePausedAndFollowTheTimeScale) {
  int done = 0;
  host->StartRoutine([&]() -> engine::Routine {
    co_await engine::WaitForSeconds(1.0);
    ++done;
  });
  engine::Time::SetPaused(true);
  // Pausing stops game time but not unscaled time. The check against 4.9 instead of 5 leaves room
  // for rounding over fifty steps of 0.1.
  engine.pump.RunFor(5.0, 0.1);
  EXPECT_EQ(done, 0);
  EXPECT_DOUBLE_EQ(engine::Time::GameTime(), 0.0);
  EXPECT_GT(engine::Time::UnscaledTime(), 4.9);
  engine::Time::SetPaused(false);
  engine::Time::SetTimeScale(2.0);
  // At double speed 0.4 s of clock are 0.8 s of game time, short of the 1.0 awaited. The next 0.1
  // s brings it to 1.0, so the change of scale applies to a wait already under way.
  engine.pump.RunFor(0.4, 0.1);
  EXPECT_EQ(done, 0);
  engine.pump.RunFor(0.1, 0.1);
  EXPECT_EQ(done, 1);
}

TEST_F(Routines, CachedWaitObjectIsSharedByManyRoutines) {
  // The object is const and shared, so progress cannot be kept in it: each co_await has to count
  // its own 0.5 s. Two in a row make 1.0 s, which is not reached at 0.9 and passed at 1.1 for all
  // three routines.
  const engine::WaitForSeconds wait(0.5);
  int resumed = 0;
  for (int i = 0; i < 3; ++i) {
    host->StartRoutine([&]() -> engine::Routine {
      co_await wait;
      co_await wait;
      ++resumed;
    });
  }
  engine.pump.RunFor(0.9, 0.1);
  EXPECT_EQ(resumed, 0);
  engine.pump.RunFor(0.2, 0.1);
  EXPECT_EQ(resumed, 3);
}

TEST_F(Routines, StoppedRoutinesReleaseTheirLocalsAtOnce) {
  struct Case {
    const char* name;
    std::function<void(Host*, engine::RoutineHandle)> stop;
  };
  const Case cases[] = {
      {"StopRoutine", [](Host* h, engine::RoutineHandle r) { h->StopRoutine(r); }},
      {"StopAllRoutines", [](Host* h, engine::RoutineHandle) { h->StopAllRoutines(); }},
      {"disabled", [](Host* h, engine::RoutineHandle) { h->SetEnabled(false); }},
      {"deactivated", [](Host* h, engine::RoutineHandle) { h->GetGameObject()->SetActive(false); }},
      {"destroyed", [](Host* h, engine::RoutineHandle) { engine::Destroy(h->GetGameObject()); }},
      {"component destroyed", [](Host* h, engine::RoutineHandle) { engine::Destroy(h); }},
  };
  for (const Case& c : cases) {
    // Each case gets its own object, since several of them disable or destroy it.
    Host* h = engine::GameObject::Create(c.name)->AddComponent<Host>();
    bool released = false;
    bool resumed = false;
    engine::RoutineHandle r = h->StartRoutine([&]() -> engine::Routine {
      Guard guard([&] { released = true; });
      co_await engine::WaitForSeconds(10);
      resumed = true;
    });
    // The routine is now suspended inside its wait with the guard alive, so a later release can
    // come only from the stop.
    engine.pump.Frame();
    ASSERT_FALSE(released) << c.name;
    c.stop(h, r);
    EXPECT_TRUE(released) << c.name;  // at the stop, not at the end of the frame
    // The handle can still be asked after the component is gone, and it reports the routine as
    // ended.
    EXPECT_FALSE(r.IsRunning()) << c.name;
    // 11 s is longer than the 10 s wait, so a routine left in the schedule would be resumed here.
    engine.pump.RunFor(11, 0.5);
    EXPECT_FALSE(resumed) << c.name;
  }
}

TEST_F(Routines, RoutineStoppingItselfIsDestroyedAtItsNextWait) {
  bool released = false;
  int after = 0;
  host->StartRoutine([&]() -> engine::Routine {
    Guard guard([&] { released = true; });
    co_await engine::NextFrame();
    // The routine is executing at this point and its frame cannot be freed under it. The stop
    // therefore takes effect at the next co_await, which leaves after at 1.
    host->StopAllRoutines();
    ++after;  // runs: the routine is only torn down when it suspends
    EXPECT_FALSE(released);
    co_await engine::NextFrame();
    ++after;
  });
  engine.pump.Frames(3);
  EXPECT_TRUE(released);
  EXPECT_EQ(after, 1);
}

TEST_F(Routines, RoutineDestroyingItsOwnObjectEndsCleanly) {
  bool released = false;
  host->StartRoutine([&]() -> engine::Routine {
    Guard guard([&] { released = true; });
    co_await engine::NextFrame();
    // This destroys the owner while its routine is still on the call stack. From here on host
    // dangles and must not be used.
    engine::DestroyImmediate(host->GetGameObject());
    co_await engine::NextFrame();
    ADD_FAILURE() << "resumed after its owner was destroyed";
  });
  engine.pump.Frames(3);
  EXPECT_TRUE(released);
  // The host was the only object in this test, so nothing may be left.
  EXPECT_TRUE(engine::GameObject::All().empty());
}

TEST_F(Routines, WaitingForAnotherRoutine) {
  Strings order;
  // A coroutine made from a lambda reads its captures through the lambda object. This one is
  // called directly and not handed to StartRoutine, so it is a named local that outlives the
  // routines using it.
  auto inner = [&](int frames) -> engine::Routine {
    for (int i = 0; i < frames; ++i) co_await engine::NextFrame();
    order.push_back("inner done@" + std::to_string(engine::Time::FrameCount()));
  };
  host->StartRoutine([&]() -> engine::Routine {
    // Started before the first frame, the two waits end in frame 2, and the outer routine goes on
    // within that same frame without losing another one.
    co_await inner(2);  // started on the same component, waited for
    order.push_back("outer after inner@" + std::to_string(engine::Time::FrameCount()));
    co_await inner(0);  // ends at once: no suspension at all
    order.push_back("outer after instant@" + std::to_string(engine::Time::FrameCount()));
  });
  engine.pump.Frames(3);
  EXPECT_EQ(order, (Strings{"inner done@2", "outer after inner@2", "inner done@2", "outer after instant@2"}));

  // Waiting on a handle ends when that routine is stopped.
  engine::RoutineHandle forever = host->StartRoutine([]() -> engine::Routine {
    co_await engine::WaitForSeconds(1e9);
  });
  bool woke = false;
  host->StartRoutine([&]() -> engine::Routine {
    co_await forever;
    woke = true;
  });
  engine.pump.Frame();
  EXPECT_FALSE(woke);
  // The waiter is not resumed from inside this call as far as the test requires; it has to be
  // awake after the next frame.
  host->StopRoutine(forever);
  engine.pump.Frame();
  EXPECT_TRUE(woke);
}

TEST_F(Routines, ExceptionEndsOnlyThatRoutineAndIsReported) {
  int healthy = 0;
  bool released = false;
  host->StartRoutine([&]() -> engine::Routine {
    Guard guard([&] { released = true; });
    co_await engine::NextFrame();
    throw engine::Error(engine::ErrorKind::KeyNotFound, "no such key");
  });
  host->StartRoutine([&]() -> engine::Routine {
    for (;;) {
      ++healthy;
      co_await engine::NextFrame();
    }
  });
  engine.pump.Frames(3);
  EXPECT_TRUE(released);
  // One count from the start and one for each of the three frames, so the failure of the other
  // routine cost this one nothing.
  EXPECT_EQ(healthy, 4);
  ASSERT_EQ(engine.errors.Count(), 1u);
  // The message carries the error kind in front of the text, and the place names the C++ type and
  // the object, not the name the type was registered under.
  EXPECT_EQ(engine.errors.Entries()[0].message, "key-not-found: no such key");
  EXPECT_EQ(engine.errors.Entries()[0].where, "routine of (anonymous namespace)::Host on 'host'");
  // A failing condition is thrown inside the waiting routine.
  host->StartRoutine([&]() -> engine::Routine {
    co_await engine::WaitUntil([]() -> bool { throw std::runtime_error("bad predicate"); });
  });
  engine.pump.Frame();
  EXPECT_EQ(engine.errors.Count(), 2u);
}

TEST_F(Routines, CannotStartOnAnInactiveComponentButCanFromAwake) {
  host->SetEnabled(false);
  EXPECT_THROW(host->StartRoutine([]() -> engine::Routine { co_return; }), engine::Error);
  EXPECT_THROW(host->Invoke("x", [] {}, 1), engine::Error);
  auto log = std::make_shared<enginetest::HookLog>();
  auto* go = engine::GameObject::Create("late");
  // Deactivated before the probe is added, so Awake waits until SetActive(true) and the hook can
  // be set in between. By then the component counts as active enough to start a routine.
  go->SetActive(false);
  enginetest::Probe* p = enginetest::AddProbe(log, "p", go);
  int ran = 0;
  p->onAwake = [&](enginetest::Probe& self) {
    self.StartRoutine([&]() -> engine::Routine {
      co_await engine::NextFrame();
      ++ran;
    });
  };
  go->SetActive(true);
  engine.pump.Frame();
  EXPECT_EQ(ran, 1);
}

TEST_F(Routines, DelayedAndRepeatingCalls) {
  int once = 0, repeat = 0;
  host->Invoke("once", [&] { ++once; }, 0.3);
  host->InvokeRepeating("repeat", [&] { ++repeat; }, 0.2, 0.1);
  EXPECT_TRUE(host->IsInvoking("once"));
  EXPECT_TRUE(host->IsInvoking());
  // At 0.2 only the first repeat is due. At 0.3 both calls fire, and three more frames bring the
  // repeats to 5.
  engine.pump.RunFor(0.2, 0.1);  // game 0.2
  EXPECT_EQ(once, 0);
  EXPECT_EQ(repeat, 1);
  engine.pump.Frame(0.1);  // 0.3
  EXPECT_EQ(once, 1);
  EXPECT_EQ(repeat, 2);
  EXPECT_FALSE(host->IsInvoking("once"));
  engine.pump.Frames(3, 0.1);
  EXPECT_EQ(repeat, 5);
  host->CancelInvoke("repeat");
  // The single call is forgotten once it has run, so cancelling the repeating one leaves nothing
  // pending.
  EXPECT_FALSE(host->IsInvoking());
  engine.pump.Frames(3, 0.1);
  EXPECT_EQ(repeat, 5);

  // By registered method name; zero delay still waits for the next frame.
  host->Invoke("Tick", 0);
  EXPECT_EQ(host->ticks, 0);
  engine.pump.Frame();
  EXPECT_EQ(host->ticks, 1);
  EXPECT_THROW(host->Invoke("NoSuchMethod", 0), engine::Error);
  // A negative interval is refused, while zero is allowed and means once per frame.
  EXPECT_THROW(host->InvokeRepeating("r", [] {}, 0, -1), engine::Error);

  // Zero interval: at most once a frame, never a hang.
  int spin = 0;
  host->InvokeRepeating("spin", [&] { ++spin; }, 0, 0);
  engine.pump.Frames(3);
  EXPECT_EQ(spin, 3);
  // Stopped with the component; a throwing call is reported and keeps repeating.
  int boom = 0;
  host->InvokeRepeating("boom", [&] {
    ++boom;
    throw std::runtime_error("x");
  }, 0, 0);
  engine.pump.Frames(2);
  EXPECT_EQ(boom, 2);
  // Disabling the component drops both repeating calls, spin as well as boom, which is why nothing
  // is pending afterwards. The two errors are the two throws from boom.
  host->SetEnabled(false);
  EXPECT_FALSE(host->IsInvoking());
  engine.pump.Frames(2);
  EXPECT_EQ(boom, 2);
  EXPECT_EQ(engine.errors.Count(), 2u);
}

TEST_F(Routines, CallbackCapturesLiveAsLongAsTheRoutine) {
  auto shared = std::make_shared<int>(7);
  std::weak_ptr<int> watch = shared;
  int seen = 0;
  // The lambda is a temporary, and its coroutine reads keep from the lambda object after the wait.
  // StartRoutine must therefore keep the callable alive until the routine ends and free it then,
  // which the weak pointer observes.
  host->StartRoutine([keep = std::move(shared), &seen]() -> engine::Routine {
    co_await engine::NextFrame();
    seen = *keep;
  });
  EXPECT_FALSE(watch.expired());
  engine.pump.Frame();
  EXPECT_EQ(seen, 7);
  EXPECT_TRUE(watch.expired());
}

TEST_F(Routines, RoutinesPendingAtTeardownAreFreed) {
  bool released = false;
  {
    // A nested engine whose end comes at the closing brace, long before the 100 s wait is over.
    // The flag is declared outside, because the guard writes to it during that teardown.
    testkit::TestEngine other;
    Host* h = engine::GameObject::Create("h")->AddComponent<Host>();
    h->StartRoutine([&]() -> engine::Routine {
      Guard g([&] { released = true; });
      co_await engine::WaitForSeconds(100);
    });
    other.pump.Frame();
  }
  EXPECT_TRUE(released);
}

}  // namespace
