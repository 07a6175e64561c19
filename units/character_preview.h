#pragma once
// CharacterPreview: a scene component that shows a stand-alone player model
// in front of its own camera, for an HTML page that displays the character
// with its equipment. The model is a preview player (WorldPlayer with
// IsPreview) that is never registered in the viewport: the game server
// drives it with packet 9 and the page turns it with
// "client:gs.equipment.preview_rotate.request".
//
// Packet 9, by its first byte:
//   0  count byte, then per entry a bool and an equipment record (true) or a
//      slot byte (false): the record is applied, the slot cleared
//   1  class record (5 bytes): replaces the class, then LoadModel
//   2  u16 body model id, byte version: SetBodyModel, then LoadModel
//   3  PK level byte
//   4  animation record: the idle animation, then PlayIdle
//   5  three floats: the player's local position under the camera
// Any other first byte is ignored. 1, 3 and 4 are read only while a preview
// player exists; 0, 2 and 5 are always read (5 is kept for a later player).
//
// Main thread only; the router calls HandleData there.

#include <cstdint>
#include <string>

#include <glm/vec3.hpp>

#include "engine/presentation/camera.h"
#include "engine/objects/component.h"
#include "engine/objects/component_type.h"
#include "engine/base/event.h"
#include "engine/objects/ref.h"
#include "units/equipment_data.h"
#include "units/world_player.h"

class InPacket;

class CharacterPreview : public engine::Component {
 public:
  static constexpr const char* PLAYER_TEMPLATE = "Player";
  static constexpr float PLAYER_DIRECTION = 180.0f;

  enum class Content : std::uint8_t { Equipment = 0, Class = 1, Skin = 2, PKLevel = 3, IdleAnimation = 4, Position = 5 };

  static void Describe(engine::TypeBuilder<CharacterPreview>& type);

  // Nothing when a player exists. Otherwise a copy of the built-in "Player"
  // template with its WorldPlayer (none: stop), initialised, marked preview,
  // visible and alive, turned to 180 degrees at once, put under the camera
  // keeping its world placement and placed at the stored local position.
  void CreatePlayer();
  void HandleData(InPacket& packet);
  void HandleEquipment(InPacket& packet);
  void HandleClass(InPacket& packet);
  void HandleSkin(InPacket& packet);
  void HandlePKLevel(InPacket& packet);
  void HandleIdleAnimation(InPacket& packet);
  void HandlePosition(InPacket& packet);
  // Nothing without a player.
  void UpdateEquipment(std::shared_ptr<const EquipmentData> record);
  void RemoveEquipment(int slot);
  // The page's turn: JSON {Direction, Multiplier}; the player turns smoothly
  // by +Multiplier (Direction true) or -Multiplier from its current
  // direction. Unreadable text is reported and ignored.
  void HandlePreviewRotateRequest(const std::string& json);

  WorldPlayer* Player() const noexcept { return _player.Get(); }
  glm::vec3 Position() const noexcept { return _position; }
  void SetCamera(engine::Camera* camera) { _camera = engine::Ref<engine::Camera>(camera); }

 protected:
  void Awake() override;
  void OnDestroy() override;

 private:
  engine::Ref<engine::Camera> _camera;
  engine::Ref<WorldPlayer> _player;
  glm::vec3 _position{0.0f, -1.1f, 3.0f};
  engine::Subscription _dataCallback;
  engine::SubscriptionSet _pageEvents;
};
