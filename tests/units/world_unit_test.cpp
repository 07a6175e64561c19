/*
 * Checks how a WorldPlayer is assembled from pooled models, carries equipment, plays animations
 * and gives its models back. A test turns field values into a record, hands it to CreateEquipment
 * and inspects the resulting model, its parent bone and the class parts it covers. Records and
 * models are separate: a record can stay with the unit while its model is absent, which lets a
 * hidden unit be rebuilt. InUse counts the models a pool has lent out, so leaks and double returns
 * show as wrong numbers. The class must be set before the model is loaded.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/scenes/scene_loader.h"
#include "engine/io/hash.h"
#include "engine/base/math.h"
#include "tests/units/support/unit_fixture.h"
#include "core/records/item.h"
#include "units/viewport_manager.h"
#include "units/world_player.h"

namespace {

using unittest::Item;
using unittest::MakeAnimation;
using unittest::MakeRecord;
using unittest::RecordFields;
using F = EquipmentChainedFlag;

// Compares by distance with a tolerance of a thousandth, since bone and terrain arithmetic is not
// exact in floats.
bool Near(glm::vec3 a, glm::vec3 b) { return glm::length(a - b) < 1e-3f; }

// Euler angles compared as rotations (the read-back form is wrapped into [0, 360)).
bool SameRotation(glm::vec3 euler, glm::vec3 expected) {
  // A quaternion and its negative are the same rotation, hence the absolute value: 370 and 10
  // degrees about one axis give a dot product of -1 yet match. The limit 0.9999 lets through a
  // difference of about 1.6 degrees.
  return std::fabs(glm::dot(engine::Euler(euler), engine::Euler(expected))) > 0.9999f;
}

class WorldUnitTest : public ::testing::Test, protected unittest::UnitContent {
 protected:
  // A preview player with a class, assembled from the pools.
  WorldPlayer* Assembled(bool preview = true) {
    // The class decides which parts the model is made of, so it is set before LoadModel. Passing
    // false for preview gives an ordinary player, which the equipment display setting applies to.
    WorldPlayer* player = MakePlayer(preview);
    player->SetClass(CharacterClassData(2, 0, 0, 1, 0));
    player->LoadModel();
    return player;
  }
  // Gives null for a slot without a model. Callers that read the parent's name straight away rely
  // on the model being there.
  engine::Transform* ItemParent(WorldPlayer& player, int slot) {
    Equipment* equipment = player.GetEquipment(slot);
    return equipment ? equipment->GetTransform()->Parent() : nullptr;
  }
};

// Each row equips one item on a fresh player, brings it into the drawn or sheathed state and
// compares parent bone, local rotation and local position.
TEST_F(WorldUnitTest, HandItemsDrawnAndSheathedFollowTheTable) {
  struct Case {
    const char* name;
    std::uint8_t slot;
    std::uint16_t id;
    const char* model;
    std::uint8_t kind2;
    // Selects the item folder, Items/V1/ or Items/V2/, and for shields also the sheathed pose.
    std::uint8_t version;
    bool out;
    const char* parent;  // null: left where the load put it
    glm::vec3 euler;
    glm::vec3 position;
  };
  // Placement follows the record's kind, slot and version, not the model: the crossbow borrows the
  // Bow model and the gun the Sword one. Slot 0 is drawn to knife_gdf and slot 1 to
  // hand_bofdgne01, with the gun's x offset mirrored from 0.05 to -0.05.
  const Case cases[] = {
      {"bow drawn", 0, 20, "Bow", ItemKind2::BOW, 1, true, "knife_gdf", {90, 0, 0}, {0, 0, 0}},
      {"bow sheathed", 0, 20, "Bow", ItemKind2::BOW, 1, false, "WeaponRest", {10, 110, -90}, {-0.05f, -0.2f, 0.1f}},
      {"crossbow sheathed", 0, 21, "Bow", ItemKind2::CROSSBOW, 1, false, "WeaponRest", {90, 0, 110},
       {-0.3f, -0.2f, -0.2f}},
      {"gun drawn right", 0, 22, "Sword", ItemKind2::MAGIC_GUN, 1, true, "knife_gdf", {90, 0, 0}, {0.05f, 0, 0}},
      {"gun drawn left", 1, 22, "Sword", ItemKind2::MAGIC_GUN, 1, true, "hand_bofdgne01", {90, 0, 0},
       {-0.05f, 0, 0}},
      {"gun sheathed left", 1, 22, "Sword", ItemKind2::MAGIC_GUN, 1, false, "WeaponRest", {0, -145, -90},
       {-0.25f, -0.2f, 0.2f}},
      {"old shield sheathed", 1, 30, "Shield", ItemKind2::SHIELD, 1, false, "WeaponRest", {0, 45, 90},
       {0.2f, -0.1f, -0.2f}},
      {"new shield sheathed", 1, 30, "Shield", ItemKind2::SHIELD, 2, false, "WeaponRest", {0, 90, 90},
       {-0.05f, -0.2f, 0}},
      {"sword sheathed right", 0, 10, "Sword", ItemKind2::SWORD, 1, false, "WeaponRest", {0, 70, 70},
       {-0.4f, -0.2f, -0.15f}},
      {"sword sheathed left", 1, 10, "Sword", ItemKind2::SWORD, 1, false, "WeaponRest", {0, 110, -90},
       {-0.4f, -0.2f, 0.15f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A version 2 record loads its model from the V2 folder, so that row needs a pool of its own
    // there.
    if (c.version != 1) AddPool("items", "Items/V2/", c.model, R"({"name": "v2", "components": [{"type": "Equipment"}]})");
    WorldPlayer* player = Assembled();
    RecordFields fields = Item(c.slot, c.id, c.model, c.kind2);
    // The flag marks the version field as present in the record; the value is set along with it.
    fields.flags.push_back(F::VERSION);
    fields.version = c.version;
    player->CreateEquipment(MakeRecord(fields), false);
    ASSERT_NE(player->GetEquipment(c.slot), nullptr);
    // Drawn placement is checked coming from the sheath: an item that is
    // already under its target bone is left as it is.
    if (c.out) player->SetWeaponsOut(false, c.slot, true);
    player->SetWeaponsOut(c.out, c.slot, true);
    engine::Transform* item = player->GetEquipment(c.slot)->GetTransform();
    ASSERT_NE(item->Parent(), nullptr);
    EXPECT_EQ(item->Parent()->Name(), c.parent);
    // Rotation and position are local to the bone, so the expected numbers hold whatever pose the
    // skeleton is in.
    EXPECT_TRUE(SameRotation(item->LocalEulerAngles(), c.euler));
    EXPECT_TRUE(Near(item->LocalPosition(), c.position));
    // The player goes before the next row starts, and the frame lets the destruction take effect,
    // so rows do not share units.
    engine::Destroy(player->GetGameObject());
    engine.pump.Frame();
  }
}

// Books and orbs keep their parent and store a bone to follow, an offset from it and a rest
// distance. Drawing or sheathing changes those three values where the kind has two poses; the orb
// uses the same ones for both.
TEST_F(WorldUnitTest, BooksAndOrbsFollowTheirBoneInsteadOfHangingOnIt) {
  struct Case {
    const char* name;
    std::uint8_t kind2;
    bool out;
    const char* target;
    glm::vec3 offset;  // x, y of the goal offset and the rest distance
  };
  const Case cases[] = {
      {"book drawn while idle", ItemKind2::MAGIC_BOOK, true, "hand_bofdgne01", {0, 0.15f, 0}},
      {"book sheathed", ItemKind2::MAGIC_BOOK, false, "Bip01 L UpperArm", {0, 0, 0.5f}},
      {"orb drawn", ItemKind2::ORB, true, "knife_gdf", {0, 0.25f, 0}},
      {"orb sheathed", ItemKind2::ORB, false, "knife_gdf", {0, 0.25f, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorldPlayer* player = Assembled();
    // The drawn book's row is for an idle unit, so the idle record must be playing before the item
    // is placed.
    player->SetIdleAnimation(MakeAnimation(unittest::IDLE_STATE, {AnimationData::FLAG_LOOP}));
    player->PlayIdle();
    player->CreateEquipment(MakeRecord(Item(1, 50, "Book", c.kind2)), false);
    Equipment* item = player->GetEquipment(1);
    ASSERT_NE(item, nullptr);
    engine::Transform* before = item->GetTransform()->Parent();
    // Going to the opposite state first makes the second call a real change.
    player->SetWeaponsOut(!c.out, 1, true);
    player->SetWeaponsOut(c.out, 1, true);
    EXPECT_EQ(item->GetTransform()->Parent(), before) << "a floating item is never re-parented";
    ASSERT_NE(item->FollowTarget(), nullptr);
    EXPECT_EQ(item->FollowTarget()->Name(), c.target);
    EXPECT_TRUE(Near(item->FollowOffset(), {c.offset.x, c.offset.y, 0}));
    EXPECT_FLOAT_EQ(item->FollowDistance(), c.offset.z);
    // Placed at once on the goal.
    EXPECT_TRUE(Near(item->GetTransform()->Position(), item->FollowTarget()->Position() + item->FollowOffset()));
    engine::Destroy(player->GetGameObject());
    engine.pump.Frame();
  }
}

// Three exceptions to the placement table: a held item ignores sheathing, fists hang under the
// body in both states, and one item id is not kept at all outside the gameplay scene.
TEST_F(WorldUnitTest, HeldItemsSpecialItemAndFistsKeepTheirPlace) {
  WorldPlayer* player = Assembled();
  RecordFields held = Item(0, 10, "Sword", ItemKind2::SWORD);
  // Both the flag and the value are set, as the flag tells that the record carries the field.
  held.flags.push_back(F::HELD);
  held.held = true;
  player->CreateEquipment(MakeRecord(held), false);
  player->SetWeaponsOut(false, 0, true);
  EXPECT_EQ(ItemParent(*player, 0)->Name(), "knife_gdf") << "a HELD record stays in the hand when sheathed";

  RecordFields fist = Item(1, 40, "Fist", ItemKind2::FIST);
  player->CreateEquipment(MakeRecord(fist), false);
  EXPECT_EQ(ItemParent(*player, 1), player->BodyContainer.Get()) << "fists go under the body";
  // Sheathing must not move fists to the resting place used for other weapons.
  player->SetWeaponsOut(false, 1, true);
  EXPECT_EQ(ItemParent(*player, 1), player->BodyContainer.Get());

  // Item 6661 is removed outside the gameplay scene.
  player->CreateEquipment(MakeRecord(Item(1, Item::Get(13, 5), "Shield", ItemKind2::SHIELD)), false);
  // Item::Get(13, 5) is 13 * 512 + 5 = 6661. Here the record goes as well as the model, unlike the
  // display setting, which withholds the model and keeps the record.
  EXPECT_EQ(player->GetEquipmentData(1), nullptr);
  EXPECT_EQ(player->GetEquipment(1), nullptr);
}

// Walks one slot through its life: first item, same item at another level, equal record, clearing.
// The object's address tells a kept model from a replaced one, and the pool count shows that no
// extra loan remains.
TEST_F(WorldUnitTest, RecordsReplaceRemoveAndRebuildInPlace) {
  WorldPlayer* player = Assembled();
  RecordFields fields = Item(3, 1536, "Armor", 17);
  fields.flags.push_back(F::LEVEL);
  fields.level = 7;
  player->CreateEquipment(MakeRecord(fields), false);
  engine::GameObject* model = player->GetEquipment(3)->GetGameObject();

  // The same item with another level: the model stays and takes the new record.
  RecordFields upgraded = fields;
  upgraded.level = 9;
  player->CreateEquipment(MakeRecord(upgraded), false);
  EXPECT_EQ(player->GetEquipment(3)->GetGameObject(), model);
  // The new level must reach both the model's own data and the unit's record, since each is read
  // separately.
  EXPECT_EQ(player->GetEquipment(3)->Data()->Level, 9);
  EXPECT_EQ(player->GetEquipmentLevel(3), 9);

  // An equal record asks again; what arrives goes back, the model stays.
  player->CreateEquipment(MakeRecord(upgraded), false);
  EXPECT_EQ(player->GetEquipment(3)->GetGameObject(), model);
  // The repeated record makes a second request to the pool. If its result were not returned, the
  // count would be 2.
  EXPECT_EQ(InUse("Items/V1/Armor"), 1u);

  // Slots above 8 are ignored; id 0xFFFF clears the slot and the class part returns.
  player->CreateEquipment(MakeRecord(Item(12, 5, "Sword")), false);
  EXPECT_EQ(player->GetEquipmentData(12), nullptr);
  // While the armour is worn, the class part of the same slot is gone. This is the state that
  // clearing the slot has to undo.
  EXPECT_EQ(player->GetAttachment(AttachmentType::Base, 3), nullptr);
  player->CreateEquipment(MakeRecord(Item(3, 0xFFFF, "Armor")), false);
  EXPECT_EQ(player->GetEquipmentData(3), nullptr);
  EXPECT_EQ(InUse("Items/V1/Armor"), 0u);
  EXPECT_NE(player->GetAttachment(AttachmentType::Base, 3), nullptr);
}

// A worn item normally displaces the class part of its own slot. SHOW_SKIN keeps that part, and
// HIDE_BODY_PARTS removes the listed slots in addition.
TEST_F(WorldUnitTest, ShowSkinAndHiddenPartsDecideWhichClassPartsStay) {
  WorldPlayer* player = Assembled();
  RecordFields skin = Item(3, 1536, "Armor", 17);
  skin.flags.push_back(F::SHOW_SKIN);
  player->CreateEquipment(MakeRecord(skin), false);
  EXPECT_NE(player->GetAttachment(AttachmentType::Base, 3), nullptr) << "SHOW_SKIN keeps the class part";

  RecordFields hiding = Item(3, 1537, "Armor", 17);
  hiding.flags.push_back(F::HIDE_BODY_PARTS);
  // Item 1537 sits in slot 3 and lists 2 and 4, so those three class parts go while 5, which is
  // not listed, stays.
  hiding.hide = {2, 4};
  player->CreateEquipment(MakeRecord(hiding), false);
  EXPECT_EQ(player->GetAttachment(AttachmentType::Base, 3), nullptr);
  EXPECT_EQ(player->GetAttachment(AttachmentType::Base, 2), nullptr);
  EXPECT_EQ(player->GetAttachment(AttachmentType::Base, 4), nullptr);
  EXPECT_NE(player->GetAttachment(AttachmentType::Base, 5), nullptr);

  // Showing the skin under a record that hides the slot is not enough.
  RecordFields both = Item(3, 1538, "Armor", 17);
  both.flags.insert(both.flags.end(), {F::SHOW_SKIN, F::HIDE_BODY_PARTS});
  both.hide = {3};
  // The slot is emptied first so that class part 3 is back before the combined record is tried.
  player->RemoveEquipment(3);
  ASSERT_NE(player->GetAttachment(AttachmentType::Base, 3), nullptr);
  player->CreateEquipment(MakeRecord(both), false);
  // The list names the item's own slot, and hiding takes precedence over SHOW_SKIN, so the class
  // part may not load.
  EXPECT_FALSE(player->CanLoadClassModel(3));
}

// The setting withholds the model of an ordinary player but still keeps the record. A preview
// player ignores it and gets the model.
TEST_F(WorldUnitTest, EquipmentDisplaySettingGatesPlayersButNotPreviews) {
  ViewportManager::HandleEquipmentDisplay(ViewportManager::SHOW_NOBODY);
  WorldPlayer* other = Assembled(false);
  other->CreateEquipment(MakeRecord(Item(0, 10, "Sword", ItemKind2::SWORD)), false);
  EXPECT_NE(other->GetEquipmentData(0), nullptr);
  EXPECT_EQ(other->GetEquipment(0), nullptr);
  WorldPlayer* preview = Assembled(true);
  preview->CreateEquipment(MakeRecord(Item(0, 10, "Sword", ItemKind2::SWORD)), false);
  EXPECT_NE(preview->GetEquipment(0), nullptr);
}

// Hiding returns the skeleton, class parts and equipment to their pools and keeps the records,
// from which showing the unit builds them again.
TEST_F(WorldUnitTest, HiddenUnitHoldsNoModelsAndRebuildsWhenShown) {
  WorldPlayer* player = Assembled();
  player->CreateEquipment(MakeRecord(Item(0, 10, "Sword", ItemKind2::SWORD)), false);
  player->CreateEquipment(MakeRecord(Item(3, 1536, "Armor", 17)), false);
  player->SetVisibleStatus(false);
  EXPECT_EQ(player->Skeleton(), nullptr);
  // For a hidden unit the lists themselves are null, not empty, so callers have to check before
  // using them.
  EXPECT_EQ(player->GetAttachments(AttachmentType::Equipment), nullptr);
  EXPECT_EQ(player->GetAttachments(AttachmentType::Base), nullptr);
  // InitialSoul is active while the unit is hidden and switched off again once its models are
  // back.
  EXPECT_TRUE(player->InitialSoul->ActiveSelf());
  EXPECT_EQ(InUse("Player/player"), 0u);
  EXPECT_EQ(InUse("Items/V1/Sword"), 0u);

  player->SetVisibleStatus(true);
  ASSERT_NE(player->GetEquipment(0), nullptr);
  EXPECT_EQ(ItemParent(*player, 0)->Name(), "knife_gdf");
  EXPECT_NE(player->GetEquipment(3), nullptr);
  // The rebuild applies the covering rule again: the armour in slot 3 keeps its class part away,
  // while part 2 returns.
  EXPECT_EQ(player->GetAttachment(AttachmentType::Base, 3), nullptr);
  EXPECT_NE(player->GetAttachment(AttachmentType::Base, 2), nullptr);
  EXPECT_FALSE(player->InitialSoul->ActiveSelf());
}

// The weapon comes back one record late: the attack hides it, the walk after it still plays
// without it, and the record after that shows it again.
TEST_F(WorldUnitTest, AMainWeaponHiddenByARecordComesBackWhenTheNextOneStarts) {
  WorldPlayer* player = Assembled();
  player->CreateEquipment(MakeRecord(Item(0, 10, "Sword", ItemKind2::SWORD)), false);
  engine::GameObject* sword = player->GetEquipment(0)->GetGameObject();
  player->SetIdleAnimation(MakeAnimation(unittest::IDLE_STATE, {AnimationData::FLAG_LOOP}));
  player->PlayIdle();
  player->PlayAnimation(MakeAnimation(unittest::ATTACK_STATE, {AnimationData::FLAG_HIDE_MAIN_WEAPON}));
  EXPECT_FALSE(sword->ActiveSelf());
  player->PlayAnimation(MakeAnimation(unittest::WALK_STATE, {AnimationData::FLAG_LOOP}));
  EXPECT_FALSE(sword->ActiveSelf()) << "hidden while the plain record after it plays";
  player->PlayAnimation(MakeAnimation(unittest::IDLE_STATE, {AnimationData::FLAG_LOOP}));
  EXPECT_TRUE(sword->ActiveSelf());
}

TEST_F(WorldUnitTest, ATimedRecordHandsOverToItsChainAfterItsTime) {
  WorldPlayer* player = Assembled();
  player->SetIdleAnimation(MakeAnimation(unittest::IDLE_STATE, {AnimationData::FLAG_LOOP}));
  // An attack state of 0.5 s at speed 1 with a time of 0.25 s: the time ends it first.
  player->PlayAnimation(MakeAnimation(unittest::ATTACK_STATE, {AnimationData::FLAG_TIME}, 0.25f));
  // 0.2 s is short of the 0.25 s limit, so the attack still runs. After another 0.1 s the total of
  // 0.3 s is past the limit but short of the state's 0.5 s, so it was the time that ended it.
  engine.pump.RunFor(0.2);
  EXPECT_FALSE(player->IsIdle());
  engine.pump.RunFor(0.1);
  EXPECT_TRUE(player->IsIdle());
  // The animator is asked too, so that the unit's idle flag and the state really playing must
  // agree.
  EXPECT_EQ(player->GetAnimator()->GetCurrentAnimatorStateInfo(0).shortNameHash,
            engine::StateNameHash(unittest::IDLE_STATE));
}

// Stun blocks new records only while the unit lives; a dead one must still be able to play, even
// with the stun set.
TEST_F(WorldUnitTest, StunnedLivingUnitsDoNotPlayDeadOnesDo) {
  WorldPlayer* player = Assembled();
  const auto attack = MakeAnimation(unittest::ATTACK_STATE, {});
  player->SetStun(true);
  player->PlayAnimation(attack);
  EXPECT_NE(player->CurrentAnimation(), attack);
  // The stun is left on, so life is the single thing that changes between the two attempts.
  player->IsLive = false;
  player->PlayAnimation(attack);
  EXPECT_EQ(player->CurrentAnimation(), attack);
  EXPECT_TRUE(player->IsNonLoopAnimation());
}

// LookAtDirection keeps the sign and drops full turns: -30 stays -30 and 725 becomes 725 - 720 =
// 5. Direction() reads the same turn back as 330.
TEST_F(WorldUnitTest, DirectionKeepsTheSignAndLookAtMeasuresFromNorth) {
  WorldPlayer* player = MakePlayer();
  player->SetDirection(-30.0f, false);
  EXPECT_FLOAT_EQ(player->LookAtDirection, -30.0f);
  EXPECT_NEAR(player->Direction(), 330.0f, 1e-3f);
  player->SetDirection(725.0f, false);
  EXPECT_FLOAT_EQ(player->LookAtDirection, 5.0f);
  player->GetTransform()->SetPosition({10.0f, 0.0f, 10.0f});
  // From (10, 10) the point (4, 10) lies at dx = -6, dz = 0, which is due west: 270. The point
  // (10, 20) lies along +z, which is north: 0.
  player->LookAt(4.0f, 10.0f, false);
  EXPECT_FLOAT_EQ(player->LookAtDirection, 270.0f);
  player->LookAt(10.0f, 20.0f, false);
  EXPECT_FLOAT_EQ(player->LookAtDirection, 0.0f);
}

// A skinned item that carries an animator of its own takes up the body's
// record when it arrives and plays every record after it, until it is off.
TEST_F(WorldUnitTest, ASkinnedItemWithItsOwnAnimatorFollowsTheBodyUntilTakenOff) {
  // This item has an animator with the unit's controller, so the test can ask for the item's state
  // apart from the body's.
  AddPool("items", "Items/V1/", "AnimatedArmor", R"({"name": "AnimatedArmor", "components": [
      {"type": "Equipment"},
      {"type": "Animator", "fields": {"_controller": "UnitController"}},
      {"type": "BoneRemap", "fields": {"_animator": {"ref": ""}}}]})");
  WorldPlayer* player = Assembled();
  player->SetIdleAnimation(MakeAnimation(unittest::IDLE_STATE, {AnimationData::FLAG_LOOP}));
  player->PlayIdle();
  player->CreateEquipment(MakeRecord(Item(3, 20, "AnimatedArmor")), false);
  Equipment* armour = player->GetEquipment(3);
  ASSERT_NE(armour, nullptr);
  engine::Animator* own = armour->GetComponent<engine::Animator>();
  ASSERT_NE(own, nullptr);
  // Reads the state from the item's animator, not the player's, so a match proves the record was
  // passed on.
  auto playing = [own] { return own->GetCurrentAnimatorStateInfo(0).shortNameHash; };
  EXPECT_EQ(playing(), engine::StateNameHash(unittest::IDLE_STATE)) << "the body's record on arrival";
  player->PlayAnimation(MakeAnimation(unittest::ATTACK_STATE));
  EXPECT_EQ(playing(), engine::StateNameHash(unittest::ATTACK_STATE));

  player->RemoveEquipment(3);
  // The item's animator is still read after the removal, which relies on the model going back to
  // its pool instead of being destroyed.
  player->PlayAnimation(MakeAnimation(unittest::WALK_STATE, {AnimationData::FLAG_LOOP}));
  EXPECT_NE(playing(), engine::StateNameHash(unittest::WALK_STATE)) << "an item taken off no longer follows";
}

// The second call checks that giving back can be repeated: the pools must still count 0 for body,
// weapon and class part.
TEST_F(WorldUnitTest, TheUnitGivesItsModelsBackWhenDestroyed) {
  WorldPlayer* player = Assembled();
  player->CreateEquipment(MakeRecord(Item(0, 10, "Sword", ItemKind2::SWORD)), false);
  player->OnDestroyObject();
  player->OnDestroyObject();
  EXPECT_EQ(InUse("Player/player"), 0u);
  EXPECT_EQ(InUse("Items/V1/Sword"), 0u);
  EXPECT_EQ(InUse("Characters/V1/Helm_2_0_0"), 0u);
  EXPECT_NE(player->GetEquipmentData(0), nullptr) << "records stay with the unit";
}

}  // namespace

namespace {

// Has the same content as the fixture above but no helper, so its tests spell out class, model and
// equipment in that order.
class WorldUnitLifetimeTest : public ::testing::Test, protected unittest::UnitContent {};

TEST_F(WorldUnitLifetimeTest, DestroyingTheUnitReturnsItsPooledModels) {
  WorldPlayer* player = MakePlayer();
  player->SetClass(CharacterClassData(2, 0, 0, 1, 0));
  player->LoadModel();
  player->CreateEquipment(MakeRecord(Item(0, 10, "Sword", ItemKind2::SWORD)), true);
  // The loan is confirmed first; otherwise a count of 0 at the end could mean the sword was never
  // taken.
  ASSERT_EQ(InUse("Items/V1/Sword"), 1u);
  engine::Destroy(player->GetGameObject());
  engine.pump.Frame();
  // Whether a part came back or went down with the unit, none is left in use.
  EXPECT_EQ(InUse("Items/V1/Sword"), 0u);
  EXPECT_EQ(InUse("Player/player"), 0u);
  EXPECT_TRUE(engine.errors.Empty());
}

TEST_F(WorldUnitLifetimeTest, ClearingEverySlotRestoresAllClassParts) {
  WorldPlayer* player = MakePlayer();
  player->SetClass(CharacterClassData(2, 0, 0, 1, 0));
  player->LoadModel();
  // Slots 2 to 6 are the five that have class parts here, so armour in each brings the Base list
  // from 5 to 0.
  for (int slot = 2; slot <= 6; ++slot) {
    player->CreateEquipment(MakeRecord(Item(static_cast<std::uint8_t>(slot), 1536, "Armor", 17)), true);
  }
  // The sword in slot 0 covers no class part. It is added so that the clearing also has a weapon
  // to remove.
  player->CreateEquipment(MakeRecord(Item(0, 10, "Sword", ItemKind2::SWORD)), true);
  EXPECT_EQ(player->GetAttachments(AttachmentType::Base)->size(), 0u);
  // Without an argument the call empties each slot. The equipment list is then empty but still
  // there, unlike the null list of a hidden unit, and the five class parts return.
  player->RemoveEquipment();
  EXPECT_EQ(player->GetAttachments(AttachmentType::Equipment)->size(), 0u);
  EXPECT_EQ(player->GetAttachments(AttachmentType::Base)->size(), 5u);
  EXPECT_EQ(InUse("Items/V1/Armor"), 0u);
}

}  // namespace
