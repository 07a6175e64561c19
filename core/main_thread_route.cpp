/*
 * Keeps one process-wide weak reference to a main-thread queue behind a mutex. Bind sets it,
 * Unbind clears it, and Post turns it into a strong pointer to hand over an action.
 */
#include "core/main_thread_route.h"

#include <memory>
#include <mutex>

#include "engine/objects/context.h"
#include "engine/time/main_thread_queue.h"

namespace {

struct Route {
  std::mutex lock;
  std::weak_ptr<engine::MainThreadQueue> queue;
};

Route& TheRoute() {
  static Route route;
  return route;
}

}  // namespace

void MainThreadRoute::Bind(engine::Context& context) {
  Route& r = TheRoute();
  std::lock_guard guard(r.lock);
  r.queue = context.MainThreadHandle();
}

void MainThreadRoute::Unbind(engine::Context& context) {
  Route& r = TheRoute();
  std::lock_guard guard(r.lock);
  // Comparing the queues keeps a late Unbind of an old context from clearing the route of a newer
  // one.
  if (r.queue.lock() == context.MainThreadHandle()) r.queue.reset();
}

bool MainThreadRoute::OnMainThread() {
  engine::Context* ctx = engine::Context::TryCurrent();
  return ctx && ctx->IsMainThread();
}

bool MainThreadRoute::Post(engine::UniqueFunction<void()> action) {
  // Declared outside the locked block: the strong pointer keeps the queue alive through Post after
  // the lock is released.
  std::shared_ptr<engine::MainThreadQueue> queue;
  {
    Route& r = TheRoute();
    std::lock_guard guard(r.lock);
    queue = r.queue.lock();
  }
  return queue && queue->Post(std::move(action));
}
