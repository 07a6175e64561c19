#include "network/network_manager_css.h"

#include <algorithm>
#include <utility>

#include "core/config/client_limits.h"
#include "core/packets/in_packet.h"
#include "core/report/logger.h"
#include "core/config/platform_access.h"
#include "core/scenes/scene_loader.h"
#include "engine/platform/application.h"
#include "engine/objects/context.h"
#include "engine/time/time.h"
#include "network/client_information.h"
#include "network/frame_keys.h"
#include "network/io_service.h"
#include "network/network_dispatcher.h"
#include "network/reconnect_back_off.h"
#include "network/link_core.h"
#include "network/tcp_connection.h"
#include <map>
#include <nlohmann/json.hpp>
#include "network/packet_code_css.h"
#include "network/packet_encode.h"
#include "network/ui_packet.h"

struct NetworkManagerCSS::State {
  std::string userDataConnectJson;
  bool isReadyForConnection = false;
  bool isConnecting = false;
  bool isConnected = false;
  bool isHandShake = false;
  std::deque<OutPacket> sendQueue;
  std::vector<std::uint16_t> sendCodeList;
  engine::Event<> onConnect;
  ConnectionRequest connector;
  ClientInformationWriter clientInformation;

  // The pool read from the user data.
  bool hasUserData = false;
  std::string connectIp;
  std::vector<std::string> servers;
  std::uint16_t connectPort = 0;
  int ipPoolIndex = -1;
  // The tenant's fixed address when set here; else the tenant record's.
  bool tenantSet = false;
  std::string tenantAddress;
  std::uint16_t tenantPort = 0;
  bool tenantForced = false;

  // Attempts, socket, frames, timers and the back-off. The back-off counts
  // one failure per attempt, however many errors its connection reports
  // (its receive and its send side); up from the handshake.
  LinkCore core{"connect-server link"};
  std::shared_ptr<const TcpConnection::Events> events;
  std::map<std::uint16_t, engine::Event<InPacket&>> handlers;
  engine::Event<UIPacket&> uiCallback;

  NetworkManagerCSS* instance = nullptr;
  engine::RoutineHandle handShakeC;
  engine::RoutineHandle connectTimer;
  engine::RoutineHandle retryTimer;
  bool quitting = false;
};

NetworkManagerCSS::State& NetworkManagerCSS::GetState() {
  IoService::Current();  // made first, so it outlives the connection kept here
  State& s = engine::Context::Current().Slot<State>();
  if (!s.events) {
    auto events = std::make_shared<TcpConnection::Events>();
    events->connected = [](std::uint64_t n) { HandleTcpConnected(n); };
    events->connectFailed = [](std::uint64_t n, const TcpError& e) {
      if (e.kind != TcpError::Kind::TimedOut) Logger::LogException(e.ToException(), false);
      HandleConnectError(n);
    };
    events->receiveFailed = [](std::uint64_t n, const TcpError& e) {
      Logger::LogException(e.ToException(), false);
      HandleReceiveError(n);
    };
    s.events = std::move(events);
  }
  return s;
}

// ---- sending ------------------------------------------------------------------

void NetworkManagerCSS::SendPacket(OutPacket packet) {
  if (!LinkCore::OnMainThread()) {
    // Queue and encoder belong to the main thread; sends keep their order there.
    LinkCore::PostToMainThread([packet = std::move(packet)]() mutable { SendPacket(std::move(packet)); });
    return;
  }
  State& s = GetState();
  const std::uint16_t code = packet.Code();
  if (s.isHandShake || code == PacketCodeCSS::CONNECT_SUCCESS) {
    std::erase(s.sendCodeList, code);
    if (s.core.Socket()) SendPacketAsync(s, std::move(packet));
    return;
  }
  // Before the handshake the first packet of a code waits; later ones are lost.
  if (std::find(s.sendCodeList.begin(), s.sendCodeList.end(), code) != s.sendCodeList.end()) return;
  s.sendCodeList.push_back(code);
  s.sendQueue.push_back(std::move(packet));
  if (!s.isConnected) StartConnection();
}

void NetworkManagerCSS::SendPackets() {
  State& s = GetState();
  while (!s.sendQueue.empty()) {
    OutPacket packet = std::move(s.sendQueue.front());
    s.sendQueue.pop_front();
    std::erase(s.sendCodeList, packet.Code());
    SendPacket(std::move(packet));
  }
}

void NetworkManagerCSS::CleanQueue() {
  State& s = GetState();
  s.sendQueue.clear();
  s.sendCodeList.clear();
}

void NetworkManagerCSS::SendPacketAsync(State& s, OutPacket packet) { s.core.Write(std::move(packet), &HandleWriteFailed); }

void NetworkManagerCSS::HandleWriteFailed(std::uint64_t number, std::exception_ptr error) {
  // The close first: the report then waits for the next handshake instead
  // of going out on this broken connection. A late failure of a connection
  // left behind is still reported, on the one that works now.
  if (GetState().core.IsCurrent(number)) HandleSendError();
  Logger::LogException(error, true);
}

// ---- state ----------------------------------------------------------------------

bool NetworkManagerCSS::IsConnected() { return GetState().isConnected; }
bool NetworkManagerCSS::IsConnecting() { return GetState().isConnecting; }
bool NetworkManagerCSS::IsHandShake() { return GetState().isHandShake; }
bool NetworkManagerCSS::IsReadyForConnection() { return GetState().isReadyForConnection; }
void NetworkManagerCSS::SetReadyForConnection(bool ready) { GetState().isReadyForConnection = ready; }
const std::string& NetworkManagerCSS::UserDataConnectJson() { return GetState().userDataConnectJson; }
void NetworkManagerCSS::SetUserDataConnectJson(std::string json) { GetState().userDataConnectJson = std::move(json); }

std::vector<std::uint16_t> NetworkManagerCSS::QueuedCodes() {
  std::vector<std::uint16_t> codes;
  for (const OutPacket& p : GetState().sendQueue) codes.push_back(p.Code());
  return codes;
}

const std::deque<OutPacket>& NetworkManagerCSS::SendQueue() { return GetState().sendQueue; }

engine::Event<>& NetworkManagerCSS::OnConnect() { return GetState().onConnect; }

void NetworkManagerCSS::SetFrameKeys(std::shared_ptr<const FrameKeys> keys) {
  GetState().core.SetFrameKeys(std::move(keys), [](InPacket& packet) { ReceivePacket(packet); });
}

// ---- addresses ----------------------------------------------------------------------

void NetworkManagerCSS::ReceivedData(std::string text) {
  State& s = GetState();
  s.userDataConnectJson = std::move(text);
  if (s.userDataConnectJson.empty()) return;
  try {
    const nlohmann::json j = nlohmann::json::parse(s.userDataConnectJson);
    if (!j.is_object()) throw std::runtime_error("user data: not an object");
    std::string ip;
    std::vector<std::string> servers;
    std::uint16_t port = 0;
    if (auto it = j.find("connect_ip"); it != j.end() && !it->is_null()) ip = it->get<std::string>();
    if (auto it = j.find("servers"); it != j.end() && !it->is_null()) servers = it->get<std::vector<std::string>>();
    if (auto it = j.find("connect_port"); it != j.end() && !it->is_null()) {
      const auto value = it->get<std::int64_t>();
      if (value < 0 || value > 65535) throw std::out_of_range("user data: connect_port out of range");
      port = static_cast<std::uint16_t>(value);
    }
    s.connectIp = std::move(ip);
    s.servers = std::move(servers);
    s.connectPort = port;
    s.hasUserData = true;
  } catch (const std::exception& e) {
    Logger::LogException(e, false);
  }
}

bool NetworkManagerCSS::HasUserData() { return GetState().hasUserData; }

void NetworkManagerCSS::SetTenantAddress(std::string address, std::uint16_t port, bool forced) {
  State& s = GetState();
  s.tenantSet = true;
  s.tenantAddress = std::move(address);
  s.tenantPort = port;
  s.tenantForced = forced;
}

int NetworkManagerCSS::IpPoolIndex() { return GetState().ipPoolIndex; }

std::pair<std::string, std::uint16_t> NetworkManagerCSS::TenantAddress() {
  const State& s = GetState();
  if (s.tenantSet) return {s.tenantAddress, s.tenantPort};
  if (const ::TenantDatabase* tenant = SceneLoader::TenantDatabase())
    return {tenant->ConnectServerIp(), tenant->ConnectServerPort()};
  return {};
}

std::pair<std::string, std::uint16_t> NetworkManagerCSS::NextAddress() {
  State& s = GetState();
  bool forced = s.tenantForced;
  if (!s.tenantSet) {
    const ::TenantDatabase* tenant = SceneLoader::TenantDatabase();
    forced = tenant && tenant->ConnectServerForced();
  }
  // The fixed address as it stands (no default port); the pool does not move.
  if (forced || !s.hasUserData || s.connectIp.empty()) return TenantAddress();
  s.ipPoolIndex += 1;
  if (s.servers.empty() || s.ipPoolIndex > static_cast<int>(s.servers.size())) s.ipPoolIndex = 0;
  const std::uint16_t port = s.connectPort == 0 ? DEFAULT_PORT : s.connectPort;
  return {s.ipPoolIndex == 0 ? s.connectIp : s.servers[s.ipPoolIndex - 1], port};
}

double NetworkManagerCSS::ReconnectDelay(int failures) { return ReconnectBackOff::Delay(failures); }

int NetworkManagerCSS::ReconnectFailures() { return GetState().core.BackOff().Failures(); }

const LinkCore& NetworkManagerCSS::Core() { return GetState().core; }

// ---- receiving ----------------------------------------------------------------------

engine::Subscription NetworkManagerCSS::RegisterCallback(std::uint16_t code, std::function<void(InPacket&)> handler) {
  return GetState().handlers[code].Add(std::move(handler));
}

engine::Subscription NetworkManagerCSS::RegisterCallback(std::function<void(UIPacket&)> handler) {
  return GetState().uiCallback.Add(std::move(handler));
}

void NetworkManagerCSS::ReceivePacket(InPacket& packet) {
  State& s = GetState();
  const std::uint16_t code = packet.Code();
  if (code == PacketCodeCSS::CONNECT_SUCCESS) HandleOnConnectServiceSuccess(packet);
  if (code == PacketCodeCSS::UI_EVENT) {
    if (s.uiCallback.Empty()) return;  // no page to hand it to
    UIPacket page(packet);
    // Not caught here: the dispatcher reports what the page's side throws.
    s.uiCallback.Raise(page);
    return;
  }
  auto it = s.handlers.find(code);
  if (it == s.handlers.end() || it->second.Empty()) return;  // nobody handles it
  // The table may grow while the handlers run; hold this code's event.
  const engine::Event<InPacket&>& handlers = it->second;
  try {
    handlers.Raise(packet);
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
  } catch (...) {
    Logger::LogException(std::current_exception(), true);
  }
}

// ---- the connection's life ------------------------------------------------------------

void NetworkManagerCSS::SetConnectionRequest(ConnectionRequest connector) {
  GetState().connector = std::move(connector);
}

bool NetworkManagerCSS::BeginAttempt() {
  State& s = GetState();
  if (!s.isReadyForConnection || s.isConnecting || s.core.Socket() || s.quitting) return false;
  s.isConnected = false;
  s.isHandShake = false;
  s.isConnecting = true;
  s.core.BackOff().Begin(engine::Time::RealTime());
  return true;
}

void NetworkManagerCSS::StartConnection() {
  State& s = GetState();
  if (!BeginAttempt()) return;
  if (!s.connector) {
    const auto [address, port] = NextAddress();
    StartConnection(address, port);
    return;
  }
  s.core.NextNumber();
  try {
    s.connector();
  } catch (const std::exception& e) {
    // A failure to start the attempt is not sent: the link is down anyway.
    Logger::LogException(e, false);
  }
}

void NetworkManagerCSS::ForceConnection() {
  if (!BeginAttempt()) return;
  const auto [address, port] = TenantAddress();
  StartConnection(address, port);
}

void NetworkManagerCSS::StartConnection(const std::string& address, std::uint16_t port) {
  State& s = GetState();
  if (s.core.Connection() || s.quitting) return;
  StopRoutineOf(s.retryTimer);
  try {
    if (!s.instance) throw std::logic_error("connect-server link: no NetworkManagerCSS component");
    const std::uint64_t number = s.core.Open(address, port, s.events);
    StartTimer(s.connectTimer, CONNECT_TIMEOUT_SECONDS, [number] { GetState().core.TimeOut(number); });
  } catch (const std::exception& e) {
    // A failure to start counts as a connect error.
    Logger::LogException(e, false);
    s.isConnecting = false;
    if (s.instance) CloseConnection(true);
  }
}

void NetworkManagerCSS::HandleTcpConnected(std::uint64_t number) {
  State& s = GetState();
  if (!s.core.Connection() || !s.core.IsCurrent(number)) return;
  StopRoutineOf(s.connectTimer);
  // The frame receiver was reset on the I/O thread before this connection
  // read anything; resetting it here would race with its first frames.
  HandleConnectSuccess(nullptr);
}

void NetworkManagerCSS::HandleConnectError(std::uint64_t number) {
  State& s = GetState();
  if (!s.core.IsCurrent(number)) return;
  s.isConnecting = false;
  CloseConnection(true);
}

void NetworkManagerCSS::HandleReceiveError(std::uint64_t number) {
  if (!GetState().core.IsCurrent(number)) return;
  CloseConnection(true);
}

void NetworkManagerCSS::StopRoutineOf(engine::RoutineHandle& handle) {
  engine::Context* context = engine::Context::TryCurrent();
  State* s = context ? context->FindSlot<State>() : nullptr;
  if (s) {
    s->core.StopTimer(handle);
  } else {
    handle = {};
  }
}

void NetworkManagerCSS::StartTimer(engine::RoutineHandle& handle, double seconds, std::function<void()> then) {
  GetState().core.StartTimer(handle, seconds, LinkCore::TimerClock::Real, std::move(then));
}

void NetworkManagerCSS::HandleConnectSuccess(std::shared_ptr<Socket> socket) {
  State& s = GetState();
  s.core.BackOff().Begin(engine::Time::RealTime());
  s.core.Accept(std::move(socket));
  if (s.core.Encoder()) s.core.Encoder()->Init();
  s.isConnecting = false;
  s.isConnected = true;
  // The handshake must follow within its time, or the link moves on.
  StartTimer(s.handShakeC, HANDSHAKE_TIMEOUT_SECONDS, [] { CloseConnection(true); });
  s.onConnect.Raise();
}

void NetworkManagerCSS::HandleOnConnectServiceSuccess(InPacket& packet) {
  State& s = GetState();
  s.isHandShake = true;
  // Stable only once it stays up a while after this: a server that drops
  // every connection right after its handshake keeps the back-off growing.
  s.core.BackOff().Up(engine::Time::RealTime());
  StopRoutineOf(s.handShakeC);
  SendSuccessConnectService(s.userDataConnectJson);
  SendPackets();
}

void NetworkManagerCSS::SetClientInformationWriter(ClientInformationWriter writer) {
  GetState().clientInformation = std::move(writer);
}

void NetworkManagerCSS::SendSuccessConnectService(const std::string& userDataJson) {
  OutPacket packet(PacketCodeCSS::CONNECT_SUCCESS, OutPacket::DEFAULT_CAPACITY);
  if (const ClientInformationWriter& writer = GetState().clientInformation) {
    writer(packet, userDataJson);
  } else {
    ClientInformation::Collect(userDataJson).Write(packet);
  }
  SendPacket(std::move(packet));
}

void NetworkManagerCSS::HandleSendError() { CloseConnection(true); }

void NetworkManagerCSS::HandleApplicationQuitting() {
  GetState().quitting = true;
  CloseConnection(false);
}

void NetworkManagerCSS::CloseConnection(bool reconnect) {
  State& s = GetState();
  s.isConnecting = false;
  s.isConnected = false;
  s.isHandShake = false;
  // The handshake timer belongs to the connection that is closing.
  StopRoutineOf(s.handShakeC);
  StopRoutineOf(s.connectTimer);
  s.core.Close();
  const std::optional<double> pause =
      s.core.BackOff().End(engine::Time::RealTime(), static_cast<double>(ClientLimits::Current().stableConnectionSeconds));
  if (!reconnect || s.quitting) return;
  // Retried once per attempt, however many errors it reports.
  if (!pause) return;
  if (*pause <= 0 || !s.instance) {
    LinkCore::PostToMainThread([] { StartConnection(); });
  } else {
    StartTimer(s.retryTimer, *pause, [] { StartConnection(); });
  }
}

// ---- the component ----------------------------------------------------------------------

void NetworkManagerCSS::Awake() {
  State& s = GetState();
  s.instance = this;
  s.core.SetHost(this);
  _sink = OutPacket::SetConnectServerSink([](OutPacket&& packet) { SendPacket(std::move(packet)); });
  if (engine::Application* app = PlatformAccess::GetApplication()) {
    _quitting = app->OnQuitting.Add([] { HandleApplicationQuitting(); });
  }
}

void NetworkManagerCSS::OnDestroy() {
  _sink.Reset();
  _quitting.Reset();
  // The connection goes with the component; the receive loop then ends on
  // its own with a receive error.
  if (State* s = GetGameObject()->GetContext().FindSlot<State>()) {
    if (s->instance == this) {
      s->instance = nullptr;
      s->core.ForgetTimers({&s->handShakeC, &s->connectTimer, &s->retryTimer});
      s->core.SetHost(nullptr);
    }
    s->isConnected = s->isConnecting = s->isHandShake = false;
    s->core.Close();
  }
}
