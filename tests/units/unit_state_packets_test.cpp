// The per-unit packets that change what a unit is and shows, through the
// program's router: buffs and their effect objects, the reaper, elements,
// health, names and titles, dialog, stun, death, damage numbers, chains and
// class changes.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <cmath>
#include <string>
#include <vector>

#include "content/asset_bundle_id.h"
#include "core/events/effect_channels.h"
#include "core/events/event_channels.h"
#include "core/packets/in_packet.h"
#include "core/records/item.h"
#include "core/scenes/pool_manager.h"
#include "core/scenes/scene_loader.h"
#include "engine/assets/bundle.h"
#include "engine/assets/bundle_cache.h"
#include "engine/base/random.h"
#include "engine/objects/context.h"
#include "engine/objects/transform.h"
#include "engine/presentation/mesh_renderer.h"
#include "engine/presentation/particle_system.h"
#include "engine/scenes/template.h"
#include "network/packet_code.h"
#include "network/packet_receiver.h"
#include "testing/bundle_builder.h"
#include "testing/unit_content.h"
#include "tests/units/support/unit_records.h"
#include "tests/units/support/world_units.h"
#include "units/attack_manager.h"
#include "units/name3d.h"
#include "units/unit_effects.h"
#include "units/viewport_manager.h"
#include "units/world_creature.h"
#include "units/world_player.h"
#include "world/world_manager.h"

namespace {

using testkit::ArrivalKind;
using testkit::ArrivalPlan;
using unittest::OWN_INDEX;

// The plan is handed to PlanNext before the packet that starts the load, because routing the
// packet is what asks for the object. The tests then pump three frames, matching the 3 here,
// before they look for the object.
const ArrivalPlan LATE{ArrivalKind::Deferred, 3};
const ArrivalPlan NEVER{ArrivalKind::Never, 1};
constexpr const char* REAPER = "Skills/Skill FBX/Reaper";

// Builds the key under which the pool counts a buff's effect, so BuffKey(75, 2) gives
// "Buff/V2/Buff_75". The version is part of the path, so versions 1 and 2 of one id are counted
// apart.
std::string BuffKey(int id, int version = 1) {
  return "Buff/V" + std::to_string(version) + "/Buff_" + std::to_string(id);
}

// The field widths and their order are those of a list entry on the wire: a 16-bit id, an 8-bit
// version, a 16-bit group. The update packet keeps this order but puts its remove flag between id
// and version.
struct BuffEntry {
  std::uint16_t id;
  std::uint8_t version;
  std::uint16_t group;
};

// Drives units only through routed packets and then checks two things: the state the unit reports
// and the pool's counts of effect objects. The loader stands between them, since a test can plan
// how the next object of a key arrives, and `reports` shows whether handling a packet complained.
class UnitStateTest : public ::testing::Test, protected unittest::WorldUnits {
 protected:
  // The scene and map come first, then the loader and its bundles, so the content is in place
  // before a test routes its first packet. The clears at the end matter because damage numbers and
  // chain links are static and would carry over from the previous test, and because reports from
  // the set-up would spoil later checks that none were made.
  void SetUp() override {
    Enter(SceneID::Gameplay);
    LoadMap();
    loader = testkit::UnitContentLoader::Install();
    // Buff effects of ids 70 to 79 (two versions) and 306, the reaper, the one-shot effects.
    for (int version : {1, 2}) {
      // One bundle serves the whole range of ids, so asking for the bundle of 73 names the one
      // that 71, 72, 75 and 79 load from as well. Each version has its own bundle.
      testkit::BundleBuilder buffs(AssetBundleID::GetBuffBundle(73, version));
      // The loop stops at 78 because 79 is added separately, without the component.
      for (int id = 70; id < 79; ++id) {
        const std::string name = "Buff_" + std::to_string(id);
        buffs.Template(name, R"({"name": ")" + name + R"(", "components": [{"type": "BuffTemplate"}]})");
      }
      // A buff asset without its component is not a buff effect.
      buffs.Template("Buff_79", R"({"name": "Buff_79"})");
      loader->Add(buffs);
    }
    // Id 306 lies outside the range above and needs a bundle of its own. Only version 1 is built,
    // so tests must add this buff with version 1.
    testkit::BundleBuilder deathside(AssetBundleID::GetBuffBundle(306, 1));
    deathside.Template("Buff_306", R"({"name": "Buff_306", "components": [{"type": "BuffTemplate"}]})");
    loader->Add(deathside);
    testkit::BundleBuilder reaper("skill_effect");
    reaper.Template("Reaper", R"({"name": "Reaper", "components": [{"type": "SkillReaper"}]})");
    loader->Add(reaper);
    loader->Add(testkit::EffectBundle({"Effect_20", "Effect_7", "ElementalAttribute_1", "ElementalAttribute_2",
                                       "ElementalAttribute_5", "Quest03", "ZivedEvuzurExplosion"}));
    DamageClassic::Clear();
    SkillProcessor::ClearLinks();
    reports.Clear();
  }

  // Free counts the objects waiting in the pool and InUse those handed out. Checking both tells an
  // effect that was given back (InUse 0, Free 1) from one that was never loaded, where both are 0.
  static std::size_t Free(const std::string& key) { return testkit::PooledFree(key); }
  static std::size_t InUse(const std::string& key) { return testkit::PooledInUse(key); }

  // Packet 52; `count` overrides the entry count written.
  void BuffList(std::uint32_t index, const std::vector<BuffEntry>& entries, int count = -1) {
    loopback::PacketBuilder body;
    // A negative count means the true number of entries. A larger count than the entries given
    // makes a packet that promises more than it holds, such as 255 with two entries.
    body.AddUInt32(index).AddUInt8(static_cast<std::uint8_t>(count < 0 ? entries.size() : count));
    for (const BuffEntry& e : entries) body.AddUInt16(e.id).AddUInt8(e.version).AddUInt16(e.group);
    Route(PacketCode::VIEWPORT_BUFF_LIST, body);
  }
  // The false flag marks an addition, and only then do version and group follow.
  void BuffAdd(std::uint32_t index, BuffEntry e) {
    loopback::PacketBuilder body;
    body.AddUInt32(index).AddUInt16(e.id).AddBool(false).AddUInt8(e.version).AddUInt16(e.group);
    Route(PacketCode::VIEWPORT_BUFF_UPDATE, body);
  }
  // Uses the same packet code as BuffAdd. The true flag ends the body, so a handler has to decide
  // on the flag before it looks for a version or group.
  void BuffRemove(std::uint32_t index, std::uint16_t id) {
    loopback::PacketBuilder body;
    body.AddUInt32(index).AddUInt16(id).AddBool(true);
    Route(PacketCode::VIEWPORT_BUFF_UPDATE, body);
  }
  // Routes the body and gives back the packet, to see where reading stopped.
  InPacket RouteKept(std::uint16_t code, const loopback::PacketBuilder& body) {
    // The packet is a local that the receiver reads from, so its read position survives the call.
    // The caller's next Get returns the first value the handler left unread, or IsEmpty is true if
    // it read everything.
    InPacket packet = unittest::Packet(code, body.Body());
    PacketReceiver::ReceivePacket(packet);
    return packet;
  }

  // A player in view from its record, with its skeleton and animation records.
  WorldPlayer* Animated(std::uint32_t index) {
    Route(PacketCode::VIEWPORT_PLAYER, unittest::PlayerRecord(index));
    engine.pump.Frame();
    return ViewportManager::FindPlayer(index);
  }

  std::shared_ptr<testkit::UnitContentLoader> loader;
};

// ---- buffs --------------------------------------------------------------------------

TEST_F(UnitStateTest, BuffListRecordsAreReadFieldByFieldAndReplaceTheWholeList) {
  WorldCreature* unit = Creature(7, 10.5f, 10.5f);
  BuffList(7, {{71, 1, 0}, {75, 2, 9}, {73, 1, 9}});
  ASSERT_TRUE(reports.Empty());
  ASSERT_EQ(unit->Buffs().size(), 3u);
  const UnitBuff* second = unit->GetBuff(75);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Version, 2);
  EXPECT_EQ(second->GroupId, 9);
  EXPECT_EQ(unit->GetBuff(71)->GroupId, 0);
  EXPECT_EQ(InUse(BuffKey(71)), 1u);
  EXPECT_EQ(InUse(BuffKey(75, 2)), 1u) << "the version picks the bundle and folder";
  // The unit has no buff 99, so a true result here can come only from group 9, which 75 and 73
  // share. Buff 71 carries group 0, so a plain comparison of groups would wrongly match in the
  // next check.
  EXPECT_TRUE(unit->HasBuffOrGroup(99, 9));
  EXPECT_FALSE(unit->HasBuffOrGroup(99, 0)) << "group 0 is no group";
  EXPECT_FALSE(unit->HasBuffOrGroup(99, 4));

  BuffList(7, {{72, 1, 0}});
  EXPECT_EQ(unit->Buffs().size(), 1u);
  EXPECT_TRUE(unit->HasBuff(72));
  // The counts are unsigned, so a sum of 0 means that each of the three is 0.
  EXPECT_EQ(InUse(BuffKey(71)) + InUse(BuffKey(75, 2)) + InUse(BuffKey(73)), 0u) << "old effects go back";
  EXPECT_EQ(Free(BuffKey(71)), 1u);

  BuffList(7, {});
  EXPECT_TRUE(unit->Buffs().empty()) << "a count of 0 clears every buff";
  EXPECT_EQ(InUse(BuffKey(72)), 0u);
  EXPECT_EQ(Free(BuffKey(72)), 1u);
}

TEST_F(UnitStateTest, ManyBuffsAndAHostileCountStopAtTheEndOfThePacket) {
  WorldCreature* unit = Creature(7, 10.5f, 10.5f);
  std::vector<BuffEntry> many;
  // Ids run from 100 to 149 and groups cycle with id % 3, so 100 gets 1, 101 gets 2 and 102 gets
  // 0. SetUp adds no effect templates for these ids, so only the recorded list is examined.
  for (std::uint16_t id = 100; id < 150; ++id) many.push_back({id, 1, static_cast<std::uint16_t>(id % 3)});
  BuffList(7, many);
  ASSERT_EQ(unit->Buffs().size(), 50u);
  std::uint16_t expected = 100;
  // Expects the buffs in rising id order with no gaps: any skipped, doubled or misread entry
  // shifts `expected` and fails from that point on.
  for (const auto& [id, buff] : unit->Buffs()) {
    EXPECT_EQ(id, expected);
    EXPECT_EQ(buff.GroupId, expected % 3);
    ++expected;
  }
  // Two entries are present but 255 are announced. The reading loop has to end with the data,
  // because entries made from empty reads would show up as a buff with id 0.
  BuffList(7, {{71, 1, 0}, {72, 1, 0}}, 255);
  EXPECT_EQ(unit->Buffs().size(), 2u) << "no buff 0 is made from reads past the end";
  EXPECT_FALSE(unit->HasBuff(0));
}

// A second add for an id already held is ignored as a whole: version 2 and group 5 do not
// overwrite 1 and 3, and the effect pointer stays the same object.
TEST_F(UnitStateTest, AReaddedBuffKeepsItsFirstVersionGroupAndEffect) {
  WorldCreature* unit = Creature(7, 10.5f, 10.5f);
  BuffAdd(7, {71, 1, 3});
  // No arrival was planned for this key, so the effect is already bound when the routing call
  // returns and no frame has to be pumped.
  engine::GameObject* effect = unit->GetBuff(71)->EffectObject.Get();
  ASSERT_NE(effect, nullptr);
  BuffTemplate* bound = effect->GetComponent<BuffTemplate>();
  EXPECT_EQ(bound->Id(), 71);
  EXPECT_EQ(bound->Unit(), unit);
  EXPECT_FALSE(bound->Viewport()) << "an update is not part of the list";
  BuffAdd(7, {71, 2, 5});
  EXPECT_EQ(unit->GetBuff(71)->Version, 1);
  EXPECT_EQ(unit->GetBuff(71)->GroupId, 3);
  EXPECT_EQ(unit->GetBuff(71)->EffectObject.Get(), effect);
  // Version 2 has its own key and its template exists, so a count of 0 shows that the repeat did
  // not take the other version's object.
  EXPECT_EQ(InUse(BuffKey(71, 2)), 0u) << "nothing loads for the repeat";
  BuffRemove(7, 71);
  EXPECT_FALSE(unit->HasBuff(71));
  EXPECT_EQ(Free(BuffKey(71)), 1u);
}

// Walks one creature through the ways an effect load can end: after its buff is gone, late but
// still wanted, not at all, and with an unusable object. The buff record must stay correct in each
// case, since it does not depend on the effect.
TEST_F(UnitStateTest, BuffEffectsArrivingLateOrNeverOrWithoutTheirComponentAreGivenBack) {
  WorldCreature* unit = Creature(7, 10.5f, 10.5f);
  // Late, after the buff went: straight back to the pool.
  loader->PlanNext(BuffKey(71), LATE);
  BuffList(7, {{71, 1, 0}});
  // The buff counts as present from the moment the packet is read; its effect reference is simply
  // null until the object arrives. Code using EffectObject has to allow for that.
  EXPECT_EQ(unit->GetBuff(71)->EffectObject.Get(), nullptr);
  BuffRemove(7, 71);
  engine.pump.Frames(3);
  EXPECT_EQ(InUse(BuffKey(71)), 0u);
  EXPECT_EQ(Free(BuffKey(71)), 1u);

  // Late while the buff stays: it becomes the effect, bound to the list.
  loader->PlanNext(BuffKey(72), LATE);
  BuffList(7, {{72, 1, 0}});
  engine.pump.Frames(3);
  ASSERT_NE(unit->GetBuff(72)->EffectObject.Get(), nullptr);
  // Viewport is true here because the buff came with a list, even though the object was bound
  // three frames later. The way the buff arrived therefore has to be remembered across the load.
  EXPECT_TRUE(unit->GetBuff(72)->EffectObject->GetComponent<BuffTemplate>()->Viewport());

  // Never: the buff stays without an effect and leaves cleanly.
  loader->PlanNext(BuffKey(73), NEVER);
  BuffAdd(7, {73, 1, 0});
  EXPECT_TRUE(unit->HasBuff(73));
  EXPECT_EQ(unit->GetBuff(73)->EffectObject.Get(), nullptr);
  BuffRemove(7, 73);

  // An object without the buff component is not kept.
  BuffAdd(7, {79, 1, 0});
  EXPECT_EQ(unit->GetBuff(79)->EffectObject.Get(), nullptr);
  // The loaded object was handed out and then refused, so it must be released again. Keeping it
  // would leave an object in use that no buff refers to and nothing could give back.
  EXPECT_EQ(InUse(BuffKey(79)), 0u);

  // A unit that leaves the view gives back what it wears.
  ViewportManager::RemoveUnit(7);
  engine.pump.Frame();
  EXPECT_EQ(InUse(BuffKey(72)), 0u);
  EXPECT_TRUE(reports.Empty());
}

// Buff 306 brings a second object besides its normal effect. That object has its own load and its
// own late arrival, so it needs the same check that the buff is still there.
TEST_F(UnitStateTest, Buff306SummonsOneReaperThatLeavesWithTheBuff) {
  WorldCreature* unit = Creature(7, 12.5f, 10.5f);
  // A reaper that arrives after its buff went is given back.
  loader->PlanNext(REAPER, LATE);
  BuffAdd(7, {306, 1, 0});
  BuffRemove(7, 306);
  engine.pump.Frames(3);
  EXPECT_EQ(unit->Reaper(), nullptr);
  EXPECT_EQ(InUse(REAPER), 0u);
  // One reaper now waits in the pool. The add that follows takes it, which is why the last Free
  // check expects 1 again: a second, newly made reaper would leave two there.
  ASSERT_EQ(Free(REAPER), 1u);

  BuffAdd(7, {306, 1, 0});
  SkillReaper* reaper = unit->Reaper();
  ASSERT_NE(reaper, nullptr);
  EXPECT_EQ(reaper->Unit.Get(), unit);
  EXPECT_TRUE(reaper->HasAppeared());
  EXPECT_TRUE(unittest::Near(reaper->GetTransform()->Position(), unit->GetTransform()->Position()));
  BuffRemove(7, 306);
  EXPECT_EQ(unit->Reaper(), nullptr);
  EXPECT_EQ(InUse(REAPER), 0u);
  EXPECT_EQ(Free(REAPER), 1u);
  EXPECT_TRUE(reports.Empty());
}

// ---- screen effect channels of the own unit (the program's templates) ------------------

class OwnChannelsTest : public UnitStateTest {
 protected:
  // The built-in bundle is set before the base SetUp enters the scene, so it is already there for
  // whatever entering the scene and loading the map create.
  void SetUp() override {
    engine::Bundles().SetBuiltinBundle(engine::AssetBundle::LoadFromFile(CLIENT_BINARY_DIR "/builtin.bundle"));
    UnitStateTest::SetUp();
    // FindOrCreate looks the channel up by name, so the test has to listen on the same object the
    // program raises. The inner callback holds a reference to the fixture's vector and must not
    // outlive it.
    auto listen = [this](std::string_view name, std::vector<bool>& into) {
      auto* channel = engine::Assets().FindOrCreate<BoolEventChannelSO>(std::string(name));
      subscriptions.push_back(channel->OnEventRaised.Add([&into](bool value) { into.push_back(value); }));
    };
    listen(VIGNETTE_BLIND_CHANNEL, blind);
    listen(CHROMATIC_ABERRATION_CHANNEL, chromatic);
  }
  std::vector<bool> blind;
  std::vector<bool> chromatic;
  // Declared after the vectors the callbacks write to. Members are destroyed in reverse order, so
  // the subscriptions go first; keep this order.
  std::vector<engine::Subscription> subscriptions;
};

// Follows the own unit's raises step by step, then repeats the same kinds of packets for unit 7
// and expects the recorded sequences to stay unchanged.
TEST_F(OwnChannelsTest, BlindAndStunRaiseTheirChannelsOnlyForTheOwnUnit) {
  Me(10.5f, 10.5f);
  Creature(7, 12.5f, 10.5f);
  BuffRemove(OWN_INDEX, 73);
  EXPECT_EQ(blind, std::vector<bool>{false}) << "removing an absent blind still ends the screen effect";
  BuffAdd(OWN_INDEX, {73, 1, 0});
  EXPECT_EQ(blind, (std::vector<bool>{false, true}));

  loopback::PacketBuilder stun;
  stun.AddUInt32(OWN_INDEX).AddBool(true);
  Route(PacketCode::VIEWPORT_STUN, stun);
  EXPECT_EQ(chromatic, std::vector<bool>{true});
  // Buff 61 was never added here, yet its removal raises false on the chromatic channel. As with
  // the blind buff, the signal depends on the removal packet and not on whether the buff was held.
  BuffRemove(OWN_INDEX, 61);
  EXPECT_EQ(chromatic, (std::vector<bool>{true, false}));

  BuffAdd(7, {73, 1, 0});
  BuffRemove(7, 73);
  BuffRemove(7, 72);
  loopback::PacketBuilder other;
  other.AddUInt32(7).AddBool(true);
  Route(PacketCode::VIEWPORT_STUN, other);
  EXPECT_EQ(blind.size(), 2u) << "other units raise nothing";
  EXPECT_EQ(chromatic.size(), 2u);
  // Shows that the stun packet for unit 7 was handled and stored. The silent channels therefore
  // come from the check for the own unit, not from a dropped packet.
  EXPECT_TRUE(ViewportManager::FindUnit(7)->IsStun());
  EXPECT_TRUE(reports.Empty());
}

// ---- health, names, titles, dialog (plates from the program's pool) --------------------------

TEST_F(OwnChannelsTest, TheHealthBarFollowsTheDisplayFlagAndTheSettingPerKindOfUnit) {
  WorldPlayer* player = Player(5, 10.5f, 10.5f);
  WorldCreature* creature = Creature(7, 12.5f, 10.5f);
  // The bar belongs to the name plate, so both units get a name and both plates are checked before
  // any of them is used.
  player->SetName("Rider");
  creature->SetName("Goblin");
  ASSERT_NE(player->GetName3D(), nullptr);
  ASSERT_NE(creature->GetName3D(), nullptr);
  struct Case {
    int setting;
    bool display;
    bool playerShown, creatureShown;
  };
  for (const Case& c : {Case{1, true, false, true}, Case{3, true, true, true}, Case{2, true, true, false},
                        Case{0, true, false, false}, Case{3, false, false, false}}) {
    // The setting is changed before the health packets because each case reads the bars after a
    // fresh packet. Whether changing the setting alone would update a bar already on screen is not
    // covered here.
    ViewportManager::SetHPDisplayStatus(c.setting);
    for (std::uint32_t index : {5u, 7u}) {
      loopback::PacketBuilder hp;
      hp.AddUInt32(index).AddUInt8(42).AddBool(c.display);
      Route(PacketCode::HP, hp);
    }
    SCOPED_TRACE(c.setting);
    // The health value is stored in each case, including those where the bar stays hidden.
    EXPECT_EQ(player->HP(), 42);
    EXPECT_EQ(player->GetName3D()->HPFill->GetGameObject()->ActiveSelf(), c.playerShown);
    EXPECT_EQ(creature->GetName3D()->HPFill->GetGameObject()->ActiveSelf(), c.creatureShown);
  }
}

// Runs three records against one name plate. The name has to come first, since the title is filled
// in from it.
TEST_F(OwnChannelsTest, NameTitleAndDialogRecordsAreReadAsWritten) {
  WorldPlayer* player = Player(5, 10.5f, 10.5f);
  loopback::PacketBuilder name;
  name.AddUInt32(5).AddString("Knight").AddUInt8(2).AddString("#112233").AddString("#445566");
  Route(PacketCode::UPDATE_NAME, name);
  EXPECT_EQ(player->Name(), "Knight");
  EXPECT_EQ(player->NameColorA(), "#112233");
  EXPECT_EQ(player->NameColorB(), "#445566");
  Name3D* plate = player->GetName3D();
  ASSERT_NE(plate, nullptr);

  loopback::PacketBuilder title;
  // The {0} is replaced by the unit's name, while %s is ordinary text that must come through
  // untouched. Passing the title to a printf-style call would make it look for an argument that
  // does not exist.
  title.AddUInt32(5).AddBool(true).AddString("[{0}] %s");
  Route(PacketCode::TITLE_VIEWPORT, title);
  EXPECT_EQ(plate->NameText->Text(), "[Knight] %s") << "server text is filled, never used as a format";
  loopback::PacketBuilder untitled;
  untitled.AddUInt32(5).AddBool(false).AddString("not read");
  // With the flag false the handler clears the title and stops, so the string behind the flag is
  // still the next value in the packet.
  InPacket rest = RouteKept(PacketCode::TITLE_VIEWPORT, untitled);
  EXPECT_EQ(plate->GetTitle(), "");
  EXPECT_EQ(rest.GetString(), "not read");

  loopback::PacketBuilder dialog;
  dialog.AddUInt32(5).AddString("Hello").AddString("FF0000").AddInt32(4);
  ViewportManager::SetIsDialogDisplay(false);
  InPacket unread = RouteKept(PacketCode::VIEWPORT_DIALOG, dialog);
  EXPECT_FALSE(plate->IsDialogShown());
  EXPECT_EQ(unread.GetString(), "Hello") << "with bubbles off the record is not read";
  ViewportManager::SetIsDialogDisplay(true);
  // The same body is routed a second time. Each routing builds a new packet with its own read
  // position, so the earlier unread attempt does not affect this one.
  Route(PacketCode::VIEWPORT_DIALOG, dialog);
  EXPECT_TRUE(plate->IsDialogShown());
  EXPECT_EQ(plate->DialogText->Text(), "Hello");
  EXPECT_TRUE(reports.Empty());
}

// ---- damage numbers ------------------------------------------------------------------------

TEST_F(UnitStateTest, DamageRecordsPlaceNumbersByKindAndAmount) {
  Player(5, 10.5f, 10.5f);
  Creature(7, 12.5f, 10.5f);
  const engine::Color white = engine::Color::White();
  const engine::Color levelColor = engine::Color::FromBytes(255, 204, 26);
  const engine::Color optionColor = engine::Color::FromBytes(128, 178, 255);
  // An amount of zero or less changes the expected result: the colour becomes white, the size 1.0,
  // and TypeId picks a word instead of leaving -1. In these rows `hit` still follows the kind, so
  // a critical of 0 plays the hit effect while a normal 0 does not.
  struct Case {
    const char* what;
    std::uint32_t index;
    std::int32_t damage, second;
    std::uint32_t flags;
    engine::Color color;
    float size;
    int typeId, additional;
    float x;
    bool hit;
  };
  const Case cases[] = {
      {"normal on a creature", 7, 120, 0, 0, levelColor, 1.0f, -1, -1, 0.0f, false},
      {"normal on a player", 5, 120, 0, 0, engine::Color::FromBytes(250, 19, 0), 1.0f, -1, -1, 0.0f, false},
      {"ignore, double", 7, 50, 0, 1 | 64, engine::Color::FromBytes(189, 206, 245), 1.2f, -1, 0, 0.0f, true},
      {"excellent, combo", 7, 50, 0, 2 | 128, engine::Color::FromBytes(26, 255, 128), 1.2f, -1, 1, 0.0f, true},
      {"critical, triple and double", 7, 50, 0, 3 | 256 | 64, optionColor, 1.1f, -1, 1, 0.0f, true},
      {"reflect, left and right", 7, 9, 0, 4 | 16 | 32, engine::Color::FromBytes(153, 51, 153), 1.0f, -1, -1, 0.0f,
       false},
      {"poison", 7, 9, 0, 5, engine::Color::FromBytes(0, 179, 0), 1.0f, -1, -1, 0.0f, false},
      {"debuff", 7, 9, 0, 6, engine::Color::FromBytes(153, 0, 153), 1.0f, -1, -1, 0.0f, false},
      {"zero blocked", 7, 0, 0, 8, white, 1.0f, 3, -1, 0.0f, false},
      {"zero critical", 7, 0, 0, 3, white, 1.0f, 1, -1, 0.0f, true},
      {"zero resisted", 7, 0, 0, 7, white, 1.0f, 2, -1, 0.0f, false},
      {"negative parried", 7, -5, 0, 9, white, 1.0f, 4, -1, 0.0f, false},
      {"zero absorbed", 7, 0, 0, 10, white, 1.0f, 5, -1, 0.0f, false},
      {"zero normal", 7, 0, 0, 0, white, 1.0f, 1, -1, 0.0f, false},
      {"with a second amount", 7, 1000, 345, 0, levelColor, 1.0f, -1, -1, -3.5f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DamageClassic::Clear();
    // Effect_20 may be loaded anew or taken from the pool, so requests and objects in use are
    // added together. Either route raises the sum, and only the fact that it rose is compared.
    const int hitsBefore = loader->Requests("Effect/Effect_20") + static_cast<int>(InUse("Effect/Effect_20"));
    loopback::PacketBuilder body;
    body.AddUInt32(c.index).AddInt32(c.damage).AddInt32(c.second).AddUInt32(c.flags);
    Route(PacketCode::DAMAGE, body);
    const auto& entries = DamageClassic::Entries();
    // A second amount makes a second number only when it is above 0. The first number then moves
    // aside to x -3.5, while the second stays at x 0.
    ASSERT_EQ(entries.size(), c.second > 0 ? 2u : 1u);
    const DamageEntry& first = entries[0];
    EXPECT_EQ(first.Damage, c.damage);
    EXPECT_EQ(first.Color, c.color);
    EXPECT_FLOAT_EQ(first.Size, c.size);
    EXPECT_EQ(first.TypeId, c.typeId);
    EXPECT_EQ(first.Additional, c.additional);
    EXPECT_FLOAT_EQ(first.StartPosition.x, c.x);
    // Height and Move are checked only against bounds, as their exact values are not fixed by the
    // packet. The unit must remember the Move that was chosen, because elemental numbers are
    // placed from it.
    EXPECT_GE(first.StartPosition.y, 1.9f);
    EXPECT_LE(first.StartPosition.y, 2.5f);
    EXPECT_GE(first.Move, -2.0f);
    EXPECT_LE(first.Move, 2.0f);
    EXPECT_FLOAT_EQ(ViewportManager::FindUnit(c.index)->LastDamageOffset(), first.Move);
    EXPECT_TRUE(unittest::Near(first.Position, ViewportManager::FindUnit(c.index)->GetTransform()->Position()));
    if (c.second > 0) {
      const DamageEntry& other = entries[1];
      EXPECT_EQ(other.Damage, c.second);
      EXPECT_EQ(other.Color, engine::Color(1.0f, 0.8f, 0.0f, 1.0f));
      EXPECT_FLOAT_EQ(other.StartPosition.x, 0.0f);
      // The second number copies height and Move from the first rather than getting values of its
      // own, so the two travel as a pair.
      EXPECT_FLOAT_EQ(other.StartPosition.y, first.StartPosition.y);
      EXPECT_FLOAT_EQ(other.Move, first.Move);
      EXPECT_EQ(other.TypeId, -1);
    }
    const int hitsAfter = loader->Requests("Effect/Effect_20") + static_cast<int>(InUse("Effect/Effect_20"));
    EXPECT_EQ(hitsAfter > hitsBefore, c.hit);
  }
  EXPECT_TRUE(reports.Empty());
}

// The size doubles as the lifetime. After 1.1 seconds the number of size 1.0 is gone and the one
// of size 1.2 remains; another 0.2 makes 1.3, which ends that one too.
TEST_F(UnitStateTest, NumbersLastTheirSizeInSeconds) {
  DamageClassic::AddDamage({}, 1, engine::Color::White(), 1.0f, {}, 0.0f, -1, -1);
  DamageClassic::AddDamage({}, 2, engine::Color::White(), 1.2f, {}, 0.0f, -1, -1);
  DamageClassic::Advance(1.1f);
  ASSERT_EQ(DamageClassic::Entries().size(), 1u);
  EXPECT_EQ(DamageClassic::Entries()[0].Damage, 2);
  DamageClassic::Advance(0.2f);
  EXPECT_TRUE(DamageClassic::Entries().empty());

  // In the program the frames age them: none is left behind.
  DamageClassic::AddDamage({}, 3, engine::Color::White(), 1.0f, {}, 0.0f, -1, -1);
  // The checks fall at 0.9 and 1.1 seconds and avoid 1.0 itself, where ten added steps of 0.1 may
  // land slightly to either side of the limit.
  engine.pump.RunFor(0.9, 0.1);
  EXPECT_EQ(DamageClassic::Entries().size(), 1u);
  engine.pump.RunFor(0.2, 0.1);
  EXPECT_TRUE(DamageClassic::Entries().empty());
}

// A plain damage packet goes first because it sets the offset that the elemental numbers build on.
// Elemental numbers must not store a new offset: all six cases expect the same offset + 4, and a
// stored one would make the second case offset + 8.
TEST_F(UnitStateTest, ElementalDamageStartsFromTheLastDamageOffset) {
  Creature(7, 12.5f, 10.5f);
  loopback::PacketBuilder hit;
  hit.AddUInt32(7).AddInt32(10).AddInt32(0).AddUInt32(0);
  Route(PacketCode::DAMAGE, hit);
  const float offset = ViewportManager::FindUnit(7)->LastDamageOffset();
  struct Case {
    std::uint8_t element;
    std::int32_t damage;
    std::uint8_t kind;
    engine::Color color;
    float size;
    int typeId;
  };
  const float grey = 0.7019608f, light = 0.9490196f;
  // Kind 0 takes the element's colour, or white for the unknown element 9. Kind 1 gives TypeId 6
  // even with an amount of 30, and kinds 2 and 3 use greys at size 1.2. Unlike plain damage, an
  // amount of 0 sets TypeId 1 but keeps the colour and size.
  for (const Case& c : {Case{1, 30, 0, ElementAttributeType::GetColor(1), 1.0f, -1},
                        Case{5, 0, 0, ElementAttributeType::GetColor(5), 1.0f, 1},
                        Case{9, 30, 0, engine::Color::White(), 1.0f, -1},
                        Case{2, 30, 1, engine::Color::White(), 1.0f, 6},
                        Case{2, 30, 2, engine::Color(grey, grey, grey, 1.0f), 1.2f, -1},
                        Case{2, 0, 3, engine::Color(light, light, light, 1.0f), 1.2f, 1}}) {
    // Combines kind and element into one number for the failure message, so kind 2 with element 2
    // reads as 22. The six cases all give different numbers.
    SCOPED_TRACE(static_cast<int>(c.kind) * 10 + c.element);
    DamageClassic::Clear();
    loopback::PacketBuilder body;
    body.AddUInt32(7).AddUInt8(c.element).AddInt32(c.damage).AddUInt8(c.kind);
    Route(PacketCode::ELEMENTAL_DAMAGE, body);
    ASSERT_EQ(DamageClassic::Entries().size(), 1u);
    const DamageEntry& entry = DamageClassic::Entries()[0];
    EXPECT_EQ(entry.Color, c.color);
    EXPECT_FLOAT_EQ(entry.Size, c.size);
    EXPECT_EQ(entry.TypeId, c.typeId);
    EXPECT_EQ(entry.Additional, -1);
    EXPECT_FLOAT_EQ(entry.Move, offset + 4.0f);
    EXPECT_FLOAT_EQ(entry.StartPosition.x, 0.45f);
    EXPECT_FLOAT_EQ(entry.StartPosition.z, 0.45f);
  }
}

// The choice is made right after the unit index is read. For another unit the handler stops there
// and the amount is still unread; for the own unit the number appears despite the setting.
TEST_F(UnitStateTest, WithEnemyDamageHiddenOnlyTheOwnUnitShowsNumbers) {
  Me(10.5f, 10.5f);
  Creature(7, 12.5f, 10.5f);
  AttackManager::SetDisplayDamageEnemies(false);
  // Both packet codes get the plain damage layout. An elemental handler splits these bytes
  // differently but still has enough of them to make one number, so only the count of entries is
  // compared.
  for (std::uint16_t code : {PacketCode::DAMAGE, PacketCode::ELEMENTAL_DAMAGE}) {
    DamageClassic::Clear();
    loopback::PacketBuilder other;
    other.AddUInt32(7).AddInt32(10).AddInt32(0).AddUInt32(0);
    InPacket rest = RouteKept(code, other);
    EXPECT_TRUE(DamageClassic::Entries().empty()) << code;
    EXPECT_EQ(rest.GetInt32(), 10) << "nothing is read";
    loopback::PacketBuilder mine;
    mine.AddUInt32(OWN_INDEX).AddInt32(10).AddInt32(0).AddUInt32(0);
    Route(code, mine);
    EXPECT_EQ(DamageClassic::Entries().size(), 1u) << code;
  }
  // The setting is static and outlives the test. Left at false, it would hide the numbers of other
  // units in tests that run later in the same process.
  AttackManager::SetDisplayDamageEnemies(true);
}

// ---- chains -----------------------------------------------------------------------------

TEST_F(UnitStateTest, ChainListsLinkFoundUnitsPairwiseAcrossMissingOnes) {
  for (std::uint32_t index : {11u, 12u, 13u, 14u}) Creature(index, 10.5f + index, 10.5f);
  constexpr std::uint32_t MISSING = 999;
  struct Case {
    const char* what;
    std::vector<std::uint32_t> indexes;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> links;
  };
  const Case cases[] = {
      {"A B C", {11, 12, 13}, {{11, 12}, {12, 13}}},
      {"A missing B C", {11, MISSING, 12, 13}, {{12, 13}}},
      // The missing pair empties both slots; C and D then meet the other way round.
      {"A B missing missing C D", {11, 12, MISSING, MISSING, 13, 14}, {{11, 12}, {14, 13}}},
      {"one unit", {11}, {}},
      {"none", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SkillProcessor::ClearLinks();
    loopback::PacketBuilder body;
    body.AddUInt32(11).AddUInt16(40);
    for (std::uint32_t index : c.indexes) body.AddUInt32(index);
    Route(PacketCode::CHAIN_EFFECT, body);
    // The links are copied into pairs so that one comparison covers their number, order and
    // direction. Direction counts: {14, 13} and {13, 14} are different results.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> links;
    for (const ChainLink& link : SkillProcessor::Links()) {
      EXPECT_EQ(link.SkillId, 40);
      links.emplace_back(link.From, link.To);
    }
    EXPECT_EQ(links, c.links);
  }
}

// ---- death, stun, class, elements --------------------------------------------------------

TEST_F(UnitStateTest, DeathEndsTheUnitOnceAndADeadUnitOnlyLosesTheTarget) {
  WorldCreature* unit = Creature(7, 12.5f, 10.5f);
  OnObjectDestroy* deathEffect = unit->GetGameObject()->AddComponent<OnObjectDestroy>();
  deathEffect->Asset = "Effect_7";
  ViewportManager::SetTarget(7);
  loopback::PacketBuilder stun;
  stun.AddUInt32(7).AddBool(true);
  Route(PacketCode::VIEWPORT_STUN, stun);
  ASSERT_TRUE(unit->IsStun());

  loopback::PacketBuilder die;
  die.AddUInt32(7);
  unittest::AddAnimation(die, unittest::ATTACK_STATE, {0});
  Route(PacketCode::DIE, die);
  EXPECT_FALSE(unit->IsLive);
  EXPECT_FALSE(unit->IsStun());
  EXPECT_EQ(unit->GetName3D(), nullptr);
  EXPECT_EQ(deathEffect->FiredCount(), 1);
  EXPECT_EQ(loader->Requests("Effect/Effect_7"), 1);
  EXPECT_EQ(unit->BodyModel(), nullptr);
  EXPECT_EQ(ViewportManager::Target(), ViewportManager::NO_TARGET);

  // The dead unit is made the target again on purpose. Clearing the target therefore has to happen
  // before the handler stops for a unit that is no longer alive.
  ViewportManager::SetTarget(7);
  loopback::PacketBuilder again;
  // The byte 0xEE stands where the animation record would begin. Finding it still unread proves
  // that the handler stopped after the index.
  again.AddUInt32(7).AddUInt8(0xEE);
  InPacket rest = RouteKept(PacketCode::DIE, again);
  EXPECT_EQ(rest.GetUInt8(), 0xEE) << "nothing is read for the dead";
  EXPECT_EQ(deathEffect->FiredCount(), 1);
  EXPECT_EQ(ViewportManager::Target(), ViewportManager::NO_TARGET);
  EXPECT_TRUE(reports.Empty());
}

// Here the death effect sits on the body model, not on the unit. Bodies are pooled and can serve
// another unit later, so a unit may fire only the effects of a body it still holds.
TEST_F(UnitStateTest, TheDeathEffectOfABodyGoesWithTheBody) {
  // A body model with its own death effect.
  testkit::BundleBuilder bodies(AssetBundleID::GetMonsterBundle(40, 1));
  bodies.Template("Monster40", R"({"name": "Monster40", "components": [
      {"type": "Animator", "fields": {"_controller": "UnitController"}},
      {"type": "OnObjectDestroy", "fields": {"Asset": "Effect_20"}}]})");
  loader->Add(bodies);
  unittest::CreatureRecordFields record;
  record.id = 40;
  const auto die = [&](std::uint32_t index) {
    loopback::PacketBuilder body;
    body.AddUInt32(index);
    unittest::AddAnimation(body, unittest::ATTACK_STATE, {0});
    Route(PacketCode::DIE, body);
  };
  Route(PacketCode::VIEWPORT_CREATURE, unittest::CreatureRecord(7, record));
  ASSERT_NE(ViewportManager::FindUnit(7)->BodyModel(), nullptr);
  die(7);
  EXPECT_EQ(loader->Requests("Effect/Effect_20"), 1) << "the body's effect fires";

  // A body given back before the death is not the unit's any more.
  Route(PacketCode::VIEWPORT_CREATURE, unittest::CreatureRecord(8, record));
  WorldUnit* unit = ViewportManager::FindUnit(8);
  ASSERT_NE(unit->BodyModel(), nullptr);
  // Hiding the unit gives its body back to the pool while the unit itself stays in view and alive,
  // so the death packet below still reaches it.
  unit->SetVisibleStatus(false);
  // The first death has already used this effect, so a wrong second one could come from the pool
  // without a new request. Adding the objects in use catches that as well.
  const auto effects = [&] { return loader->Requests("Effect/Effect_20") + static_cast<int>(InUse("Effect/Effect_20")); };
  const int before = effects();
  die(8);
  EXPECT_EQ(effects(), before) << "no effect of a pooled body";
  EXPECT_TRUE(reports.Empty());
}

// Immobilise and stun both end the walk, but only stun holds back an interrupt. By the end the
// unit is still immobilised, and the interrupt goes through as soon as the stun is lifted.
TEST_F(UnitStateTest, StunAndImmobiliseStopTheWalkAndAnInterruptWaitsForTheStunToEnd) {
  WorldPlayer* unit = Animated(7);
  for (std::uint16_t code : {PacketCode::VIEWPORT_IMMOBILIZE, PacketCode::VIEWPORT_STUN}) {
    // Walking is started again in each round; otherwise the second round would pass merely because
    // the first had already stopped the unit.
    unit->SetMoving(true, true);
    loopback::PacketBuilder on;
    on.AddUInt32(7).AddBool(true);
    Route(code, on);
    EXPECT_FALSE(unit->IsMove) << code;
  }
  EXPECT_TRUE(unit->IsImmobilized());
  loopback::PacketBuilder interrupt;
  interrupt.AddUInt32(7);
  unittest::AddAnimation(interrupt, unittest::ATTACK_STATE, {0});
  InPacket rest = RouteKept(PacketCode::INTERRUPT, interrupt);
  EXPECT_FALSE(rest.IsEmpty()) << "a stunned unit does not read the interrupt";
  loopback::PacketBuilder off;
  off.AddUInt32(7).AddBool(false);
  Route(PacketCode::VIEWPORT_STUN, off);
  // This is the same body that was refused above. The refused interrupt was not queued, so it has
  // to be sent again to set the animation.
  Route(PacketCode::INTERRUPT, interrupt);
  ASSERT_NE(unit->CurrentAnimation(), nullptr);
  EXPECT_EQ(unit->CurrentAnimation()->AnimationHash, engine::StateNameHash(unittest::ATTACK_STATE));
}

// Sends one record for each simple value and reads it back. The level is signed and stored as
// sent, so -3 stays -3.
TEST_F(UnitStateTest, SmallRecordsStoreLevelSpeedHudAndTargetColour) {
  WorldCreature* unit = Creature(7, 12.5f, 10.5f);
  loopback::PacketBuilder level, speed, hud, color;
  level.AddUInt32(7).AddInt32(-3);
  speed.AddUInt32(7).AddFloat(6.5f);
  hud.AddUInt32(7).AddString(R"({"hp":5})");
  color.AddUInt32(7).AddString("00FF00");
  Route(PacketCode::VIEWPORT_LEVEL, level);
  Route(PacketCode::VIEWPORT_MOVEMENT_SPEED, speed);
  Route(PacketCode::VIEWPORT_HUD, hud);
  Route(PacketCode::VIEWPORT_TARGET_COLOR, color);
  EXPECT_EQ(unit->Level(), -3);
  EXPECT_FLOAT_EQ(unit->MovementSpeed(), 6.5f);
  // A speed that would walk a unit off the map or to nowhere is refused and reported.
  for (float hostile : {std::nanf(""), -1.0f, std::numeric_limits<float>::infinity(), 1e9f}) {
    // Cleared for each value so that each refusal has to make its own report. NaN needs particular
    // care in a range check: any ordering comparison with it is false, so a test written as "too
    // small or too large" lets it through.
    reports.Clear();
    loopback::PacketBuilder bad;
    bad.AddUInt32(7).AddFloat(hostile);
    Route(PacketCode::VIEWPORT_MOVEMENT_SPEED, bad);
    EXPECT_FLOAT_EQ(unit->MovementSpeed(), 6.5f) << hostile;
    EXPECT_FALSE(reports.Empty()) << hostile;
  }
  reports.Clear();
  EXPECT_EQ(unit->HUD(), R"({"hp":5})");
  EXPECT_EQ(unit->TargetColor(), engine::Color(0.0f, 1.0f, 0.0f, 1.0f));
  // The mark is created after the colour packet and must pick up the stored colour, not a default.
  unit->CreateTargetMark();
  ASSERT_TRUE(unit->HasTargetMark());
  EXPECT_EQ(unit->GetEntityProjector(EntityProjectorId::Target)->Color, engine::Color(0.0f, 1.0f, 0.0f, 1.0f));
  unit->DestroyTargetMark();
  EXPECT_FALSE(unit->HasTargetMark());
  loopback::PacketBuilder bad;
  bad.AddUInt32(7).AddString("not a colour");
  Route(PacketCode::VIEWPORT_TARGET_COLOR, bad);
  // A text that cannot be read as a colour puts white in place of the earlier green; the old
  // colour is not kept.
  EXPECT_EQ(unit->TargetColor(), engine::Color::White());
}

// The five class values are compared with those the player already has. When all are equal the
// handler stops before the effect flag, so neither the effect nor the animation behind it is
// touched.
TEST_F(UnitStateTest, AClassRecordRepeatingTheClassReadsNothingFurther) {
  WorldPlayer* player = Animated(5);
  ASSERT_EQ(player->ClassData(), CharacterClassData(2, 0, 0, 1, 0));
  loopback::PacketBuilder same;
  same.AddUInt32(5).AddUInt8(2).AddUInt8(0).AddUInt8(0).AddUInt8(1).AddUInt8(0).AddBool(true);
  InPacket rest = RouteKept(PacketCode::VIEWPORT_CLASS, same);
  EXPECT_TRUE(rest.GetBool()) << "the effect flag stays unread";
  EXPECT_EQ(loader->Requests("Effect/Quest03"), 0);

  loopback::PacketBuilder changed;
  // Only the second value differs from the current class, 1 instead of 0, and that is enough to
  // count as a change. The true flag then asks for the effect, and an animation record completes
  // the packet.
  changed.AddUInt32(5).AddUInt8(2).AddUInt8(1).AddUInt8(0).AddUInt8(1).AddUInt8(0).AddBool(true);
  unittest::AddAnimation(changed, unittest::ATTACK_STATE, {0});
  InPacket done = RouteKept(PacketCode::VIEWPORT_CLASS, changed);
  EXPECT_TRUE(done.IsEmpty());
  EXPECT_EQ(player->ClassData().ChangeUp, 1);
  EXPECT_EQ(loader->Requests("Effect/Quest03"), 1);
  ASSERT_NE(player->CurrentAnimation(), nullptr);
  EXPECT_EQ(player->CurrentAnimation()->AnimationHash, engine::StateNameHash(unittest::ATTACK_STATE));
}

// An aura load can finish after the element has changed again. The arriving object therefore has
// to be matched against the unit's present element, not the one it was requested for.
TEST_F(UnitStateTest, ACreaturesAuraFollowsItsElementAndALateAuraOfAnOldElementGoesBack) {
  WorldCreature* unit = Creature(7, 12.5f, 10.5f);
  const auto element = [&](std::uint8_t value) {
    loopback::PacketBuilder body;
    body.AddUInt32(7).AddUInt8(value);
    Route(PacketCode::ELEMENTAL_ATTRIBUTE_VIEWPORT, body);
  };
  element(1);
  EXPECT_EQ(unit->ElementalAttribute(), 1);
  ASSERT_NE(unit->ElementalAttributeEffect(), nullptr);
  EXPECT_EQ(InUse("Effect/ElementalAttribute_1"), 1u);
  element(1);
  EXPECT_EQ(loader->Requests("Effect/ElementalAttribute_1"), 1) << "an unchanged element loads nothing";

  loader->PlanNext("Effect/ElementalAttribute_2", LATE);
  element(2);
  EXPECT_EQ(InUse("Effect/ElementalAttribute_1"), 0u) << "the old aura goes at once";
  // Element 5 is set while the aura of element 2 is still on its way, and its own aura arrives at
  // once. If the late object were accepted after three frames, it would take the place of the
  // right one.
  element(5);
  engine.pump.Frames(3);
  EXPECT_EQ(InUse("Effect/ElementalAttribute_2"), 0u) << "the late aura of an old element goes back";
  EXPECT_EQ(InUse("Effect/ElementalAttribute_5"), 1u);
  element(0);
  EXPECT_EQ(unit->ElementalAttributeEffect(), nullptr);
  EXPECT_EQ(InUse("Effect/ElementalAttribute_5"), 0u);

  WorldPlayer* player = Player(5, 10.5f, 10.5f);
  loopback::PacketBuilder body;
  body.AddUInt32(5).AddUInt8(2);
  Route(PacketCode::ELEMENTAL_ATTRIBUTE_VIEWPORT, body);
  EXPECT_EQ(player->ElementalAttribute(), 2);
  // The template for element 2 is among those SetUp adds, so the empty result comes from the kind
  // of unit and not from a lack of content.
  EXPECT_EQ(player->ElementalAttributeEffect(), nullptr) << "only creatures wear an aura";
}

// Targets follow the player's index up to the end of the packet. Index 999 is not in view and is
// skipped, while 12 is listed twice and attacked twice, so the order and repeats of the list are
// kept.
TEST_F(UnitStateTest, TheRavenOnTheLeftHandAttacksEveryListedUnitInViewInOrder) {
  AddPool("items", "Items/V1/", "Raven",
          R"({"name": "Raven", "components": [{"type": "Equipment"}, {"type": "DarkRaven"}]})");
  WorldPlayer* player = Animated(5);
  Creature(11, 12.5f, 10.5f);
  Creature(12, 14.5f, 10.5f);
  loopback::PacketBuilder attack;
  attack.AddUInt32(5).AddUInt32(12).AddUInt32(999).AddUInt32(11).AddUInt32(12);
  InPacket unread = RouteKept(PacketCode::DARK_RAVEN_ATTACK, attack);
  EXPECT_EQ(unread.GetUInt32(), 12u) << "without a raven nothing is read";

  // The item is made for slot 1, the slot that the checks below look up. The attack body used
  // before the raven existed is then routed again and is now read in full.
  player->CreateEquipment(unittest::MakeRecord(unittest::Item(1, 30, "Raven", ItemKind2::SHIELD)), false);
  ASSERT_NE(player->GetEquipment(1), nullptr);
  Route(PacketCode::DARK_RAVEN_ATTACK, attack);
  DarkRaven* raven = player->GetEquipment(1)->GetComponent<DarkRaven>();
  ASSERT_NE(raven, nullptr);
  EXPECT_EQ(raven->PendingTargets(), (std::vector<std::uint32_t>{12, 11, 12}));
  EXPECT_TRUE(reports.Empty());
}

// Effect packets name their asset by number, so 7 leads to "Effect_7". The explosion packet
// carries only the unit index, as its asset is fixed.
TEST_F(UnitStateTest, OneShotEffectsLoadAtTheUnit) {
  WorldCreature* unit = Creature(7, 12.5f, 10.5f);
  loopback::PacketBuilder effect;
  effect.AddUInt32(7).AddUInt16(7);
  Route(PacketCode::EFFECT, effect);
  EXPECT_EQ(loader->Requests("Effect/Effect_7"), 1);
  ASSERT_EQ(InUse("Effect/Effect_7"), 1u);
  loopback::PacketBuilder explode;
  explode.AddUInt32(7);
  Route(PacketCode::EVENT_ZIVED_EVUZUR_EXPLODE, explode);
  EXPECT_EQ(loader->Requests("Effect/ZivedEvuzurExplosion"), 1);
  // SetUp adds no asset of this name, so only the request is counted. The true argument gives the
  // key its "_Hit" ending.
  unit->SkillEffect(0, 40, true);
  EXPECT_EQ(loader->Requests("Skills/Skill FBX/SkillEffect_40_Hit"), 1);
}

// Covers three users of an element's look: a material set by hand, a map object that follows the
// map's element, and a particle system that takes its element from its template.
TEST_F(UnitStateTest, ElementalMaterialsTakeTheElementsTextureOrColourAndParticlesItsColour) {
  engine::GameObject* body = engine::GameObject::Create("body");
  auto* renderer = body->AddComponent<engine::MeshRenderer>();
  auto textured = std::make_shared<engine::Material>("textured");
  // A null texture still gives the material a _BaseMap property. That matters because the element
  // changes only properties the material already has.
  textured->SetTexture("_BaseMap", nullptr);
  auto coloured = std::make_shared<engine::Material>("coloured");
  coloured->SetColor("_ElementColor", engine::Color::Black());
  renderer->SetSharedMaterials({textured, coloured});
  auto* material = body->AddComponent<ElementalMaterial>();
  material->Renderer = engine::Ref<engine::Renderer>(renderer);
  auto fire = std::make_shared<engine::Texture2D>(2, 2);
  // Entry 0 has textures up to element 1; entry 1 none; entry 5 names no material.
  material->SetData({{0, {nullptr, fire}}, {1, {}}, {5, {fire}}});

  // Textures are looked up by element number, so entry 0 gives `fire` at position 1 for element 1.
  // Entry 1 has no textures and falls back to the colour, and entry 5 points past the renderer's
  // two materials and is passed over.
  material->SetElementalAttribute(1);
  EXPECT_EQ(material->MaterialOf(0)->GetTexture("_BaseMap"), fire);
  EXPECT_FALSE(material->MaterialOf(0)->HasProperty("_MainTex")) << "only properties the material has are set";
  EXPECT_EQ(material->MaterialOf(1)->GetColor("_ElementColor"), ElementAttributeType::GetColor(1));
  EXPECT_EQ(material->MaterialOf(5), nullptr);
  EXPECT_EQ(textured->GetTexture("_BaseMap"), nullptr) << "the shared material stays as it was";
  // Element 4 lies past entry 0's two textures, so the colour is tried instead. That material has
  // no colour property, and none may be added to it.
  material->SetElementalAttribute(4);
  EXPECT_FALSE(material->MaterialOf(0)->HasProperty("_ElementColor")) << "no texture for it, no colour property";
  EXPECT_EQ(material->MaterialOf(1)->GetColor("_ElementColor"), ElementAttributeType::GetColor(4));
  // Element 0 is not a reset: the colour of element 4 stays on the material.
  material->SetElementalAttribute(0);
  EXPECT_EQ(material->MaterialOf(1)->GetColor("_ElementColor"), ElementAttributeType::GetColor(4));

  // A map object takes the map's element whenever a map has finished loading.
  const engine::Template mapObject = engine::Template::Parse("Pillar", R"({"name": "Pillar", "components": [
      {"type": "MeshRenderer"}, {"type": "ElementalMaterial", "fields": {"Renderer": {"ref": ""}, "_isMapObject": true}}]})");
  engine::GameObject* pillar = mapObject.Instantiate(nullptr);
  auto stone = std::make_shared<engine::Material>("stone");
  stone->SetColor("_ElementColor", engine::Color::Black());
  pillar->GetComponent<engine::MeshRenderer>()->SetSharedMaterials({stone});
  auto* pillarMaterial = pillar->GetComponent<ElementalMaterial>();
  pillarMaterial->SetData({{0, {}}});
  // The element is set before the event is raised, because the map object reads it when the event
  // arrives.
  WorldManager::SetElementalAttribute(3);
  WorldManager::OnLoadMapFinished().Raise(0);
  ASSERT_NE(pillarMaterial->MaterialOf(0), nullptr);
  EXPECT_EQ(pillarMaterial->MaterialOf(0)->GetColor("_ElementColor"), ElementAttributeType::GetColor(3));
  engine::Destroy(pillar);
  engine.pump.Frame();
  // Raises the event once more after the pillar is destroyed and a frame has passed. A listener
  // left behind would be called for an object that no longer exists.
  WorldManager::SetElementalAttribute(4);
  WorldManager::OnLoadMapFinished().Raise(0);
  EXPECT_TRUE(reports.Empty()) << "a destroyed map object listens no more";

  const engine::Template effect = engine::Template::Parse("Spark", R"({"name": "Spark", "components": [
      {"type": "ParticleSystem", "fields": {"_startColor": [1, 1, 1, 0.5]}},
      {"type": "ElementalParticle", "fields": {"_elementalAttribute": 2, "_particleSystem": {"ref": ""}}}]})");
  engine::GameObject* spark = effect.Instantiate(nullptr);
  const engine::Color color = spark->GetComponent<engine::ParticleSystem>()->StartColor().colorMin;
  const engine::Color water = ElementAttributeType::GetColor(2);
  // Red, green and blue come from element 2, while the alpha stays at the 0.5 the particle system
  // started with.
  EXPECT_EQ(color, engine::Color(water.r, water.g, water.b, 0.5f));
}

// Plain lookups that need neither a scene nor the fixture. Elements 1 to 5 have colours, and the
// values just outside, 0 and 6, as well as the largest byte, 255, give white.
TEST(ElementAttributeTypeTest, ColoursOfTheElementsAndWhiteForAnythingElse) {
  EXPECT_EQ(ElementAttributeType::GetColor(1), engine::Color::FromBytes(255, 71, 26));
  EXPECT_EQ(ElementAttributeType::GetColor(2), engine::Color::FromBytes(102, 179, 255));
  EXPECT_EQ(ElementAttributeType::GetColor(3), engine::Color::FromBytes(255, 191, 0));
  EXPECT_EQ(ElementAttributeType::GetColor(4), engine::Color::FromBytes(57, 230, 0));
  EXPECT_EQ(ElementAttributeType::GetColor(5), engine::Color::FromBytes(163, 26, 255));
  for (std::uint8_t other : {0, 6, 255}) EXPECT_EQ(ElementAttributeType::GetColor(other), engine::Color::White());
  // Checks both edges of the valid range: 0 and 6 are refused and 5 is still accepted.
  EXPECT_FALSE(ElementAttributeType::Is(0));
  EXPECT_TRUE(ElementAttributeType::Is(5));
  EXPECT_FALSE(ElementAttributeType::Is(6));
}

}  // namespace
