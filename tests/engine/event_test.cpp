#include "engine/base/event.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(Event, CallsHandlersInOrderAndStopsWhenSubscriptionDrops) {
  engine::Event<int> ev;
  std::vector<std::string> calls;
  auto a = ev.Add([&](int v) { calls.push_back("a" + std::to_string(v)); });
  std::optional<engine::Subscription> b = ev.Add([&](int v) { calls.push_back("b" + std::to_string(v)); });
  ev.Raise(1);
  b.reset();
  ev.Raise(2);
  EXPECT_EQ(calls, (std::vector<std::string>{"a1", "b1", "a2"}));
  EXPECT_EQ(ev.Count(), 1u);
}

TEST(Event, HandlerRemovingItselfAndALaterHandlerDuringRaise) {
  engine::Event<> ev;
  std::vector<int> calls;
  engine::Subscription first, second, third;
  first = ev.Add([&] {
    calls.push_back(1);
    first.Reset();   // itself, while running
    third.Reset();   // a later one: must not run in this raise
  });
  second = ev.Add([&] { calls.push_back(2); });
  third = ev.Add([&] { calls.push_back(3); });
  ev.Raise();
  ev.Raise();
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 2}));
}

TEST(Event, HandlerAddedDuringRaiseRunsFromTheNextRaise) {
  engine::Event<> ev;
  int late = 0;
  std::vector<engine::Subscription> keep;
  auto s = ev.Add([&] {
    if (keep.empty()) keep.push_back(ev.Add([&] { ++late; }));
  });
  ev.Raise();
  EXPECT_EQ(late, 0);
  ev.Raise();
  EXPECT_EQ(late, 1);
}

TEST(Event, SubscriptionOutlivesEventAndEventDestroyedDuringRaise) {
  engine::Subscription outlives;
  {
    engine::Event<> ev;
    outlives = ev.Add([] {});
    EXPECT_TRUE(outlives.Active());
  }
  EXPECT_FALSE(outlives.Active());
  outlives.Reset();  // no crash after the event is gone

  auto ev = std::make_unique<engine::Event<>>();
  int after = 0;
  auto s1 = ev->Add([&] { ev.reset(); });
  auto s2 = ev->Add([&] { ++after; });
  ev->Raise();
  EXPECT_EQ(after, 1);  // the raise finishes on the handler list it started with
  EXPECT_EQ(ev, nullptr);
}

TEST(Event, MovedSubscriptionStillRemoves) {
  engine::Event<> ev;
  int n = 0;
  engine::Subscription moved;
  {
    auto s = ev.Add([&] { ++n; });
    moved = std::move(s);
  }
  ev.Raise();
  moved = engine::Subscription();
  ev.Raise();
  EXPECT_EQ(n, 1);
}

}  // namespace

namespace {

TEST(Event, HandlerAddingManyHandlersWhileRunningKeepsItsOwnState) {
  engine::Event<> ev;
  std::vector<engine::Subscription> added;
  std::string seen;
  auto s = ev.Add([&, tag = std::string("a long enough string to live on the heap")] {
    for (int i = 0; i < 64; ++i) added.push_back(ev.Add([] {}));
    seen = tag;  // reads its own capture after the list grew
  });
  ev.Raise();
  EXPECT_EQ(seen, "a long enough string to live on the heap");
  EXPECT_EQ(ev.Count(), 65u);
}

}  // namespace
