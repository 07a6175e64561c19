#pragma once
// WorldScene: the controller of the gameplay scene, behind the HUD page.
//
// It starts the map load when the scene starts, fetches the world bundles
// when the world manager begins a download, sweeps idle pooled objects each
// frame, and keeps the page's loader up until both the page's first load and
// the server's confirmation of the loaded world (game-server packet 6) are
// in, whichever comes last. The HUD's skill choice, attack button and target
// close become game actions: while the attack button is held the attack
// logic runs once every frame, the first pass in the frame of the press.
//
// A dropped game-server link starts the reconnect sequence (unless the
// application quits or the server sent packet 13): the units in view but the
// own one go, the page logs in again through the connect server, the link
// reconnects with the new login, the page chooses the character again and
// the world reloads. The channel move that the game server orders (packet
// 330) goes through the link's channel change; its answer (packet 331) sends
// the page back to login or to the character choice. Focus and pause
// changes go to the game server as packets 50 and 51, never while quitting.

#include <cstdint>
#include <optional>
#include <string>

#include "core/events/event_data.h"
#include "engine/base/event.h"
#include "engine/time/routine.h"
#include "shell/common_scene.h"

class InPacket;

class WorldScene : public CommonScene {
 public:
  static constexpr std::size_t PACKET_CAPACITY = 256;

  static void Describe(engine::TypeBuilder<WorldScene>& type);

  // Power save on (true) or off (false); the audio manager listens.
  static engine::Event<bool>& OnPowerSave();

  // ---- page events ----
  void HandleHUDSkillSelectRequest(const std::string& json);
  void HandlePowerSaveRequest(const std::string& json);
  void HandleHUDAttackRequest(const std::string& json);
  void HandleTargetClose();

  // ---- packets ----
  // Connect-server packet 2, during a reconnect.
  void HandleLogin(InPacket& packet);
  // Game-server packets 6, 1, 5, 330, 331 and 13.
  void HandleWorldSceneLoaded(InPacket& packet);
  void HandleGameServerLogin(InPacket& packet);
  void HandleCharacterPlay(InPacket& packet);
  void HandleChannelMoveData(InPacket& packet);
  void HandleChannelMoveAuth(InPacket& packet);
  void HandleDisableReconnect(InPacket& packet);

  // ---- link, map and application notices ----
  void HandleGameServerDisconnect() override;
  void HandleConnectTimeOut();
  void HandleAuthorizationTimeout();
  void HandleAuthorizationFailed();
  void HandleBeginDownload();
  void HandleDisplayLoading(bool value);
  void HandleFinishLoading(const std::string& url) override;
  void ReloadFinished() override;
  void HandleApplicationFocus(bool focused);
  void HandleApplicationPause(bool paused);

  // The reconnect step: the page is told, then either the link reconnects
  // (after the connect server's new login) or the page logs in again.
  void StartReconnect();

  // ---- state, for tests ----
  bool IsSceneLoaded() const { return _sceneLoaded; }
  bool IsReconnectLogin() const { return _isReconnectLogin; }
  bool IsDisableReconnect() const { return _isDisableReconnect; }
  bool IsAttackRoutineRunning() const { return _attackRequestCoroutine.IsRunning(); }
  bool IsCheckingWorldVersion() const { return _checkWorldVersion.IsRunning(); }
  // Attack steps the routine has taken in this scene.
  int AttackPasses() const { return _attackPasses; }
  const std::optional<EventData::GS::HUD::AttackRequest>& AttackRequest() const { return _attackRequest; }

 protected:
  void Awake() override;
  void OnDestroy() override;
  void Start() override;
  void Update() override;

 private:
  engine::Routine CheckWorldVersion();
  engine::Routine AttackRequestCoroutine();
  // One pass of the attack routine.
  void Attack();
  void StopAttack();
  // Hides the loader and ends power save.
  void EndLoading();
  void RaisePowerSave(bool value);
  void SendState(std::uint16_t code, bool value);

  bool _sceneLoaded = false;
  bool _isReconnectLogin = false;
  bool _isDisableReconnect = false;
  int _attackPasses = 0;
  bool _fetchingWorld = false;  // CheckWorldVersion has not reached its end
  std::optional<EventData::GS::HUD::AttackRequest> _attackRequest;
  engine::RoutineHandle _attackRequestCoroutine;
  engine::RoutineHandle _checkWorldVersion;
  engine::SubscriptionSet _events;     // world manager, link and router events
  engine::SubscriptionSet _callbacks;  // packet callbacks of both links
  engine::SubscriptionSet _application;
};
