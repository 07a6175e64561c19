#pragma once
// LoginScene: the controller of the login scene. The page drives the account
// login (through the connect server's generic page event) and picks a game
// server; the scene keeps the auto-login accounts and the last pick in the
// preference store, connects to the picked server, tells the page when that
// connection or its authorisation fails, and opens character select when the
// game server accepts the login.

#include <string>
#include <string_view>

#include "engine/base/event.h"
#include "engine/objects/ref.h"
#include "shell/common_scene.h"

class InPacket;
class ObjectEventChannelSO;

class LoginScene : public CommonScene {
 public:
  static constexpr std::string_view SAVED_ACCOUNTS = "saved_account";
  static constexpr std::string_view SAVED_CHANNEL = "saved_channel";

  static void Describe(engine::TypeBuilder<LoginScene>& type);

  // The game-server connect request channel; the game-server link listens on it.
  void SetConnectEvent(engine::Ref<ObjectEventChannelSO> channel) { _connectEvent = std::move(channel); }

  // Connect-server packet 2: the login state, then the auto-login list.
  void HandleLogin(InPacket& packet);
  // Game-server packet 1: accepted opens character select.
  void HandleGameServerLogin(InPacket& packet);

  void HandleChannelSelectRequest(const std::string& json);
  void HandleSavedAccountsRequest();
  void HandleSavedChannelRequest();
  void HandleReadyRequest();

  void HandleConnectTimeOut();
  void HandleAuthorizationTimeout();
  void HandleAuthorizationFailed();

 protected:
  void Awake() override;
  void OnDestroy() override;

 private:
  void RaiseTimeout();

  engine::Ref<ObjectEventChannelSO> _connectEvent;
  engine::SubscriptionSet _callbacks;
};
