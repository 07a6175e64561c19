#pragma once
// PacketReceiver: the router of game-server packets, on the main thread.
//
// ReceivePacket(InPacket&) first looks the code up in the fixed table, a
// few codes whose handlers are static operations of the managers; such a
// code goes to its fixed handler only, registered handlers of it never run.
// Any other code goes to the handlers components registered for it, in the
// order they were added, each reading on from where the previous one left
// the packet. A code nobody handles is dropped without a report. Whatever a
// handler throws is reported (Logger::LogException, sent) and the packet
// dropped: the handlers behind the failing one do not see it, the next
// packet is routed as usual. A packet that a reader read past the end of
// (InPacket::ReadPastEnd) is reported once per code for the run: the
// server's layout of that code is not the one the client reads.
//
// Page events pushed by the game server (code 188) take their own path: the
// link builds a UIPacket and calls ReceivePacket(UIPacket&), which runs the
// page-event handlers in order. Their failures are not caught here.
//
// Registrations are tokens (engine::Subscription): dropping one removes that
// handler, so nothing calls into a dead owner. A handler registered twice
// runs twice per packet. Handlers may register and remove handlers while a
// packet is routed: one added then first sees the next packet; one removed
// then is not called again, not even for the packet in progress.
//
// The registry lives in the engine context, so each run starts empty.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "engine/base/event.h"

class InPacket;
class UIPacket;

class PacketReceiver {
 public:
  using Handler = std::function<void(InPacket&)>;
  using UIHandler = std::function<void(UIPacket&)>;

  // ---- registered handlers ----
  [[nodiscard]] static engine::Subscription RegisterCallback(std::uint16_t id, Handler handler);
  [[nodiscard]] static engine::Subscription RegisterCallback(UIHandler handler);
  // Live handlers of a code, and of page events.
  static std::size_t CallbackCount(std::uint16_t id);
  static std::size_t UICallbackCount();

  // ---- routing ----
  static void ReceivePacket(InPacket& packet);
  static void ReceivePacket(UIPacket& packet);
  // Whether the fixed table takes this code.
  static bool IsFixed(std::uint16_t id);
  // Adds a manager's handler to the fixed table, for the whole process: the
  // folders above this one call it from their component registration. The
  // same handler again is a no-op; another handler for a taken code, or a
  // code from 1024 up, is an error.
  using FixedHandler = void (*)(InPacket&);
  static void AddFixedRoute(std::uint16_t id, FixedHandler handler);
  // Reports a packet that was read past its end, unless its code is already
  // in `reported` (which it then joins); `where` names the router.
  static void ReportShortRead(const InPacket& packet, std::bitset<65536>& reported, std::string_view where);

  // Raised when the game server refuses the connection in its greeting.
  static engine::Event<>& OnConnectFailed();
  // Raised by an accepted greeting with the own unit's server index.
  static engine::Event<std::uint32_t>& OnOwnIndex();

  // ---- fixed handlers of the link protocol ----
  // Greeting (code 0): status 0 asks for the client's version; 1 carries the
  // own unit index and the clock seed and leads to the login and the ping;
  // anything else refuses the connection.
  static void HandleConnectSuccess(InPacket& packet);
  // Item definitions (code 530).
  static void HandleItemDefines(InPacket& packet);
  // Clock seed (code 549).
  static void HandleClientSeed(InPacket& packet);

 private:
  struct State;
  static State& GetState();
};
