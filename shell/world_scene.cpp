/*
 * Runs the game world scene: it shows and hides the loader, fetches map bundles, turns HUD
 * requests into attacks and brings a lost connection back. Awake ties the handlers to world,
 * network, packet, UI and application events, and OnDestroy lets them go. Loading ends when both
 * the scene and the server have reported, in whichever order. A reconnect goes through login, game
 * server and character select, each step started by the answer to the one before, with
 * _isReconnectLogin marking whether the login has been passed.
 */
#include "shell/world_scene.h"

#include <exception>
#include <utility>

#include <glm/vec3.hpp>

#include "content/asset_bundle_id.h"
#include "content/asset_manager.h"
#include "core/config/app_helper.h"
#include "core/packets/in_packet.h"
#include "core/packets/out_packet.h"
#include "core/records/game_defines.h"
#include "core/report/logger.h"
#include "core/scenes/pool_manager.h"
#include "core/scenes/scene_loader.h"
#include "core/util/my_util.h"
#include "engine/objects/context.h"
#include "engine/platform/application.h"
#include "network/login_data.h"
#include "network/network_manager.h"
#include "network/network_manager_css.h"
#include "network/packet_code.h"
#include "network/packet_code_css.h"
#include "network/packet_receiver.h"
#include "skills/skill_manager.h"
#include "units/attack_manager.h"
#include "units/auto_attack_proc.h"
#include "units/user_manager.h"
#include "units/viewport_manager.h"
#include "units/world_object.h"
#include "units/world_unit.h"
#include "world/world_manager.h"

namespace {

struct WorldSceneState {
  engine::Event<bool> onPowerSave;
};

// The event lives in a slot of the current engine context and not in the scene, so listeners can
// subscribe without holding a WorldScene.
WorldSceneState& State() { return engine::Context::Current().Slot<WorldSceneState>(); }

// The position ProcessAttack reads as "no ground position".
constexpr glm::vec3 NO_POSITION{-1.0f, -1.0f, -1.0f};

// A null unit is not attackable, so the result of a failed lookup can be passed in directly.
bool IsAttackable(const WorldUnit* unit) {
  return unit && (unit->Type == WorldObjectType::Player || unit->Type == WorldObjectType::Creature);
}

}  // namespace

void WorldScene::Describe(engine::TypeBuilder<WorldScene>& type) { CommonScene::Describe(type); }

engine::Event<bool>& WorldScene::OnPowerSave() { return State().onPowerSave; }

// ---------------------------------------------------------------- lifetime

void WorldScene::Awake() {
  CommonScene::Awake();

  // The handlers capture this, so each subscription is kept in a member that OnDestroy clears; one
  // left behind would call into a destroyed scene.
  _events += WorldManager::OnBeginDownload().Add([this] { HandleBeginDownload(); });
  _events += WorldManager::OnDisplayLoading().Add([this](bool value) { HandleDisplayLoading(value); });
  _events += NetworkManager::OnConnectTimeOut().Add([this] { HandleConnectTimeOut(); });
  _events += NetworkManager::OnAuthorizationTimeout().Add([this] { HandleAuthorizationTimeout(); });
  _events += PacketReceiver::OnConnectFailed().Add([this] { HandleAuthorizationFailed(); });

  RegisterForEvent(EventTypes::GS::HUD::SKILL_SELECT_REQUEST,
                   [this](const std::string& json) { HandleHUDSkillSelectRequest(json); });
  RegisterForEvent(EventTypes::ZN::POWER_SAVE_REQUEST, [this](const std::string& json) { HandlePowerSaveRequest(json); });
  RegisterForEvent(EventTypes::GS::HUD::ATTACK_REQUEST, [this](const std::string& json) { HandleHUDAttackRequest(json); });
  RegisterForEvent(EventTypes::GS::HUD::TARGET_CLOSE, [this] { HandleTargetClose(); });

  // A registration that throws ends the block: the callbacks before it stay, those after it are
  // not made, and the scene carries on.
  try {
    _callbacks += NetworkManagerCSS::RegisterCallback(PacketCodeCSS::LOGIN, [this](InPacket& p) { HandleLogin(p); });
    _callbacks += PacketReceiver::RegisterCallback(PacketCode::LOADED_WORLD_SCENE,
                                                   [this](InPacket& p) { HandleWorldSceneLoaded(p); });
    _callbacks += PacketReceiver::RegisterCallback(PacketCode::LOGIN, [this](InPacket& p) { HandleGameServerLogin(p); });
    _callbacks += PacketReceiver::RegisterCallback(PacketCode::CHARACTER_SELECT,
                                                   [this](InPacket& p) { HandleCharacterPlay(p); });
    _callbacks += PacketReceiver::RegisterCallback(PacketCode::CHANNEL_MOVE_DATA,
                                                   [this](InPacket& p) { HandleChannelMoveData(p); });
    _callbacks += PacketReceiver::RegisterCallback(PacketCode::CHANNEL_MOVE_AUTH,
                                                   [this](InPacket& p) { HandleChannelMoveAuth(p); });
    _callbacks += PacketReceiver::RegisterCallback(PacketCode::DISABLE_RECONNECT,
                                                   [this](InPacket& p) { HandleDisableReconnect(p); });
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
  }

  engine::Application& app = engine::Context::Current().App();
  _application += app.OnFocusChanged.Add([this](bool focused) { HandleApplicationFocus(focused); });
  _application += app.OnPauseChanged.Add([this](bool paused) { HandleApplicationPause(paused); });

  // A new world starts without a skill and with the attack button up.
  SkillManager::SetSelectedSkill(std::nullopt);
  AttackManager::SetAttackButton(false);
}

void WorldScene::Start() {
  // Raised for the time of loading; EndLoading or ReloadFinished lowers it again.
  RaisePowerSave(true);
  CommonScene::Start();
  // No world: the character's map counts as a new one even when it is the
  // map already shown, so the loader comes up and the map loads again.
  try {
    WorldManager::SetWorld(WorldManager::NO_WORLD);
    WorldManager::StartLoading();
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
  }
}

void WorldScene::OnDestroy() {
  CommonScene::OnDestroy();
  _events.Clear();
  _application.Clear();
  // The routines have stopped with the component; a download it was
  // fetching for must not leave the world manager waiting.
  if (_fetchingWorld) WorldManager::SetIsDownloading(false);
  _fetchingWorld = false;
  try {
    WorldManager::ClearWorld(false);
    WorldManager::SetWorld(WorldManager::NO_WORLD);
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
  }
  // The packet callbacks capture this as well and so must go before the object does.
  _callbacks.Clear();
}

void WorldScene::Update() { PoolManager::CleanUnusedPool(); }

// ---------------------------------------------------------------- loader and power save

void WorldScene::RaisePowerSave(bool value) {
  if (!OnPowerSave().Empty()) OnPowerSave().Raise(value);
}

// The shared end of loading for the two handlers below, so that loader and power save go down
// together.
void WorldScene::EndLoading() {
  DisplayLoader(false);
  RaisePowerSave(false);
}

void WorldScene::HandleFinishLoading(const std::string&) {
  // The scene's own loading is done. If the server has not reported yet, nothing happens here and
  // HandleWorldSceneLoaded ends the loading later.
  if (_sceneLoaded) EndLoading();
}

void WorldScene::HandleWorldSceneLoaded(InPacket&) {
  // The flag is set before the check, so whichever of the two signals arrives second finds the
  // other one done and ends the loading.
  _sceneLoaded = true;
  if (IsLoaded()) EndLoading();
}

void WorldScene::HandleDisplayLoading(bool value) {
  if (value) {
    DisplayLoader(true);
  } else if (_sceneLoaded && IsLoaded()) {
    DisplayLoader(false);
  }
}

void WorldScene::ReloadFinished() {
  CommonScene::ReloadFinished();
  try {
    // A failed send is only logged, so that power save and the loader still go down below.
    OutPacket(PacketCode::UI_RELOAD, static_cast<std::int32_t>(PACKET_CAPACITY)).Send();
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
  }
  RaisePowerSave(false);
  DisplayLoader(false);
}

void WorldScene::HandlePowerSaveRequest(const std::string& json) {
  const auto request = MyUtil::FromJson<std::optional<EventData::ZN::PowerSave>>(json);
  // Text that yields no request leaves power save as it is.
  if (request) RaisePowerSave(request->Status);
}

// ---------------------------------------------------------------- world bundles

void WorldScene::HandleBeginDownload() {
  // Both flags go up before the routine starts, because the routine takes them down when it ends.
  // If an older routine is stopped below, they stay up for its successor.
  WorldManager::SetIsDownloading(true);
  _fetchingWorld = true;
  // A second download while one runs checks the world shown now.
  if (_checkWorldVersion.IsRunning()) StopRoutine(_checkWorldVersion);
  try {
    _checkWorldVersion = StartRoutine([this]() -> engine::Routine { return CheckWorldVersion(); });
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
    // No routine is running that could reset the flags, so it is done here; otherwise the world
    // manager would go on waiting.
    _fetchingWorld = false;
    WorldManager::SetIsDownloading(false);
  }
}

// Looks for the current world's bundle under its classic name first and falls back to the normal
// one. Both names are read when needed, so a restarted routine works with the world that is
// current then.
engine::Routine WorldScene::CheckWorldVersion() {
  const std::string classic = AssetBundleID::CURRENT_CLASSIC_WORLD();
  if (GameDefines::IsClassicMaps) co_await LoadAssetBundle(classic);
  // A classic bundle that came back empty counts as missing.
  if (!AssetManager::GetAssetBundle(classic)) {
    const std::string normal = AssetBundleID::CURRENT_WORLD();
    co_await LoadAssetBundle(normal);
  }
  AppHelper::Flush();
  // Reset only after the last load, since SetIsDownloading(false) tells the world manager that it
  // need not wait any more.
  _fetchingWorld = false;
  WorldManager::SetIsDownloading(false);
}

// ---------------------------------------------------------------- HUD

void WorldScene::HandleHUDSkillSelectRequest(const std::string& json) {
  try {
    auto skill = MyUtil::FromJson<std::optional<EventData::GS::HUD::SkillSelect>>(json);
    // A request without data means that no skill is selected and is treated like an empty one.
    // Text that cannot be read also clears the selection, in the handler below.
    if (skill && !skill->data) skill.reset();
    SkillManager::SetSelectedSkill(std::move(skill));
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
    SkillManager::SetSelectedSkill(std::nullopt);
  }
}

void WorldScene::HandleHUDAttackRequest(const std::string& json) {
  // Stored in a member because the running routine reads it each frame. An unreadable request
  // counts as a release: the routine stops and the button goes up.
  _attackRequest = MyUtil::FromJson<std::optional<EventData::GS::HUD::AttackRequest>>(json);
  if (!_attackRequest) {
    StopAttack();
    AttackManager::SetAttackButton(false);
    return;
  }
  AttackManager::SetAttackButton(_attackRequest->State);
  if (!_attackRequest->State) {
    StopAttack();
    return;
  }
  // Repeated presses while the button is held only replace the stored request; a second routine
  // would attack twice per frame.
  if (_attackRequestCoroutine.IsRunning()) return;
  try {
    _attackRequestCoroutine = StartRoutine([this]() -> engine::Routine { return AttackRequestCoroutine(); });
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
  }
}

void WorldScene::StopAttack() {
  // Dropping the handle after the stop lets the next press start a new routine.
  if (_attackRequestCoroutine.IsRunning()) StopRoutine(_attackRequestCoroutine);
  _attackRequestCoroutine = {};
}

engine::Routine WorldScene::AttackRequestCoroutine() {
  while (true) {
    if (_attackRequest) {
      try {
        Attack();
      } catch (const std::exception& e) {
        // Once, not every frame: the press ends here, the next one starts afresh.
        Logger::LogException(e, true);
        co_return;
      }
    }
    // Gives control back until the next frame; without it the loop would block the main thread.
    co_await engine::NextFrame();
  }
}

void WorldScene::Attack() {
  ++_attackPasses;
  // A target whose unit has gone gives a null lookup and is cleared just like one that is neither
  // player nor creature, which makes room for the automatic choice below.
  if (ViewportManager::Target() != ViewportManager::NO_TARGET &&
      !IsAttackable(ViewportManager::FindUnit(ViewportManager::Target()))) {
    ViewportManager::SetTarget(ViewportManager::NO_TARGET);
  }
  const std::optional<EventData::GS::HUD::SkillSelect>& skill = SkillManager::SelectedSkill();
  // The automatic choice runs only without a target, so it does not override one the player
  // picked. Skill id 0 stands for no skill. The target is read again in the call below because
  // this step may have set it.
  if (ViewportManager::Target() == ViewportManager::NO_TARGET) AttackManager::UpdateAutoTarget(skill ? skill->Id : 0);
  (void)AttackManager::ProcessAttack(ViewportManager::Target(), skill.has_value(), NO_POSITION);
}

void WorldScene::HandleTargetClose() { ViewportManager::SetTarget(ViewportManager::NO_TARGET); }

// ---------------------------------------------------------------- focus and pause

void WorldScene::HandleApplicationFocus(bool focused) { SendState(PacketCode::APPLICATION_FOCUS, focused); }

void WorldScene::HandleApplicationPause(bool paused) { SendState(PacketCode::APPLICATION_PAUSE, paused); }

// The value travels as one byte, 1 for true and 0 for false. Failures are logged here, so a lost
// connection does not throw into the application's focus and pause events.
void WorldScene::SendState(std::uint16_t code, bool value) {
  if (_isApplicationQuitting) return;
  try {
    OutPacket packet(code, static_cast<std::int32_t>(PACKET_CAPACITY));
    packet.AddUInt8(value ? 1 : 0);
    packet.Send();
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
  }
}

// ---------------------------------------------------------------- reconnect

void WorldScene::HandleGameServerDisconnect() {
  if (_isApplicationQuitting || _isDisableReconnect) return;
  RaisePowerSave(false);
  // A lost connection begins with a new login, so the flag is reset before StartReconnect reads
  // it.
  _isReconnectLogin = false;
  try {
    ViewportManager::RemoveAllUnits(false);
  } catch (const std::exception& e) {
    Logger::LogException(e, true);
  }
  StartReconnect();
}

// Continues at the stage reached so far. Before the login it asks the UI for one; the answer
// arrives in HandleLogin, which sets the flag and calls this again, and that second call goes to
// the game server.
void WorldScene::StartReconnect() {
  TriggerEvent(EventTypes::GS::RECONNECT::START);
  if (_isReconnectLogin) {
    NetworkManager::Reconnect();
  } else {
    TriggerEvent(EventTypes::GS::RECONNECT::LOGIN);
  }
}

void WorldScene::HandleLogin(InPacket& packet) {
  // Flag and login data must both be in place before StartReconnect, which otherwise would ask for
  // the login again.
  _isReconnectLogin = true;
  LoginData::ReadLogin(packet);
  StartReconnect();
}

void WorldScene::HandleGameServerLogin(InPacket& packet) {
  // An answer has arrived, so the authorization thread is ended before either path goes on.
  NetworkManager::AbortAuthThread();
  if (packet.GetBool()) {
    // An accepted login goes on to character select, whose answer reaches HandleCharacterPlay; a
    // refused one leads back to the login scene.
    TriggerEvent(EventTypes::GS::RECONNECT::CHARACTER_SELECT);
  } else {
    LoadScene(SceneID::Login);
  }
}

void WorldScene::HandleCharacterPlay(InPacket& packet) {
  AttackManager::RestoreAttackSettings();
  AutoAttackProc::ResetData();
  // Without a user manager the packet stays unread, but the world reset and the END event still
  // follow.
  if (UserManager* user = UserManager::Instance()) user->ReadCharacterSelect(packet);
  // Resetting to no world makes the character's map count as new, so it loads again even if the
  // player returns to the same one.
  WorldManager::SetWorld(WorldManager::NO_WORLD);
  WorldManager::StartLoading();
  TriggerEvent(EventTypes::GS::RECONNECT::END);
}

void WorldScene::HandleConnectTimeOut() {
  // The login flag is left alone, so a time-out repeats the stage it interrupted: the login
  // request before a login, the game server connection after it.
  if (!_isApplicationQuitting) StartReconnect();
}

void WorldScene::HandleAuthorizationTimeout() {
  if (!_isApplicationQuitting) StartReconnect();
}

void WorldScene::HandleAuthorizationFailed() {
  // Unlike a time-out, a failed authorization is not tried again.
  if (!_isApplicationQuitting) LoadScene(SceneID::Login);
}

// From here on HandleGameServerDisconnect does nothing, so a connection the server closes
// afterwards is not opened again.
void WorldScene::HandleDisableReconnect(InPacket&) { _isDisableReconnect = true; }

// ---------------------------------------------------------------- channel move

void WorldScene::HandleChannelMoveData(InPacket& packet) {
  // The three fields are read in packet order into locals. Reading them inside the call below
  // would not do, as C++ leaves the order in which arguments are evaluated open.
  const std::string address = packet.GetString();
  const std::uint16_t port = packet.GetUInt16();
  const std::string token = packet.GetString();
  DisplayLoader(true);
  NetworkManager::ChangeChannel(address, port, token);
}

void WorldScene::HandleChannelMoveAuth(InPacket& packet) {
  NetworkManager::AbortAuthThread();
  // 0 means accepted and goes on to character select as after a reconnect; 1 returns to the login
  // scene.
  switch (packet.GetUInt8()) {
    case 1:
      SceneLoader::LoadScene(SceneID::Login);
      break;
    case 0:
      TriggerEvent(EventTypes::GS::RECONNECT::CHARACTER_SELECT);
      break;
    default:
      break;  // waits on the new server with the loader shown
  }
}
