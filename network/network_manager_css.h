#pragma once
// NetworkManagerCSS: the client's link to the connect server, the first
// server it talks to (update data, login pages before a game server is
// chosen, bundle announcements, deep-link and exception reports, the
// connect server's page events).
//
// Like the game-server link it is a component whose state is static: one
// connect-server connection per process, kept per run in the context.
//
// Connecting: nothing happens until IsReadyForConnection (the start signal
// and the user-data answer are both in). StartConnection() then takes the
// next address of the pool the user data gave (connect_ip, each of its
// servers, connect_ip again; its connect_port, or 44407 for 0), or the
// tenant's fixed address when the tenant forces it or the user data gave no
// address. Each attempt is one TcpConnection with its own number; results
// of a connection the link has left behind are ignored. The connect time-out
// (5 s) and the handshake time-out (10 s after the TCP connect) run on the
// engine's real-time clock on the main thread.
//
// Closing: every close but the quit is followed by a new attempt, after the
// reconnect back-off (ReconnectBackOff): the first retry is at once, closes
// in a row wait 0.5 s doubling to at most 10 s, less the time the closed
// attempt took (so the attempt after a 10 s handshake time-out comes at
// once). A handshaken connection that stayed up for the stable time
// (ClientLimits::stableConnectionSeconds) starts the back-off afresh; one
// that a server drops right after its handshake does not. A connection
// counts as one failure however many errors it reports (its receive and its
// send side may both fail).
//
// Receiving stops while the packets received and not yet handled exceed
// ClientLimits::receiveQueueBytes (see ReceivePath), so a server that
// sends faster than the main thread handles is slowed by TCP flow control;
// the link stays up.
//
// Sending (SendPacket) is the one way to the connect server; OutPacket's
// SendCSS forwards here. Until the server's handshake (its packet 100) has
// arrived on the current connection, packets wait in a queue, at most one
// per packet code: the first one waits, later ones with the same code are
// dropped. A send while the link is not connected starts a connection. The
// handshake answers with the client-information packet (ClientInformation)
// and then sends the queue in order. The queue survives closes and
// reconnections; only the handshake empties it.
//
// Receiving: the server's packet 100 is the handshake; packet 37 (a page
// event) goes as a UIPacket to the page-event handlers, whose failures are
// not caught here (they reach the dispatcher, which reports them); any
// other code goes to its registered handlers, whose failures are reported
// (and sent) while the link goes on. Handlers of 100 run after the link's
// own handshake work. A packet nobody handles is dropped.
//
// Threads: everything here runs on the main thread. The attempts, the
// socket, the frames, the timers and the back-off are the link core's
// (LinkCore, shared with the game-server link); socket results come through
// the NetworkDispatcher queue. A send from any other thread is posted to the
// main thread first (the link core's route); a failed write is reported
// from the main thread too, after the link has closed, so the report waits
// in the queue for the next handshake instead of failing on the same broken
// connection again and again. The production socket reports its writes'
// outcome as the seam promises, so this is the path a real failure takes.
//
// Seams for tests: SetConnectionRequest replaces the TCP attempt, the
// Socket interface the transport, SetClientInformationWriter the fields of
// packet 100.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <utility>

#include "core/packets/out_packet.h"
#include "engine/objects/component.h"
#include "engine/base/event.h"
#include "engine/time/routine.h"
#include "network/link_socket.h"

class InPacket;
class UIPacket;
struct FrameKeys;
class PacketEncode;
class LinkCore;

class NetworkManagerCSS : public engine::Component {
 public:
  // Bytes of the receive buffer and of the socket's receive buffer.
  static constexpr int BUFFER_SIZE = 262144;

  // One connection's transport: the link core's socket seam.
  using Socket = LinkSocket;

  // Replaces the TCP attempt of StartConnection() (tests).
  using ConnectionRequest = std::function<void()>;
  // Writes the fields of the client-information packet (code 100) behind the
  // header; `userDataJson` is the raw user-data answer. The default writes
  // ClientInformation::Collect(userDataJson).
  using ClientInformationWriter = std::function<void(OutPacket& packet, const std::string& userDataJson)>;

  // ---- sending ----
  // Sends now when the handshake is done (or for code 100), else queues.
  static void SendPacket(OutPacket packet);
  // After the handshake: sends the queued packets in the order they came.
  static void SendPackets();
  // Empties the queue and the code list.
  static void CleanQueue();

  // ---- connection state ----
  static bool IsConnected();
  static bool IsConnecting();
  static bool IsHandShake();
  // No connection is made before both the start signal and the user-data
  // answer are in; stays true once set.
  static bool IsReadyForConnection();
  static void SetReadyForConnection(bool ready);
  // The raw user-data answer, sent back in the client-information packet.
  static const std::string& UserDataConnectJson();
  static void SetUserDataConnectJson(std::string json);

  // The queue as it stands: the waiting packets' codes, first in first out.
  static std::vector<std::uint16_t> QueuedCodes();
  static const std::deque<OutPacket>& SendQueue();

  // ---- the connection's life ----
  // Nothing when not ready, when an attempt is under way or a socket exists;
  // otherwise marks an attempt under way and starts it to the next address.
  static void StartConnection();
  // An attempt to the tenant's fixed address and port, as StartConnection().
  static void ForceConnection();
  static void SetConnectionRequest(ConnectionRequest connector);
  // A TCP connection is made: the socket becomes the link's, the frame
  // serial restarts, OnConnect is raised.
  static void HandleConnectSuccess(std::shared_ptr<Socket> socket);
  // The server's handshake (packet 100; its body is not read).
  static void HandleOnConnectServiceSuccess(InPacket& packet);
  // Builds and sends the client-information packet.
  static void SendSuccessConnectService(const std::string& userDataJson);
  static void SetClientInformationWriter(ClientInformationWriter writer);
  // A write on the current connection failed.
  static void HandleSendError();
  // Closes the current connection or attempt; with `reconnect` a new
  // StartConnection() follows in the next frame. The queue stays.
  static void CloseConnection(bool reconnect);
  // The application quits: closed for good.
  static void HandleApplicationQuitting();

  // ---- addresses ----
  // Default port of the pool entries when the user data gives 0.
  static constexpr std::uint16_t DEFAULT_PORT = 44407;
  static constexpr double CONNECT_TIMEOUT_SECONDS = 5.0;
  static constexpr double HANDSHAKE_TIMEOUT_SECONDS = 10.0;
  // The user-data answer: stores the raw text and reads the pool from it
  // (an answer that does not read leaves no pool).
  static void ReceivedData(std::string text);
  static bool HasUserData();
  // The tenant's fixed address; `forced` makes every attempt go there. Until
  // it is set, the values of the tenant record in use (SceneLoader) count.
  static void SetTenantAddress(std::string address, std::uint16_t port, bool forced);
  // The fixed address and port as they stand now.
  static std::pair<std::string, std::uint16_t> TenantAddress();
  // The next attempt's address and port, advancing the pool position.
  static std::pair<std::string, std::uint16_t> NextAddress();
  static int IpPoolIndex();
  // Back-off before the retry after this many failed attempts in a row:
  // none for the first, then 0.5 s doubling up to 10 s.
  static double ReconnectDelay(int failures);
  // Failed attempts in a row, one per attempt, counted when it closes.
  static int ReconnectFailures();
  // The link's shared core: attempts, receive figures (queued bytes, the
  // receive hold), the back-off.
  static const LinkCore& Core();

  // ---- receiving ----
  // Adds a handler of a received packet code, run on the main thread; the
  // handler goes with its token. A handler may drop its own token while it
  // runs.
  [[nodiscard]] static engine::Subscription RegisterCallback(std::uint16_t code,
                                                             std::function<void(InPacket&)> handler);
  // Adds a handler of the connect server's page events (packet 37).
  [[nodiscard]] static engine::Subscription RegisterCallback(std::function<void(UIPacket&)> handler);
  // Routes one received packet (see Receiving above).
  static void ReceivePacket(InPacket& packet);

  // The scrambler's key tables (from the client configuration).
  static void SetFrameKeys(std::shared_ptr<const FrameKeys> keys);
  // Raised on the main thread when a TCP connection is made.
  static engine::Event<>& OnConnect();

 protected:
  void Awake() override;
  void OnDestroy() override;

 private:
  struct State;
  static State& GetState();
  static void SendPacketAsync(State& state, OutPacket packet);
  static void HandleWriteFailed(std::uint64_t number, std::exception_ptr error);
  // Marks an attempt under way unless one may not start now.
  static bool BeginAttempt();
  static void StartConnection(const std::string& address, std::uint16_t port);
  static void HandleTcpConnected(std::uint64_t number);
  static void HandleConnectError(std::uint64_t number);
  static void HandleReceiveError(std::uint64_t number);
  static void StopRoutineOf(engine::RoutineHandle& handle);
  static void StartTimer(engine::RoutineHandle& handle, double seconds, std::function<void()> then);

  OutPacket::SinkRegistration _sink;
  engine::Subscription _quitting;
};
