/*
 * Exercises the queue that hands actions from other threads to the frame loop. Actions enter
 * through the static Enqueue or a shared DispatchQueue handle, and a NetworkDispatcher component
 * runs them when a frame is pumped, up to a fixed number per frame. The tests pin down order,
 * budget, error reporting and what happens to waiting actions when a dispatcher or the whole
 * engine goes away. The queue is reached through static calls, so a live TestEngine has to frame
 * each test, and the fixture supplies a new one every time.
 */
#include "network/network_dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/packets/in_packet.h"
#include "core/packets/out_packet.h"
#include "engine/objects/game_object.h"
#include "network/network_manager_css.h"
#include "network/packet_code_css.h"
#include "testing/frame_pump.h"

namespace {

// The exception reports waiting for the connect server: their two strings.
std::vector<std::pair<std::string, std::string>> QueuedReports() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const OutPacket& p : NetworkManagerCSS::SendQueue()) {
    if (p.Code() != PacketCodeCSS::EXCEPTION) continue;
    // The segment still carries its frame header, which has to be cut off before the strings can
    // be read.
    InPacket body(p.Code(), p.AsSegment().subspan(OutPacket::FRAME_HEADER_SIZE));
    // Each GetString call moves on to the next string. Reading the first into a local fixes the
    // order, which two calls inside one argument list would leave unspecified.
    std::string text = body.GetString();
    out.emplace_back(std::move(text), body.GetString());
  }
  return out;
}

class DispatcherTest : public ::testing::Test {
 protected:
  // Each call makes a new game object, so calling it twice leaves two dispatchers alive side by
  // side.
  NetworkDispatcher* AddDispatcher() {
    engine::GameObject* object = engine::GameObject::Create("Network");
    return object->AddComponent<NetworkDispatcher>();
  }

  testkit::TestEngine engine;
  std::vector<int> ran;
};

TEST_F(DispatcherTest, SixThousandActionsRunFiveThousandThenTheRestInOrder) {
  AddDispatcher();
  // 6000 is 1000 over the budget: the first frame runs 0 to 4999, the second 5000 to 5999.
  for (int i = 0; i < 6000; ++i) NetworkDispatcher::Enqueue([this, i] { ran.push_back(i); });

  engine.pump.Frame();
  ASSERT_EQ(ran.size(), NetworkDispatcher::MAX_ACTIONS_PER_FRAME);
  EXPECT_EQ(NetworkDispatcher::PendingCount(), 1000u);

  engine.pump.Frame();
  // A fatal check, because the loop below indexes up to 5999.
  ASSERT_EQ(ran.size(), 6000u);
  for (int i = 0; i < 6000; ++i) ASSERT_EQ(ran[static_cast<std::size_t>(i)], i);
  EXPECT_EQ(NetworkDispatcher::PendingCount(), 0u);
}

TEST_F(DispatcherTest, ActionsPostedDuringTheRunShareItsBudget) {
  AddDispatcher();
  NetworkDispatcher::Enqueue([this] {
    ran.push_back(1);
    // Posting from inside a running action has to work, so a run must not hold a lock that Enqueue
    // needs.
    NetworkDispatcher::Enqueue([this] { ran.push_back(2); });
  });
  engine.pump.Frame();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));

  // An action that keeps posting itself cannot hold the frame.
  int count = 0;
  // Each run posts exactly one successor, so the queue never empties and count equals the number
  // of actions run. Only the budget ends the frame: 5000 after one, 10000 after two. The lambda
  // refers to itself and to count by reference, so both must outlive the frames pumped here.
  std::function<void()> again = [&] {
    ++count;
    NetworkDispatcher::Enqueue(again);
  };
  NetworkDispatcher::Enqueue(again);
  engine.pump.Frame();
  EXPECT_EQ(count, 5000);
  engine.pump.Frame();
  EXPECT_EQ(count, 10000);
}

TEST_F(DispatcherTest, ThrowingActionIsReportedAndTheRunGoesOn) {
  AddDispatcher();
  NetworkDispatcher::Enqueue([this] { ran.push_back(1); });
  NetworkDispatcher::Enqueue([] { throw std::runtime_error("boom in action"); });
  NetworkDispatcher::Enqueue([this] { ran.push_back(3); });
  engine.pump.Frame();

  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
  auto reports = QueuedReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].first.find("boom in action"), std::string::npos);
  EXPECT_EQ(reports[0].second, "NetworkDispatcher");
  // The exception is caught within the run and goes out as a report. It must not also show up
  // among the engine's errors.
  EXPECT_TRUE(engine.errors.Empty());
}

TEST_F(DispatcherTest, ManyThreadsPostAndEachThreadsOrderHolds) {
  AddDispatcher();
  constexpr int THREADS = 4;
  constexpr int PER_THREAD = 3000;
  // One list per thread, sized up front. The actions append only while frames are pumped, after
  // the join, so the lists need no lock.
  std::vector<std::vector<int>> seen(THREADS);
  // Half through the static operation, half through the handed-out queue.
  std::shared_ptr<DispatchQueue> queue = NetworkDispatcher::Queue();
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    // The loop variable t is captured by value, since it changes while the threads start.
    threads.emplace_back([&, t] {
      for (int i = 0; i < PER_THREAD; ++i) {
        auto action = [&seen, t, i] { seen[static_cast<std::size_t>(t)].push_back(i); };
        if (t % 2 == 0) {
          NetworkDispatcher::Enqueue(action);
        } else {
          queue->Post(action);
        }
      }
    });
  }
  // Joining before any frame makes the pending count exact: 4 times 3000 is 12000.
  for (auto& th : threads) th.join();

  EXPECT_EQ(NetworkDispatcher::PendingCount(), static_cast<std::size_t>(THREADS * PER_THREAD));
  // 12000 actions at 5000 a frame take three frames: 5000, 5000 and 2000.
  engine.pump.Frames(3);
  for (int t = 0; t < THREADS; ++t) {
    const auto& s = seen[static_cast<std::size_t>(t)];
    ASSERT_EQ(s.size(), static_cast<std::size_t>(PER_THREAD)) << "thread " << t;
    // Only the order within one thread is promised. How the threads interleave is left open.
    for (int i = 0; i < PER_THREAD; ++i) ASSERT_EQ(s[static_cast<std::size_t>(i)], i);
  }
}

TEST_F(DispatcherTest, ActionsWaitForADispatcherAndDieWithIt) {
  // Posted before any dispatcher: they wait for one.
  NetworkDispatcher::Enqueue([this] { ran.push_back(1); });
  engine.pump.Frame();
  EXPECT_TRUE(ran.empty());
  NetworkDispatcher* first = AddDispatcher();
  EXPECT_EQ(NetworkDispatcher::Instance(), first);
  engine.pump.Frame();
  EXPECT_EQ(ran, (std::vector<int>{1}));

  // Waiting when the dispatcher goes: dropped, also for a later one.
  NetworkDispatcher::Enqueue([this] { ran.push_back(2); });
  engine::Destroy(first->GetGameObject());
  // The instance is cleared as soon as Destroy returns, before another frame runs.
  EXPECT_EQ(NetworkDispatcher::Instance(), nullptr);
  engine.pump.Frame();
  EXPECT_EQ(NetworkDispatcher::PendingCount(), 0u);
  AddDispatcher();
  NetworkDispatcher::Enqueue([this] { ran.push_back(3); });
  engine.pump.Frame();
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
}

TEST_F(DispatcherTest, ActionThatDestroysTheDispatcherEndsTheRun) {
  NetworkDispatcher* dispatcher = AddDispatcher();
  // The run has to notice, once this action returns, that its dispatcher is gone, and leave the
  // second action alone.
  NetworkDispatcher::Enqueue([this, dispatcher] {
    ran.push_back(1);
    engine::Destroy(dispatcher->GetGameObject());
  });
  NetworkDispatcher::Enqueue([this] { ran.push_back(2); });
  engine.pump.Frame();
  // A second frame shows that the remaining action was dropped, not merely postponed.
  engine.pump.Frame();
  EXPECT_EQ(ran, (std::vector<int>{1}));
  EXPECT_EQ(NetworkDispatcher::PendingCount(), 0u);
}

TEST_F(DispatcherTest, OnlyTheNewestDispatcherRunsTheQueue) {
  NetworkDispatcher* older = AddDispatcher();
  NetworkDispatcher* newer = AddDispatcher();
  EXPECT_EQ(NetworkDispatcher::Instance(), newer);
  for (int i = 0; i < 6000; ++i) NetworkDispatcher::Enqueue([this, i] { ran.push_back(i); });
  engine.pump.Frame();
  EXPECT_EQ(ran.size(), 5000u);  // one budget, not two

  // The older one going leaves the newer one and the queue alone.
  engine::Destroy(older->GetGameObject());
  engine.pump.Frame();
  // The 1000 actions left over from the first frame still run on the newer dispatcher.
  EXPECT_EQ(ran.size(), 6000u);
  EXPECT_EQ(NetworkDispatcher::Instance(), newer);
}

// Uses no fixture, because the test itself has to end one engine and start another.
TEST(DispatcherContextTest, EachRunStartsEmptyAndLateThreadsAreDropped) {
  std::shared_ptr<DispatchQueue> handle;
  std::atomic<int> ranOld{0};
  {
    testkit::TestEngine engine;
    handle = NetworkDispatcher::Queue();
    // With no dispatcher and no frame, this action is still waiting when the engine ends. It must
    // not carry over into the next one.
    NetworkDispatcher::Enqueue([&ranOld] { ++ranOld; });
  }
  // The run is gone: a thread still holding its queue posts into nothing.
  EXPECT_TRUE(handle->Closed());
  std::thread late([&] { EXPECT_FALSE(handle->Post([&ranOld] { ++ranOld; })); });
  late.join();
  // Nor does a thread without a handle reach a run that has ended.
  std::thread orphan([&] { NetworkDispatcher::Enqueue([&ranOld] { ++ranOld; }); });
  orphan.join();

  testkit::TestEngine engine;
  EXPECT_EQ(NetworkDispatcher::PendingCount(), 0u);
  engine::GameObject::Create("Network")->AddComponent<NetworkDispatcher>();
  engine.pump.Frame();
  // Zero shows that none of the three posts, one before the end and two after it, reached the new
  // engine.
  EXPECT_EQ(ranOld.load(), 0);
}

}  // namespace
