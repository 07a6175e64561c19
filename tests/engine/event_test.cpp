#include "engine/base/event.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <unordered_map>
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

namespace {

// Adds, drops and raises at random, with handlers that drop and add while
// they run, checked against the rule: a raise calls, in the order they were
// added, the handlers live when it began that are still live at their turn.
TEST(Event, RandomAddsDropsAndRaisesCallExactlyTheLiveHandlersInOrder) {
  engine::Event<> ev;
  std::mt19937 rng(20261227);
  std::vector<int> order;  // live ids in the order they were added
  std::unordered_map<int, engine::Subscription> subscriptions;
  std::vector<int> snapshot;
  std::size_t cursor = 0;
  int lastId = 0;
  int calls = 0;
  std::function<void(int)> onCall;

  auto add = [&] {
    const int id = ++lastId;
    subscriptions.emplace(id, ev.Add([&onCall, id] { onCall(id); }));
    order.push_back(id);
  };
  auto drop = [&](int id) {
    subscriptions.erase(id);  // the subscription's destructor drops the handler
    order.erase(std::find(order.begin(), order.end(), id));
  };
  auto dropAny = [&] {
    if (!order.empty()) drop(order[rng() % order.size()]);
  };
  auto isLive = [&](int id) { return subscriptions.count(id) != 0; };
  onCall = [&](int id) {
    ++calls;
    while (cursor < snapshot.size() && !isLive(snapshot[cursor])) ++cursor;
    ASSERT_LT(cursor, snapshot.size()) << "handler " << id << " ran but none was due";
    EXPECT_EQ(snapshot[cursor], id);
    ++cursor;
    switch (rng() % 10) {
      case 0: drop(id); break;    // itself
      case 1: dropAny(); break;   // one run already or one still due
      case 2: add(); break;       // first called by the next raise
      default: break;
    }
  };

  for (int step = 0; step < 4000; ++step) {
    // Grows to a few hundred handlers, then shrinks to none, twice over.
    const bool growing = (step / 1000) % 2 == 0;
    const unsigned roll = rng() % 100;
    if (roll < 15) {
      snapshot = order;
      cursor = 0;
      ev.Raise();
      for (; cursor < snapshot.size(); ++cursor) EXPECT_FALSE(isLive(snapshot[cursor])) << snapshot[cursor] << " was skipped";
    } else if (roll < (growing ? 70u : 35u)) {
      add();
    } else {
      dropAny();
    }
    ASSERT_EQ(ev.Count(), order.size()) << "at step " << step;
  }
  EXPECT_GT(calls, 1000);
}

// A handler's captures go when it is dropped, or after the raise it is
// dropped in; destroying them may drop other handlers of the same event.
TEST(Event, CapturesAreReleasedOnDropAndMayDropMoreOfTheSameEvent) {
  struct DropsOnRelease {
    engine::Subscription* other;
    ~DropsOnRelease() {
      if (other) other->Reset();
    }
  };
  engine::Event<> ev;
  std::vector<int> calls;
  std::vector<engine::Subscription> subs(40);
  bool armed = false;
  // First in line: drops 20, 22, ... 38 before their turn.
  engine::Subscription dropper = ev.Add([&] {
    if (!armed) return;
    armed = false;
    for (int i = 20; i < 40; i += 2) subs[i].Reset();
  });
  auto marker = std::make_shared<int>(0);
  std::weak_ptr<int> watch = marker;
  for (int i = 0; i < 40; ++i) {
    // Each even handler's captures drop the next odd one when released.
    std::shared_ptr<DropsOnRelease> chain;
    if (i % 2 == 0) chain = std::make_shared<DropsOnRelease>(DropsOnRelease{&subs[i + 1]});
    subs[i] = ev.Add([&calls, i, chain, keep = i == 10 ? marker : nullptr] { calls.push_back(i); });
  }
  marker.reset();

  subs[10].Reset();  // outside a raise: its captures go at once, 11 with them
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(subs[11].Active());
  EXPECT_EQ(ev.Count(), 39u);

  // Inside a raise the dropped evens are skipped, but their captures live
  // until the raise ends, so the odd ones still run this time.
  armed = true;
  ev.Raise();
  std::vector<int> expected{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15, 16, 17, 18, 19};
  std::vector<int> first = expected;
  for (int i = 21; i < 40; i += 2) first.push_back(i);
  EXPECT_EQ(calls, first);
  for (int i = 20; i < 40; ++i) EXPECT_FALSE(subs[i].Active()) << i;
  EXPECT_EQ(ev.Count(), 19u);

  calls.clear();
  ev.Raise();
  EXPECT_EQ(calls, expected);
}

TEST(Event, ClearDuringARaiseStopsTheRestAndLaterAddsWork) {
  engine::Event<> ev;
  std::vector<int> calls;
  engine::Subscription a = ev.Add([&] {
    calls.push_back(1);
    ev.Clear();
  });
  engine::Subscription b = ev.Add([&] { calls.push_back(2); });
  ev.Raise();
  EXPECT_EQ(calls, (std::vector<int>{1}));
  EXPECT_FALSE(a.Active());
  EXPECT_FALSE(b.Active());
  EXPECT_TRUE(ev.Empty());
  engine::Subscription c = ev.Add([&] { calls.push_back(3); });
  a.Reset();  // already gone: nothing happens to c
  ev.Raise();
  EXPECT_EQ(calls, (std::vector<int>{1, 3}));
}

TEST(Event, NestedRaiseSeesDropsOfTheOuterOne) {
  engine::Event<int> ev;
  std::vector<std::string> calls;
  engine::Subscription first, second, third;
  first = ev.Add([&](int depth) {
    calls.push_back("1@" + std::to_string(depth));
    if (depth == 0) {
      third.Reset();
      ev.Raise(1);
    }
  });
  second = ev.Add([&](int depth) {
    calls.push_back("2@" + std::to_string(depth));
    if (depth == 1) first.Reset();
  });
  third = ev.Add([&](int depth) { calls.push_back("3@" + std::to_string(depth)); });
  ev.Raise(0);
  EXPECT_EQ(calls, (std::vector<std::string>{"1@0", "1@1", "2@1", "2@0"}));
  EXPECT_EQ(ev.Count(), 1u);
}

}  // namespace
