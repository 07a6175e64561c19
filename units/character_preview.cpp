/*
 * Feeds a single preview player from two sources: server packets, which HandleData routes by their
 * first byte, and rotate requests from the page. Awake creates the player before it binds either
 * source, and OnDestroy unbinds both before it destroys the player. The handlers still check for a
 * player, because loading the template can fail and leave none. The local position is held in the
 * component as well, so it does not depend on a player being there.
 */
#include "units/character_preview.h"

#include <memory>
#include <optional>

#include "content/asset_manager.h"
#include "core/packets/in_packet.h"
#include "core/util/my_util.h"
#include "core/events/page_events.h"
#include "network/packet_code.h"
#include "network/packet_receiver.h"
#include "core/events/event_data.h"
#include "core/events/event_types.h"
#include "units/character_class_data.h"

void CharacterPreview::Describe(engine::TypeBuilder<CharacterPreview>& type) {
  type.Field("_camera", &CharacterPreview::_camera).Field("_position", &CharacterPreview::_position);
}

void CharacterPreview::Awake() {
  CreatePlayer();
  _dataCallback = PacketReceiver::RegisterCallback(PacketCode::CHARACTER_PREVIEW_DATA,
                                                   [this](InPacket& packet) { HandleData(packet); });
  // Bound while this component lives, on the controllers alive now.
  PageEvents::RegisterForEvent(
      EventTypes::GS::EQUIPMENT::PREVIEW_ROTATE, [this](const std::string& json) { HandlePreviewRotateRequest(json); },
      _pageEvents);
}

void CharacterPreview::OnDestroy() {
  // Both bindings capture this, so they are released before anything they use is torn down.
  _dataCallback.Reset();
  _pageEvents.Clear();
  // The preview player lives as long as the component.
  if (WorldPlayer* player = _player.Get()) engine::Destroy(player->GetGameObject());
  _player.Reset();
}

void CharacterPreview::CreatePlayer() {
  if (_player) return;
  WorldPlayer* player = AssetManager::LoadPrefabWithComponent<WorldPlayer>(PLAYER_TEMPLATE);
  if (!player) return;
  _player = engine::Ref<WorldPlayer>(player);
  player->Init();
  player->IsPreview = true;
  player->IsVisible = true;
  player->IsLive = true;
  player->SetDirection(PLAYER_DIRECTION, false);
  engine::Transform* transform = player->GetTransform();
  // Without a camera the player stays unparented and the stored position applies as it is.
  if (engine::Camera* camera = _camera.Get()) transform->SetParent(camera->GetTransform(), true);
  transform->SetLocalPosition(_position);
}

void CharacterPreview::HandleData(InPacket& packet) {
  // The enum has a fixed byte type, so converting an unknown value is well defined and ends in the
  // default case.
  switch (static_cast<Content>(packet.GetUInt8())) {
    case Content::Equipment: HandleEquipment(packet); break;
    case Content::Class: HandleClass(packet); break;
    case Content::Skin: HandleSkin(packet); break;
    case Content::PKLevel: HandlePKLevel(packet); break;
    case Content::IdleAnimation: HandleIdleAnimation(packet); break;
    case Content::Position: HandlePosition(packet); break;
    default: break;
  }
}

// Entries differ in length and follow one another directly, so each is read in full even without a
// player; otherwise the next entry would start at the wrong byte. UpdateEquipment and
// RemoveEquipment do the player check.
void CharacterPreview::HandleEquipment(InPacket& packet) {
  const std::uint8_t count = packet.GetUInt8();
  for (std::uint8_t i = 0; i < count; ++i) {
    if (packet.GetBool()) {
      UpdateEquipment(std::make_shared<const EquipmentData>(packet));
    } else {
      RemoveEquipment(packet.GetUInt8());
    }
  }
}

void CharacterPreview::HandleClass(InPacket& packet) {
  WorldPlayer* player = _player.Get();
  if (!player) return;
  // The class is set first because LoadModel is meant to load the model for the new class.
  player->SetClass(packet.GetRecord<CharacterClassData>());
  player->LoadModel();
}

void CharacterPreview::HandleSkin(InPacket& packet) {
  // Both values are read before the player check, so the packet is consumed either way.
  const std::uint16_t id = packet.GetUInt16();
  const std::uint8_t version = packet.GetUInt8();
  WorldPlayer* player = _player.Get();
  if (!player) return;
  player->SetBodyModel(id, version);
  player->LoadModel();
}

void CharacterPreview::HandlePKLevel(InPacket& packet) {
  if (WorldPlayer* player = _player.Get()) player->SetPKLevel(packet.GetUInt8());
}

void CharacterPreview::HandleIdleAnimation(InPacket& packet) {
  WorldPlayer* player = _player.Get();
  if (!player) return;
  player->SetIdleAnimation(std::make_shared<const AnimationData>(packet.GetAnimationData()));
  // Setting the record is followed by PlayIdle so that the preview changes to the new animation
  // right away.
  player->PlayIdle();
}

void CharacterPreview::HandlePosition(InPacket& packet) {
  // Stored before the player check, since CreatePlayer places a new player from this field.
  _position = packet.GetVector3();
  if (WorldPlayer* player = _player.Get()) player->GetTransform()->SetLocalPosition(_position);
}

void CharacterPreview::UpdateEquipment(std::shared_ptr<const EquipmentData> record) {
  if (WorldPlayer* player = _player.Get()) player->CreateEquipment(std::move(record), false);
}

void CharacterPreview::RemoveEquipment(int slot) {
  if (WorldPlayer* player = _player.Get()) player->RemoveEquipment(slot);
}

void CharacterPreview::HandlePreviewRotateRequest(const std::string& json) {
  // The optional is empty when the text does not parse, and the request is then dropped.
  const auto request = MyUtil::FromJson<std::optional<EventData::GS::EQUIPMENT::PreviewRotate>>(json);
  if (!request) return;
  WorldPlayer* player = _player.Get();
  if (!player) return;
  // Direction gives only the sign and Multiplier the size. From 180 with a Multiplier of 15, a
  // nonzero Direction leads to 195 and zero to 165.
  const float turn = request->Direction != 0 ? request->Multiplier : -request->Multiplier;
  player->SetDirection(player->Direction() + turn, true);
}
