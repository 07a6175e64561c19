/*
 * Turns guild packets into stored records, emblem textures and hook calls. HandleViewport first
 * passes a player's guild to the units, then either stores an empty placeholder and asks the
 * server, or hands over a loaded record. The answer arrives in HandleInfo, which fills that same
 * record through GuildInfo::Read and offers it to the players in view. Records live per engine
 * context, while the hooks are one global set that must be installed before a packet can reach a
 * player.
 */
#include "world/guild_manager.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <utility>

#include "core/config/client_limits.h"
#include "core/packets/in_packet.h"
#include "core/packets/out_packet.h"
#include "engine/assets/texture.h"
#include "engine/objects/context.h"
#include "network/packet_code.h"

namespace {

// The fewest bytes one pixel takes on the wire: X, Y and an empty colour text.
constexpr std::int64_t MIN_PIXEL_BYTES = 4 + 4 + 1;

struct GuildState {
  // Owned records: plates and players hold plain pointers for the moment of
  // a call, so records never move while they exist.
  std::map<std::uint32_t, std::unique_ptr<GuildInfo>> guilds;
};

GuildState& State() { return engine::Context::Current().Slot<GuildState>(); }

// Code metadata, installed once by the units folder's registration.
GuildManager::ViewportHooks g_hooks;

std::int64_t PixelBudget() { return ClientLimits::Current().guildEmblemPixels; }

std::uint8_t ChannelByte(float value) {
  // NaN becomes 0 first, since clamp would pass it on and converting it to a byte is undefined. An
  // input of 0.5 gives 127.5, which rounds to the even 128.
  const float clamped = std::clamp(std::isnan(value) ? 0.0f : value, 0.0f, 1.0f);
  // Halves to even, whatever rounding mode a caller left behind.
  const int previous = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const float rounded = std::nearbyint(clamped * 255.0f);
  std::fesetround(previous);
  return static_cast<std::uint8_t>(rounded);
}

GuildInfo* Find(std::uint32_t id) {
  auto& guilds = State().guilds;
  auto it = guilds.find(id);
  return it == guilds.end() ? nullptr : it->second.get();
}

}  // namespace

GuildEmblem::GuildEmblem(InPacket& packet) {
  Width = packet.GetInt32();
  Height = packet.GetInt32();
  const std::int32_t count = packet.GetInt32();
  if (Width < 0 || Height < 0) throw PacketFormatError("guild emblem: negative size");
  const std::int64_t budget = PixelBudget();
  // Multiplied in 64 bits, because a size such as 65536 x 65536 overflows 32.
  if (static_cast<std::int64_t>(Width) * Height > budget) throw PacketFormatError("guild emblem: size over the budget");
  if (count <= 0) return;
  if (count > budget) throw PacketFormatError("guild emblem: pixel list over the budget");
  const std::int64_t left = static_cast<std::int64_t>(packet.Body().size()) - packet.ReadOffset();
  // Comes before the reserve, so a count the packet cannot hold allocates nothing: 100 pixels need
  // at least 900 bytes.
  if (static_cast<std::int64_t>(count) * MIN_PIXEL_BYTES > left) {
    throw PacketFormatError("guild emblem: pixel list longer than the packet");
  }
  Colors.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    GuildEmblemColor pixel;
    pixel.X = packet.GetInt32();
    pixel.Y = packet.GetInt32();
    const glm::vec4 c = packet.GetColor(true);
    pixel.Color = engine::Color(c.r, c.g, c.b, c.a);
    Colors.push_back(pixel);
  }
}

std::shared_ptr<engine::Texture2D> GuildInfo::CreateEmblemTexture(const GuildEmblem& emblem) {
  const std::int64_t width = emblem.Width;
  const std::int64_t height = emblem.Height;
  if (width < 0 || height < 0 || emblem.OffsetX < 0 || emblem.OffsetY < 0) {
    throw PacketFormatError("guild emblem: negative size");
  }
  const std::int64_t fullWidth = width + 2LL * emblem.OffsetX;
  const std::int64_t fullHeight = height + 2LL * emblem.OffsetY;
  if (fullWidth * fullHeight > PixelBudget() || fullWidth > engine::Texture2D::MAX_SIZE ||
      fullHeight > engine::Texture2D::MAX_SIZE) {
    throw PacketFormatError("guild emblem: size over the budget");
  }
  // Zero filled, so pixels the list leaves out start transparent; a pixel listed twice keeps its
  // last colour.
  std::vector<std::uint8_t> block(static_cast<std::size_t>(width * height) * 4, 0);
  for (const GuildEmblemColor& pixel : emblem.Colors) {
    // X is the row and Y the column, so X is held to the height and Y to the width.
    if (pixel.X < 0 || pixel.X >= height || pixel.Y < 0 || pixel.Y >= width) {
      throw PacketFormatError("guild emblem: pixel outside the emblem");
    }
    // With width 8, row 2 and column 3 start at byte (2 * 8 + 3) * 4 = 76.
    const std::size_t at = (static_cast<std::size_t>(pixel.X) * static_cast<std::size_t>(width) +
                            static_cast<std::size_t>(pixel.Y)) * 4;
    block[at] = ChannelByte(pixel.Color.r);
    block[at + 1] = ChannelByte(pixel.Color.g);
    block[at + 2] = ChannelByte(pixel.Color.b);
    block[at + 3] = ChannelByte(pixel.Color.a);
  }
  // Only an alpha of exactly 0 becomes 255: unlisted pixels turn opaque black, while a partial
  // alpha such as 128 stays.
  if (emblem.FillAlpha) {
    for (std::size_t at = 3; at < block.size(); at += 4) {
      if (block[at] == 0) block[at] = 255;
    }
  }
  // Tested after the pixel loop, so an emblem with a side of 0 that still lists pixels throws
  // instead of giving null.
  if (fullWidth == 0 || fullHeight == 0) return nullptr;

  auto texture = std::make_shared<engine::Texture2D>(static_cast<int>(fullWidth), static_cast<int>(fullHeight),
                                                     engine::TextureFormat::RGBA32);
  texture->SetWrapMode(engine::TextureWrapMode::Clamp);
  texture->SetFilterMode(engine::FilterMode::Point);
  std::span<std::uint8_t> raw = texture->RawData();
  for (std::int64_t row = 0; row < height; ++row) {
    const std::size_t from = static_cast<std::size_t>(row * width) * 4;
    // Skips the border: width 8 with both offsets 1 makes rows of 10, so row 0 starts at byte (1 *
    // 10 + 1) * 4 = 44.
    const std::size_t to = static_cast<std::size_t>((row + emblem.OffsetY) * fullWidth + emblem.OffsetX) * 4;
    std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(from), static_cast<std::size_t>(width) * 4,
                raw.begin() + static_cast<std::ptrdiff_t>(to));
  }
  texture->Apply();
  return texture;
}

void GuildInfo::BuildEmblem(const GuildEmblem& emblem, bool forceEmblem) {
  if (EmblemTexture && !forceEmblem) return;
  // If building throws, the assignment never happens and the old texture stays.
  EmblemTexture = CreateEmblemTexture(emblem);
}

void GuildInfo::Read(InPacket& packet) {
  Name = packet.GetString();
  const GuildEmblem emblem(packet);
  const bool force = packet.GetBool();
  BuildEmblem(emblem, force);
  IsLoaded = true;
}

void GuildManager::SetViewportHooks(const ViewportHooks& hooks) { g_hooks = hooks; }

void GuildManager::HandleInfo(InPacket& packet) {
  const std::uint8_t remove = packet.GetUInt8();
  const std::uint32_t id = packet.GetUInt32();
  if (remove != 0) {
    // Players drop the guild while its record still exists; the erase then destroys it.
    if (g_hooks.clearGuild) g_hooks.clearGuild(id);
    RemoveInfo(id);
    return;
  }
  auto& slot = State().guilds[id];
  // A placeholder from HandleViewport is filled in place and keeps its address; only an unknown id
  // gets a new record.
  if (!slot) slot = std::make_unique<GuildInfo>(id);
  GuildInfo& info = *slot;
  // A throw here skips the hook below, so players are not handed a half-read record.
  info.Read(packet);
  if (g_hooks.updateGuild) g_hooks.updateGuild(info);
}

void GuildManager::HandleViewport(InPacket& packet) {
  const std::uint32_t player = packet.GetUInt32();
  const std::uint8_t leave = packet.GetUInt8();
  if (leave != 0) {
    if (g_hooks.setPlayerGuild) g_hooks.setPlayerGuild(player, nullptr);
    return;
  }
  PlayerGuild guild;
  guild.guildId = packet.GetUInt32();
  guild.relationship = packet.GetUInt8();
  guild.alliance = packet.GetString();
  guild.allianceId = packet.GetUInt32();
  const bool inView = g_hooks.setPlayerGuild && g_hooks.setPlayerGuild(player, &guild);

  GuildInfo* info = Find(guild.guildId);
  if (!info) {
    // The placeholder goes in before the request, so the next player of this guild finds it and
    // does not ask again.
    State().guilds.emplace(guild.guildId, std::make_unique<GuildInfo>(guild.guildId));
    SendGuildInfo(guild.guildId);
  } else if (info->IsLoaded && inView && g_hooks.playerTakeRecord) {
    // A record still waiting for its answer is not handed over here; updateGuild does that once it
    // has been read.
    g_hooks.playerTakeRecord(player, *info);
  }
}

void GuildManager::SendGuildInfo(std::uint32_t id) {
  OutPacket packet(PacketCode::GUILD_INFO, OutPacket::DEFAULT_CAPACITY);
  packet.AddUInt32(id);
  packet.Send();
}

bool GuildManager::IsGuild(std::uint32_t id) { return Find(id) != nullptr; }

// Id 0 is refused before the lookup, so it gives null even if a record is stored under 0.
const GuildInfo* GuildManager::GetGuildInfo(std::uint32_t id) { return id == 0 ? nullptr : Find(id); }

const GuildInfo* GuildManager::GetGuildInfo() {
  std::uint32_t guild = 0;
  std::uint32_t alliance = 0;
  if (!g_hooks.ownGuild || !g_hooks.ownGuild(guild, alliance)) return nullptr;
  return GetGuildInfo(guild);
}

std::uint32_t GuildManager::ID() {
  std::uint32_t guild = 0;
  std::uint32_t alliance = 0;
  // A result of 0 covers a missing hook, no own unit and a guild id of 0 alike.
  return g_hooks.ownGuild && g_hooks.ownGuild(guild, alliance) ? guild : 0;
}

std::uint32_t GuildManager::AllianceID() {
  std::uint32_t guild = 0;
  std::uint32_t alliance = 0;
  return g_hooks.ownGuild && g_hooks.ownGuild(guild, alliance) ? alliance : 0;
}

// Destroys the record, so pointers from GetGuildInfo for this id must not be used afterwards; an
// unknown id changes nothing.
void GuildManager::RemoveInfo(std::uint32_t id) { State().guilds.erase(id); }

std::size_t GuildManager::Count() { return State().guilds.size(); }
