// What world objects load for themselves (projectors, the quest marker,
// corpses) under each arrival order: a load that is no longer wanted when it
// arrives goes straight back to its pool.

#include <gtest/gtest.h>

#include <string>

#include "content/asset_loader.h"
#include "core/packets/in_packet.h"
#include "core/scenes/pool_manager.h"
#include "engine/objects/game_object.h"
#include "engine/objects/transform.h"
#include "network/packet_code.h"
#include "network/packet_receiver.h"
#include "testing/bundle_builder.h"
#include "testing/frame_pump.h"
#include "testing/loopback/packet_io.h"
#include "testing/unit_content.h"
#include "tests/core/support/report_capture.h"
#include "units/viewport_manager.h"
#include "units/world_creature.h"

namespace {

using testkit::ArrivalKind;
using testkit::ArrivalPlan;

// A key is a bundle and a template in it: "Projectors/Target" is served by the Target template
// that the fixture adds to its projectors bundle. The number that ends the corpse key has to agree
// with the type byte in the corpse packet below.
constexpr const char* TARGET = "Projectors/Target";
constexpr const char* QUEST = "Effect/QuestEffect";
constexpr const char* CORPSE = "Effect/Corpse_3";
// The tests pump four frames after a late request, one more than the delay, so the load has
// arrived by the time they look.
const ArrivalPlan LATE{ArrivalKind::Deferred, 3};

// The program's unit templates, a live loader and the test loader serving
// the projectors and effects.
struct ObjectLoads : ::testing::Test {
  ObjectLoads() {
    engine::GameObject::Create("loader")->AddComponent<AssetLoader>();
    loader = testkit::UnitContentLoader::Install();
    testkit::BundleBuilder projectors("projectors");
    projectors.Template("Target", R"({"name": "Target"})").Template("PvP", R"({"name": "PvP"})");
    loader->Add(projectors);
    loader->Add(testkit::EffectBundle({"QuestEffect", "Corpse_3"}));
  }
  // Free counts idle copies and InUse counts those handed out. Together they tell a load that was
  // given back (none in use, one free) from one that never arrived.
  static std::size_t Free(const std::string& key) { return testkit::PooledFree(key); }
  static std::size_t InUse(const std::string& key) { return testkit::PooledInUse(key); }
  // The unit is made through the manager so that packets and RemoveUnit can find it by its index.
  WorldCreature* Creature(std::uint32_t index) {
    WorldCreature* creature = ViewportManager::CreateCreature(index);
    creature->UpdatePosition(10.5f, 10.5f, 0.0f, 1);
    return creature;
  }
  void Route(std::uint16_t code, const loopback::PacketBuilder& body) {
    // The packet reads the builder's bytes through a span, so the body has to live until the
    // receiver returns.
    InPacket packet(code, std::span<const std::uint8_t>(body.Body().data(), body.Body().size()));
    PacketReceiver::ReceivePacket(packet);
  }
  void QuestMarker(std::uint32_t index, bool display) {
    loopback::PacketBuilder body;
    body.AddUInt32(index).AddBool(display).AddUInt8(1).AddUInt8(0);
    Route(ObjectBase::OBJECT_QUEST_MARKER, body);
  }

  // Members are built in this order and destroyed in reverse, so the engine exists before the
  // loader and the report capture and outlasts both.
  testkit::TestEngine engine;
  std::shared_ptr<testkit::UnitContentLoader> loader;
  coretest::ReportCapture reports;
};

TEST_F(ObjectLoads, AProjectorIsLoadedOnceAndOneDroppedWhileLoadingIsGivenBackOnArrival) {
  WorldCreature* unit = Creature(7);
  loader->SetPlan(TARGET, LATE);
  unit->LoadProjector(EntityProjectorId::Target, engine::Color(1, 0, 0, 1));
  // The second request comes while the first is still loading. It must join that load instead of
  // starting another, and its colour is dropped.
  unit->LoadProjector(EntityProjectorId::Target, engine::Color(0, 1, 0, 1));
  engine.pump.Frames(4);
  EXPECT_EQ(loader->Requests(TARGET), 1);
  const EntityProjector* entry = unit->GetEntityProjector(EntityProjectorId::Target);
  ASSERT_NE(entry, nullptr);
  ASSERT_TRUE(entry->Instance);
  EXPECT_EQ(entry->Color, engine::Color(1, 0, 0, 1)) << "the first colour stays";
  EXPECT_EQ(entry->Instance->GetTransform()->Parent(), unit->GetTransform());
  // The scale is three times the collider radius on every axis, so a radius of 0.5 would give 1.5.
  EXPECT_EQ(entry->Instance->GetTransform()->LocalScale(), glm::vec3(3.0f * unit->GetColliderRadius()));

  unit->UnloadProjector(EntityProjectorId::Target);
  EXPECT_EQ(InUse(TARGET), 0u);
  // The plan for this key is still the late one, yet no frame is pumped before the check: the copy
  // just given back serves the request.
  unit->LoadProjector(EntityProjectorId::Target);
  EXPECT_EQ(InUse(TARGET), 1u) << "a free projector comes within the request";
  unit->UnloadProjector(EntityProjectorId::PvP);  // none: nothing happens

  // Dropped while its load is under way: the arrival goes back.
  WorldCreature* other = Creature(8);
  other->LoadProjector(EntityProjectorId::PvP);
  other->UnloadProjector(EntityProjectorId::PvP);
  loader->SetPlan("Projectors/PvP", LATE);
  other->LoadProjector(EntityProjectorId::PvP);
  other->UnloadProjector(EntityProjectorId::PvP);
  // This unit still holds the projector it took from the pool above, so its removal has to return
  // it.
  ViewportManager::RemoveUnit(7);  // with a projector in place
  engine.pump.Frames(4);
  EXPECT_FALSE(other->HasProjector(EntityProjectorId::PvP));
  EXPECT_EQ(InUse("Projectors/PvP"), 0u);
  EXPECT_EQ(InUse(TARGET), 0u) << "a removed unit gives its projector back";
  // Dropping a load, or unloading a projector that is not there, is ordinary use and must not be
  // reported.
  EXPECT_TRUE(reports.Empty());
}

TEST_F(ObjectLoads, AQuestEffectHiddenWhileLoadingIsGivenBackAndAShownOneSitsOnTheObject) {
  WorldCreature* unit = Creature(7);
  loader->SetPlan(QUEST, LATE);
  QuestMarker(7, true);
  // Both packets are handled before a frame passes, so the hide is known well before the effect
  // can arrive.
  QuestMarker(7, false);
  engine.pump.Frames(4);
  EXPECT_EQ(unit->QuestMarker(), nullptr);
  EXPECT_EQ(InUse(QUEST), 0u);
  // One free copy shows that the load did finish and was put in the pool, not cancelled or lost.
  EXPECT_EQ(Free(QUEST), 1u);

  QuestMarker(7, true);
  ASSERT_NE(unit->QuestMarker(), nullptr) << "from the pool, within the packet";
  const glm::vec3 at = unit->QuestMarker()->GetTransform()->Position();
  EXPECT_FLOAT_EQ(at.x, 10.5f);
  // The effect sits at the unit's own height value, not at its feet.
  EXPECT_FLOAT_EQ(at.y, unit->GetHeight());
  QuestMarker(7, true);
  EXPECT_EQ(InUse(QUEST), 1u) << "a second show keeps the one effect";

  // A unit that goes while its effect loads.
  ViewportManager::RemoveUnit(7);
  WorldCreature* other = Creature(8);
  QuestMarker(8, true);
  ViewportManager::RemoveUnit(8);
  engine.pump.Frames(4);
  // The count covers both units, so neither the effect unit 7 held nor the one asked for by unit 8
  // may still be out.
  EXPECT_EQ(InUse(QUEST), 0u);
  static_cast<void>(other);
  EXPECT_TRUE(reports.Empty());
}

TEST_F(ObjectLoads, ACorpseShownAndHiddenAtOnceLeavesNoCorpseWhenItArrives) {
  loader->SetPlan(CORPSE, LATE);
  const auto corpse = [&](std::uint32_t index, bool visible) {
    loopback::PacketBuilder body;
    body.AddUInt32(index).AddBool(visible);
    // A hide packet ends after the flag; the type and position follow only when the corpse is
    // shown. Type 3 selects the "Corpse_3" effect.
    if (visible) body.AddUInt8(3).AddFloat(10.5f).AddFloat(10.5f).AddFloat(0.0f);
    Route(PacketCode::CORPSE_VIEWPORT, body);
  };
  corpse(9, true);
  corpse(9, false);
  engine.pump.Frames(4);
  // The load arrives after the hide, so it may neither place a corpse nor keep the effect in use.
  EXPECT_EQ(ViewportManager::FindCorpse(9), nullptr);
  EXPECT_EQ(InUse(CORPSE), 0u);

  corpse(9, true);
  corpse(9, true);  // two loads under way for one wanted corpse
  engine.pump.Frames(4);
  EXPECT_NE(ViewportManager::FindCorpse(9), nullptr);
  EXPECT_EQ(InUse(CORPSE), 1u) << "the second arrival finds one placed and goes back";
}

}  // namespace
