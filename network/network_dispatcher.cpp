#include "network/network_dispatcher.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/report/logger.h"
#include "engine/objects/component_type.h"
#include "engine/objects/context.h"
#include "engine/objects/game_object.h"

// ---- DispatchQueue ----

bool DispatchQueue::Post(Action action) {
  {
    std::lock_guard guard(_mutex);
    if (!_closed) {
      _items.push_back(std::move(action));
      return true;
    }
  }
  return false;  // `action` dies here, outside the lock
}

std::size_t DispatchQueue::TakeBatch(std::vector<Action>& out, std::size_t max) {
  std::lock_guard guard(_mutex);
  const std::size_t n = std::min(max, _items.size());
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(std::move(_items.front()));
    _items.pop_front();
  }
  return n;
}

std::size_t DispatchQueue::Size() const {
  std::lock_guard guard(_mutex);
  return _items.size();
}

void DispatchQueue::Clear() {
  std::deque<Action> dropped;
  {
    std::lock_guard guard(_mutex);
    dropped.swap(_items);
  }
  // Destroyed outside the lock: an action's captures may post again.
}

void DispatchQueue::Close() {
  std::deque<Action> dropped;
  {
    std::lock_guard guard(_mutex);
    _closed = true;
    dropped.swap(_items);
  }
}

bool DispatchQueue::Closed() const {
  std::lock_guard guard(_mutex);
  return _closed;
}

// ---- the process-wide route for threads without a context ----

namespace {

struct Route {
  std::mutex lock;
  std::weak_ptr<DispatchQueue> queue;
};

Route& TheRoute() {
  static Route route;
  return route;
}

void Publish(const std::shared_ptr<DispatchQueue>& queue) {
  Route& r = TheRoute();
  std::lock_guard guard(r.lock);
  r.queue = queue;
}

void Unpublish(const DispatchQueue* queue) {
  Route& r = TheRoute();
  std::lock_guard guard(r.lock);
  if (r.queue.lock().get() == queue) r.queue.reset();
}

std::shared_ptr<DispatchQueue> Published() {
  Route& r = TheRoute();
  std::lock_guard guard(r.lock);
  return r.queue.lock();
}

// Per context: the queue and the live dispatcher.
struct DispatcherState {
  DispatcherState() : queue(std::make_shared<DispatchQueue>()) { Publish(queue); }
  ~DispatcherState() {
    // Threads that still hold the queue drop their posts from now on.
    queue->Close();
    Unpublish(queue.get());
  }
  DispatcherState(const DispatcherState&) = delete;
  DispatcherState& operator=(const DispatcherState&) = delete;

  std::shared_ptr<DispatchQueue> queue;
  NetworkDispatcher* instance = nullptr;
};

DispatcherState& StateOf(engine::Context& context) { return context.Slot<DispatcherState>(); }

}  // namespace

// ---- NetworkDispatcher ----

void NetworkDispatcher::Enqueue(Action action) {
  if (engine::Context* context = engine::Context::TryCurrent()) {
    // Nothing runs any more once the run is being torn down.
    if (!context->IsTearingDown()) StateOf(*context).queue->Post(std::move(action));
    return;
  }
  if (auto queue = Published()) queue->Post(std::move(action));
}

std::shared_ptr<DispatchQueue> NetworkDispatcher::Queue() { return StateOf(engine::Context::Current()).queue; }

NetworkDispatcher* NetworkDispatcher::Instance() {
  engine::Context* context = engine::Context::TryCurrent();
  if (!context) return nullptr;
  DispatcherState* state = context->FindSlot<DispatcherState>();
  if (!state || !state->instance || state->instance->IsDestroyed()) return nullptr;
  return state->instance;
}

std::size_t NetworkDispatcher::PendingCount() { return StateOf(engine::Context::Current()).queue->Size(); }

void NetworkDispatcher::Awake() {
  DispatcherState& state = StateOf(engine::Context::Current());
  state.instance = this;
  Publish(state.queue);
}

void NetworkDispatcher::Update() { RunQueued(); }

void NetworkDispatcher::OnDestroy() {
  engine::Context& context = engine::Context::Current();
  DispatcherState* state = context.FindSlot<DispatcherState>();
  if (!state || state->instance != this) return;
  state->instance = nullptr;
  // The owner is gone: what it would have run goes with it.
  state->queue->Clear();
}

std::size_t NetworkDispatcher::RunQueued() {
  engine::Context& context = engine::Context::Current();
  DispatcherState& state = StateOf(context);
  if (state.instance != this || IsDestroyed()) return 0;
  // Holds the queue even if an action tears the dispatcher state down.
  std::shared_ptr<DispatchQueue> queue = state.queue;

  std::size_t ran = 0;
  std::vector<Action> batch = std::move(_batch);
  while (ran < MAX_ACTIONS_PER_FRAME) {
    batch.clear();
    if (queue->TakeBatch(batch, MAX_ACTIONS_PER_FRAME - ran) == 0) break;
    for (Action& action : batch) {
      // An action may destroy the dispatcher; the rest is then dropped.
      if (StateOf(context).instance != this || IsDestroyed()) {
        batch.clear();
        return ran;
      }
      ++ran;
      try {
        action();
      } catch (const std::exception& e) {
        Logger::LogException(e, true, "NetworkDispatcher");
      } catch (...) {
        Logger::LogException(std::current_exception(), true, "NetworkDispatcher");
      }
      // Freed now: its captures must not outlive their turn.
      action = nullptr;
    }
  }
  batch.clear();
  _batch = std::move(batch);
  return ran;
}
