#pragma once
// WorldPlayer: the unit class of every player character, the own one
// included, and of the stand-alone preview models of the character pages
// (IsPreview). On top of WorldUnit it carries the PK level (which colours
// the name and the wings), the guild fields and the preview flag. Players
// are built on the shared player skeleton.
//
// A player in view is built from the player record of packet 25 (Load).
// Main thread only.

#include <any>
#include <cstdint>
#include <string>
#include <optional>
#include <utility>
#include <vector>

#include "content/async_data.h"
#include "core/packets/out_packet.h"
#include "engine/presentation/color.h"
#include "units/world_unit.h"
#include "units/zevo_item.h"

class GuildInfo;
class GuildEmblem;

// One entry of a player's visual effect list: where (0 body, 1 wings,
// 2 weapons, 3 mount) and which effect.
struct PlayerVisualEffect {
  std::uint8_t Type = 0;
  std::uint16_t ID = 0;
  bool operator==(const PlayerVisualEffect&) const = default;
};

// A visual effect in place: its entry and the effect object.
struct VisualEffectAttachment {
  std::uint8_t Type = 0;
  std::uint16_t ID = 0;
  engine::Ref<engine::GameObject> Effect;
};

// The load record of a visual effect: the entry and the slot of what it goes
// on (16 the body, 7 the wings, 0 and 1 the hand items, 12 the mount).
struct VisualEffectAsync : AsyncData {
  static constexpr std::uint8_t BODY_SLOT = 16;
  static constexpr std::uint8_t MOUNT_SLOT = 12;
  std::uint8_t Type = 0;
  std::uint16_t ID = 0;
  std::uint8_t Slot = BODY_SLOT;
};

class WorldPlayer : public WorldUnit {
 public:
  // PK level before any arrives.
  static constexpr std::uint8_t NO_PK_LEVEL = 255;
  // The effect a player appears with.
  static constexpr std::uint16_t APPEAR_EFFECT = 19;
  // Action ids of packet 31: 0 only turns, 1 mines, 2 to 5 rest.
  static constexpr std::uint16_t ACTION_DIRECTION = 0;
  static constexpr std::uint16_t ACTION_MINING = 1;
  static constexpr std::uint16_t ACTION_REST1 = 2;
  static constexpr std::uint16_t ACTION_REST4 = 5;

  static void Describe(engine::TypeBuilder<WorldPlayer>& type) { WorldUnit::Describe(type); }

  // WorldUnit::Init, then: a player on the player skeleton, no PK level, no
  // guild, not a preview.
  void Init() override;
  // WorldUnit::Create, then the player's own per-unit codes.
  void Create(std::uint32_t id) override;
  // Pet gone, PvP mark unloaded, then the unit's teardown.
  void OnDestroyObject() override;
  // Reads the player record (after the unit index) and rebuilds the player:
  // placed at once, idle, named, its model assembled.
  void Load(InPacket& packet);
  bool IsShadow() const override;
  // The own unit tells the user and world managers where it is; every
  // player places its hand items and mount for the new place.
  void OnChangeCoordinate() override;
  // PK levels 0, 1, 2, 4, 5 and 6 colour both halves of the name; 3, above
  // 6 and none use the name colours the server sent (white unless both parse).
  std::pair<engine::Color, engine::Color> GetNameColor() const override;

  // Stores the level, recolours the name and colours the wings of slot 7.
  void SetPKLevel(std::uint8_t level);

  // Nothing while dead or stunned; turns to `direction`, then toward the
  // target unit when it is in view; the own unit plays only when forced
  // (its attack animation has started already).
  void Attack(std::uint32_t target, std::uint8_t type, std::uint16_t skill, float x, float y, float direction,
              std::shared_ptr<const AnimationData> animation, bool forceAnimation) override;

  // ---- own movement ----
  // States of the move packet (29).
  static constexpr std::uint8_t MOVE_STOP = 0;
  static constexpr std::uint8_t MOVE_WALK = 1;
  static constexpr std::uint8_t MOVE_PATH = 2;
  static constexpr std::uint8_t MOVE_ATTEMPT = 3;
  // Where a path search comes from.
  static constexpr int SOURCE_FOLLOW = -1;
  static constexpr int SOURCE_TERRAIN = 0;
  static constexpr int SOURCE_AUTOMATIC = 1;
  static constexpr int SOURCE_ATTEMPT = 2;
  // The shortest time between two gated path searches (the follow's).
  static constexpr float PATH_FINDING_INTERVAL = 0.25f;
  // A held joystick reports a new step once it lies this far from the last one reported.
  static constexpr float JOYSTICK_REPORT_DISTANCE = 0.5f;

  // A map load blocks every move; otherwise the unit's own answer.
  MoveAllowed IsMoveAllowed() const override;
  // The terrain channel's ground point (own unit only): walks there by path,
  // asks the server while an animation blocks, or only turns while the
  // attack button is held. A point off the map is refused.
  void HandleTerrainClick(glm::vec3 point);
  // The joystick channel's value: none (let go), or [glm::vec2, bool].
  void HandleJoystickEvent(const std::any& param);
  void HandleJoystickStart(glm::vec2 targetCoord, bool forceAngle);
  void HandleJoystickEnd() {}
  // A path to `coord` from the own position; true when the unit walks it.
  // The marker goes to `point` unless a coordinate of it is -1. Sources:
  // SOURCE_*.
  bool FindPath(glm::vec3 coord, glm::vec3 point, int source);
  // True, restarting the gate, once PATH_FINDING_INTERVAL has passed since
  // the last time it said so.
  bool IsPathFindingEnabled();
  // Move packets of the own unit; each carries the next movement serial.
  void SendPath();
  void SendWalk(glm::vec3 targetPosition) override;
  void SendStopMotion() override;
  void SendMotionAttempt(glm::vec3 targetPosition);
  // Packet 29 up to its state byte: map stamp, serial (one more), speed, 0,
  // frame time, state.
  OutPacket CreateMovePacket(std::uint8_t state);
  // The link dropped: the unit stops where it is.
  void HandleDisconnet();
  float PathFindingTime = 0.0f;
  bool IsJoystick() const noexcept { return _isJoystick; }

  // The team line of the name plate.
  void SetTeam(engine::Color teamColor, const std::string& teamName, const ::GuildEmblem* teamEmblem);

  // The PvP ground mark: shown loads it in white, hidden unloads it.
  void SetPVPMark(bool display);
  void SetPVPMarkColor(engine::Color color);
  void DestroyPVPMark();

  // ---- the pet ----
  // Stores the record only.
  void SetZevoData(std::shared_ptr<const ZevoData> data) { _zevoData = std::move(data); }
  // Spawns, keeps or replaces the pet for the record; none destroys it.
  void SetZevo(std::shared_ptr<const ZevoData> data);
  void DestroyZevo();
  ZevoItem* Zevo() const noexcept { return _zevo.Get(); }
  const ZevoData* GetZevoData() const noexcept { return _zevoData.get(); }
  std::uint8_t ZevoSlot() const noexcept { return _zevoData ? _zevoData->SlotId() : ZevoData::NO_SLOT; }

  // ---- visual effects ----
  // The entry of the list with this type and id, or none.
  const PlayerVisualEffect* GetVisualEffect(std::uint8_t type, std::uint16_t id) const;
  const PlayerVisualEffect* GetVisualEffect(const VisualEffectAttachment& effect) const {
    return GetVisualEffect(effect.Type, effect.ID);
  }
  // Brings the effects in place in line with the list and the visual effect
  // setting: type 0 on the body, 1 on the wings, 2 on the hand items (never
  // on item 6661), 3 on the mount. The body effect is the player's own;
  // effects on items and on the mount go with those parts.
  void UpdateVisualEffect() override;
  // The body effect goes back to its pool.
  void RemoveVisualEffect();
  const std::vector<PlayerVisualEffect>& VisualEffectList() const noexcept { return _visualEffectList; }
  const VisualEffectAttachment* VisualEffect() const noexcept { return _visualEffect ? &*_visualEffect : nullptr; }
  // Pairs of byte type and u16 id up to the end of the packet.
  void HandleVisualEffect(InPacket& packet);

  // ---- handlers no code binds (records kept for servers that send them) ----
  // String team name, string colour (HTML, no "#" added; white otherwise).
  void HandleTournamentTeamViewport(InPacket& packet);
  // Spawns "Quest03" at the player.
  void HandleRebirth(InPacket& packet);

  // The guild line of the name plate from the player's guild (none for id 0
  // or a guild not known yet).
  void SetGuildInfo();
  void SetGuildInfo(const GuildInfo* info);

  // The server's PvP flag: the player may be attacked.
  bool IsPvP() const noexcept { return _isPvP; }
  void SetPvP(bool value) noexcept { _isPvP = value; }
  // The player is in the own character's party.
  bool IsSameParty() const noexcept { return _isParty; }
  void SetParty(bool value) noexcept { _isParty = value; }

  std::uint8_t PKLevel = NO_PK_LEVEL;
  std::uint32_t GuildId = 0;
  std::uint8_t Relationship = 0;
  std::string GuildAlliance;
  std::uint32_t GuildAllianceID = 0;
  // The unit of a character preview: it loads equipment whatever the
  // equipment display setting and keeps skinned parts updated off screen.
  bool IsPreview = false;

 protected:
  bool KeepsUpdatingOffscreen() const override { return IsPreview || IsMe(); }
  bool IsPreviewUnit() const override { return IsPreview; }
  bool IsEquipmentShown() const override;
  void OnWingsLoaded(::Equipment& wings) override;

 private:
  void HandlePK(InPacket& packet);
  void HandleSkin(InPacket& packet);
  void HandleAction(InPacket& packet);
  void HandlePvP(InPacket& packet);
  void HandleVedereRuvudSide(InPacket& packet);
  void HandleZevoViewport(InPacket& packet);
  void HandleZevoAttack(InPacket& packet);
  void HandleJobQuestComplete(InPacket& packet);
  void HandleParty(InPacket& packet);
  // "Quest02"/"Quest03" of the "effect" bundle at the player's position.
  void SpawnQuestEffect(const char* asset);
  bool IsZevoShown() const;
  void OnZevoLoaded(engine::GameObject* instance, const std::shared_ptr<const ZevoData>& data);

  bool _isPvP = false;
  bool _isParty = false;
  // One load per entry and holder at a time.
  void LoadVisualEffectAsync(const PlayerVisualEffect& entry, std::uint8_t slot, engine::GameObject* holder);
  void OnLoadVisualEffect(engine::GameObject* instance, const VisualEffectAsync& data);
  // The item of a hand or wings slot that may carry an effect of type `type`
  // and id `id` and does not yet: present and active in the scene.
  ::Equipment* VisualEffectItem(int slot, std::uint8_t type, std::uint16_t id) const;
  bool _isJoystick = false;
  glm::vec2 _lastJoystickCoordinate{0.0f};
  // Input, link and teleport listeners, from Init to OnDestroyObject.
  engine::SubscriptionSet _ownMovement;
  void SubscribeOwnMovement();
  bool IsOnMapPoint(glm::vec3 point) const;

  engine::Ref<ZevoItem> _zevo;
  std::vector<PlayerVisualEffect> _visualEffectList;
  std::optional<VisualEffectAttachment> _visualEffect;
  // Effects on their way: entry, slot and the object asked for.
  struct VisualEffectLoading {
    PlayerVisualEffect Entry;
    std::uint8_t Slot = 0;
    engine::Ref<engine::GameObject> Holder;
  };
  std::vector<VisualEffectLoading> _visualEffectsLoading;
  std::shared_ptr<const ZevoData> _zevoData;
};
