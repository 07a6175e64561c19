/*
 * Assembles players and monsters from pooled models, then checks the finished unit and the pool
 * counts it leaves behind. A test builds a fresh AssemblyWorld, may choose with SetPlan when
 * models arrive, takes a unit from it and calls LoadModel. A player asks the loader for its
 * skeleton first and for parts and items after that, while a monster gets its bones from its body.
 * A plan has to be set before the request it should delay. Results are read from the unit, from
 * the loader's request log and from the free and in-use counts, which share the same keys.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "content/asset_loader.h"
#include "content/asset_manager.h"
#include "content/owner_load.h"
#include "core/scenes/pool_manager.h"
#include "engine/assets/bundle_cache.h"
#include "engine/objects/game_object.h"
#include "testing/frame_pump.h"
#include "testing/unit_content.h"
#include "tests/core/support/report_capture.h"
#include "tests/units/support/unit_fixture.h"
#include "units/world_creature.h"
#include "units/world_player.h"

namespace {

using testkit::ArrivalKind;
using testkit::ArrivalPlan;
using unittest::Item;
using unittest::MakeRecord;

// The two classes differ in their second and last arguments, so their parts have different keys
// and a late part of one can be told from a part of the other.
const CharacterClassData CLASS(2, 0, 0, 1, 0);
const CharacterClassData OTHER_CLASS(2, 1, 0, 1, 1);
constexpr const char* SKELETON = "Player/player";
// Builds the key under which a class part is both requested and pooled, so one string serves the
// request log, the plans and the pool counts.
std::string Part(int slot, const CharacterClassData& data = CLASS) { return data.Path() + data.GetAsset(slot); }
// Body(25) gives "Monster/V1/Monster25". The number has to be among those given to
// MonsterBodyBundle in AssemblyWorld, here 25, 26 or 30.
std::string Body(int id) { return "Monster/V1/Monster" + std::to_string(id); }
std::string ItemKey(const std::string& model) { return "Items/V1/" + model; }

bool Near(glm::vec3 a, glm::vec3 b) { return glm::length(a - b) < 1e-4f; }

// One run: the unit templates, a live asset loader and the content set
// served by the test loader. Fresh per case, so no pool carries over.
struct AssemblyWorld {
  // Members are built in this order and destroyed in reverse, so the engine is there before the
  // loader is installed and goes after the loader pointer and the report capture.
  testkit::TestEngine engine;
  std::shared_ptr<testkit::UnitContentLoader> loader;
  coretest::ReportCapture reports;

  // With fitSkeleton false the skeleton bundle is served without a usable bone table, while the
  // other bundles stay the same. The reports are cleared last, so a test that expects exactly one
  // report counts from the end of this set-up.
  explicit AssemblyWorld(bool fitSkeleton = true) {
    loader = testkit::UnitContentLoader::InstallWithUnitTemplates();
    loader->Add(testkit::PlayerSkeletonBundle(fitSkeleton));
    loader->Add(testkit::ClassPartsBundle(CLASS));
    loader->Add(testkit::ClassPartsBundle(OTHER_CLASS));
    loader->Add(testkit::MonsterBodyBundle(1, {25, 26}));
    // The last argument makes body 30 differ from 25 and 26: its template already sets a right
    // hand bone, which the monster test expects to find as "Custom Hand".
    loader->Add(testkit::MonsterBodyBundle(1, {30}, true));
    loader->Add(testkit::ItemModelBundles(1, {"Sword", "Wings"}));
    loader->Add(testkit::EffectBundle({"Glow"}));
    reports.Clear();
  }

  // Gives a live, visible player with a class but no model yet. LoadModel is left to the test, so
  // that a plan, a skin or equipment records can be put in place before the first model is
  // requested.
  WorldPlayer* Player() {
    WorldPlayer* player = AssetManager::LoadPrefabWithComponent<WorldPlayer>("Player");
    player->Init();
    player->IsPreview = true;  // equipment shown whatever the display setting
    player->IsVisible = true;
    player->IsLive = true;
    player->SetClass(CLASS);
    return player;
  }
  WorldCreature* Creature(std::uint16_t body) {
    WorldCreature* creature = AssetManager::LoadPrefabWithComponent<WorldCreature>("Monster");
    creature->Init();
    creature->IsVisible = true;
    creature->IsLive = true;
    // Only chooses the body; as with Player, its request waits for LoadModel.
    creature->SetBodyModel(body, 1);
    return creature;
  }
  // Free counts the copies resting in the pool of a key and InUse those handed out. A model given
  // back therefore moves from the second count to the first.
  static std::size_t Free(const std::string& key) { return testkit::PooledFree(key); }
  static std::size_t InUse(const std::string& key) { return testkit::PooledInUse(key); }
  // Answers every held request, as a late bundle would, until none is left.
  void DeliverAllHeld() {
    // An answer can make the unit ask for more, as the skeleton does for parts, so one pass may
    // not be enough. Eight rounds bound the loop if requests keep coming; a caller that needs
    // everything delivered checks Waiting() afterwards.
    for (int round = 0; round < 8 && loader->Waiting() > 0; ++round) {
      // The log is copied because deliveries inside the loop may add requests to it. Keys added
      // that way are picked up by the next round.
      std::vector<std::string> keys = loader->RequestLog();
      for (const std::string& key : keys) loader->DeliverHeld(key);
    }
  }
};

// A null object and an object without a parent both give an empty name, so a comparison with a
// bone name fails as an ordinary expectation instead of reading through null.
std::string ParentName(engine::GameObject* object) {
  engine::Transform* parent = object ? object->GetTransform()->Parent() : nullptr;
  return parent ? parent->Name() : "";
}

// The whole appearance of an assembled player with a sword and wings.
void ExpectAssembled(WorldPlayer& player) {
  // A failed ASSERT in here returns from this helper only, and the calling test runs on. The
  // skeleton is checked first because the parts are compared against it.
  BoneReference* skeleton = player.Skeleton();
  ASSERT_NE(skeleton, nullptr);
  // Slots 2 to 6 are the five class parts. Each must be bound to this unit's own skeleton, which a
  // part still bound to an earlier user of the pool would not be.
  for (int slot = 2; slot <= 6; ++slot) {
    const AttachmentData* part = player.GetAttachment(AttachmentType::Base, slot);
    ASSERT_NE(part, nullptr) << "slot " << slot;
    ASSERT_NE(part->Remap.Get(), nullptr);
    EXPECT_EQ(part->Remap->BoundSkeleton(), skeleton);
  }
  ASSERT_NE(player.GetEquipment(0), nullptr);
  // Items are rigid and hang on a bone, so the parent's name shows the place: slot 0 in the right
  // hand and, below, slot 7 on the wings bone.
  EXPECT_EQ(ParentName(player.GetEquipment(0)->GetGameObject()), testkit::RIGHT_HAND_BONE);
  ASSERT_NE(player.GetEquipment(7), nullptr);
  EXPECT_EQ(ParentName(player.GetEquipment(7)->GetGameObject()), testkit::WINGS_BONE);
  // InitialSoul is the placeholder shown while there is no model, so it has to be off by now.
  EXPECT_FALSE(player.InitialSoul->ActiveSelf());
}

// ---- order of assembly under each arrival ----

TEST(UnitAssemblyTest, SkeletonFirstThenPartsAndSlotsInOrderUnderEveryArrival) {
  // Synchronous answers inside the request call, Deferred after the given number of frames, and
  // Never holds the request until DeliverHeld is called for its key.
  struct Case {
    const char* name;
    ArrivalPlan plan;
  };
  const Case cases[] = {{"within the request", {ArrivalKind::Synchronous}},
                        {"three frames late", {ArrivalKind::Deferred, 3}},
                        {"held until answered", {ArrivalKind::Never}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AssemblyWorld world;
    world.loader->SetPlan(c.plan);
    WorldPlayer* player = world.Player();
    // Records that come before the model wait for the skeleton.
    player->CreateEquipment(MakeRecord(Item(7, 30, "Wings")), false);
    // The wings were recorded before the sword, yet the expected request order below has the sword
    // first. Items are thus asked for by slot, 0 before 7, and not in the order their records
    // came.
    player->CreateEquipment(MakeRecord(Item(0, 10, "Sword", ItemKind2::SWORD)), false);
    player->LoadModel();
    // In the synchronous case LoadModel has already run to the end, so there is no waiting state
    // to look at and no second step is started.
    if (c.plan.kind != ArrivalKind::Synchronous) {
      EXPECT_EQ(world.loader->RequestLog(), std::vector<std::string>{SKELETON}) << "nothing before the skeleton";
      EXPECT_TRUE(player->InitialSoul->ActiveSelf());
      EXPECT_EQ(player->GetAttachments(AttachmentType::Base), nullptr);
      player->LoadModel();  // a second step while the skeleton is on the way asks again; the spare goes back
    }
    if (c.plan.kind == ArrivalKind::Deferred) world.engine.pump.Frames(3);
    if (c.plan.kind == ArrivalKind::Never) world.loader->DeliverHeld(SKELETON);
    ASSERT_NE(player->Skeleton(), nullptr);
    EXPECT_FALSE(player->InitialSoul->ActiveSelf()) << "the step ends once the skeleton is in";
    // The parts are requested only when the skeleton is in, so they need three more frames of
    // their own after the first three.
    if (c.plan.kind == ArrivalKind::Deferred) world.engine.pump.Frames(3);
    if (c.plan.kind == ArrivalKind::Never) world.DeliverAllHeld();

    ExpectAssembled(*player);
    // Keys in the order first asked for. The spare skeleton's arrival runs the
    // step again and asks again for what is still on the way; those spares
    // find the slot filled and go back.
    std::vector<std::string> firstSeen;
    for (const std::string& key : world.loader->RequestLog()) {
      // Keeps the first occurrence of each key. The raw log would differ between the cases,
      // because repeated steps in the late ones ask for some keys again.
      if (std::find(firstSeen.begin(), firstSeen.end(), key) == firstSeen.end()) firstSeen.push_back(key);
    }
    // Skeleton, then parts 2 to 6, then sword and wings: eight keys in all.
    std::vector<std::string> expected{SKELETON};
    for (int slot = 2; slot <= 6; ++slot) expected.push_back(Part(slot));
    expected.push_back(ItemKey("Sword"));
    expected.push_back(ItemKey("Wings"));
    EXPECT_EQ(firstSeen, expected);
    // Exactly one copy of each stays out, so a spare that was kept as well would show up here as
    // 2.
    for (const std::string& key : expected) EXPECT_EQ(world.InUse(key), 1u) << key;
    // The synchronous case made a single skeleton request, so nothing is left over. The late cases
    // asked twice: one copy is on the unit and the other lies free in the pool.
    EXPECT_EQ(world.Free(SKELETON), c.plan.kind == ArrivalKind::Synchronous ? 0u : 1u);
    EXPECT_EQ(world.loader->Waiting(), 0u);
  }
}

// Covers three ways of reaching a bone: by equipment slot, by arm or special index, and by name
// from a skinned renderer. The plan is left at its default, under which the models are in when
// LoadModel returns.
TEST(UnitAssemblyTest, BonesOfTheSkeletonAndPartsBoundByName) {
  AssemblyWorld world;
  WorldPlayer* player = world.Player();
  player->LoadModel();
  BoneReference* skeleton = player->Skeleton();
  ASSERT_NE(skeleton, nullptr);

  struct Bone {
    int slot;
    const char* name;  // null: none
  };
  // Slots 2 and 6 are body parts, which hang on no single bone, and -1 is no slot; for these
  // GetBone has to give null.
  for (const Bone& b : {Bone{0, testkit::RIGHT_HAND_BONE}, Bone{1, testkit::LEFT_HAND_BONE},
                        Bone{7, testkit::WINGS_BONE}, Bone{8, testkit::SHOULDER_BONE}, Bone{2, nullptr},
                        Bone{6, nullptr}, Bone{-1, nullptr}}) {
    engine::Transform* bone = player->GetBone(b.slot);
    if (!b.name) {
      EXPECT_EQ(bone, nullptr) << "slot " << b.slot;
    } else {
      ASSERT_NE(bone, nullptr) << "slot " << b.slot;
      // Pointers are compared, not names, so a bone of the same name inside some other model would
      // not pass.
      EXPECT_EQ(bone, skeleton->GetBone(b.name)) << "slot " << b.slot;
    }
  }
  EXPECT_EQ(player->GetChestBone(), skeleton->GetBone(testkit::SHOULDER_BONE));
  ASSERT_NE(player->GetArmR(), nullptr);
  EXPECT_EQ((*player->GetArmR())[0].Get(), skeleton->GetBone("Bip01 R Hand"));
  EXPECT_EQ(player->GetSpecialBone(0), skeleton->GetBone(testkit::HEAD_BONE));
  // An index below or beyond the special bones gives null, so a caller has to test the result
  // before using it.
  EXPECT_EQ(player->GetSpecialBone(-1), nullptr);
  EXPECT_EQ(player->GetSpecialBone(2), nullptr);

  // The helm's renderer follows the skeleton's bones of its names, keeps its
  // own bone where the skeleton has none, and its plume sits on the head.
  const AttachmentData* helm = player->GetAttachment(AttachmentType::Base, 2);
  ASSERT_NE(helm, nullptr);
  engine::SkinnedMeshRenderer* renderer = helm->Remap->SkinnedRenderer();
  ASSERT_NE(renderer, nullptr);
  ASSERT_EQ(renderer->Bones().size(), 2u);
  // The part carries bones of its own under "Bones/". This one has no counterpart in the skeleton,
  // so the renderer has to keep it in second place while the first place moves to the skeleton's
  // head.
  engine::Transform* ownBone = helm->Model->GetTransform()->Find(std::string("Bones/") + testkit::PART_ONLY_BONE);
  EXPECT_EQ(renderer->Bones()[0].Get(), skeleton->GetBone(testkit::HEAD_BONE));
  EXPECT_EQ(renderer->Bones()[1].Get(), ownBone);
  // The plume is searched for under the skeleton's head and not under the helm model, which proves
  // it was moved there. Its local position must survive the change of parent.
  engine::Transform* plume = skeleton->GetBone(testkit::HEAD_BONE)->Find(testkit::HELM_ATTACHMENT);
  ASSERT_NE(plume, nullptr);
  EXPECT_TRUE(Near(plume->LocalPosition(), {0.0f, testkit::HELM_ATTACHMENT_HEIGHT, 0.0f}));
  EXPECT_TRUE(helm->Remap->UpdateWhenOffscreen()) << "previews keep skinned parts running off screen";

  // Given back, the part is unbound: the next unit gets it as the template made it.
  engine::GameObject* helmModel = helm->Model.Get();
  // The model pointer is fetched before the unload, as the attachment record may not be used
  // afterwards. The model itself goes to its pool and is not destroyed, so the renderer and plume
  // pointers can still be read.
  player->UnloadAttachment(AttachmentType::Base, 2);
  EXPECT_EQ(renderer->Bones()[0].Get(), helmModel->GetTransform()->Find(std::string("Bones/") + testkit::HEAD_BONE));
  // If the plume stayed on the skeleton's head, the next user of the helm would lack it and the
  // next user of the skeleton would wear it.
  EXPECT_EQ(plume->Parent(), helmModel->GetTransform());
  EXPECT_EQ(world.Free(Part(2)), 1u);
}

TEST(UnitAssemblyTest, HidingGivesEverythingBackAndShowingRebuildsTheSameFromThePools) {
  AssemblyWorld world;
  WorldPlayer* player = world.Player();
  player->LoadModel();
  player->CreateEquipment(MakeRecord(Item(0, 10, "Sword", ItemKind2::SWORD)), false);
  player->CreateEquipment(MakeRecord(Item(7, 30, "Wings")), false);
  ExpectAssembled(*player);
  // The count is saved before hiding, so that an equal count at the end shows no further request
  // went to the loader.
  const std::size_t requests = world.loader->RequestLog().size();

  player->SetVisibleStatus(false);
  EXPECT_EQ(player->Skeleton(), nullptr);
  EXPECT_EQ(player->GetAttachments(AttachmentType::Base), nullptr);
  EXPECT_EQ(player->GetAttachments(AttachmentType::Equipment), nullptr);
  EXPECT_TRUE(player->InitialSoul->ActiveSelf());
  // In use 0 together with free 1 means each model was given back once, neither lost nor
  // destroyed.
  for (const std::string& key : {std::string(SKELETON), Part(2), Part(6), ItemKey("Sword"), ItemKey("Wings")}) {
    EXPECT_EQ(world.InUse(key), 0u) << key;
    EXPECT_EQ(world.Free(key), 1u) << key;
  }

  // Showing the unit is enough to rebuild it: no LoadModel and no CreateEquipment follow, so the
  // unit must have kept its class and its equipment records while hidden.
  player->SetVisibleStatus(true);
  ExpectAssembled(*player);
  EXPECT_EQ(world.loader->RequestLog().size(), requests) << "every model came from its pool";
}

// A hidden unit, or one that is gone, takes nothing that arrives late.
TEST(UnitAssemblyTest, ArrivalsForAHiddenOrDestroyedUnitGoBackToTheirPools) {
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "hidden");
    AssemblyWorld world;
    world.loader->SetPlan({ArrivalKind::Never});
    WorldPlayer* player = world.Player();
    player->LoadModel();
    // The ref turns false when the object is gone, whereas the raw player pointer would dangle.
    // After the destroy branch the pointer is therefore not touched again.
    engine::Ref<WorldPlayer> kept(player);
    if (destroy) {
      engine::Destroy(player->GetGameObject());
      // The frame lets the destruction take effect before the ref is tested.
      world.engine.pump.Frame();
      ASSERT_FALSE(kept);
    } else {
      player->SetVisibleStatus(false);
    }
    // The return value is the number of requests answered. It is 1 even without a taker, and the
    // copy that was made must then land in the pool.
    EXPECT_EQ(world.loader->DeliverHeld(SKELETON), 1);
    EXPECT_EQ(world.InUse(SKELETON), 0u);
    EXPECT_EQ(world.Free(SKELETON), 1u);
    if (!destroy) {
      EXPECT_EQ(player->Skeleton(), nullptr);
      EXPECT_TRUE(player->InitialSoul->ActiveSelf());
    }
    // The skeleton is the one request made. Had the arrival continued the assembly, the class
    // parts would be in the log too.
    EXPECT_EQ(world.loader->RequestLog().size(), 1u) << "nothing more asked for";
    EXPECT_TRUE(world.engine.errors.Empty());
  }
}

// ---- skins and bodies ----

TEST(UnitAssemblyTest, ASkinArrivingAfterTheSkinChangedIsGivenBack) {
  AssemblyWorld world;
  // Holds this one body only. The skeleton and body 26 keep the default arrival, so the unit gets
  // as far as waiting for its skin.
  world.loader->SetPlan(Body(25), {ArrivalKind::Never});
  WorldPlayer* player = world.Player();
  player->SetBodyModel(25, 1);
  player->LoadModel();
  ASSERT_NE(player->Skeleton(), nullptr);
  EXPECT_EQ(world.loader->Waiting(Body(25)), 1u);
  EXPECT_EQ(player->GetAttachments(AttachmentType::Base), nullptr) << "no class parts under a skin";

  // The skin changes from 25 to 26 while 25 is still on the way, and 26 arrives at once. The
  // answer for 25 then meets a unit that wants something else.
  player->SetBodyModel(26, 1);
  player->LoadModel();
  ASSERT_NE(player->BodyModel(), nullptr);
  EXPECT_EQ(player->BodyModel()->Id, 26);
  world.loader->DeliverHeld(Body(25));
  EXPECT_EQ(player->BodyModel()->Id, 26) << "the late skin is not taken";
  EXPECT_EQ(world.InUse(Body(25)), 0u);
  EXPECT_EQ(world.loader->Requests(Body(25)), 1) << "and not asked for again";

  // A skin on the player skeleton follows its bones by name.
  BodyModelData* body = player->BodyModel();
  ASSERT_NE(body->Remap.Get(), nullptr);
  EXPECT_EQ(body->Remap->BoundSkeleton(), player->Skeleton());
  // The order of the renderer's bones is not relied on: one bone that is the skeleton's own right
  // hand is enough to prove the binding.
  bool handFollowsSkeleton = false;
  for (const auto& bone : body->Remap->SkinnedRenderer()->Bones()) {
    handFollowsSkeleton |= bone.Get() == player->Skeleton()->GetBone(testkit::RIGHT_HAND_BONE);
  }
  EXPECT_TRUE(handFollowsSkeleton);

  // Clearing the skin gives the body back and brings the class parts.
  player->SetBodyModel(WorldUnit::NO_BODY_MODEL, 0);
  player->LoadModel();
  EXPECT_EQ(player->BodyModel(), nullptr);
  EXPECT_EQ(world.InUse(Body(26)), 0u);
  ASSERT_NE(player->GetAttachments(AttachmentType::Base), nullptr);
  // Five parts, one for each of the slots 2 to 6 that had been left out under the skin.
  EXPECT_EQ(player->GetAttachments(AttachmentType::Base)->size(), 5u);
}

TEST(UnitAssemblyTest, AClassPartArrivingAfterTheClassChangedIsGivenBack) {
  AssemblyWorld world;
  // Only the slot 3 part of the first class is held. After the class change the same slot is
  // filled by the other class, so the late part finds its place taken by a part with another key.
  world.loader->SetPlan(Part(3), {ArrivalKind::Never});
  WorldPlayer* player = world.Player();
  player->LoadModel();
  EXPECT_EQ(player->GetAttachment(AttachmentType::Base, 3), nullptr);
  player->SetClass(OTHER_CLASS);
  player->LoadModel();
  world.loader->DeliverHeld(Part(3));
  const AttachmentData* armour = player->GetAttachment(AttachmentType::Base, 3);
  ASSERT_NE(armour, nullptr);
  // SubId records the class a part was loaded for, which tells the two candidates for slot 3
  // apart.
  EXPECT_TRUE(armour->SubId->Compare(OTHER_CLASS));
  EXPECT_EQ(world.InUse(Part(3)), 0u);
  EXPECT_EQ(world.InUse(Part(3, OTHER_CLASS)), 1u);
}

// Monster bodies bring their own bone store, filled by name below the
// renderer's root bone; single bones the template sets stay.
TEST(UnitAssemblyTest, AMonsterBodyFindsItsBonesByNameAndKeepsThoseItSets) {
  // For body 25 the right hand is found by its usual name. Body 30 brings one already set, and the
  // search by name must not replace it.
  struct Case {
    std::uint16_t body;
    const char* rightHand;
  };
  for (const Case& c : {Case{25, testkit::RIGHT_HAND_BONE}, Case{30, "Custom Hand"}}) {
    SCOPED_TRACE(c.body);
    AssemblyWorld world;
    world.loader->SetPlan({ArrivalKind::Deferred, 2});
    WorldCreature* creature = world.Creature(c.body);
    creature->LoadModel();
    EXPECT_TRUE(creature->InitialSoul->ActiveSelf());
    EXPECT_EQ(creature->GetBone(0), nullptr) << "no bone store before the body";
    world.engine.pump.Frames(2);
    ASSERT_NE(creature->BodyModel(), nullptr);
    // A monster has no separate skeleton, so the bones checked below come from the store inside
    // its body model.
    EXPECT_EQ(creature->Skeleton(), nullptr);
    ASSERT_NE(creature->GetBone(0), nullptr);
    EXPECT_EQ(creature->GetBone(0)->Name(), c.rightHand);
    EXPECT_EQ(creature->GetBone(1)->Name(), testkit::LEFT_HAND_BONE);
    EXPECT_EQ(creature->GetBoneStorage()->Root->Name(), "Bip01");
    ASSERT_NE(creature->GetArmL(), nullptr);
    // The entry is tested before its name is read, because arm entries may be null, as the one at
    // index 2 is.
    ASSERT_NE((*creature->GetArmL())[0].Get(), nullptr);
    EXPECT_EQ((*creature->GetArmL())[0]->Name(), "Bip01 L Hand");
    EXPECT_EQ((*creature->GetArmL())[2].Get(), nullptr) << "a missing arm bone stays empty";
    EXPECT_FALSE(creature->InitialSoul->ActiveSelf());
  }
}

// ---- an unfit skeleton template ----

TEST(UnitAssemblyTest, ASkeletonWithoutItsBoneTableIsReportedOnceAndNotAskedForAgain) {
  for (ArrivalPlan plan : {ArrivalPlan{ArrivalKind::Synchronous}, ArrivalPlan{ArrivalKind::Deferred, 2}}) {
    SCOPED_TRACE(plan.kind == ArrivalKind::Synchronous ? "from the pool" : "late");
    AssemblyWorld world(false);
    world.loader->SetPlan(plan);
    WorldPlayer* player = world.Player();
    player->LoadModel();
    // Twenty frames are far more than the two-frame delay, so a unit that retried on each frame or
    // arrival would be seen in the request count.
    world.engine.pump.Frames(20);
    EXPECT_EQ(world.loader->Requests(SKELETON), 1);
    EXPECT_EQ(player->Skeleton(), nullptr);
    EXPECT_TRUE(player->InitialSoul->ActiveSelf()) << "the unit stays on its placeholder";
    // The unfit copy is not held by the unit, although its arrival was answered.
    EXPECT_EQ(world.InUse(SKELETON), 0u);
    ASSERT_EQ(world.reports.Count(), 1u);
    EXPECT_NE(world.reports.Reports()[0].text.find("skeleton"), std::string::npos);
    EXPECT_EQ(world.reports.Reports()[0].data, "player/Player/player");

    // Later steps and other units neither ask nor report again.
    world.reports.Clear();
    // Hiding and showing starts the assembly again, and a second player starts one from nothing.
    // Both have to respect the earlier failure, so it cannot be remembered in the first unit
    // alone.
    player->SetVisibleStatus(false);
    player->SetVisibleStatus(true);
    WorldPlayer* other = world.Player();
    other->LoadModel();
    world.engine.pump.Frames(5);
    // Requests are counted from the start of the world, so 1 still means the very first one.
    EXPECT_EQ(world.loader->Requests(SKELETON), 1);
    EXPECT_TRUE(world.reports.Empty());
    EXPECT_TRUE(other->InitialSoul->ActiveSelf());
  }
}

// ---- what was put under a rig goes back with it ----

TEST(UnitAssemblyTest, EffectsPutUnderAPooledRigGoBackToTheirOwnPoolsWithIt) {
  // Effects are pooled under path plus name, so this key has to be put together from the same two
  // parts that the request below passes.
  const std::string glowKey = std::string(testkit::EFFECT_PATH) + "Glow";
  struct Case {
    const char* name;
    bool creature;
  };
  for (const Case& c : {Case{"skeleton", false}, Case{"body model", true}}) {
    SCOPED_TRACE(c.name);
    AssemblyWorld world;
    WorldUnit* unit = nullptr;
    if (c.creature) {
      unit = world.Creature(25);
    } else {
      unit = world.Player();
    }
    unit->LoadModel();
    if (!c.creature) unit->CreateEquipment(MakeRecord(Item(0, 10, "Sword", ItemKind2::SWORD)), false);
    engine::Transform* hand = unit->GetBone(0);
    ASSERT_NE(hand, nullptr);
    // The rig is the pooled object that holds the bones: the body model for a monster, the
    // skeleton's object for a player.
    engine::GameObject* rig = c.creature ? unit->BodyModel()->Model.Get() : unit->Skeleton()->GetGameObject();

    // A glow on the hand, loaded the way effects are.
    auto place = std::make_shared<AsyncData>();
    // With the hand as its parent the glow ends up inside the rig. It would travel into the rig's
    // pool if hiding did not take it out first.
    place->Parent = engine::Ref<engine::Transform>(hand);
    engine::GameObject* glow = nullptr;
    // The callback captures a local by reference. That holds here because the default plan answers
    // within the request, and the assertion right below depends on the same thing.
    OwnerLoad<WorldUnit>::Request(*unit, testkit::EFFECT_BUNDLE, testkit::EFFECT_PATH, "Glow", place,
                                  [&glow](WorldUnit&, engine::GameObject* go, AsyncData&) { glow = go; });
    ASSERT_NE(glow, nullptr);
    ASSERT_TRUE(glow->GetTransform()->IsChildOf(rig->GetTransform()));

    unit->SetVisibleStatus(false);
    EXPECT_EQ(world.Free(glowKey), 1u);
    EXPECT_FALSE(glow->GetTransform()->IsChildOf(rig->GetTransform())) << "the glow stays out of the rig's pool";
    EXPECT_FALSE(glow->ActiveSelf());
    if (!c.creature) EXPECT_EQ(world.InUse(ItemKey("Sword")), 0u);

    // The next unit takes the same rig, without the glow.
    WorldUnit* next = c.creature ? static_cast<WorldUnit*>(world.Creature(25)) : world.Player();
    next->LoadModel();
    engine::GameObject* nextRig = c.creature ? next->BodyModel()->Model.Get() : next->Skeleton()->GetGameObject();
    // Getting the same object back proves that the rig was reused, without which the empty hand
    // checked next would say nothing about left-over children.
    EXPECT_EQ(nextRig, rig);
    EXPECT_EQ(next->GetBone(0)->ChildCount(), 0u);
  }
}

// An item that hangs on a bone goes back with its record when the rig goes alone.
TEST(UnitAssemblyTest, UnloadingTheSkeletonAloneUnloadsTheItemsOnItsBones) {
  AssemblyWorld world;
  WorldPlayer* player = world.Player();
  player->LoadModel();
  player->CreateEquipment(MakeRecord(Item(0, 10, "Sword", ItemKind2::SWORD)), false);
  ASSERT_NE(player->GetEquipment(0), nullptr);
  // Calls the skeleton's unload directly, without the full hiding that would also give back the
  // parts and hide the unit.
  player->UnloadSkeleton();
  EXPECT_EQ(player->GetAttachment(AttachmentType::Equipment, 0), nullptr);
  EXPECT_EQ(world.Free(ItemKey("Sword")), 1u);
  EXPECT_NE(player->GetAttachment(AttachmentType::Base, 3), nullptr) << "parts under the body container stay";
  // Attachment and record are separate: the model in slot 0 is gone, but the data needed to load
  // it again remains.
  EXPECT_NE(player->GetEquipmentData(0), nullptr) << "the record stays with the unit";
}

}  // namespace
