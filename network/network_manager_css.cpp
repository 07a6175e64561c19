#include "network/network_manager_css.h"

#include <algorithm>
#include <utility>

#include "core/in_packet.h"
#include "core/logger.h"
#include "core/main_thread_route.h"
#include "core/platform_access.h"
#include "engine/application.h"
#include "engine/context.h"
#include "engine/main_thread_queue.h"
#include "network/frame_keys.h"
#include "network/packet_code_css.h"
#include "network/packet_encode.h"

struct NetworkManagerCSS::State {
  State() : context(&engine::Context::Current()) {
    // Reports and sends made on other threads go to this run's main thread.
    MainThreadRoute::Bind(*context);
  }
  ~State() { MainThreadRoute::Unbind(*context); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  engine::Context* context;

  std::string userDataConnectJson;
  bool isReadyForConnection = false;
  bool isConnecting = false;
  bool isConnected = false;
  bool isHandShake = false;
  std::shared_ptr<Socket> socket;
  std::unique_ptr<PacketEncode> encoder;
  std::deque<OutPacket> sendQueue;
  std::vector<std::uint16_t> sendCodeList;
  engine::Event<> onConnect;
  ConnectionRequest connector;
  ClientInformationWriter clientInformation;
};

NetworkManagerCSS::State& NetworkManagerCSS::GetState() {
  return engine::Context::Current().Slot<State>();
}

// ---- sending ------------------------------------------------------------------

void NetworkManagerCSS::SendPacket(OutPacket packet) {
  if (!MainThreadRoute::OnMainThread()) {
    MainThreadRoute::Post([packet = std::move(packet)]() mutable { SendPacket(std::move(packet)); });
    return;
  }
  State& s = GetState();
  const std::uint16_t code = packet.Code();
  if (s.isHandShake || code == PacketCodeCSS::CONNECT_SUCCESS) {
    std::erase(s.sendCodeList, code);
    if (s.socket) SendPacketAsync(s, std::move(packet));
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

void NetworkManagerCSS::SendPacketAsync(State& s, OutPacket packet) {
  if (!s.encoder || !s.encoder->Encode(packet)) return;  // cannot be framed: lost
  std::weak_ptr<Socket> written = s.socket;
  auto done = [written](std::exception_ptr error) {
    if (!error) return;
    // Both run on the main thread, the close first: the report then waits
    // for the next handshake instead of going out on this broken connection.
    MainThreadRoute::Post([written] {
      const std::shared_ptr<Socket> failed = written.lock();
      if (failed && failed == GetState().socket) HandleSendError();
    });
    MainThreadRoute::Post([error] { Logger::LogException(error, true); });
  };
  try {
    s.socket->Write(std::move(packet), done);
  } catch (...) {
    done(std::current_exception());
  }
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
  GetState().encoder = keys ? std::make_unique<PacketEncode>(std::move(keys)) : nullptr;
}

// ---- the connection's life ------------------------------------------------------------

void NetworkManagerCSS::SetConnectionRequest(ConnectionRequest connector) {
  GetState().connector = std::move(connector);
}

void NetworkManagerCSS::StartConnection() {
  State& s = GetState();
  if (!s.isReadyForConnection || s.isConnecting || s.socket) return;
  s.isConnected = false;
  s.isHandShake = false;
  s.isConnecting = true;
  if (!s.connector) return;
  try {
    s.connector();
  } catch (const std::exception& e) {
    // A failure to start the attempt is not sent: the link is down anyway.
    Logger::LogException(e, false);
  }
}

void NetworkManagerCSS::HandleConnectSuccess(std::shared_ptr<Socket> socket) {
  State& s = GetState();
  s.socket = std::move(socket);
  if (s.encoder) s.encoder->Init();
  s.isConnecting = false;
  s.isConnected = true;
  s.onConnect.Raise();
}

void NetworkManagerCSS::HandleOnConnectServiceSuccess(InPacket& packet) {
  State& s = GetState();
  s.isHandShake = true;
  SendSuccessConnectService(s.userDataConnectJson);
  SendPackets();
}

void NetworkManagerCSS::SetClientInformationWriter(ClientInformationWriter writer) {
  GetState().clientInformation = std::move(writer);
}

void NetworkManagerCSS::SendSuccessConnectService(const std::string& userDataJson) {
  OutPacket packet(PacketCodeCSS::CONNECT_SUCCESS, OutPacket::DEFAULT_CAPACITY);
  if (const ClientInformationWriter& writer = GetState().clientInformation) writer(packet, userDataJson);
  SendPacket(std::move(packet));
}

void NetworkManagerCSS::HandleSendError() { CloseConnection(true); }

void NetworkManagerCSS::HandleApplicationQuitting() { CloseConnection(false); }

void NetworkManagerCSS::CloseConnection(bool reconnect) {
  State& s = GetState();
  s.isConnecting = false;
  s.isConnected = false;
  s.isHandShake = false;
  if (std::shared_ptr<Socket> socket = std::exchange(s.socket, nullptr)) socket->Shutdown();
  if (reconnect) engine::Context::Current().MainThread().Post([] { StartConnection(); });
}

// ---- the component ----------------------------------------------------------------------

void NetworkManagerCSS::Awake() {
  GetState();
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
    if (std::shared_ptr<Socket> socket = std::exchange(s->socket, nullptr)) socket->Shutdown();
  }
}
