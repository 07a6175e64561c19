/*
 * Runs the client's link to the game server. A request stores its target and connection type,
 * closes the old connection and queues the new start through NetworkDispatcher; Reconnect alone
 * skips the close. StartConnection opens the socket under a number, and the handlers for success,
 * connect errors and receive errors ignore a number that is no longer current. Failures pass
 * through CloseConnection before anything is retried or announced, because StartConnection refuses
 * to run while LinkCore still holds a connection. The state lives in the engine context, while the
 * component hosts the timers, so no attempt starts without an active one.
 */
#include "network/network_manager.h"

#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/config/client_limits.h"
#include "core/packets/in_packet.h"
#include "core/report/logger.h"
#include "core/config/platform_access.h"
#include "core/scenes/scene_loader.h"
#include "engine/platform/application.h"
#include "engine/objects/context.h"
#include "engine/time/routine.h"
#include "engine/time/time.h"
#include "network/frame_keys.h"
#include "network/io_service.h"
#include "network/network_dispatcher.h"
#include "network/packet_code.h"
#include "network/packet_encode.h"
#include "network/packet_receiver.h"
#include "network/reconnect_back_off.h"
#include "network/link_core.h"
#include "network/tcp_connection.h"
#include "network/ui_packet.h"

struct NetworkManager::State {
  // Survives a close: HandleRetryConnection chooses its retry rule by it, and LoginData::SendLogin
  // the login packet.
  ConnectionType connectionType = ConnectionType::None;
  std::string ipAddress;
  std::uint16_t port = 65535;
  std::string channelChangeIpAddress;
  std::uint16_t channelChangePort = 65535;
  std::string channelChangeToken;
  int connectTimeoutAttempts = 0;
  bool isConnected = false;
  // Once set it stays set here, so a retry still waiting in the queue cannot reopen the link
  // during shutdown.
  bool quitting = false;

  // Attempts, socket, frames, timers and the back-off (every attempt ends
  // in the close sequence; up from the TCP connect).
  LinkCore core{"game-server link"};
  std::shared_ptr<const TcpConnection::Events> socketEvents;

  NetworkManager* instance = nullptr;
  engine::RoutineHandle authRoutine;
  engine::RoutineHandle pingRoutine;
  engine::RoutineHandle connectTimer;
  engine::RoutineHandle retryTimer;

  engine::Event<> onConnectTimeOut;
  engine::Event<> onAuthorizationTimeout;
  engine::Event<> onDisconnect;
  engine::Event<bool> onAuthThread;
  engine::Event<bool> onPingThread;
};

namespace {

double StableSeconds() { return static_cast<double>(ClientLimits::Current().stableConnectionSeconds); }

// The port of a connect request: any integer type within 0..65535.
bool ReadPort(const std::any& value, std::uint16_t& port) {
  auto take = [&port](auto v) {
    using V = decltype(v);
    if constexpr (std::is_signed_v<V>) {
      if (v < 0) return false;
    }
    // Compared at 64 bits before the narrowing cast: 65536 is refused here, where the cast alone
    // would turn it into port 0.
    if (static_cast<std::uint64_t>(v) > std::numeric_limits<std::uint16_t>::max()) return false;
    port = static_cast<std::uint16_t>(v);
    return true;
  };
  // any_cast matches the exact type and converts nothing, so each accepted integer type needs its
  // own line; a port held as a double, for example, falls through to false.
  if (auto* p = std::any_cast<std::uint16_t>(&value)) return take(*p);
  if (auto* p = std::any_cast<int>(&value)) return take(*p);
  if (auto* p = std::any_cast<unsigned>(&value)) return take(*p);
  if (auto* p = std::any_cast<std::int16_t>(&value)) return take(*p);
  if (auto* p = std::any_cast<long>(&value)) return take(*p);
  if (auto* p = std::any_cast<unsigned long>(&value)) return take(*p);
  if (auto* p = std::any_cast<long long>(&value)) return take(*p);
  if (auto* p = std::any_cast<unsigned long long>(&value)) return take(*p);
  return false;
}

}  // namespace

NetworkManager::State& NetworkManager::GetState() {
  IoService::Current();  // made first, so it outlives the connection kept here
  State& s = engine::Context::Current().Slot<State>();
  // Built once and shared by all attempts: the handlers capture nothing and tell attempts apart by
  // the number they are given.
  if (!s.socketEvents) {
    auto events = std::make_shared<TcpConnection::Events>();
    events->connected = [](std::uint64_t n) { HandleConnectSuccess(n); };
    events->connectFailed = [](std::uint64_t n, const TcpError& e) { HandleConnectError(n, e); };
    events->receiveFailed = [](std::uint64_t n, const TcpError& e) { HandleReceiveError(n, e); };
    s.socketEvents = std::move(events);
  }
  return s;
}

// Unlike GetState this gives null when there is no context or no state yet, so callers can look
// without needing either.
NetworkManager::State* NetworkManager::FindState() {
  engine::Context* context = engine::Context::TryCurrent();
  return context ? context->FindSlot<State>() : nullptr;
}

NetworkManager* NetworkManager::Instance() { return GetState().instance; }

// Results arrive through a queue and may be late: if connection 4 has been replaced by 5, a
// failure reported for 4 must not close 5.
bool NetworkManager::IsCurrent(std::uint64_t number) {
  State* s = FindState();
  return s && s->core.IsCurrent(number);
}

void NetworkManager::Describe(engine::TypeBuilder<NetworkManager>& type) {
  type.Field("_connectEvent", &NetworkManager::_connectEvent);
}

// ---- configuration ------------------------------------------------------------

void NetworkManager::SetFrameKeys(std::shared_ptr<const FrameKeys> keys) {
  GetState().core.SetFrameKeys(std::move(keys), [](InPacket& packet) { ReceivePacket(packet); });
}

// ---- connection requests ------------------------------------------------------------

void NetworkManager::HandleConnect(const std::any& param) {
  std::string address;
  std::uint16_t port = 0;
  const auto* list = std::any_cast<std::vector<std::any>>(&param);
  // Stays null for a parameter that is not a list, a list shorter than two, or a first element
  // that is not a std::string. The next test reads element 1 only after this one is non-null, so
  // the index is in range.
  const std::string* text = list && list->size() >= 2 ? std::any_cast<std::string>(&(*list)[0]) : nullptr;
  if (!text || !ReadPort((*list)[1], port)) {
    // Refused before CloseConnection, so a malformed request leaves the present connection
    // running.
    Logger::LogException(std::invalid_argument("connect request: expected an address and a port"), false);
    return;
  }
  address = *text;
  State& s = GetState();
  s.connectionType = ConnectionType::ConnectChannel;
  // An empty address means the last one used, looked up when the queued action runs and not when
  // the request is made.
  CloseConnection([address = std::move(address), port] {
    StartConnection(address.empty() ? GetState().ipAddress : address, port, true);
  });
  // A new request: what went wrong before does not count against it.
  s.core.BackOff().Reset();
}

void NetworkManager::StartConnection(const std::string& ipAddress, std::uint16_t port, bool init) {
  State& s = GetState();
  // One attempt at a time; a running one is not replaced.
  if (s.core.Connection() || s.quitting) return;
  StopRoutineOf(s.retryTimer);
  // Stored before the component check below, so retries and reconnections have this target even if
  // the start is given up there.
  s.ipAddress = ipAddress;
  s.port = port;
  // A retry passes init as false so that the count can climb to the limit. Reconnections are reset
  // on every start: a failure makes it 1, the next start 0 again, so they never run out of
  // attempts.
  if (init || s.connectionType == ConnectionType::Reconnect) s.connectTimeoutAttempts = 0;

  NetworkManager* instance = s.instance;
  if (!instance || !instance->IsActiveAndEnabled()) {
    // Without the component there are no timers: nothing would end the attempt.
    Logger::LogException(std::logic_error("game-server link: no active NetworkManager component"), false);
    return;
  }
  // Begun before Open, so that an exception from Open still ends an attempt the back-off knows
  // about.
  s.core.BackOff().Begin(engine::Time::RealTime());
  try {
    const std::uint64_t number = s.core.Open(ipAddress, port, s.socketEvents);
    instance->StartConnectTimer(number);
  } catch (const std::exception& e) {
    // A failure to start counts as a failed attempt, retried like any other.
    Logger::LogException(e, false);
    // The retry goes through the queue; a direct call would recurse through HandleRetryConnection
    // for as long as starting keeps failing.
    CloseConnection([] { HandleRetryConnection(); });
  }
}

void NetworkManager::ChangeChannel(const std::string& ipAddress, std::uint16_t port, const std::string& token) {
  State& s = GetState();
  // An empty address keeps the current server and changes only the port.
  s.channelChangeIpAddress = ipAddress.empty() ? s.ipAddress : ipAddress;
  s.channelChangePort = port;
  s.channelChangeToken = token;
  // Type and token wait in the state because SendLogin reads both when the login is sent, not when
  // the move is asked for.
  s.connectionType = ConnectionType::ChangeChannel;
  CloseConnection([] { ChangeChannel(); });
  // Must follow CloseConnection, which ends the old connection in the back-off and may count it as
  // a failure; a reset before it would leave that pause in force.
  s.core.BackOff().Reset();
}

void NetworkManager::ChangeChannel() {
  State& s = GetState();
  StartConnection(s.channelChangeIpAddress, s.channelChangePort, true);
}

// Does not close anything first: while a connection or attempt is held, StartConnection returns at
// once and the call changes only the type, which then governs the retries of that attempt.
void NetworkManager::Reconnect() {
  State& s = GetState();
  s.connectionType = ConnectionType::Reconnect;
  // A connection that dropped soon after it was made backs off like a failed attempt.
  const double pause = s.core.BackOff().Remaining(engine::Time::RealTime());
  // Without an active component there is no timer to wait on, so the pause is skipped and
  // StartConnection reports the missing component.
  if (pause > 0 && !s.core.Connection() && !s.quitting && s.instance && s.instance->IsActiveAndEnabled()) {
    s.instance->StartRetryTimer(pause);
    return;
  }
  StartConnection(s.ipAddress, s.port, true);
}

// Works with or without an open connection. The retry is queued last, after the socket is
// released, since StartConnection would otherwise find the old connection and return.
void NetworkManager::CloseConnection(std::function<void()> retry) {
  State& s = GetState();
  StopRoutineOf(s.connectTimer);
  StopRoutineOf(s.retryTimer);
  // Cleared before the abort events below, so a packet that a listener sends in answer to them is
  // dropped instead of written to a closing link.
  s.isConnected = false;
  s.core.BackOff().End(engine::Time::RealTime(), StableSeconds());
  AbortPingThread();
  AbortAuthThread();
  // The socket goes at once; its loop ends on the I/O thread without a report.
  s.core.Close();
  // A plain close passes an empty function, which tests false, and queues nothing.
  if (retry) NetworkDispatcher::Enqueue([retry = std::move(retry)] { retry(); });
}

// ---- results of the I/O thread ------------------------------------------------------------

void NetworkManager::HandleConnectSuccess(std::uint64_t number) {
  if (!IsCurrent(number)) return;
  State& s = GetState();
  StopRoutineOf(s.connectTimer);
  // Runs before isConnected goes up: SendPacket drops packets until then, so none is encoded ahead
  // of Init.
  if (s.core.Encoder()) s.core.Encoder()->Init();
  s.core.Accept();
  s.isConnected = true;
  s.core.BackOff().Up(engine::Time::RealTime());
  // Last, because a listener may send at once and SendPacket needs isConnected to be true. The
  // component's own listener starts the authorization time-out.
  BeginAuthThread();
}

void NetworkManager::HandleConnectError(std::uint64_t number, const TcpError& error) {
  if (!IsCurrent(number)) return;
  // A time-out is expected and not reported; nothing is sent for the others.
  if (error.kind != TcpError::Kind::TimedOut) Logger::LogException(error.ToException(), false);
  CloseConnection([] { HandleRetryConnection(); });
}

void NetworkManager::HandleRetryConnection() {
  State& s = GetState();
  if (s.quitting) return;
  s.connectTimeoutAttempts += 1;
  if (s.connectionType == ConnectionType::Reconnect) {
    // Retries without end, but a dead network must not spin: the first
    // retry is at once, the next ones wait longer and longer, less the time
    // the failed attempt took.
    const double delay = s.core.BackOff().Remaining(engine::Time::RealTime());
    if (delay <= 0 || !s.instance || !s.instance->IsActiveAndEnabled()) {
      StartConnection(s.ipAddress, s.port, false);
    } else {
      s.instance->StartRetryTimer(delay);
    }
    return;
  }
  // The failure is already counted, so the limit is the number of retries after the first attempt:
  // if it were 3, failures 1 to 3 would start again and the fourth would raise the event.
  if (s.connectTimeoutAttempts <= MAX_CONNECT_RETRIES) {
    StartConnection(s.ipAddress, s.port, false);
    return;
  }
  s.onConnectTimeOut.Raise();
  // Only a channel move that fails during gameplay goes back to the login scene from here;
  // otherwise the reaction is left to the listeners.
  if (SceneLoader::IsGameplay() && s.connectionType == ConnectionType::ChangeChannel) SceneLoader::LoadLogin();
}

void NetworkManager::HandleReceiveError(std::uint64_t number, const TcpError& error) {
  if (!IsCurrent(number)) return;
  // Socket errors and the server's close are the link's business; a failure
  // of the data itself is reported (not sent).
  if (error.kind == TcpError::Kind::Frame) Logger::LogException(error.ToException(), false);
  CloseConnection();
  // Raised after the close, so that a listener calling Reconnect finds no connection in the way.
  // Nothing is retried here; that is up to the listeners.
  GetState().onDisconnect.Raise();
}

void NetworkManager::HandleSendError(std::uint64_t number, std::exception_ptr error) {
  if (!IsCurrent(number)) return;
  CloseConnection();
  // The report goes to the connect server, not through this broken link.
  Logger::LogException(error, true);
  GetState().onDisconnect.Raise();
}

// ---- sending --------------------------------------------------------------------------

void NetworkManager::SendPacket(OutPacket packet) {
  if (!LinkCore::OnMainThread()) {
    // Frames are encoded on the main thread only, in the order they are given there.
    LinkCore::PostToMainThread([packet = std::move(packet)]() mutable { SendPacket(std::move(packet)); });
    return;
  }
  State& s = GetState();
  // Without a connection the packet is dropped silently. One posted from another thread is judged
  // when its turn comes, so it may be dropped, or go out on a newer connection, although the link
  // looked different when it was given.
  if (!s.isConnected) return;
  s.core.Write(std::move(packet), &HandleSendError);
}

void NetworkManager::SendPing() {
  if (!IsConnected()) return;
  OutPacket packet = OutPacket::Create(PacketCode::PING);
  // A float has 24 significant bits, so the time gets coarser as the run goes on: from 131072
  // seconds, about 36 hours, it moves in steps of 1/64 second.
  packet.AddFloat(static_cast<float>(engine::Time::GameTime()));
  SendPacket(std::move(packet));
}

// ---- timers ------------------------------------------------------------------------------

void NetworkManager::BeginAuthThread() { GetState().onAuthThread.Raise(true); }
// No thread is involved in these four: they raise an event, and HandleAuthThread or
// HandlePingThread answers it while a component is subscribed.
void NetworkManager::AbortAuthThread() { GetState().onAuthThread.Raise(false); }
// HandleConnectSuccess begins only the authorization timer, so pings need a call of their own.
void NetworkManager::BeginPingThread() { GetState().onPingThread.Raise(true); }
void NetworkManager::AbortPingThread() { GetState().onPingThread.Raise(false); }

void NetworkManager::StopRoutineOf(engine::RoutineHandle& handle) {
  if (State* s = FindState()) {
    s->core.StopTimer(handle);
  } else {
    handle = {};
  }
}

void NetworkManager::HandleAuthThread(bool start) {
  State& s = GetState();
  // Stopped even for a start, so a second start begins the time-out afresh instead of running two.
  StopRoutineOf(s.authRoutine);
  if (!start) return;
  s.core.StartTimer(s.authRoutine, AUTH_TIMEOUT_SECONDS, LinkCore::TimerClock::Game, [] { AuthTimeOut(); });
}

// The close stops authRoutine, the very timer making this call; raising the event from the queue
// keeps the listeners out of it.
void NetworkManager::AuthTimeOut() {
  CloseConnection([] { GetState().onAuthorizationTimeout.Raise(); });
}

void NetworkManager::HandlePingThread(bool start) {
  State& s = GetState();
  StopRoutineOf(s.pingRoutine);
  if (!start || !IsActiveAndEnabled()) return;
  // The lambda must stay free of captures: a coroutine's captures live in the lambda object, which
  // may be gone when the routine resumes after its first wait.
  s.pingRoutine = StartRoutine([]() -> engine::Routine {
    const engine::WaitForSeconds interval(PING_INTERVAL_SECONDS);
    // The first ping goes out at once, the next after each interval. The test cannot tell one
    // connection from the next, so a loop left running across a quick reconnection would ping
    // beside the new one; the stop in CloseConnection prevents that.
    while (IsConnected()) {
      SendPing();
      co_await interval;
    }
  });
}

void NetworkManager::StartConnectTimer(std::uint64_t number) {
  State& s = GetState();
  // The attempt answers with its own failure (or its success, if it got
  // there first); either comes back through the queue.
  s.core.StartTimer(s.connectTimer, CONNECT_TIMEOUT_SECONDS, LinkCore::TimerClock::Real,
                    [number] { GetState().core.TimeOut(number); });
}

// The target is read when the timer fires, not when it is set. Both callers are on the
// reconnection path, where StartConnection resets the count although init is false.
void NetworkManager::StartRetryTimer(double delay) {
  State& s = GetState();
  s.core.StartTimer(s.retryTimer, delay, LinkCore::TimerClock::Real, [] {
    State& state = GetState();
    StartConnection(state.ipAddress, state.port, false);
  });
}

double NetworkManager::ReconnectDelay(int failures) { return ReconnectBackOff::Delay(failures); }

// ---- delivery and notices --------------------------------------------------------------------

void NetworkManager::ReceivePacket(InPacket& packet) {
  // A UI event is delivered as a UIPacket, and the return keeps it from being delivered again as a
  // plain packet.
  if (packet.Code() == PacketCode::UI_EVENT) {
    UIPacket page(packet);
    PacketReceiver::ReceivePacket(page);
    return;
  }
  PacketReceiver::ReceivePacket(packet);
}

void NetworkManager::HandleLoadScene(int sceneId) {
  // Leaving for these scenes is a wanted close, so nothing is retried and onDisconnect is not
  // raised.
  if (sceneId == SceneID::ServerSelect || sceneId == SceneID::Login) CloseConnection();
}

void NetworkManager::HandleApplicationQuitting() {
  // Set before the close, so a listener that reacts to its events by asking for a connection is
  // already refused.
  GetState().quitting = true;
  CloseConnection();
}

// ---- state ------------------------------------------------------------------------------------

NetworkManager::ConnectionType NetworkManager::CurrentConnectionType() { return GetState().connectionType; }
const std::string& NetworkManager::ChannelChangeToken() { return GetState().channelChangeToken; }
bool NetworkManager::IsConnected() { return GetState().isConnected; }
// Tells the kind of the last request, not whether the link is up.
bool NetworkManager::IsNormalConnection() { return GetState().connectionType == ConnectionType::ConnectChannel; }
bool NetworkManager::IsConnecting() {
  State& s = GetState();
  // LinkCore holds a connection from Open on, so one that is not yet up is an attempt. During the
  // pause before a retry this is false.
  return s.core.Connection() && !s.isConnected;
}
const std::string& NetworkManager::IpAddress() { return GetState().ipAddress; }
std::uint16_t NetworkManager::Port() { return GetState().port; }
int NetworkManager::ConnectTimeoutAttempts() { return GetState().connectTimeoutAttempts; }
std::uint64_t NetworkManager::ConnectionNumber() { return GetState().core.Number(); }
int NetworkManager::ReconnectFailures() { return GetState().core.BackOff().Failures(); }
const LinkCore& NetworkManager::Core() { return GetState().core; }

engine::Event<>& NetworkManager::OnConnectTimeOut() { return GetState().onConnectTimeOut; }
engine::Event<>& NetworkManager::OnAuthorizationTimeout() { return GetState().onAuthorizationTimeout; }
engine::Event<>& NetworkManager::OnDisconnect() { return GetState().onDisconnect; }
engine::Event<bool>& NetworkManager::OnAuthThread() { return GetState().onAuthThread; }
engine::Event<bool>& NetworkManager::OnPingThread() { return GetState().onPingThread; }

// ---- the component ----------------------------------------------------------------------------

void NetworkManager::SetConnectEvent(engine::Ref<ObjectEventChannelSO> channel) {
  _connectEvent = std::move(channel);
  // Dropped before the new channel is looked at, so a null channel ends up with no subscription
  // and setting the same one twice with a single one.
  _connectEventSubscription.Reset();
  if (ObjectEventChannelSO* event = _connectEvent.Get()) {
    _connectEventSubscription = event->OnEventRaised.Add([](std::any param) { HandleConnect(param); });
  }
}

void NetworkManager::Awake() {
  State& s = GetState();
  // The latest component to wake takes over the link; OnDestroy of an earlier one then sees that
  // it is no longer the instance.
  s.instance = this;
  s.core.SetHost(this);
  _subscriptions += s.onAuthThread.Add([this](bool start) { HandleAuthThread(start); });
  _subscriptions += s.onPingThread.Add([this](bool start) { HandlePingThread(start); });
  _subscriptions += SceneLoader::OnLoadScene().Add([](int sceneId) { HandleLoadScene(sceneId); });
  if (engine::Application* app = PlatformAccess::GetApplication()) {
    _subscriptions += app->OnQuitting.Add([] { HandleApplicationQuitting(); });
  }
  // Subscribes to the channel already held in the field that Describe exposes.
  SetConnectEvent(_connectEvent);
  _sink = OutPacket::SetGameServerSink([](OutPacket&& packet) { SendPacket(std::move(packet)); });
}

void NetworkManager::OnDestroy() {
  // The sink and subscriptions go first, so no packet or event reaches this component while the
  // rest is taken apart.
  _sink.Reset();
  _connectEventSubscription.Reset();
  _subscriptions.Clear();
  State* s = GetGameObject()->GetContext().FindSlot<State>();
  // A component that has been replaced must leave the link alone, since it now belongs to its
  // successor.
  if (!s || s->instance != this) return;
  s->instance = nullptr;
  // Our routines stop with us.
  s->core.ForgetTimers({&s->authRoutine, &s->pingRoutine, &s->connectTimer, &s->retryTimer});
  s->core.SetHost(nullptr);
  // The connection goes with the component, without an event.
  s->isConnected = false;
  // Closes the core directly: CloseConnection would also raise the abort events and end the
  // attempt in the back-off.
  s->core.Close();
}
