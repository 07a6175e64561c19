/*
 * Keeps the login state of a run in one slot of the engine context and builds from it what the
 * servers are sent. ReadLogin stores the account id, account data and token; SendLogin later asks
 * NetworkManager for the kind of connection, and CreateLogin packs either the id with the
 * channel-move token or the account data with the login token. GetMetadata takes a separate path:
 * it fills a Metadata record from the device, settings and scene loader, encodes it and keeps the
 * text in the same state.
 */
#include "network/login_data.h"

#include <utility>

#include "core/config/app_helper.h"
#include "core/util/engine_extensions.h"
#include "core/records/game_defines.h"
#include "core/packets/in_packet.h"
#include "core/packets/out_packet.h"
#include "core/config/platform_access.h"
#include "core/scenes/scene_loader.h"
#include "core/config/settings_manager.h"
#include "engine/platform/application.h"
#include "engine/objects/context.h"
#include "engine/platform/device.h"
#include "network/network_manager.h"
#include "network/packet_code.h"

struct LoginData::State {
  std::uint32_t accountId = 0;
  std::string accountData;
  std::string jwt;
  // Empty until a value is set, which keeps "no reply yet" apart from a reply whose flags are all
  // false.
  std::optional<Models::MetricsMKTResult> metricResult;
  bool isAppleTest = false;
  std::string socialMetadata;
  std::uint32_t channelMirrorId = 0;
  bool serverSelectEnabled = false;
  std::string serverSelectTenant;
  std::string loginComponents;
  // The encoded text GetMetadata keeps; an empty string means it has not been built yet.
  std::string metadata;
};

LoginData::State& LoginData::GetState() { return engine::Context::Current().Slot<State>(); }

std::uint32_t LoginData::AccountId() { return GetState().accountId; }
void LoginData::SetAccountId(std::uint32_t value) { GetState().accountId = value; }
// The text getters return references into the state: a later setter or ReadLogin changes the text
// behind them, so copy what must outlast the next reply.
const std::string& LoginData::AccountData() { return GetState().accountData; }
void LoginData::SetAccountData(std::string value) { GetState().accountData = std::move(value); }
const std::string& LoginData::JWT() { return GetState().jwt; }
void LoginData::SetJWT(std::string value) { GetState().jwt = std::move(value); }

const std::optional<Models::MetricsMKTResult>& LoginData::MetricResult() { return GetState().metricResult; }
void LoginData::SetMetricResult(std::optional<Models::MetricsMKTResult> value) {
  GetState().metricResult = std::move(value);
}
bool LoginData::IsAppleTest() { return GetState().isAppleTest; }
void LoginData::SetIsAppleTest(bool value) { GetState().isAppleTest = value; }
const std::string& LoginData::SocialMetadata() { return GetState().socialMetadata; }
void LoginData::SetSocialMetadata(std::string value) { GetState().socialMetadata = std::move(value); }
std::uint32_t LoginData::ChannelMirrorId() { return GetState().channelMirrorId; }
void LoginData::SetChannelMirrorId(std::uint32_t value) { GetState().channelMirrorId = value; }
bool LoginData::ServerSelectEnabled() { return GetState().serverSelectEnabled; }
void LoginData::SetServerSelectEnabled(bool value) { GetState().serverSelectEnabled = value; }
const std::string& LoginData::ServerSelectTenant() { return GetState().serverSelectTenant; }
void LoginData::SetServerSelectTenant(std::string value) { GetState().serverSelectTenant = std::move(value); }
const std::string& LoginData::LoginComponents() { return GetState().loginComponents; }
void LoginData::SetLoginComponents(std::string value) { GetState().loginComponents = std::move(value); }

OutPacket LoginData::CreateLogin(bool channelMove, const std::string& channelChangeToken) {
  const State& state = GetState();
  if (channelMove) {
    OutPacket packet = OutPacket::Create(PacketCode::CHANNEL_MOVE_AUTH);
    packet.AddUInt32(state.accountId).AddString(channelChangeToken);
    return packet;
  }
  OutPacket packet = OutPacket::Create(PacketCode::LOGIN);
  packet.AddString(state.accountData).AddString(state.jwt);
  return packet;
}

void LoginData::SendLogin() {
  // The type stays ChangeChannel through the retries of a move, so each retry logs in with the
  // move token again. NetworkManager::Reconnect overwrites the type, so a later reconnection sends
  // the full login instead.
  const bool channelMove = NetworkManager::CurrentConnectionType() == NetworkManager::ConnectionType::ChangeChannel;
  CreateLogin(channelMove, NetworkManager::ChannelChangeToken()).Send();
}

void LoginData::ReadLogin(InPacket& packet) {
  State& state = GetState();
  // The reads consume the packet in sequence, so their order is the wire order: id, account data,
  // token.
  state.accountId = packet.GetUInt32();
  state.accountData = packet.GetString();
  state.jwt = packet.GetString();
}

void LoginData::ReadTenantData(InPacket& packet) {
  GetState().loginComponents = packet.GetString();
  // Any non-zero byte switches it on. The flag is kept in GameDefines, not in this state.
  GameDefines::IsClassicMaps = packet.GetUInt8() != 0;
}

namespace {

// The application game code was given, else the run's own.
const engine::DeviceInfo& Device() {
  if (engine::Application* app = PlatformAccess::GetApplication()) return app->Device();
  return engine::Context::Current().App().Device();
}

}  // namespace

Metadata::Metadata() {
  const engine::DeviceInfo& device = Device();
  Ver = std::to_string(SceneLoader::BuildVersion());
  BuildType = std::string(LoginData::BUILD_TYPE);
  Platform = AppHelper::GetPlatform(false);
  UUID = device.DeviceUniqueIdentifier;
  DeviceName = EngineExtensions::SanitizeIsLetterOrDigit(device.DeviceName);
  DeviceModel = EngineExtensions::SanitizeIsLetterOrDigit(device.DeviceModel);
  DeviceType = std::string(engine::DeviceTypeName(device.Type));
  Language = SettingsManager::GetLanguage();
  Scheme = SceneLoader::Scheme();
  if (const TenantDatabase::PlatformConfig* config = SceneLoader::TenantDatabaseConfig()) PackageName = config->Package();
  Tenant = SceneLoader::Tenant();
}

std::string LoginData::GetMetadata() {
  State& state = GetState();
  // The first non-empty result serves the rest of the run, so a language or tenant changed after
  // that does not show up in it.
  if (!state.metadata.empty()) return state.metadata;
  // ToJson reports a failure itself and gives "", whose Base64 is "" too.
  const std::string json = MyUtil::ToJson(::Metadata());
  state.metadata = MyUtil::ToBase64(json);
  return state.metadata;
}
