/*
 * Feeds hand-built guild packets to the packet receiver and checks the guild table, the emblem
 * textures and the calls made to the players in view. The emblem tests skip the receiver: they
 * parse a body straight into a GuildEmblem and turn it into a texture. The fixture tests go the
 * whole way, with Route delivering a body, the viewport hooks noting each call in a Calls record
 * and a sink keeping the packets sent to the game server. The engine has to exist before hooks and
 * sink are set, and the hooks are taken out again before the fixture goes.
 */
#include "world/guild_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config/client_limits.h"
#include "core/packets/in_packet.h"
#include "core/packets/out_packet.h"
#include "engine/assets/texture.h"
#include "network/packet_code.h"
#include "network/packet_receiver.h"
#include "testing/frame_pump.h"
#include "testing/loopback/packet_io.h"
#include "tests/core/support/report_capture.h"

namespace {

// A pixel as the packet carries it: x is the row counted from the bottom and y the column, so x is
// bounded by the emblem's height and y by its width. The colour is hex text, with three, six or
// eight digits in these tests.
struct Pixel {
  std::int32_t x;
  std::int32_t y;
  std::string color;
};

// Writes the size, the pixel count and then the pixels. The count comes from the list and so
// matches it; a test that needs a wrong count has to write the body by hand.
loopback::PacketBuilder& AddEmblem(loopback::PacketBuilder& out, std::int32_t width, std::int32_t height,
                                   const std::vector<Pixel>& pixels) {
  out.AddInt32(width).AddInt32(height).AddInt32(static_cast<std::int32_t>(pixels.size()));
  for (const Pixel& p : pixels) out.AddInt32(p.x).AddInt32(p.y).AddString(p.color);
  return out;
}

// Builds the body of a GUILD_INFO packet that brings a record. The leading 0 marks it as a record,
// where a removal has 1 and then just the id, and the force flag at the end asks for a new texture
// even if the guild has one.
loopback::PacketBuilder GuildRecord(std::uint32_t id, const std::string& name, std::int32_t width,
                                    std::int32_t height, const std::vector<Pixel>& pixels, bool force = false) {
  loopback::PacketBuilder out;
  out.AddUInt8(0).AddUInt32(id).AddString(name);
  AddEmblem(out, width, height, pixels);
  out.AddBool(force);
  return out;
}

// Builds a GUILD_VIEWPORT body for a player who has a guild. The 0 after the player id says so; a
// player who leaves is sent with 1 there and nothing after it.
loopback::PacketBuilder PlayerGuild(std::uint32_t player, std::uint32_t guild, const std::string& alliance = "") {
  loopback::PacketBuilder out;
  out.AddUInt32(player).AddUInt8(0).AddUInt32(guild).AddUInt8(1).AddString(alliance).AddUInt32(9);
  return out;
}

GuildEmblem ReadEmblem(const loopback::PacketBuilder& body) {
  InPacket packet(1, std::span<const std::uint8_t>(body.Body()));
  return GuildEmblem(packet);
}

// A run with the game-server sends captured and hooks that record what the
// manager asks of the players in view.
class Guilds : public ::testing::Test {
 protected:
  struct Calls {
    std::vector<std::uint32_t> taken;    // players that took a record
    std::vector<std::uint32_t> updated;  // guilds handed to the players in view
    std::vector<std::uint32_t> cleared;  // guilds cleared from the players in view
    std::vector<std::uint32_t> set;      // players whose guild fields were set
  };
  // The hooks capture nothing, so they reach the running test's record through this static
  // pointer. SetUp has to set it before a packet is routed.
  static Calls* calls;

  void SetUp() override {
    calls = &_calls;
    _sink = OutPacket::SetGameServerSink([this](OutPacket&& p) { sent.push_back(std::move(p)); });
    GuildManager::ViewportHooks hooks;
    hooks.setPlayerGuild = [](std::uint32_t player, const GuildManager::PlayerGuild*) {
      calls->set.push_back(player);
      // The result tells the manager whether the player is in view. With a known guild, player 7
      // therefore goes on to take the record and player 700 does not.
      return player < 100;  // players below 100 are in view
    };
    hooks.playerTakeRecord = [](std::uint32_t player, const GuildInfo&) { calls->taken.push_back(player); };
    hooks.updateGuild = [](const GuildInfo& info) { calls->updated.push_back(info.Id); };
    hooks.clearGuild = [](std::uint32_t id) { calls->cleared.push_back(id); };
    GuildManager::SetViewportHooks(hooks);
  }
  // The hooks write through `calls` into this fixture, so they are replaced before its members are
  // destroyed.
  void TearDown() override { GuildManager::SetViewportHooks({}); }

  // Goes through the receiver and not to a handler directly, so a handler that throws is dealt
  // with there, as the bad emblem test relies on.
  void Route(std::uint16_t code, const loopback::PacketBuilder& body) {
    InPacket packet(code, std::span<const std::uint8_t>(body.Body()));
    PacketReceiver::ReceivePacket(packet);
  }
  // Lists the guild ids asked for, in the order of sending. Packets with another code are skipped,
  // so other traffic does not disturb the tests.
  std::vector<std::uint32_t> Requests() const {
    std::vector<std::uint32_t> ids;
    for (const OutPacket& p : sent) {
      if (p.Code() != PacketCode::GUILD_INFO) continue;
      const auto body = p.AsSegment().subspan(OutPacket::FRAME_HEADER_SIZE);
      // The id is little-endian: 300 arrives as 44, 1, 0, 0 and gives 44 + 1 * 256. The last byte
      // is cast first, since shifting it by 24 as a signed int could reach the sign bit.
      ids.push_back(body[0] | body[1] << 8 | body[2] << 16 | static_cast<std::uint32_t>(body[3]) << 24);
    }
    return ids;
  }

  testkit::TestEngine engine;
  coretest::ReportCapture reports;
  std::vector<OutPacket> sent;
  Calls _calls;

 private:
  // Declared last and so destroyed first, while `sent`, which the sink fills, still exists.
  OutPacket::SinkRegistration _sink;
};
Guilds::Calls* Guilds::calls = nullptr;

TEST(GuildEmblemTexture, PixelsLandAtRowXColumnYFromTheBottomLeft) {
  testkit::TestEngine engine;
  loopback::PacketBuilder body;
  AddEmblem(body, 8, 8, {{0, 7, "FF0000"}, {2, 1, "00FF00"}, {2, 1, "0000FF80"}});
  const GuildEmblem emblem = ReadEmblem(body);
  auto texture = GuildInfo::CreateEmblemTexture(emblem);
  ASSERT_TRUE(texture);
  EXPECT_EQ(texture->Width(), 8);
  EXPECT_EQ(texture->Height(), 8);
  EXPECT_EQ(texture->WrapMode(), engine::TextureWrapMode::Clamp);
  EXPECT_EQ(texture->Filter(), engine::FilterMode::Point);
  // RawData holds four bytes a texel, row by row from the bottom. Pixel {0, 7} lies in row 0,
  // column 7, so its red byte is at (0 * 8 + 7) * 4 = 28.
  auto byteAt = [&](int x, int y, int channel) { return texture->RawData()[(y * 8 + x) * 4 + channel]; };
  EXPECT_EQ(byteAt(7, 0, 0), 255);  // bottom row, right-hand end
  EXPECT_EQ(byteAt(7, 0, 3), 255);
  // The later pixel at the same place wins; 0x80 / 255 * 255 stays 128.
  EXPECT_EQ(byteAt(1, 2, 1), 0);
  EXPECT_EQ(byteAt(1, 2, 2), 255);
  EXPECT_EQ(byteAt(1, 2, 3), 128);
  EXPECT_EQ(byteAt(0, 0, 3), 0);  // unlisted pixels stay transparent
  EXPECT_EQ(byteAt(7, 7, 3), 0);
}

TEST(GuildEmblemTexture, FillAlphaAndMarginsShapeTheTexture) {
  testkit::TestEngine engine;
  loopback::PacketBuilder body;
  // The emblem is not square, so swapped axes would show: column 2 fits the width of 3 but would
  // not fit the height of 2.
  AddEmblem(body, 3, 2, {{1, 2, "F00"}});
  GuildEmblem emblem = ReadEmblem(body);
  emblem.FillAlpha = true;
  emblem.OffsetX = 1;
  emblem.OffsetY = 2;
  auto texture = GuildInfo::CreateEmblemTexture(emblem);
  ASSERT_TRUE(texture);
  // The margins count on both sides: 3 + 2 * 1 = 5 wide and 2 + 2 * 2 = 6 high. The pixel in row
  // 1, column 2 moves to (2 + 1, 1 + 2) = (3, 3).
  EXPECT_EQ(texture->Width(), 5);
  EXPECT_EQ(texture->Height(), 6);
  const auto px = [&](int x, int y) { return texture->GetPixel(x, y); };
  EXPECT_EQ(px(1, 2), engine::Color::Black());  // filled: opaque black
  EXPECT_EQ(px(3, 3), engine::Color(1, 0, 0, 1));
  EXPECT_EQ(px(0, 0).a, 0.0f);  // margins are not written
}

TEST(GuildEmblemTexture, HostileRecordsAreRefused) {
  testkit::TestEngine engine;
  ClientLimits limits;
  // With a budget of 64, a 16 by 16 emblem has 256 texels and is too large, while 4 by 4 passes
  // and leaves the count as the thing at fault.
  limits.guildEmblemPixels = 64;
  ClientLimits::Install(limits);
  struct Case {
    const char* what;
    std::int32_t width, height, count;
  };
  for (const Case& c : {Case{"negative width", -1, 4, 0}, Case{"negative height", 4, -2, 0},
                        Case{"size over the budget", 16, 16, 0}, Case{"count over the budget", 4, 4, 65},
                        Case{"count longer than the packet", 4, 4, 3}, Case{"huge count", 4, 4, 0x7FFFFFFF}}) {
    loopback::PacketBuilder body;
    // One pixel follows whatever the count says, so a count of 3 runs out of bytes after the
    // first.
    body.AddInt32(c.width).AddInt32(c.height).AddInt32(c.count).AddInt32(0).AddInt32(0).AddString("");
    EXPECT_THROW(ReadEmblem(body), PacketFormatError) << c.what;
  }
  // Rows and columns of a 4 by 4 emblem run from 0 to 3, so 4 is the first value past the end and
  // -1 the last before the start.
  for (const Pixel& outside : {Pixel{4, 0, "F00"}, Pixel{0, 4, "F00"}, Pixel{-1, 0, "F00"}, Pixel{0, -1, "F00"}}) {
    loopback::PacketBuilder body;
    AddEmblem(body, 4, 4, {outside});
    EXPECT_THROW(GuildInfo::CreateEmblemTexture(ReadEmblem(body)), PacketFormatError) << outside.x << "," << outside.y;
  }
  // A bad colour text is an opaque white pixel, not an error.
  loopback::PacketBuilder body;
  AddEmblem(body, 2, 2, {{0, 0, "zz"}, {1, 1, ""}});
  auto texture = GuildInfo::CreateEmblemTexture(ReadEmblem(body));
  EXPECT_EQ(texture->GetPixel(0, 0), engine::Color::White());
  EXPECT_EQ(texture->GetPixel(1, 1), engine::Color::White());
}

TEST_F(Guilds, APlayersGuildIsRequestedOnceAndItsRecordReachesThePlayers) {
  Route(PacketCode::GUILD_VIEWPORT, PlayerGuild(5, 40, "North"));
  // Guild 40 already has a placeholder from player 5, so this second player must not cause another
  // request.
  Route(PacketCode::GUILD_VIEWPORT, PlayerGuild(6, 40));
  Route(PacketCode::GUILD_VIEWPORT, PlayerGuild(500, 41));  // not in view: still asked for
  EXPECT_EQ(Requests(), (std::vector<std::uint32_t>{40, 41}));
  EXPECT_EQ(_calls.set, (std::vector<std::uint32_t>{5, 6, 500}));
  ASSERT_TRUE(GuildManager::IsGuild(40));
  // The placeholder counts as a guild before its record arrives; code that needs the name or the
  // emblem has to look at IsLoaded.
  EXPECT_FALSE(GuildManager::GetGuildInfo(40)->IsLoaded);
  EXPECT_TRUE(_calls.taken.empty());

  Route(PacketCode::GUILD_INFO, GuildRecord(40, "Wolves", 2, 2, {{0, 0, "FFF"}}));
  const GuildInfo* info = GuildManager::GetGuildInfo(40);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->IsLoaded);
  EXPECT_EQ(info->Name, "Wolves");
  ASSERT_TRUE(info->EmblemTexture);
  // The record is handed out once for the guild, not once for each of its players.
  EXPECT_EQ(_calls.updated, (std::vector<std::uint32_t>{40}));

  // Now known: a player of the guild takes the record, no new request.
  Route(PacketCode::GUILD_VIEWPORT, PlayerGuild(7, 40));
  Route(PacketCode::GUILD_VIEWPORT, PlayerGuild(700, 40));  // out of view: nothing to take
  EXPECT_EQ(_calls.taken, (std::vector<std::uint32_t>{7}));
  EXPECT_EQ(Requests().size(), 2u);
}

TEST_F(Guilds, ARecordKeepsItsTextureUnlessForcedAndARemovalClearsThePlayers) {
  Route(PacketCode::GUILD_INFO, GuildRecord(3, "Old", 2, 2, {{0, 0, "F00"}}));
  const auto first = GuildManager::GetGuildInfo(3)->EmblemTexture;
  // Without the force flag the name is taken over but the texture stays, although the new record
  // has another size.
  Route(PacketCode::GUILD_INFO, GuildRecord(3, "New", 4, 4, {}));
  EXPECT_EQ(GuildManager::GetGuildInfo(3)->Name, "New");
  EXPECT_EQ(GuildManager::GetGuildInfo(3)->EmblemTexture, first);
  Route(PacketCode::GUILD_INFO, GuildRecord(3, "New", 4, 4, {}, true));
  EXPECT_NE(GuildManager::GetGuildInfo(3)->EmblemTexture, first);
  EXPECT_EQ(GuildManager::GetGuildInfo(3)->EmblemTexture->Width(), 4);

  loopback::PacketBuilder remove;
  remove.AddUInt8(1).AddUInt32(3);
  Route(PacketCode::GUILD_INFO, remove);
  EXPECT_FALSE(GuildManager::IsGuild(3));
  EXPECT_EQ(_calls.cleared, (std::vector<std::uint32_t>{3}));
}

TEST_F(Guilds, ABadEmblemIsReportedKeepsTheNameAndLeavesThePlaceholderUnloaded) {
  Route(PacketCode::GUILD_VIEWPORT, PlayerGuild(5, 8));
  // Drops whatever was reported so far, so the count below belongs to the bad record alone.
  reports.Clear();
  // Pixel {5, 5} lies outside the 2 by 2 emblem, so building the texture fails after the name has
  // been stored.
  Route(PacketCode::GUILD_INFO, GuildRecord(8, "Broken", 2, 2, {{5, 5, "F00"}}));
  const GuildInfo* info = GuildManager::GetGuildInfo(8);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Name, "Broken");
  EXPECT_FALSE(info->IsLoaded);
  // The failure comes before the players are told, so they do not get a half-filled record.
  EXPECT_TRUE(_calls.updated.empty());
  EXPECT_EQ(reports.Count(), 1u);
  // The router goes on with the next packet.
  Route(PacketCode::GUILD_INFO, GuildRecord(8, "Fixed", 2, 2, {{1, 1, "F00"}}));
  EXPECT_TRUE(GuildManager::GetGuildInfo(8)->IsLoaded);
}

TEST_F(Guilds, LeavingAGuildClearsThePlayerAndIdZeroIsNeverARecord) {
  loopback::PacketBuilder leave;
  leave.AddUInt32(5).AddUInt8(1);
  Route(PacketCode::GUILD_VIEWPORT, leave);
  EXPECT_EQ(_calls.set, (std::vector<std::uint32_t>{5}));
  EXPECT_TRUE(Requests().empty());

  Route(PacketCode::GUILD_INFO, GuildRecord(0, "Zero", 1, 1, {}));
  EXPECT_TRUE(GuildManager::IsGuild(0));
  // For id 0 a true IsGuild does not promise a record; callers have to test the pointer.
  EXPECT_EQ(GuildManager::GetGuildInfo(0), nullptr);
  // Without an own unit the own guild reads as none.
  EXPECT_EQ(GuildManager::ID(), 0u);
  EXPECT_EQ(GuildManager::AllianceID(), 0u);
  EXPECT_EQ(GuildManager::GetGuildInfo(), nullptr);
}

}  // namespace
