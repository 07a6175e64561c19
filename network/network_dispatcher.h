#pragma once
// NetworkDispatcher: the one bridge from the links' socket threads (and
// from any other thread that sends or reports through a link) to the main
// thread; LinkCore says where it runs in a frame. Any thread posts an
// action; the dispatcher component runs the
// posted actions on the main thread once a frame, oldest first, at most
// MAX_ACTIONS_PER_FRAME of them (the rest wait for the next frame; actions
// posted while the run goes on join the same queue and may still run in it).
//
// The queue belongs to the engine context, so every run (and every test)
// starts with an empty one. Actions run only while a dispatcher component
// exists: when it is destroyed the actions still waiting are dropped, and so
// are those of the current run behind an action that destroyed it. Actions
// posted while no dispatcher exists wait for the next one.
//
// An action that throws is reported (Logger::LogException, sent) and the run
// goes on with the next one.
//
// Threads: Enqueue may be called from any thread. On the main thread it
// posts to the current context's queue; on any other thread it posts to the
// queue of the context that last set up its dispatcher state (the client
// runs one context at a time): the process's only route to the main thread
// for code that holds no handle of its run. Code that knows its context may instead take
// Queue() on the main thread and hand that to its threads; posting to it
// after its context has gone drops the action.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/objects/component.h"
#include "engine/base/unique_function.h"

// A first-in first-out queue of actions, safe for many producers and one
// consumer.
class DispatchQueue {
 public:
  using Action = engine::UniqueFunction<void()>;

  DispatchQueue() = default;
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  // Any thread. False once the queue is closed; the action is then dropped
  // (destroyed on the calling thread).
  bool Post(Action action);
  // Moves up to `max` of the oldest actions behind `out`; gives how many.
  std::size_t TakeBatch(std::vector<Action>& out, std::size_t max);
  std::size_t Size() const;
  // Drops every waiting action (destroyed on the calling thread).
  void Clear();
  // Clear, and refuse every later post.
  void Close();
  bool Closed() const;

 private:
  mutable std::mutex _mutex;
  std::deque<Action> _items;
  bool _closed = false;
};

class NetworkDispatcher : public engine::Component {
 public:
  using Action = DispatchQueue::Action;

  static constexpr std::size_t MAX_ACTIONS_PER_FRAME = 5000;

  // Any thread: appends the action to the queue.
  static void Enqueue(Action action);
  // Main thread: the current context's queue, for threads to post to.
  static std::shared_ptr<DispatchQueue> Queue();
  // Main thread: the live dispatcher of the current context, or null.
  static NetworkDispatcher* Instance();
  // Main thread: actions waiting in the current context's queue.
  static std::size_t PendingCount();

  // One frame's run (what Update does): gives how many actions ran.
  std::size_t RunQueued();

 protected:
  void Awake() override;
  void Update() override;
  void OnDestroy() override;

 private:
  // The batch of the run in progress; kept to reuse its storage.
  std::vector<Action> _batch;
};
