#pragma once
// How folders below the scene base reach the page: named page events bound
// and raised through the bridge that the scene base serves for the program
// (CommonScene's external registrations). Without a bridge a binding is
// not made and a raise goes nowhere, as when no page exists.

#include <functional>
#include <string>
#include <string_view>

#include "core/util/my_util.h"
#include "engine/base/event.h"

class PageEvents {
 public:
  using Handler = std::function<void(const std::string&)>;
  struct Bridge {
    // Binds `handler` to the page-to-client event on every controller, now
    // and to come, until `lifetime` is cleared or destroyed.
    void (*registerForEvent)(std::string_view name, Handler handler, engine::SubscriptionSet& lifetime) = nullptr;
    // Raises a client-to-page event on every controller.
    void (*triggerEvent)(std::string_view name, std::string_view payload) = nullptr;
  };

  // The scene base's bridge; set once when its folder registers.
  static void Serve(const Bridge& bridge);
  static bool IsServed();

  // False when no bridge is served (nothing is bound).
  static bool RegisterForEvent(std::string_view name, Handler handler, engine::SubscriptionSet& lifetime);
  static void TriggerEvent(std::string_view name, std::string_view payload);
  template <typename Record>
  static void TriggerEvent(std::string_view name, const Record& record) {
    TriggerEvent(name, std::string_view(MyUtil::ToJson(record)));
  }
};
