/*
 * Shows 3D character previews behind the select and class-change pages, and opens gameplay when
 * the game server confirms a choice. Page events arrive as JSON and drive a WorldPlayer built from
 * the "Player" template; the byte arrays inside the JSON are read as packets. CharacterSelectScene
 * creates its player at the first selection and reuses it, while ChangeClassPreview creates both
 * of its players in Awake and runs both events through ApplyPreview. CharacterSceneBase adds the
 * focus and pause reports.
 */
#include "shell/character_select_scene.h"

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "content/asset_manager.h"
#include "core/packets/in_packet.h"
#include "core/report/logger.h"
#include "core/util/my_util.h"
#include "core/packets/out_packet.h"
#include "core/scenes/scene_loader.h"
#include "engine/platform/application.h"
#include "engine/presentation/camera.h"
#include "engine/objects/context.h"
#include "network/network_manager.h"
#include "network/packet_code.h"
#include "network/packet_receiver.h"
#include "units/attack_manager.h"
#include "units/auto_attack_proc.h"
#include "units/character_class_data.h"
#include "units/equipment_data.h"
#include "units/user_manager.h"
#include "units/world_player.h"
#include "units/world_unit.h"

namespace {

constexpr const char* PLAYER_TEMPLATE = "Player";
constexpr std::size_t PACKET_CAPACITY = 256;

glm::vec3 ToVector(const EventData::Vector3& v) { return {v.X, v.Y, v.Z}; }

}  // namespace

// ---- drop, focus and pause ----

void CharacterSceneBase::Awake() {
  CommonScene::Awake();
  engine::Application& app = engine::Context::Current().App();
  // The lambdas hold a raw this, so the tokens in _application must be cleared when the scene is
  // destroyed.
  _application += app.OnFocusChanged.Add([this](bool focused) { HandleApplicationFocus(focused); });
  _application += app.OnPauseChanged.Add([this](bool paused) { HandleApplicationPause(paused); });
}

void CharacterSceneBase::OnDestroy() {
  CommonScene::OnDestroy();
  _application.Clear();
}

void CharacterSceneBase::HandleGameServerDisconnect() { LoadScene(SceneID::Login); }

void CharacterSceneBase::HandleApplicationFocus(bool focused) { SendState(APPLICATION_FOCUS, focused); }

void CharacterSceneBase::HandleApplicationPause(bool paused) { SendState(APPLICATION_PAUSE, paused); }

void CharacterSceneBase::SendState(std::uint16_t code, bool value) {
  // Set by CommonScene's quitting handler; focus and pause notices that come after it send
  // nothing.
  if (_isApplicationQuitting) return;
  OutPacket packet(code, PACKET_CAPACITY);
  packet.AddUInt8(value ? 1 : 0);
  packet.Send();  // through the game-server link's sink
}

// ---- character select ----

void CharacterSelectScene::Describe(engine::TypeBuilder<CharacterSelectScene>& type) {
  CommonScene::Describe(type);
  type.Field("_playerPosition", &CharacterSelectScene::_playerPosition);
}

void CharacterSelectScene::Awake() {
  CharacterSceneBase::Awake();
  // The page's choice changes only the preview; the scene change waits for the server packet
  // registered below.
  RegisterForEvent(EventTypes::GS::CHARACTER_SELECT_REQUEST,
                   [this](const std::string& json) { HandleCharacterSelect(json); });
  _characterPlay = PacketReceiver::RegisterCallback(PacketCode::CHARACTER_SELECT,
                                                    [this](InPacket& packet) { HandleCharacterPlay(packet); });
}

void CharacterSelectScene::OnDestroy() {
  CharacterSceneBase::OnDestroy();
  _characterPlay.Reset();
  // The preview dies with the scene.
  if (WorldPlayer* player = _player.Get()) engine::Destroy(player->GetGameObject());
  _player.Reset();
}

bool CharacterSelectScene::CreatePlayer() {
  // A later selection reuses the player, so the caller has to replace its class, model and
  // equipment.
  if (_player) return true;
  WorldPlayer* player = AssetManager::LoadPrefabWithComponent<WorldPlayer>(PLAYER_TEMPLATE);
  // _player stays empty here, so the next selection tries the template again.
  if (!player) return false;
  _player = engine::Ref<WorldPlayer>(player);
  player->Init();
  player->IsLive = true;
  player->SetDirection(PLAYER_DIRECTION, false);
  return true;
}

void CharacterSelectScene::HandleCharacterSelect(const std::string& json) {
  try {
    const auto data = MyUtil::FromJson<std::optional<EventData::GS::CharacterSelectData>>(json);
    // An empty value leaves the current preview as it is.
    if (!data) return;
    if (!CreatePlayer()) throw std::runtime_error("character select: the \"Player\" template is missing");
    WorldPlayer* player = _player.Get();

    // Without a coordinate the described field decides: (0, -0.95, 4) unless the scene sets
    // another.
    player->GetTransform()->SetPosition(data->Coordinate ? ToVector(*data->Coordinate) : _playerPosition);
    // The previous character's items have to go before new ones are created on the same player.
    player->RemoveEquipment();

    const auto& c = data->ClassData;
    player->SetClass(CharacterClassData(c.id, c.changeup, c.gender, c.version, c.changeup_model));
    player->IsVisible = true;
    // Runs after SetClass, so that the load sees the new class.
    player->LoadModel();
    player->SetPKLevel(data->PKLevel);

    for (const auto& bytes : data->Equipment) {
      // A null entry holds no item; each other entry is one packed equipment record.
      if (!bytes) continue;
      InPacket record(std::span<const std::uint8_t>(bytes->data(), bytes->size()));
      player->CreateEquipment(std::make_shared<const EquipmentData>(record), true);
    }
    if (data->IdleAnimationData) {
      InPacket record(std::span<const std::uint8_t>(data->IdleAnimationData->data(), data->IdleAnimationData->size()));
      // Without idle data this call is skipped, and the player keeps the idle animation it had.
      player->SetIdleAnimation(std::make_shared<const AnimationData>(record.GetAnimationData()));
    }

    player->DisplayAttachment(AttachmentType::Equipment, 0, true);
    player->DisplayAttachment(AttachmentType::Equipment, 1, true);
    player->UpdateWeaponsOut(true);
    player->PlayIdle();
  } catch (const std::exception& e) {
    // A bad record ends the update midway: the steps already taken stay in effect, and the scene
    // runs on.
    Logger::LogException(e);
  }
}

void CharacterSelectScene::HandleCharacterPlay(InPacket& packet) {
  AttackManager::RestoreAttackSettings();
  AutoAttackProc::ResetData();
  // Read now, while the packet is at hand: the scene change below may still wait for the page to
  // load.
  if (UserManager* user = UserManager::Instance()) user->ReadCharacterSelect(packet);
  LoadScene(SceneID::Gameplay);
}

// ---- character create ----

void CharacterCreateScene::Describe(engine::TypeBuilder<CharacterCreateScene>& type) { CommonScene::Describe(type); }

// ---- class-change preview ----

void ChangeClassPreview::Describe(engine::TypeBuilder<ChangeClassPreview>& type) {
  type.Field("_camera", &ChangeClassPreview::_camera);
}

// Only CreatePlayer reads the camera, and Awake calls it, so a camera set later moves no existing
// player.
void ChangeClassPreview::SetCamera(engine::Camera* camera) { _camera = engine::Ref<engine::Camera>(camera); }

void ChangeClassPreview::Awake() {
  // If the template cannot be loaded the reference stays empty, and ApplyPreview then ignores the
  // events for that player.
  if (!_player) _player = CreatePlayer(PLAYER_DIRECTION);
  if (!_targetPlayer) _targetPlayer = CreatePlayer(TARGET_DIRECTION);
  // Bound while this component lives, on the controllers alive now.
  CommonScene::RegisterForEventExternal(
      EventTypes::GS::CHANGE_CLASS::PREVIEW, [this](const std::string& json) { HandlePreview(json); }, _pageEvents);
  // Each call gets its own owner id in _pageEvents, so clearing the set releases these two
  // handlers and no others.
  CommonScene::RegisterForEventExternal(
      EventTypes::GS::CHANGE_CLASS::PREVIEW_TARGET, [this](const std::string& json) { HandlePreviewTarget(json); },
      _pageEvents);
}

void ChangeClassPreview::OnDestroy() {
  // The handlers go first, because they capture this and use the players destroyed below.
  _pageEvents.Clear();
  // The loop runs over pointers so that Reset empties the members themselves and not copies.
  for (auto* ref : {&_player, &_targetPlayer}) {
    if (WorldPlayer* player = ref->Get()) engine::Destroy(player->GetGameObject());
    ref->Reset();
  }
}

engine::Ref<WorldPlayer> ChangeClassPreview::CreatePlayer(float direction) {
  WorldPlayer* player = AssetManager::LoadPrefabWithComponent<WorldPlayer>(PLAYER_TEMPLATE);
  if (!player) return {};
  player->Init();
  player->IsLive = true;
  player->IsPreview = true;
  player->IsVisible = true;
  // As a child of the camera the player takes ApplyPreview's local position relative to it;
  // without a camera no parent is set.
  if (engine::Camera* camera = _camera.Get()) player->GetTransform()->SetParent(camera->GetTransform(), true);
  player->SetDirection(direction, false);
  return engine::Ref<WorldPlayer>(player);
}

void ChangeClassPreview::HandlePreview(const std::string& json) { ApplyPreview(_player.Get(), json); }

void ChangeClassPreview::HandlePreviewTarget(const std::string& json) { ApplyPreview(_targetPlayer.Get(), json); }

void ChangeClassPreview::ApplyPreview(WorldPlayer* player, const std::string& json) {
  try {
    const auto preview = MyUtil::FromJson<std::optional<EventData::GS::CHANGE_CLASS::Preview>>(json);
    // The player is tested after parsing, so malformed JSON is logged even when there is no player
    // to show.
    if (!preview || !player) return;
    InPacket record(std::span<const std::uint8_t>(preview->Data.data(), preview->Data.size()));
    // The class data comes first in the record and the animation data follows, so these two reads
    // must keep their order.
    player->SetClass(CharacterClassData(record));
    player->LoadModel();
    player->SetIdleAnimation(std::make_shared<const AnimationData>(record.GetAnimationData()));
    player->PlayIdle();
    // Without a position in the event the player stays where the last one put it.
    if (preview->Position) player->GetTransform()->SetLocalPosition(ToVector(*preview->Position));
  } catch (const std::exception& e) {
    Logger::LogException(e);
  }
}
