#pragma once
// NetworkManagerCSS: the client's link to the connect server, the first
// server it talks to (update data, login pages before a game server is
// chosen, bundle announcements, deep-link and exception reports, the
// connect server's page events).
//
// Like the game-server link it is a component whose state is static: one
// connect-server connection per process, kept per run in the context.
//
// Sending (SendPacket) is the one way to the connect server; OutPacket's
// SendCSS forwards here. Until the server's handshake (its packet 100) has
// arrived on the current connection, packets wait in a queue, at most one
// per packet code: the first one waits, later ones with the same code are
// dropped. A send while the link is not connected starts a connection. The
// handshake answers with the client-information packet and then sends the
// queue in order. The queue survives closes and reconnections; only the
// handshake empties it.
//
// Connecting (address pool, time-outs, the TCP socket), the receive loop,
// the handshake timer and the per-code handler tables are built with the
// rest of the link: StartConnection() is where a connection attempt starts
// (today it asks the connector hook), HandleConnectSuccess() is where a made
// connection is handed over, and the Socket interface is the transport the
// socket code implements.
//
// Threads: everything here runs on the main thread. A send from any other
// thread is posted to the main thread first (MainThreadRoute); a failed
// write is reported from the main thread too, after the link has closed, so
// the report waits in the queue for the next handshake instead of failing on
// the same broken connection again and again.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/out_packet.h"
#include "engine/component.h"
#include "engine/event.h"
#include "engine/routine.h"
#include <utility>

class InPacket;
struct FrameKeys;
class PacketEncode;

class NetworkManagerCSS : public engine::Component {
 public:
  // Bytes of the receive buffer and of the socket's receive buffer.
  static constexpr int BUFFER_SIZE = 262144;

  // One connection's transport. Write never blocks: `done` runs once the
  // frame is written (null error) or the write failed, on whatever thread the
  // transport completes on.
  class Socket {
   public:
    using WriteDone = std::function<void(std::exception_ptr error)>;
    virtual ~Socket() = default;
    virtual void Write(OutPacket frame, WriteDone done) = 0;
    // Shuts both directions down, closes and releases; never throws.
    virtual void Shutdown() noexcept = 0;
  };

  // Starts a connection attempt to the next address (set by the connection code).
  using ConnectionRequest = std::function<void()>;
  // Writes the fields of the client-information packet (code 100) behind the
  // header; `userDataJson` is the raw user-data answer.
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
  // otherwise marks an attempt under way and starts it.
  static void StartConnection();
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
  static constexpr double RECONNECT_FIRST_DELAY_SECONDS = 0.5;
  static constexpr double RECONNECT_MAX_DELAY_SECONDS = 10.0;
  // The user-data answer: stores the raw text and reads the pool from it
  // (an answer that does not read leaves no pool).
  static void ReceivedData(std::string text);
  static bool HasUserData();
  // The tenant's fixed address; `forced` makes every attempt go there.
  static void SetTenantAddress(std::string address, std::uint16_t port, bool forced);
  // The next attempt's address and port, advancing the pool position.
  static std::pair<std::string, std::uint16_t> NextAddress();
  static int IpPoolIndex();
  // Pause before the retry after this many closes in a row without a
  // handshake: none for the first, then 0.5 s doubling up to 10 s.
  static double ReconnectDelay(int failures);
  static int ReconnectFailures();

  // ---- receiving ----
  // Handlers of a received packet code, run on the main thread; removing the
  // token removes the handler.
  [[nodiscard]] static engine::Subscription AddHandler(std::uint16_t code, std::function<void(InPacket&)> handler);
  // Routes one received packet (the handshake, then the code's handlers).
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
  static void ConnectNext();
  static void StartConnection(const std::string& address, std::uint16_t port);
  static void HandleTcpConnected(std::uint64_t number);
  static void HandleConnectError(std::uint64_t number);
  static void HandleReceiveError(std::uint64_t number);
  static void StopRoutineOf(engine::RoutineHandle& handle);
  static void StartTimer(engine::RoutineHandle& handle, double seconds, std::function<void()> then);

  OutPacket::SinkRegistration _sink;
  engine::Subscription _quitting;
};
