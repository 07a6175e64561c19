#include "network/packet_receiver.h"

#include <bitset>

#include <array>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/config/app_helper.h"
#include "core/records/game_defines.h"
#include "core/packets/in_packet.h"
#include "core/records/item_define.h"
#include "core/report/logger.h"
#include "core/packets/out_packet.h"
#include "core/scenes/scene_loader.h"
#include "engine/base/error.h"
#include "engine/objects/context.h"
#include "network/login_data.h"
#include "network/network_manager.h"
#include "network/packet_code.h"
#include "network/ui_packet.h"

namespace {

using FixedHandler = PacketReceiver::FixedHandler;

struct FixedRoute {
  std::uint16_t code;
  FixedHandler handler;
};

// The codes that go straight to a manager's handler: the link protocol's
// own here, the managers of the folders above add theirs (AddFixedRoute)
// when their components are registered, before any packet is routed. A code
// missing from this table is routed to the registered handlers.
constexpr FixedRoute LINK_ROUTES[] = {
    {PacketCode::CONNECT_SUCCESS, &PacketReceiver::HandleConnectSuccess},
    {PacketCode::ITEM_DEFINES, &PacketReceiver::HandleItemDefines},
    {PacketCode::CLIENT_SEED, &PacketReceiver::HandleClientSeed},
};

// Every fixed code is below this, so the lookup is one array index.
constexpr std::size_t FIXED_LOOKUP_SIZE = 1024;

// Code metadata like the component registry: filled at registration, read
// by every context afterwards.
std::array<FixedHandler, FIXED_LOOKUP_SIZE>& FixedLookup() {
  static std::array<FixedHandler, FIXED_LOOKUP_SIZE> lookup = [] {
    std::array<FixedHandler, FIXED_LOOKUP_SIZE> table{};
    for (const FixedRoute& route : LINK_ROUTES) table[route.code] = route.handler;
    return table;
  }();
  return lookup;
}

FixedHandler FixedFor(std::uint16_t code) { return code < FIXED_LOOKUP_SIZE ? FixedLookup()[code] : nullptr; }

using PacketEvent = engine::Event<InPacket&>;

}  // namespace

struct PacketReceiver::State {
  // Indexed by code; an entry, once made, stays (possibly empty). The events
  // are held by pointer so growing the table never moves one being raised.
  std::vector<std::unique_ptr<PacketEvent>> callbacks;
  engine::Event<UIPacket&> uiCallback;
  engine::Event<> onConnectFailed;
  engine::Event<std::uint32_t> onOwnIndex;
  // Codes whose reader already read past the end once (reported once each).
  std::bitset<65536> shortCodes;
};

PacketReceiver::State& PacketReceiver::GetState() { return engine::Context::Current().Slot<State>(); }

engine::Subscription PacketReceiver::RegisterCallback(std::uint16_t id, Handler handler) {
  State& state = GetState();
  if (id >= state.callbacks.size()) state.callbacks.resize(static_cast<std::size_t>(id) + 1);
  auto& entry = state.callbacks[id];
  if (!entry) entry = std::make_unique<PacketEvent>();
  return entry->Add(std::move(handler));
}

engine::Subscription PacketReceiver::RegisterCallback(UIHandler handler) {
  return GetState().uiCallback.Add(std::move(handler));
}

std::size_t PacketReceiver::CallbackCount(std::uint16_t id) {
  const State& state = GetState();
  if (id >= state.callbacks.size() || !state.callbacks[id]) return 0;
  return state.callbacks[id]->Count();
}

std::size_t PacketReceiver::UICallbackCount() { return GetState().uiCallback.Count(); }

bool PacketReceiver::IsFixed(std::uint16_t id) { return FixedFor(id) != nullptr; }

void PacketReceiver::AddFixedRoute(std::uint16_t id, FixedHandler handler) {
  if (!handler || id >= FIXED_LOOKUP_SIZE)
    throw engine::Error(engine::ErrorKind::Argument, "fixed route " + std::to_string(id) + " is out of range");
  FixedHandler& slot = FixedLookup()[id];
  if (slot && slot != handler)
    throw engine::Error(engine::ErrorKind::InvalidOperation, "code " + std::to_string(id) + " has a fixed route already");
  slot = handler;
}

engine::Event<>& PacketReceiver::OnConnectFailed() { return GetState().onConnectFailed; }

engine::Event<std::uint32_t>& PacketReceiver::OnOwnIndex() { return GetState().onOwnIndex; }

void PacketReceiver::ReceivePacket(InPacket& packet) {
  const std::uint16_t code = packet.Code();
  try {
    if (FixedHandler fixed = FixedFor(code)) {
      fixed(packet);
    } else {
      State& state = GetState();
      if (code < state.callbacks.size()) {
        // Raising holds the handler list itself, so a handler may drop the
        // registration of any handler of this code, its own included.
        if (PacketEvent* handlers = state.callbacks[code].get()) handlers->Raise(packet);
      }
    }
  } catch (...) {
    // Only the code goes into the report: a packet body may hold credentials.
    Logger::LogException(std::current_exception(), true, "PacketReceiver.ReceivePacket " + std::to_string(code));
  }
  if (packet.ReadPastEnd()) ReportShortRead(packet, GetState().shortCodes, "PacketReceiver.ReceivePacket");
}

void PacketReceiver::ReportShortRead(const InPacket& packet, std::bitset<65536>& reported, std::string_view where) {
  // A reader that ran out of body reads zeros and goes on; the server's
  // layout of this code differs from ours, which is worth one report.
  if (!packet.ReadPastEnd() || reported.test(packet.Code())) return;
  reported.set(packet.Code());
  const std::string code = std::to_string(packet.Code());
  Logger::LogException("packet " + code + " was read past the end of its " + std::to_string(packet.BodySize()) +
                           "-byte body",
                       true, std::string(where) + " " + code);
}

void PacketReceiver::ReceivePacket(UIPacket& packet) { GetState().uiCallback.Raise(packet); }

void PacketReceiver::HandleConnectSuccess(InPacket& packet) {
  const std::uint8_t status = packet.GetUInt8();
  if (status == 0) {
    OutPacket version = OutPacket::Create(PacketCode::CONNECT_SUCCESS_TMP);
    version.AddUInt32(SceneLoader::BuildVersion())
        .AddString(AppHelper::GetPlatform(false))
        .AddString(SceneLoader::Version())
        .AddUInt8(NetworkManager::IsNormalConnection() ? 1 : 0);
    version.Send();
    return;
  }
  if (status == 1) {
    const std::uint32_t ownIndex = packet.GetUInt32();
    OutPacket::UpdateSeed(packet.GetInt64());
    GetState().onOwnIndex.Raise(ownIndex);
    LoginData::SendLogin();
    NetworkManager::BeginPingThread();
    return;
  }
  OnConnectFailed().Raise();
  NetworkManager::CloseConnection();
}

void PacketReceiver::HandleItemDefines(InPacket& packet) {
  ItemDefine::MAX_LEVEL = packet.GetUInt8();
  static_cast<void>(packet.GetBool());
  GameDefines::MountOnSafeZone = packet.GetBool();
}

void PacketReceiver::HandleClientSeed(InPacket& packet) { OutPacket::UpdateSeed(packet.GetInt64()); }
