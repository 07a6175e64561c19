/*
 * Joins page events, stored preferences and the login answers of two servers. The connect server's
 * answer updates the saved account list, the page's channel choice raises the connect event, and
 * the game server's answer opens character select or closes the connection. Accounts are stored as
 * Base64 over JSON, the channel as the page's own JSON text. Callbacks registered in Awake capture
 * this and are held in _callbacks until OnDestroy.
 */
#include "shell/login_scene.h"

#include <algorithm>
#include <any>
#include <exception>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/config/app_helper.h"
#include "core/events/event_channels.h"
#include "core/packets/in_packet.h"
#include "core/report/logger.h"
#include "core/util/my_util.h"
#include "core/scenes/scene_loader.h"
#include "network/login_data.h"
#include "network/network_manager.h"
#include "network/network_manager_css.h"
#include "network/packet_code.h"
#include "network/packet_code_css.h"
#include "network/packet_receiver.h"

namespace {

using AutoLoginData = EventData::AUTH::AutoLoginData;
using AutoLoginAccountData = EventData::AUTH::AutoLoginAccountData;

// The stored list, or none when the key is absent or does not decode.
std::optional<AutoLoginData> ReadSavedAccounts() {
  const std::string stored = AppHelper::GetStringKey(LoginScene::SAVED_ACCOUNTS, "");
  if (stored.empty()) return std::nullopt;
  const std::string json = MyUtil::FromBase64(stored);
  if (json.empty()) return std::nullopt;
  return MyUtil::FromJson<std::optional<AutoLoginData>>(json);
}

}  // namespace

void LoginScene::Describe(engine::TypeBuilder<LoginScene>& type) {
  CommonScene::Describe(type);
  type.Field("_connectEvent", &LoginScene::_connectEvent);
}

void LoginScene::Awake() {
  CommonScene::Awake();
  // Arriving at the login scene always drops any game-server connection.
  NetworkManager::CloseConnection();

  _callbacks += NetworkManagerCSS::RegisterCallback(PacketCodeCSS::LOGIN, [this](InPacket& p) { HandleLogin(p); });
  _callbacks += PacketReceiver::RegisterCallback(PacketCode::LOGIN, [this](InPacket& p) { HandleGameServerLogin(p); });

  RegisterForEvent(EventTypes::CS::SERVER_CONNECT, [this](const std::string& json) { HandleChannelSelectRequest(json); });
  RegisterForEvent(EventTypes::AUTH::SAVED_ACCOUNTS_REQUEST, [this] { HandleSavedAccountsRequest(); });
  RegisterForEvent(EventTypes::CS::SAVED_CHANNEL_REQUEST, [this] { HandleSavedChannelRequest(); });
  RegisterForEvent(EventTypes::ZN::READY_REQUEST, [this] { HandleReadyRequest(); });

  _callbacks += NetworkManager::OnConnectTimeOut().Add([this] { HandleConnectTimeOut(); });
  _callbacks += NetworkManager::OnAuthorizationTimeout().Add([this] { HandleAuthorizationTimeout(); });
  _callbacks += PacketReceiver::OnConnectFailed().Add([this] { HandleAuthorizationFailed(); });
}

void LoginScene::OnDestroy() {
  CommonScene::OnDestroy();
  _callbacks.Clear();
}

// The packet is read strictly in order: the login state, the keep flag, then the account data only
// if the flag is set. AccountId is taken after ReadLogin so that it belongs to this login.
void LoginScene::HandleLogin(InPacket& packet) {
  LoginData::ReadLogin(packet);
  const std::uint32_t accountId = LoginData::AccountId();
  std::optional<AutoLoginData> saved = ReadSavedAccounts();

  const bool keep = packet.GetBool();
  if (keep) {
    MyUtil::JsonTree data = MyUtil::DeserializeObject(packet.GetString());
    // A missing or unreadable list starts afresh here, so the new entry replaces whatever was
    // stored.
    if (!saved) saved.emplace();
    auto it = std::find_if(saved->accounts.begin(), saved->accounts.end(),
                           [&](const AutoLoginAccountData& a) { return a.id_account == accountId; });
    // An account already listed gets its data replaced in place, which keeps one entry per id.
    if (it != saved->accounts.end()) {
      it->data = std::move(data);
    } else {
      saved->accounts.push_back(AutoLoginAccountData{accountId, std::move(data)});
    }
  } else {
    if (!saved) {
      // Nothing readable is stored, so there is no entry to take out; removing the key also clears
      // text that did not decode.
      AppHelper::RemoveKey(SAVED_ACCOUNTS, true);
      return;
    }
    auto it = std::find_if(saved->accounts.begin(), saved->accounts.end(),
                           [&](const AutoLoginAccountData& a) { return a.id_account == accountId; });
    if (it != saved->accounts.end()) saved->accounts.erase(it);
  }

  // The key goes away with the last account: with 7 and 9 stored, dropping 9 writes a list holding
  // 7, and dropping 7 next removes the key.
  if (saved->accounts.empty()) {
    AppHelper::RemoveKey(SAVED_ACCOUNTS, true);
    return;
  }
  try {
    const std::string json = MyUtil::ToJson(*saved);
    // Thrown to share the handler below, which logs the failure and removes the key, so a list
    // that is out of date does not stay behind.
    if (json.empty()) throw std::runtime_error("saved accounts: the list could not be written");
    AppHelper::UpdateStringKey(SAVED_ACCOUNTS, MyUtil::ToBase64(json), true);
  } catch (const std::exception& e) {
    Logger::LogException(e);
    AppHelper::RemoveKey(SAVED_ACCOUNTS, true);
  }
}

void LoginScene::HandleGameServerLogin(InPacket& packet) {
  // The answer has come, so the wait for authorization ends first, whether the login was accepted
  // or refused.
  NetworkManager::AbortAuthThread();
  if (packet.GetBool()) {
    LoadScene(SceneID::CharacterSelect);
  } else {
    NetworkManager::CloseConnection();
  }
}

void LoginScene::HandleChannelSelectRequest(const std::string& json) {
  const auto data = MyUtil::FromJson<std::optional<EventData::CS::ConnectionData>>(json);
  // Without an address there is neither a connect attempt nor a change to the remembered channel.
  if (!data || !data->ip || data->ip->empty()) return;
  if (_connectEvent) {
    // Listeners must unpack the address first and the port second, with the exact types held in
    // each std::any.
    _connectEvent->RaiseEvent(std::vector<std::any>{std::any(*data->ip), std::any(data->port)});
  }
  // The page's text is stored unchanged, before the outcome of the connection is known, so a
  // channel that fails to connect is remembered as well.
  AppHelper::UpdateStringKey(SAVED_CHANNEL, json, true);
}

// Decoding serves only as a check; the page receives the stored text itself, not a rewritten copy.
// A missing or unreadable list is answered with an empty object, so the page gets a reply in each
// case.
void LoginScene::HandleSavedAccountsRequest() {
  const std::string stored = AppHelper::GetStringKey(SAVED_ACCOUNTS, "");
  std::string json;
  if (!stored.empty()) {
    json = MyUtil::FromBase64(stored);
    // Only a text that reads as the list goes to the page.
    if (!json.empty() && !MyUtil::FromJson<std::optional<AutoLoginData>>(json)) json.clear();
  }
  TriggerEvent(EventTypes::AUTH::SAVED_ACCOUNTS_RESULT, json.empty() ? std::string_view("{}") : std::string_view(json));
}

void LoginScene::HandleSavedChannelRequest() {
  const std::string stored = AppHelper::GetStringKey(SAVED_CHANNEL, "");
  TriggerEvent(EventTypes::CS::SAVED_CHANNEL_RESULT, stored.empty() ? std::string_view("{}") : std::string_view(stored));
}

void LoginScene::HandleReadyRequest() {
  const std::string& components = LoginData::LoginComponents();
  // Nothing is sent while no component state is held, for instance before a login has supplied
  // one.
  if (!components.empty()) TriggerEvent(EventTypes::ZN::UI_COMPONENT_STATE_RESULT, components);
}

void LoginScene::HandleConnectTimeOut() { RaiseTimeout(); }
void LoginScene::HandleAuthorizationTimeout() { RaiseTimeout(); }
void LoginScene::HandleAuthorizationFailed() { RaiseTimeout(); }

// All three failures end in the same event without a payload, so the page cannot tell them apart.
void LoginScene::RaiseTimeout() { TriggerEvent(EventTypes::AUTH::TIMEOUT); }
