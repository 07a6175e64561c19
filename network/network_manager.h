#pragma once
// NetworkManager: the client's link to the game server. It connects (with a
// time-out and retries), receives, sends, keeps the authorisation and ping
// timers and drives the first exchange of a new connection together with
// the router (PacketReceiver's greeting handler).
//
// Three ways of connecting: a first connection to a chosen channel
// (ConnectChannel, through the connect event or HandleConnect), a move to
// another channel ordered by the server (ChangeChannel), and a reconnection
// after a loss (Reconnect). A request of the first two kinds makes at most
// three attempts, each bounded by the 5 s connect time-out (name resolution
// included), then raises OnConnectTimeOut once. A reconnection tries until
// it connects, with the reconnect back-off (ReconnectBackOff) between
// attempts: the first retry at once, then 0.5 s doubling up to 10 s, less
// the time the failed attempt took (a 5 s time-out shortens the pause by
// 5 s). Every end of an attempt counts, a connection that is dropped soon
// after it was made too: Reconnect() after such a drop waits for the pause
// as well. Only a connection that stayed up for the stable time
// (ClientLimits::stableConnectionSeconds) starts the back-off afresh, and
// so does a new request (HandleConnect, ChangeChannel).
//
// Receiving stops while the packets received and not yet handled exceed
// ClientLimits::receiveQueueBytes (see ReceivePath); the link stays up.
//
// The link is a component, but its state is static (one game-server
// connection per run, kept in the engine context); one component must exist
// for the timers and events to work.
//
// Threads: everything here runs on the main thread. The attempts, the
// socket, the frames, the timers and the back-off are the link core's
// (LinkCore, shared with the connect-server link); results come back through
// the NetworkDispatcher queue, each tagged with its connection's number, and
// the results of a connection the link has left behind are ignored. A packet
// given from another thread is posted to the main thread and encoded there.
// An error on the current connection always closes it before the event is
// raised.
//
// Timers are frame-driven on the engine clock: the connect time-out and the
// reconnection pause count real time, the authorisation (10 s) and ping
// (10 s) timers game time.

#include <any>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "core/events/event_channels.h"
#include "core/packets/out_packet.h"
#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/base/event.h"
#include "engine/objects/ref.h"

class InPacket;
struct FrameKeys;
struct TcpError;
class LinkCore;

class NetworkManager : public engine::Component {
 public:
  enum class ConnectionType { None = 0, ConnectChannel = 1, ChangeChannel = 2, Reconnect = 3 };

  static constexpr int BUFFER_SIZE = 262144;
  // Real time a connection attempt may take, resolution included.
  static constexpr double CONNECT_TIMEOUT_SECONDS = 5.0;
  // Game time from an accepted connection to the login reply.
  static constexpr double AUTH_TIMEOUT_SECONDS = 10.0;
  // Game time between pings.
  static constexpr double PING_INTERVAL_SECONDS = 10.0;
  // Retries after the first attempt of a ConnectChannel or ChangeChannel request.
  static constexpr int MAX_CONNECT_RETRIES = 2;

  static void Describe(engine::TypeBuilder<NetworkManager>& type);

  // ---- connection requests ----
  // The connect event's listener: payload std::vector<std::any> of the
  // address (std::string) and the port (std::uint16_t, or any integer type
  // within 0..65535). Type := ConnectChannel; closes the current connection,
  // then connects to that address (an empty one means the last address).
  // A payload of another shape is reported and ignored.
  static void HandleConnect(const std::any& param);
  // Nothing while a connection or an attempt exists (or after quitting).
  // Otherwise stores the target and starts an attempt; `init` (or type
  // Reconnect) starts the attempt count afresh.
  static void StartConnection(const std::string& ipAddress, std::uint16_t port, bool init);
  // Stores the move's target (empty address: the last one) and token,
  // type := ChangeChannel, closes, then connects there.
  static void ChangeChannel(const std::string& ipAddress, std::uint16_t port, const std::string& token);
  static void ChangeChannel();
  // Type := Reconnect and connects to the last address again, once the
  // back-off of the last attempt has passed; does not close first.
  static void Reconnect();
  // Closes the current connection or attempt and stops both timers; `retry`,
  // when given, is posted to run on the main thread afterwards.
  static void CloseConnection(std::function<void()> retry = {});

  // ---- sending ----
  // Encodes and hands the frame to the socket; lost without a report when
  // there is no connection or it cannot be encoded.
  static void SendPacket(OutPacket packet);
  // Packet 75 with the game clock in seconds, when connected.
  static void SendPing();

  // ---- timers ----
  static void BeginAuthThread();
  static void AbortAuthThread();
  static void BeginPingThread();
  static void AbortPingThread();

  // ---- delivery and notices ----
  // Code 188 goes to the page-event handlers, every other code to the router.
  static void ReceivePacket(InPacket& packet);
  // Loading server select (2) or login (3) closes the connection.
  static void HandleLoadScene(int sceneId);
  // Closes for good: no connection is started afterwards.
  static void HandleApplicationQuitting();

  // ---- state ----
  static ConnectionType CurrentConnectionType();
  static const std::string& ChannelChangeToken();
  static bool IsConnected();
  // True when the type is ConnectChannel.
  static bool IsNormalConnection();
  // A connection attempt is under way (not yet accepted).
  static bool IsConnecting();
  static const std::string& IpAddress();
  static std::uint16_t Port();
  static int ConnectTimeoutAttempts();
  // The number of the current connection or attempt (0: none).
  static std::uint64_t ConnectionNumber();
  // Attempts in a row that failed or did not stay up, counted as each closes.
  static int ReconnectFailures();
  // The back-off before the next reconnection attempt after `failures` failed ones.
  static double ReconnectDelay(int failures);
  // The link's shared core: attempts, receive figures (queued bytes, the
  // receive hold), the back-off.
  static const LinkCore& Core();

  // The scrambler's key tables (from the client configuration); needed
  // before the first connection.
  static void SetFrameKeys(std::shared_ptr<const FrameKeys> keys);

  // ---- events ----
  static engine::Event<>& OnConnectTimeOut();
  static engine::Event<>& OnAuthorizationTimeout();
  static engine::Event<>& OnDisconnect();
  static engine::Event<bool>& OnAuthThread();
  static engine::Event<bool>& OnPingThread();

  // The channel through which the login scene asks for a connection.
  void SetConnectEvent(engine::Ref<ObjectEventChannelSO> channel);
  ObjectEventChannelSO* ConnectEvent() const { return _connectEvent.Get(); }

 protected:
  void Awake() override;
  void OnDestroy() override;

 private:
  struct State;
  static State& GetState();
  static State* FindState();
  static NetworkManager* Instance();
  static bool IsCurrent(std::uint64_t number);

  // Results of the I/O thread, on the main thread.
  static void HandleConnectSuccess(std::uint64_t number);
  static void HandleConnectError(std::uint64_t number, const TcpError& error);
  static void HandleReceiveError(std::uint64_t number, const TcpError& error);
  static void HandleSendError(std::uint64_t number, std::exception_ptr error);
  static void HandleRetryConnection();
  static void AuthTimeOut();
  static void StopRoutineOf(engine::RoutineHandle& handle);

  void HandleAuthThread(bool start);
  void HandlePingThread(bool start);
  void StartConnectTimer(std::uint64_t number);
  void StartRetryTimer(double delay);

  engine::Ref<ObjectEventChannelSO> _connectEvent;
  engine::SubscriptionSet _subscriptions;
  engine::Subscription _connectEventSubscription;
  OutPacket::SinkRegistration _sink;
};
