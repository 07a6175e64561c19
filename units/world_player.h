#pragma once
// WorldPlayer: the unit class of every player character, the own one
// included, and of the stand-alone preview models of the character pages
// (IsPreview). On top of WorldUnit it carries the PK level (which colours
// the name and the wings), the guild fields and the preview flag. Players
// are built on the shared player skeleton.
//
// A player in view is built from the player record of packet 25 (Load).
// Main thread only.

#include <cstdint>
#include <string>
#include <utility>

#include "engine/presentation/color.h"
#include "units/world_unit.h"

class GuildInfo;

class WorldPlayer : public WorldUnit {
 public:
  // PK level before any arrives.
  static constexpr std::uint8_t NO_PK_LEVEL = 255;

  static void Describe(engine::TypeBuilder<WorldPlayer>& type) { WorldUnit::Describe(type); }

  // WorldUnit::Init, then: a player on the player skeleton, no PK level, no
  // guild, not a preview.
  void Init() override;
  void OnDestroyObject() override;
  // Reads the player record (after the unit index) and rebuilds the player:
  // placed at once, idle, named, its model assembled.
  void Load(InPacket& packet);
  bool IsShadow() const override;
  // PK levels 0, 1, 2, 4, 5 and 6 colour both halves of the name; 3, above
  // 6 and none use the name colours the server sent (white unless both parse).
  std::pair<engine::Color, engine::Color> GetNameColor() const override;

  // Stores the level, recolours the name and colours the wings of slot 7.
  void SetPKLevel(std::uint8_t level);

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
  bool _isPvP = false;
  bool _isParty = false;
};
