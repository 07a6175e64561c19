#pragma once
// UserManager: the record of where the own character is, a shared manager
// kept as a data asset (one per run, made on first use): its server index,
// map, ground position and direction, and the map stamp and movement serial
// that every movement packet carries.
//
// Fed by the character choice (game-server packet 5, ReadCharacterSelect),
// the greeting's own index and the respawn and warp packets, which move the
// character and start the map change, and the server's automatic move. The
// static members live per run (the engine context).

#include <cstdint>

#include "core/util/singleton.h"
#include "engine/base/event.h"

class InPacket;

class UserManager : public SingletonScriptable<UserManager> {
 public:
  static constexpr std::uint32_t NO_INDEX = 0xFFFFFFFFu;

  // Follows the game server's greeting (PacketReceiver::OnOwnIndex) from
  // the moment it is made.
  UserManager();

  // Map, position and direction 0, index none, not loading a world,
  // experience display on; the first call subscribes HandleLoadScene to the
  // scene loader. The boot calls it once per pass.
  void Init() override;
  // Clears map, position and direction.
  void InitCharacter();
  // Character select and create clear the character; every scene load
  // clears the automatic-move target.
  void HandleLoadScene(int sceneId);
  // The chosen character: u16 map, f32 x, f32 z, f32 direction, int64 map
  // stamp; the world is marked as loading and the movement serial restarts.
  void ReadCharacterSelect(InPacket& packet);

  // Game-server packets 34 and 39 (gameplay scene with an own unit only,
  // otherwise not read): u16 map, f32 x, f32 z, f32 direction, int64 map
  // stamp. OnChangeMap (for another map) and OnWorldTeleportEvent are
  // raised before the place is stored; then the map change starts. A
  // respawn revives the own unit; a warp first ends the follow and stops
  // the unit, and removes every other unit before the map change.
  void HandleRespawn(InPacket& packet);
  void HandleWarp(InPacket& packet);
  // The router's fixed handlers: the same on the shared instance.
  static void HandleRespawnPacket(InPacket& packet);
  static void HandleWarpPacket(InPacket& packet);
  // Game-server packet 374: f32 x, f32 z; the "Fireworks" effect on the
  // ground there.
  static void HandleFireworks(InPacket& packet);
  // Game-server packet 404: byte mode; 1 clears the automatic-move target;
  // 0 reads f32 x, f32 z as the target and the own unit walks there by path
  // (no marker; the target stays set); other modes do nothing.
  static void HandleAutomaticMove(InPacket& packet);

  // The own character's server index (all bits set: none).
  std::uint32_t Index() const noexcept { return _index; }
  void SetIndex(std::uint32_t value) noexcept { _index = value; }
  bool IsLoadingWorld() const noexcept { return _isLoadingWorld; }
  void SetIsLoadingWorld(bool value) noexcept { _isLoadingWorld = value; }
  std::uint16_t World() const noexcept { return _world; }
  void SetWorld(std::uint16_t value) noexcept { _world = value; }
  float X() const noexcept { return _x; }
  float Y() const noexcept { return _y; }
  float Direction() const noexcept { return _direction; }

  // Experience gains are shown.
  bool IsDisplayExperience() const { return _isDisplayExperience; }
  void SetIsDisplayExperience(bool value) { _isDisplayExperience = value; }

  // ---- static state ----
  // The stamp of the last character choice, respawn or warp.
  static std::int64_t MapChangeTimestamp();
  // Movement packets sent since the last character choice.
  static std::int32_t MovementSerial();
  // Adds one and gives the new value (the serial of the next move packet).
  static std::int32_t NextMovementSerial();
  // The target of a server-ordered automatic move; (0, 0) is none.
  static float AutomaticMoveX();
  static float AutomaticMoveY();
  static void InitAutomaticMove();
  // A mana potion was used: nothing follows from it here.
  void ManaPotionUse() {}
  // The own character's coordinate changed.
  static void OnChangeCoordinate();
  static engine::Event<std::uint16_t>& OnChangeMap();
  static engine::Event<>& OnWorldTeleportEvent();
  static engine::Event<>& OnChangeCoordinateEvent();

 protected:
  void DestroySingleton() override {
    _onLoadScene = {};
    _onOwnIndex = {};
  }

 private:
  std::uint32_t _index = NO_INDEX;
  bool _isLoadingWorld = false;
  std::uint16_t _world = 0;
  float _x = 0.0f;
  float _y = 0.0f;
  float _direction = 0.0f;
  bool _isDisplayExperience = true;
  engine::Subscription _onLoadScene;
  engine::Subscription _onOwnIndex;

  // Where a packet puts the character: u16 map, f32 x, f32 z, f32
  // direction, int64 map stamp. A position or direction that is not a
  // finite number refuses the packet before anything changes.
  struct Place {
    std::uint16_t world = 0;
    float x = 0.0f;
    float y = 0.0f;
    float direction = 0.0f;
    std::int64_t stamp = 0;
  };
  static Place ReadPlace(InPacket& packet);
  // A respawn's or warp's place: raises their events and stores it.
  void MoveTo(const Place& place);
};
