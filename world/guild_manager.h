#pragma once
// Guild records and their emblems.
//
// GuildManager keeps the guild records the game server sent (packet 126)
// by id for the whole run, asks once for every guild it meets in a player's
// guild packet (127) and has no record of, and hands records to the players
// in view through hooks that the units folder installs (the players live
// above this folder). GuildInfo reads one record and builds its emblem
// texture; GuildEmblem is the emblem as the server sends it: a size and a
// list of coloured pixels. Main thread only.
//
// The emblem is outside input: its size (width x height) and its pixel list
// are held to ClientLimits::guildEmblemPixels, negative sizes and pixels
// outside the emblem are refused (PacketFormatError), so a record can never
// size an allocation the budget does not allow.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/presentation/color.h"

namespace engine {
class Texture2D;
}
class InPacket;

struct GuildEmblemColor {
  std::int32_t X = 0;  // row, counted from the bottom
  std::int32_t Y = 0;  // column, counted from the left
  engine::Color Color = engine::Color::White();
};

class GuildEmblem {
 public:
  GuildEmblem() = default;
  // Width, height, a pixel count and the pixels; throws PacketFormatError
  // for a negative size, a size or count over the budget, or a list longer
  // than the bytes left could hold.
  explicit GuildEmblem(InPacket& packet);

  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::vector<GuildEmblemColor> Colors;
  bool FillAlpha = false;
  std::int32_t OffsetX = 0;
  std::int32_t OffsetY = 0;
};

class GuildInfo {
 public:
  explicit GuildInfo(std::uint32_t id) : Id(id) {}

  // Name, emblem and the force flag of packet 126 (after its id). The name
  // is kept even when the emblem then turns out bad; IsLoaded is set only
  // once everything was read and built.
  void Read(InPacket& packet);
  // Builds the texture when there is none yet or `forceEmblem` is set.
  void BuildEmblem(const GuildEmblem& emblem, bool forceEmblem);

  // A texture of (Width + 2 OffsetX) x (Height + 2 OffsetY) pixels, clamped
  // and point-filtered, with the emblem block at (OffsetX, OffsetY); null
  // for an emblem without pixels (a side of 0). Throws PacketFormatError for
  // a pixel outside the emblem or a size over the budget.
  static std::shared_ptr<engine::Texture2D> CreateEmblemTexture(const GuildEmblem& emblem);

  std::uint32_t Id = 0;
  std::string Name;
  bool IsLoaded = false;
  std::shared_ptr<engine::Texture2D> EmblemTexture;
};

class GuildManager {
 public:
  // A player's guild as packet 127 gives it.
  struct PlayerGuild {
    std::uint32_t guildId = 0;
    std::uint8_t relationship = 0;
    std::string alliance;
    std::uint32_t allianceId = 0;
  };

  // What the manager reads and calls of the units in view; installed by the
  // units folder's registration. Missing hooks answer "nobody in view".
  struct ViewportHooks {
    // The own unit's guild and alliance ids; false without an own unit.
    bool (*ownGuild)(std::uint32_t& guildId, std::uint32_t& allianceId) = nullptr;
    // The player in view of that index gets these guild fields (none: no
    // guild) and refreshes its plate; false when it is not in view.
    bool (*setPlayerGuild)(std::uint32_t player, const PlayerGuild* guild) = nullptr;
    // The player of that index, in view, takes the record.
    void (*playerTakeRecord)(std::uint32_t player, const GuildInfo& info) = nullptr;
    // Every player in view of that guild takes the record.
    void (*updateGuild)(const GuildInfo& info) = nullptr;
    // Every player in view of that guild gets guild id 0.
    void (*clearGuild)(std::uint32_t guildId) = nullptr;
  };
  static void SetViewportHooks(const ViewportHooks& hooks);

  // Packet 126: a guild's record, or its removal.
  static void HandleInfo(InPacket& packet);
  // Packet 127: a player's guild, or that it has none.
  static void HandleViewport(InPacket& packet);
  // Asks the server for a guild's record (packet 126).
  static void SendGuildInfo(std::uint32_t id);

  // A record (loaded or a placeholder) exists.
  static bool IsGuild(std::uint32_t id);
  // The record; null for id 0 or an unknown id.
  static const GuildInfo* GetGuildInfo(std::uint32_t id);
  // The own character's guild record; null without an own unit.
  static const GuildInfo* GetGuildInfo();
  static std::uint32_t ID();
  static std::uint32_t AllianceID();
  static void RemoveInfo(std::uint32_t id);
  static std::size_t Count();
};
