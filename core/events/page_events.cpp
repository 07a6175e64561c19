/*
 * Forwards bindings and raises to two function pointers that Serve stores. Until then
 * RegisterForEvent returns false and TriggerEvent does nothing, so Serve has to come before the
 * first binding.
 */
#include "core/events/page_events.h"

#include <atomic>

namespace {
// Code, not state of a run: the same bridge serves every context.
std::atomic<decltype(PageEvents::Bridge::registerForEvent)> g_register{nullptr};
std::atomic<decltype(PageEvents::Bridge::triggerEvent)> g_trigger{nullptr};
}  // namespace

void PageEvents::Serve(const Bridge& bridge) {
  g_register.store(bridge.registerForEvent);
  g_trigger.store(bridge.triggerEvent);
}

bool PageEvents::IsServed() { return g_register.load() != nullptr; }

bool PageEvents::RegisterForEvent(std::string_view name, Handler handler, engine::SubscriptionSet& lifetime) {
  // Loaded once into a local, so the null test and the call use the same pointer.
  auto bind = g_register.load();
  if (!bind) return false;
  bind(name, std::move(handler), lifetime);
  return true;
}

void PageEvents::TriggerEvent(std::string_view name, std::string_view payload) {
  if (auto raise = g_trigger.load()) raise(name, payload);
}
