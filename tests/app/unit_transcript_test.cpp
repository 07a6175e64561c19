/*
 * Checks the text lines a UnitTranscript gives for the units held by ViewportManager. Each Update
 * reports the difference from the Update before it, so a test changes some units, calls Update
 * once and expects lines for just those changes. Updates therefore have to be called in step with
 * the changes: two changes made between calls are reported together. The units are driven
 * directly, without a server.
 */
#include "app/unit_transcript.h"

#include <gtest/gtest.h>

#include <memory>
#include <span>

#include "core/packets/in_packet.h"
#include "engine/objects/game_object.h"
#include "engine/objects/transform.h"
#include "testing/frame_pump.h"
#include "testing/loopback/packet_io.h"
#include "units/equipment_data.h"
#include "units/viewport_manager.h"
#include "units/world_creature.h"
#include "units/world_player.h"

namespace {

using Lines = std::vector<std::string>;

// Height stays 0 because the lines print only x and z.
void Place(WorldUnit* unit, float x, float z) { unit->GetTransform()->SetPosition({x, 0.0f, z}); }

TEST(UnitTranscriptTest, OneLineForEachUnitComingIntoViewAndLeavingIt) {
  testkit::TestEngine engine;
  UnitTranscript transcript;
  EXPECT_TRUE(transcript.Update().empty());

  WorldPlayer* player = ViewportManager::CreatePlayer(101);
  Place(player, 128.5f, 121.0f);
  WorldCreature* creature = ViewportManager::CreateCreature(201);
  Place(creature, 126.0f, 118.0f);
  EXPECT_EQ(transcript.Update(), (Lines{"unit 101 (player) came into view at (128.5, 121)",
                                        "unit 201 (creature) came into view at (126, 118)"}));
  // Moving is not arriving; a departure names the place last seen.
  Place(creature, 127.0f, 118.5f);
  // This silent Update still takes in the new place: the departure line below says (127, 118.5),
  // not the (126, 118) of the arrival.
  EXPECT_TRUE(transcript.Update().empty());
  ViewportManager::RemoveUnit(201);
  EXPECT_EQ(transcript.Update(), (Lines{"unit 201 (creature) left at (127, 118.5)"}));

  // A unit replaced under its index within one frame leaves and arrives;
  // one whose object is destroyed from outside leaves.
  ViewportManager::RemoveUnit(101);
  // Index 101 is in use both at the last Update and at the next, so comparing indexes alone would
  // show no change.
  WorldCreature* again = ViewportManager::CreateCreature(101);
  // The type is set before the next Update, so the arrival line says npc although the unit was
  // made as a creature.
  again->Type = WorldObjectType::NPC;
  Place(again, 1.0f, 2.0f);
  EXPECT_EQ(transcript.Update(), (Lines{"unit 101 (player) left at (128.5, 121)",
                                        "unit 101 (npc) came into view at (1, 2)"}));
  // Bypasses RemoveUnit, and takes effect at once, so no frame has to run before the Update.
  engine::DestroyImmediate(again->GetGameObject());
  EXPECT_EQ(transcript.Update(), (Lines{"unit 101 (npc) left at (1, 2)"}));

  WorldPlayer* own = ViewportManager::CreatePlayer(7);
  // Done before the first Update that sees the unit, which is why it arrives as "own player". It
  // was never placed, hence (0, 0).
  ViewportManager::SetMe(own);
  EXPECT_EQ(transcript.Update(), (Lines{"unit 7 (own player) came into view at (0, 0)"}));
}

TEST(UnitTranscriptTest, WalkingDeathAndGearChangesOfUnitsInView) {
  testkit::TestEngine engine;
  UnitTranscript transcript;
  WorldPlayer* player = ViewportManager::CreatePlayer(101);
  Place(player, 10.0f, 20.0f);
  // Uses up the arrival line, so the checks below see only later changes.
  transcript.Update();

  player->IsMove = true;
  EXPECT_EQ(transcript.Update(), (Lines{"unit 101 (player) starts walking at (10, 20)"}));
  Place(player, 12.0f, 20.0f);
  player->IsMove = false;
  EXPECT_EQ(transcript.Update(), (Lines{"unit 101 (player) stops walking at (12, 20)"}));

  loopback::PacketBuilder record;
  record.AddUInt8(0).AddUInt16(1030).AddUInt8(0);  // slot 0, item 1030, no flags
  // The packet is given a view of these bytes, so they need a named owner that outlives it.
  const loopback::Bytes body = record.Take();
  InPacket packet(0, std::span<const std::uint8_t>(body.data(), body.size()));
  player->SetEquipmentData(std::make_shared<const EquipmentData>(packet));
  EXPECT_EQ(transcript.Update(), (Lines{"unit 101 (player) wears item 1030 in slot 0 at (12, 20)"}));
  player->RemoveEquipment(0);
  EXPECT_EQ(transcript.Update(), (Lines{"unit 101 (player) takes off slot 0 at (12, 20)"}));

  player->IsLive = false;
  // The unit stays registered after dying; the second Update shows that the death is reported as a
  // change, not as a lasting state.
  EXPECT_EQ(transcript.Update(), (Lines{"unit 101 (player) died at (12, 20)"}));
  EXPECT_TRUE(transcript.Update().empty()) << "once";
}

}  // namespace
