#pragma once
// LinkCore: what the two server links (NetworkManager to the game server,
// NetworkManagerCSS to the connect server) share. Each link keeps one in its
// run state and adds its own protocol on top:
//   - numbered attempts: every connection attempt gets the next number, and
//     every result that comes back (connect, receive, write) carries it, so
//     the results of an attempt the link has left behind are ignored;
//   - the socket seam (LinkSocket): the production transport is one
//     TcpConnection on the shared I/O thread, whose writes report their
//     completion; tests put a transport of their own in its place;
//   - the frame encoder and the receive path (ReceivePath: one batch per
//     socket read, the receive budget, back-pressure);
//   - the connect, handshake and authorisation timers, run as routines of
//     the link's component on the engine clock (real or game time);
//   - the reconnect back-off;
//   - the one route from other threads to the main thread.
//
// The route: socket results, received batches, failed writes and sends made
// on other threads all reach the main thread through the NetworkDispatcher
// queue of the run, and through nothing else. The connection's own results
// go to the queue the link took on the main thread when it made the
// attempt; code on a thread without a context (a worker's send or report)
// posts with NetworkDispatcher::Enqueue, which reaches the queue of the run
// whose dispatcher was set up last. Where this runs in a frame: the
// dispatcher component's Update, in step 5 of the frame order written in
// engine/objects/context.h (after the engine's own main-thread queue of
// step 2, which serves engine services such as HTTP and tasks and carries
// nothing of the links), at most NetworkDispatcher::MAX_ACTIONS_PER_FRAME
// actions a frame; a socket read's batch is one action, and its packets run
// one after the other inside it.
//
// Threads: main thread, except where a member says otherwise.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "core/packets/out_packet.h"
#include "engine/base/unique_function.h"
#include "engine/time/routine.h"
#include "network/reconnect_back_off.h"
#include "network/tcp_connection.h"

namespace engine {
class Component;
}
class PacketEncode;
class DispatchQueue;
struct FrameKeys;

class LinkCore {
 public:
  // A failed write of connection `number`, on the main thread.
  using WriteFailed = void (*)(std::uint64_t number, std::exception_ptr error);
  enum class TimerClock { Real, Game };

  // `name` appears in the link's errors ("game-server link").
  explicit LinkCore(std::string name);
  ~LinkCore();
  LinkCore(const LinkCore&) = delete;
  LinkCore& operator=(const LinkCore&) = delete;

  const std::string& Name() const { return _name; }

  // ---- frame keys: the encoder and the receive path ----
  // Null keys drop both (nothing can be framed any more).
  void SetFrameKeys(std::shared_ptr<const FrameKeys> keys, ReceivePath::Handler handler);
  bool HasFrameKeys() const { return _encoder && _receive; }
  PacketEncode* Encoder() const { return _encoder.get(); }
  ReceivePath* Receive() const { return _receive.get(); }

  // ---- numbered attempts ----
  // Numbers the next attempt and makes it the current one.
  std::uint64_t NextNumber();
  // A TCP attempt to host and port under the next number, its receive
  // budget from the settings; throws when it cannot start (no keys).
  std::uint64_t Open(const std::string& host, std::uint16_t port,
                     std::shared_ptr<const TcpConnection::Events> events);
  // The number of the attempt or connection under way; 0: none.
  std::uint64_t Number() const { return _current; }
  bool IsCurrent(std::uint64_t number) const { return number != 0 && number == _current; }
  // The TCP attempt or connection under way, if it is one.
  TcpConnection* Connection() const { return _connection.get(); }
  // Fails the TCP attempt `number` with a time-out unless it connected.
  void TimeOut(std::uint64_t number);
  // The connection is made: `socket` carries its writes. Without one, the
  // transport is the TCP connection of the current attempt.
  void Accept(std::shared_ptr<LinkSocket> socket = nullptr);
  LinkSocket* Socket() const { return _socket.get(); }
  // Drops the attempt or connection: the socket is shut down, the TCP side
  // closed (its receive loop ends on the I/O thread without a report), and
  // nothing of it is current any more.
  void Close();

  // ---- writes ----
  // Encodes the packet and writes it on the link's socket; false when there
  // is none or the packet cannot be framed (it is lost). A failed write runs
  // `failed` with the connection's number on the main thread.
  bool Write(OutPacket packet, WriteFailed failed);

  // ---- timers, as routines of the link's component ----
  void SetHost(engine::Component* host) { _host = host; }
  engine::Component* Host() const { return _host; }
  // Replaces the timer in `handle`; nothing without an active host.
  void StartTimer(engine::RoutineHandle& handle, double seconds, TimerClock clock, std::function<void()> then);
  void StopTimer(engine::RoutineHandle& handle);
  // The host is going: its routines stop with it.
  void ForgetTimers(std::initializer_list<engine::RoutineHandle*> handles);

  ReconnectBackOff& BackOff() { return _backOff; }
  const ReconnectBackOff& BackOff() const { return _backOff; }

  // ---- receive figures (any thread) ----
  std::int64_t ReceiveQueuedBytes() const { return _receive ? _receive->QueuedBytes() : 0; }
  std::int64_t PeakReceiveQueuedBytes() const { return _receive ? _receive->PeakQueuedBytes() : 0; }
  bool IsReceiveHeld() const { return _receive && _receive->IsHeld(); }

  // ---- the route ----
  // True on the run's main thread.
  static bool OnMainThread();
  // Any thread: runs `action` on the main thread through the dispatcher queue.
  static void PostToMainThread(engine::UniqueFunction<void()> action);
  // Main thread: this run's queue as the I/O thread posts to it.
  static MainThreadPost RunPost();

 private:
  std::string _name;
  std::unique_ptr<PacketEncode> _encoder;
  std::shared_ptr<ReceivePath> _receive;
  std::uint64_t _last = 0;
  std::uint64_t _current = 0;
  std::shared_ptr<TcpConnection> _connection;
  std::shared_ptr<LinkSocket> _socket;
  engine::Component* _host = nullptr;
  ReconnectBackOff _backOff;
};
