/*
 * Exercises tasks, coroutines that end with a result, a failure or a cancellation, and how they
 * mix with worker threads, routines and scene loads. A task runs inside the call up to its first
 * wait and goes on when frames are pumped, so tests start it, pump, then read its state. The
 * engine's error log shows whether a failure that nobody looked at was reported. Coroutine lambdas
 * with captures go through StartTask or StartRoutine; those called directly take parameters
 * instead, because the temporary lambda is gone once the call returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/engine.h"
#include "testing/frame_pump.h"
#include "tests/engine/support/probe.h"

namespace {

using enginetest::Guard;

class Runner : public engine::Component {};

class Tasks : public ::testing::Test {
 protected:
  testkit::TestEngine engine;
  // Worker results come back through the queue: pump until they do.
  template <typename T>
  void Await(const engine::Task<T>& task) {
    ASSERT_TRUE(engine.pump.RunUntil([&] { return task.IsDone(); }, 100000, 0.001)) << "task never finished";
  }
};

// Waits a frame before adding, so callers first get a task that is still pending.
engine::Task<int> Add(int a, int b) {
  co_await engine::NextFrame();
  co_return a + b;
}

// Throws only after a wait, so the failure arrives during a frame and not inside the call.
engine::Task<int> Fails(engine::ErrorKind kind) {
  co_await engine::NextFrame();
  throw engine::Error(kind, "it failed");
}

TEST_F(Tasks, ReturnsAValueAndCanBeAwaitedByManyTasks) {
  engine::Task<int> shared = Add(2, 3);
  EXPECT_FALSE(shared.IsDone());
  auto twice = [](engine::Task<int> t) -> engine::Task<int> { co_return (co_await t) * 2; };
  engine::Task<int> a = engine::StartTask([&] { return twice(shared); });
  engine::Task<int> b = twice(shared);
  engine.pump.Frame();
  ASSERT_TRUE(shared.IsCompletedSuccessfully());
  EXPECT_EQ(shared.Result(), 5);
  EXPECT_EQ(a.Result(), 10);
  EXPECT_EQ(b.Result(), 10);
  // Result does not wait for a pending task to finish: it throws.
  EXPECT_THROW(Add(1, 1).Result(), engine::Error);  // not finished yet
}

TEST_F(Tasks, FailuresOfEveryKindReachTheAwaitingCode) {
  const engine::ErrorKind kinds[] = {engine::ErrorKind::Argument,         engine::ErrorKind::ArgumentNull,
                                     engine::ErrorKind::InvalidOperation, engine::ErrorKind::FileNotFound,
                                     engine::ErrorKind::KeyNotFound,      engine::ErrorKind::Cancelled};
  for (engine::ErrorKind kind : kinds) {
    // Argument is also the first kind tested, so caught alone could not prove that anything was
    // thrown; threw does.
    engine::ErrorKind caught = engine::ErrorKind::Argument;
    bool threw = false;
    engine::Task<void> outer = [](engine::ErrorKind k, engine::ErrorKind& out, bool& flag) -> engine::Task<void> {
      try {
        co_await Fails(k);
      } catch (const engine::Error& e) {
        out = e.Kind();
        flag = true;
      }
    }(kind, caught, threw);
    engine.pump.Frame();
    EXPECT_TRUE(outer.IsCompletedSuccessfully());
    EXPECT_TRUE(threw);
    EXPECT_EQ(caught, kind) << engine::KindName(kind);
  }
  EXPECT_EQ(engine::KindName(engine::ErrorKind::ArgumentNull), "argument-null");
  EXPECT_TRUE(engine.errors.Empty());  // every failure was observed
}

TEST_F(Tasks, WorkerBodyRunsOffTheMainThreadAndResumesOnIt) {
  const std::thread::id mainThread = std::this_thread::get_id();
  std::thread::id workerThread, resumedThread;
  // StartTask keeps the capturing lambda alive while its coroutine runs.
  engine::Task<std::string> t = engine::StartTask([&]() -> engine::Task<std::string> {
    std::string s = co_await engine::RunOnWorker([&] {
      workerThread = std::this_thread::get_id();
      return std::string("hashed");
    });
    resumedThread = std::this_thread::get_id();
    co_return s + "!";
  });
  Await(t);
  EXPECT_EQ(t.Result(), "hashed!");
  EXPECT_NE(workerThread, mainThread);
  EXPECT_EQ(resumedThread, mainThread);
}

TEST_F(Tasks, WorkerFailureIsRethrownOnTheMainThread) {
  engine::Task<int> t = []() -> engine::Task<int> {
    // The exception crosses two steps: from the worker to this co_await, then out of the coroutine
    // into t, where Result rethrows it with its kind intact.
    co_return co_await engine::RunOnWorker([]() -> int { throw engine::Error(engine::ErrorKind::FileNotFound, "gone"); });
  }();
  Await(t);
  ASSERT_TRUE(t.IsFaulted());
  try {
    t.Result();
    // Reached only if Result returned without throwing.
    ADD_FAILURE();
  } catch (const engine::Error& e) {
    EXPECT_EQ(e.Kind(), engine::ErrorKind::FileNotFound);
  }
}

TEST_F(Tasks, CancelledBeforeTheWorkStartsTheBodyNeverRuns) {
  engine::CancellationSource source;
  source.Cancel();
  // Atomic because the body, if it did run, would do so on another thread.
  std::atomic<bool> ran{false};
  engine::Task<void> t = engine::StartTask([&, token = source.Token()]() -> engine::Task<void> {
    co_await engine::RunOnWorker([&] { ran = true; }, token);
  });
  ASSERT_TRUE(t.IsDone());  // ended inside the call, without suspending
  EXPECT_TRUE(t.IsCancelled());
  EXPECT_FALSE(ran);
  engine.pump.Frame();
  EXPECT_TRUE(engine.errors.Empty());  // cancellations are not reported even unobserved
}

TEST_F(Tasks, DelayEndsEarlyWhenCancelled) {
  engine::CancellationSource source;
  engine::Task<void> t = [](engine::CancellationToken token) -> engine::Task<void> {
    co_await engine::Delay(10.0, token);
  }(source.Token());
  // One second of the ten has passed, so only the cancellation can end the task in the next frame.
  engine.pump.RunFor(1.0, 0.1);
  EXPECT_FALSE(t.IsDone());
  source.Cancel();
  engine.pump.Frame();
  EXPECT_TRUE(t.IsCancelled());

  engine::Task<void> plain = []() -> engine::Task<void> { co_await engine::Delay(0.25); }();
  // Stops at 0.2 of the 0.25 seconds; the next 0.1 takes the total to 0.3 and past the due time.
  engine.pump.RunFor(0.2, 0.1);
  EXPECT_FALSE(plain.IsDone());
  engine.pump.RunFor(0.1, 0.1);
  EXPECT_TRUE(plain.IsCompletedSuccessfully());
}

TEST_F(Tasks, CancellationCallbacksRunOnceAndRegistrationsUnregister) {
  engine::CancellationSource source;
  int calls = 0, dropped = 0;
  engine::CancellationRegistration keep = source.Token().Register([&] { ++calls; });
  {
    // The registration ends with this block, before Cancel, so its callback is never called.
    engine::CancellationRegistration gone = source.Token().Register([&] { ++dropped; });
  }
  source.Cancel();
  source.Cancel();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(dropped, 0);
  int late = 0;
  auto reg = source.Token().Register([&] { ++late; });  // already cancelled: at once
  EXPECT_EQ(late, 1);
  EXPECT_THROW(source.Token().ThrowIfCancellationRequested(), engine::Error);
  EXPECT_NO_THROW(engine::CancellationToken::None().ThrowIfCancellationRequested());
}

TEST_F(Tasks, RoutineAwaitsATaskAndStopsWithoutBreakingIt) {
  Runner* runner = engine::GameObject::Create("runner")->AddComponent<Runner>();
  int got = 0;
  // Add's wait, its sum and the routine's resumption all fit into the one frame pumped below.
  runner->StartRoutine([&]() -> engine::Routine { got = co_await Add(20, 22); });
  engine.pump.Frame();
  EXPECT_EQ(got, 42);

  // The routine stops; the task it waited on finishes on its own.
  engine::Task<int> slow = []() -> engine::Task<int> {
    co_await engine::WaitForSeconds(0.5);
    co_return 1;
  }();
  bool resumed = false;
  runner->StartRoutine([&]() -> engine::Routine {
    co_await slow;
    resumed = true;
  });
  // Stops the routine while it is suspended on slow, before any frame could resume it.
  runner->StopAllRoutines();
  engine.pump.RunFor(1.0, 0.1);
  EXPECT_TRUE(slow.IsCompletedSuccessfully());
  EXPECT_FALSE(resumed);
}

TEST_F(Tasks, TaskWaitsForARoutineAndAnAsyncOperation) {
  Runner* runner = engine::GameObject::Create("runner")->AddComponent<Runner>();
  engine::RoutineHandle r = runner->StartRoutine([]() -> engine::Routine {
    co_await engine::NextFrame();
    co_await engine::NextFrame();
  });
  engine::Task<std::int64_t> t = [](engine::RoutineHandle h) -> engine::Task<std::int64_t> {
    co_await h;
    co_return engine::Time::FrameCount();
  }(r);
  engine.pump.Frames(3);
  // The routine's two waits end in frame 2 and the task resumes in that same frame, although three
  // are pumped.
  EXPECT_EQ(t.Result(), 2);

  // A null builder is accepted: the scene loads with nothing to build.
  engine::Scenes().AddScene(1, "one", nullptr);
  engine::Task<bool> load = []() -> engine::Task<bool> {
    engine::AsyncOperation op = engine::Scenes().LoadSceneAsync(1);
    co_await op;
    co_return op.IsDone() && !op.Failed();
  }();
  engine.pump.Frame();
  EXPECT_TRUE(load.Result());
}

TEST_F(Tasks, UnawaitedFailureIsReportedOnceWhenTheLastHandleGoes) {
  (void)Fails(engine::ErrorKind::InvalidOperation);  // fire and forget
  // While kept holds the failed task its failure is not reported, so after the frame the log has
  // just the one from the dropped task above.
  engine::Task<int> kept = Fails(engine::ErrorKind::KeyNotFound);
  engine.pump.Frame();
  ASSERT_EQ(engine.errors.Count(), 1u);
  EXPECT_EQ(engine.errors.Entries()[0].message, "invalid-operation: it failed");
  EXPECT_EQ(engine.errors.Entries()[0].where, "task failed and nobody awaited it");
  // Lets go of the last handle, which brings the second report.
  kept = {};
  EXPECT_EQ(engine.errors.Count(), 2u);
  // Reading the failure counts as having seen it.
  engine::Task<int> read = Fails(engine::ErrorKind::Argument);
  engine.pump.Frame();
  EXPECT_TRUE(read.Exception());
  read = {};
  EXPECT_EQ(engine.errors.Count(), 2u);
}

TEST_F(Tasks, ExceptionBeforeTheFirstWaitEndsTheTaskInsideTheCall) {
  engine::Task<int> t = []() -> engine::Task<int> {
    throw std::invalid_argument("early");
    // Never reached, but it makes the lambda a coroutine; without it the exception would leave the
    // call itself instead of being stored in the task.
    co_return 0;
  }();
  EXPECT_TRUE(t.IsFaulted());
  // The stored exception keeps its own type and is not turned into an engine::Error.
  EXPECT_THROW(t.Result(), std::invalid_argument);
}

TEST_F(Tasks, MoveOnlyResults) {
  engine::Task<std::unique_ptr<int>> t = []() -> engine::Task<std::unique_ptr<int>> {
    co_await engine::NextFrame();
    co_return std::make_unique<int>(9);
  }();
  int value = 0;
  engine::Task<void> user = engine::StartTask([&]() -> engine::Task<void> {
    // A unique_ptr cannot be copied, so this compiles only if co_await hands the result over by
    // move.
    std::unique_ptr<int> p = co_await t;
    value = *p;
  });
  engine.pump.Frame();
  EXPECT_EQ(value, 9);
  EXPECT_TRUE(user.IsCompletedSuccessfully());
}

TEST_F(Tasks, PendingTasksAreFreedWhenTheContextEnds) {
  // These live outside the block because the guards set them when the suspended coroutine frames
  // are destroyed, which may be as late as the end of other.
  bool waitingOnFrame = false, waitingOnTask = false, waitingOnWorker = false;
  engine::CancellationSource release;  // lets the worker job end while the context tears down
  {
    testkit::TestEngine other;
    engine::Task<int> inner = [](bool& flag) -> engine::Task<int> {
      Guard g([&] { flag = true; });
      co_await engine::WaitForSeconds(1000);
      co_return 1;
    }(waitingOnFrame);
    engine::Task<void> outer = [](engine::Task<int> t, bool& flag) -> engine::Task<void> {
      Guard g([&] { flag = true; });
      co_await t;
    }(inner, waitingOnTask);
    engine::Task<void> worker = [](bool& flag, engine::CancellationToken token) -> engine::Task<void> {
      Guard g([&] { flag = true; });
      auto spin = [token] {  // owns a token: named, not made inside the co_await
        while (!token.IsCancellationRequested()) std::this_thread::yield();
      };
      co_await engine::RunOnWorker(spin);
    }(waitingOnWorker, release.Token());
    other.pump.Frame();
    EXPECT_FALSE(outer.IsDone());
    // Comes after the last pumped frame, so the job can end but no further frame resumes the task
    // that awaits it.
    release.Cancel();
  }
  EXPECT_TRUE(waitingOnFrame);
  EXPECT_TRUE(waitingOnTask);
  EXPECT_TRUE(waitingOnWorker);
}

TEST_F(Tasks, MainThreadQueueTakesPostsFromOtherThreads) {
  std::shared_ptr<engine::MainThreadQueue> queue = engine.context.MainThreadHandle();
  std::atomic<int> posted{0};
  // A plain int is enough: the producer only posts the increments, and they run on the main thread
  // during a frame.
  int ran = 0;
  std::thread producer([&] {
    for (int i = 0; i < 100; ++i) {
      queue->Post([&ran] { ++ran; });
      ++posted;
    }
  });
  producer.join();
  EXPECT_EQ(ran, 0);  // only drained by a frame
  // Queued between good actions to show that a throwing one is reported and does not stop those
  // after it.
  queue->Post([] { throw std::runtime_error("bad action"); });
  queue->Post([&] {
    ++ran;
    queue->Post([&] { ran += 1000; });  // posted during the drain: next frame
  });
  engine.pump.Frame();
  // The producer's 100 increments plus the one posted after the failing action; the nested post
  // adds its 1000 a frame later, giving 1101.
  EXPECT_EQ(ran, 101);
  EXPECT_EQ(engine.errors.Count(), 1u);
  engine.pump.Frame();
  EXPECT_EQ(ran, 1101);
  queue->Close();
  // After Close a post is refused, and the return value tells the caller so.
  EXPECT_FALSE(queue->Post([] {}));
}

}  // namespace
