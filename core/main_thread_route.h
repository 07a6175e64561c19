#pragma once
// How code running on another thread (socket completions, workers) hands
// work to the client's main thread: through the main-thread queue of the
// context bound here. Game state is only touched on the main thread, so a
// report or a send made elsewhere is posted and runs in the next frame.
//
// One route per process: the client runs one context at a time. The route
// holds the queue weakly, so work posted after its context has gone is
// dropped instead of running against dead state.

#include "engine/base/unique_function.h"

namespace engine {
class Context;
}

class MainThreadRoute {
 public:
  // Routes other threads' work to this context's main thread.
  static void Bind(engine::Context& context);
  // Forgets the route if it still points at this context.
  static void Unbind(engine::Context& context);
  // True on the thread of the current context (the client's main thread).
  static bool OnMainThread();
  // Posts to the bound main thread; false (the action is dropped) when no
  // route is bound or its context is gone.
  static bool Post(engine::UniqueFunction<void()> action);
};
