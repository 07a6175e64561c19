/*
 * Exercises the character shown in preview by sending it packet 9 bodies and inspecting the
 * resulting player unit, its attachments and the object pools. The first byte of a body selects
 * the content: 0 equipment, 1 class, 2 skin, 3 PK level, 4 idle animation, 5 position. Bodies
 * travel through the real packet router, so they take effect only while a preview component has
 * its callback registered. Class, skin and equipment act on one another: a skin or an armour hides
 * class parts, and the kept records bring them back later. Turning the figure is tested apart, by
 * direct requests and through a scripted page.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "content/asset_manager.h"
#include "core/scenes/pool_manager.h"
#include "testing/bundle_builder.h"
#include "engine/assets/bundle_cache.h"
#include "engine/io/hash.h"
#include "engine/html/html_view.h"
#include "network/packet_code.h"
#include "network/packet_receiver.h"
#include "shell/common_scene.h"
#include "testing/scripted_page.h"
#include "tests/units/support/unit_fixture.h"
#include "units/character_preview.h"

namespace {

using unittest::AddAnimation;
using unittest::AddRecord;
using unittest::Item;
using unittest::Packet;
using F = EquipmentChainedFlag;

constexpr std::uint16_t ARMOR_ID = 1536;

// Supplies the preview camera, builders for the packet bodies and lookups for the attached models.
// The tests change the preview through the packets and look at the player only afterwards.
class CharacterPreviewTest : public ::testing::Test, protected unittest::UnitContent {
 protected:
  CharacterPreviewTest() {
    cameraObject = engine::GameObject::Create("PreviewCamera");
    // Away from the origin, so that a local position under the camera cannot be mistaken for a
    // world position.
    cameraObject->GetTransform()->SetPosition({5.0f, 1.0f, -2.0f});
    camera = cameraObject->AddComponent<engine::Camera>();
  }

  CharacterPreview* MakePreview() {
    engine::GameObject* holder = engine::GameObject::Create("Preview");
    // The holder is inactive while the component is added and given its camera. Switching it on
    // afterwards starts the component with the camera in place, and the player can be asked for
    // straight away, without running a frame.
    holder->SetActive(false);
    auto* preview = holder->AddComponent<CharacterPreview>();
    preview->SetCamera(camera);
    holder->SetActive(true);
    return preview;
  }

  // Routes one packet 9 body through the game-server router.
  void Send(const loopback::PacketBuilder& body) {
    InPacket packet = Packet(PacketCode::CHARACTER_PREVIEW_DATA, body.Body());
    PacketReceiver::ReceivePacket(packet);
  }
  void SendClass(std::uint8_t modelChangeUp = 0) {
    loopback::PacketBuilder out;
    // After the content number comes class id 2. The last byte becomes the middle number of the
    // part names: 0 gives Armor_2_0_0 and 1 gives Armor_2_1_0.
    out.AddUInt8(1).AddUInt8(2).AddUInt8(0).AddUInt8(0).AddUInt8(1).AddUInt8(modelChangeUp);
    Send(out);
  }
  void SendSkin(std::uint16_t id, std::uint8_t version) {
    loopback::PacketBuilder out;
    // Id 25 with version 1 shows the model pooled as Monster/V1/Monster25. The id 0xFFFF takes the
    // skin off again.
    out.AddUInt8(2).AddUInt16(id).AddUInt8(version);
    Send(out);
  }
  void SendPK(std::uint8_t level) {
    loopback::PacketBuilder out;
    out.AddUInt8(3).AddUInt8(level);
    Send(out);
  }
  // Content 0 with equipment records and cleared slots, in order.
  struct Entry {
    // With a record the entry equips that item and `slot` is ignored, since the record carries its
    // own slot. Without one, `slot` names the slot to clear.
    std::optional<unittest::RecordFields> record;
    std::uint8_t slot = 0;
  };
  void SendEquipment(const std::vector<Entry>& entries) {
    loopback::PacketBuilder out;
    out.AddUInt8(0).AddUInt8(static_cast<std::uint8_t>(entries.size()));
    for (const Entry& entry : entries) {
      // The flag tells the receiver whether a full record or a single slot byte follows, so it has
      // to precede either.
      out.AddBool(entry.record.has_value());
      if (entry.record) {
        AddRecord(out, *entry.record);
      } else {
        out.AddUInt8(entry.slot);
      }
    }
    Send(out);
  }

  // The class part in a slot. The same slot number can also hold a worn item under another
  // attachment type, which ItemModel looks up: slot 3 may have a class armour here or an equipped
  // one there. Null means no attachment, or one without a model.
  engine::GameObject* Part(WorldPlayer& player, int slot) {
    const AttachmentData* part = player.GetAttachment(AttachmentType::Base, slot);
    return part ? part->Model.Get() : nullptr;
  }
  engine::GameObject* ItemModel(WorldPlayer& player, int slot) {
    const AttachmentData* part = player.GetAttachment(AttachmentType::Equipment, slot);
    return part ? part->Model.Get() : nullptr;
  }

  engine::GameObject* cameraObject = nullptr;
  engine::Camera* camera = nullptr;
};

TEST_F(CharacterPreviewTest, CreatesAPreviewPlayerUnderTheCameraWithoutModels) {
  CharacterPreview* preview = MakePreview();
  WorldPlayer* player = preview->Player();
  ASSERT_NE(player, nullptr);
  EXPECT_TRUE(player->IsPreview);
  EXPECT_TRUE(player->IsVisible);
  EXPECT_TRUE(player->IsLive);
  EXPECT_EQ(player->Type, WorldObjectType::Player);
  EXPECT_EQ(player->GetTransform()->Parent(), cameraObject->GetTransform());
  // Three units ahead of the camera and lowered by 1.1; together with the direction of 180
  // degrees, the figure faces back toward it.
  EXPECT_EQ(player->GetTransform()->LocalPosition(), glm::vec3(0.0f, -1.1f, 3.0f));
  EXPECT_NEAR(player->Direction(), 180.0f, 1e-3f);
  EXPECT_EQ(player->Skeleton(), nullptr) << "the model comes with the class or skin";
  // Neither free nor in use: the body model has not even been taken from the pool yet.
  EXPECT_EQ(FreeCount("Player/player") + InUse("Player/player"), 0u);
  EXPECT_EQ(PacketReceiver::CallbackCount(PacketCode::CHARACTER_PREVIEW_DATA), 1u);
}

TEST_F(CharacterPreviewTest, ClassAssemblesSkeletonThenFiveClassPartsBoundToIt) {
  WorldPlayer* player = MakePreview()->Player();
  SendClass();
  BoneReference* skeleton = player->Skeleton();
  ASSERT_NE(skeleton, nullptr);
  EXPECT_EQ(skeleton->GetTransform()->Parent(), player->BodyContainer.Get());
  // Slots 2 to 6 are the five class parts. Their names join the slot's part name with the class
  // numbers.
  for (int slot = 2; slot <= 6; ++slot) {
    engine::GameObject* part = Part(*player, slot);
    ASSERT_NE(part, nullptr) << slot;
    EXPECT_EQ(part->Name(), std::string(CharacterClassData::PartName(slot)) + "_2_0_0");
    EXPECT_EQ(part->GetTransform()->Parent(), player->BodyContainer.Get());
    auto* remap = part->GetComponent<BoneRemap>();
    EXPECT_EQ(remap->BoundSkeleton(), skeleton);
    EXPECT_TRUE(remap->UpdateWhenOffscreen()) << "previews keep skinned parts animated off screen";
  }
  EXPECT_FALSE(player->InitialSoul->ActiveSelf()) << "the placeholder goes once the model is assembled";

  // A new class replaces every part; the old ones go back to their pools.
  SendClass(1);
  EXPECT_EQ(Part(*player, 3)->Name(), "Armor_2_1_0");
  // The two counts together show a proper return: a part still held would count as in use, and a
  // destroyed one would not be free.
  EXPECT_EQ(FreeCount("Characters/V1/Armor_2_0_0"), 1u);
  EXPECT_EQ(InUse("Characters/V1/Armor_2_0_0"), 0u);
}

TEST_F(CharacterPreviewTest, EquippingAWeaponAndClearingTheArmourBringsTheClassPartBack) {
  WorldPlayer* player = MakePreview()->Player();
  SendClass();
  SendEquipment({{Item(3, ARMOR_ID, "Armor", 17), 0}});
  ASSERT_NE(ItemModel(*player, 3), nullptr);
  EXPECT_EQ(Part(*player, 3), nullptr) << "an armour without SHOW_SKIN hides its class part";
  ASSERT_NE(Part(*player, 2), nullptr);

  // One packet equips the sword and clears slot 3, so both kinds of entry are read from the same
  // body.
  SendEquipment({{Item(0, 10, "Sword", ItemKind2::SWORD), 0}, {std::nullopt, 3}});
  engine::GameObject* sword = ItemModel(*player, 0);
  ASSERT_NE(sword, nullptr);
  EXPECT_EQ(sword->GetTransform()->Parent()->Name(), "knife_gdf") << "drawn in the right hand";
  EXPECT_EQ(sword->Layer(), WorldUnit::ITEM_LAYER);
  // Clearing a slot also drops its record, whereas a skin only hides the model and keeps the
  // record.
  EXPECT_EQ(player->GetEquipmentData(3), nullptr);
  EXPECT_EQ(ItemModel(*player, 3), nullptr);
  EXPECT_EQ(FreeCount("Items/V1/Armor"), 1u) << "the armour model went back to its pool";
  ASSERT_NE(Part(*player, 3), nullptr) << "the class part of slot 3 is back";
  EXPECT_EQ(Part(*player, 3)->Name(), "Armor_2_0_0");
}

TEST_F(CharacterPreviewTest, SkinReplacesTheClassPartsAndClearingItBringsThemBack) {
  WorldPlayer* player = MakePreview()->Player();
  SendClass();
  SendEquipment({{Item(3, ARMOR_ID, "Armor", 17), 0}, {Item(0, 10, "Sword", ItemKind2::SWORD), 0}});

  SendSkin(25, 1);
  ASSERT_NE(player->BodyModel(), nullptr);
  EXPECT_EQ(player->BodyModel()->Model->Name(), "Monster25");
  // The whole list is gone, so the answer is null and not an empty list.
  EXPECT_EQ(player->GetAttachments(AttachmentType::Base), nullptr) << "no class part under a skin";
  EXPECT_EQ(ItemModel(*player, 3), nullptr) << "armour models go with a skin";
  EXPECT_NE(ItemModel(*player, 0), nullptr) << "hand items stay";
  EXPECT_NE(player->GetEquipmentData(3), nullptr) << "records are kept";
  EXPECT_EQ(player->BodyModel()->Remap->BoundSkeleton(), player->Skeleton());

  SendSkin(26, 1);
  EXPECT_EQ(player->BodyModel()->Model->Name(), "Monster26");
  EXPECT_EQ(FreeCount("Monster/V1/Monster25"), 1u);

  // Clearing the skin needs no new class or equipment packet: the figure is rebuilt from the class
  // and records it kept.
  SendSkin(0xFFFF, 0);
  EXPECT_EQ(player->BodyModel(), nullptr);
  EXPECT_EQ(FreeCount("Monster/V1/Monster26"), 1u);
  for (int slot = 2; slot <= 6; ++slot) {
    // Slot 3 is left out because the armour worn there is shown again and hides the class part,
    // which is checked separately below.
    if (slot == 3) continue;
    EXPECT_NE(Part(*player, slot), nullptr) << slot;
  }
  EXPECT_NE(ItemModel(*player, 3), nullptr) << "the armour record is shown again";
  EXPECT_EQ(Part(*player, 3), nullptr);
}

TEST_F(CharacterPreviewTest, PKLevelColoursTheWings) {
  WorldPlayer* player = MakePreview()->Player();
  // Sent before there is a model or any wings. The level has to be remembered and applied when the
  // wings arrive.
  SendPK(5);
  SendClass();
  SendEquipment({{Item(7, 900, "Wings", ItemKind2::WINGS_LVL2), 0}});
  Equipment* wings = player->GetEquipment(7);
  ASSERT_NE(wings, nullptr);
  EXPECT_EQ(wings->GetTransform()->Parent()->Name(), "Bip01 Spine1");
  EXPECT_EQ(wings->PKColor(), engine::Color(1, 0, 0, 1)) << "wings arriving after PK 5 come red";
  // Levels 4 and 5 lie on either side of the change: 4 gives white and 5 gives red. The same wings
  // are recoloured in place, without being equipped again.
  SendPK(4);
  EXPECT_EQ(player->PKLevel, 4);
  EXPECT_EQ(wings->PKColor(), engine::Color::White());
  SendPK(5);
  EXPECT_EQ(wings->PKColor(), engine::Color(1, 0, 0, 1));
}

TEST_F(CharacterPreviewTest, IdleAnimationAndPosition) {
  WorldPlayer* player = MakePreview()->Player();
  SendClass();
  loopback::PacketBuilder idle;
  idle.AddUInt8(4);
  AddAnimation(idle, unittest::IDLE_STATE);
  Send(idle);
  ASSERT_NE(player->IdleAnimation(), nullptr);
  EXPECT_TRUE(player->IsIdle());
  EXPECT_EQ(player->GetAnimator()->GetCurrentAnimatorStateInfo(0).shortNameHash,
            engine::StateNameHash(unittest::IDLE_STATE));

  loopback::PacketBuilder position;
  // The three floats replace the whole local position under the camera, including the initial drop
  // of 1.1.
  position.AddUInt8(5).AddFloat(1.0f).AddFloat(-2.0f).AddFloat(4.5f);
  Send(position);
  EXPECT_EQ(player->GetTransform()->LocalPosition(), glm::vec3(1.0f, -2.0f, 4.5f));
}

TEST_F(CharacterPreviewTest, RotateTurnsSmoothlyFromTheCurrentDirection) {
  CharacterPreview* preview = MakePreview();
  WorldPlayer* player = preview->Player();
  preview->HandlePreviewRotateRequest(R"({"Direction": false, "Multiplier": 15})");
  // False turns down by the multiplier: 180 - 15 = 165. The wanted direction changes at once,
  // while the real one catches up over the following frames.
  EXPECT_FLOAT_EQ(player->LookAtDirection, 165.0f);
  EXPECT_NEAR(player->Direction(), 180.0f, 1e-3f) << "a smooth turn starts from where it was";
  EXPECT_TRUE(engine.pump.RunUntil([&] { return !player->IsRotating(); }, 600));
  EXPECT_NEAR(player->Direction(), 165.0f, 1e-2f);

  preview->HandlePreviewRotateRequest(R"({"Direction": true, "Multiplier": 30})");
  // A single frame leaves the turn to 165 + 30 = 195 under way. The strict bounds below rule out
  // both a jump to the end and a turn that never starts.
  engine.pump.Frame();
  const float midway = player->Direction();
  EXPECT_GT(midway, 165.0f);
  EXPECT_LT(midway, 195.0f);
  EXPECT_TRUE(engine.pump.RunUntil([&] { return !player->IsRotating(); }, 600));
  EXPECT_NEAR(player->Direction(), 195.0f, 1e-2f);

  preview->HandlePreviewRotateRequest("not json");
  // Valid JSON, but an array instead of an object, so this one gets past the parser and has to be
  // refused by its shape.
  preview->HandlePreviewRotateRequest("[1, 2]");
  engine.pump.Frames(3);
  EXPECT_NEAR(player->Direction(), 195.0f, 1e-2f) << "unreadable requests are ignored";
}

TEST_F(CharacterPreviewTest, ThePageTurnIsBoundOnlyWhileTheComponentLives) {
  auto page = testkit::ScriptedPage::Create(testkit::ScriptedPage::NoticeMode::Manual);
  auto served = page->InstallFor("*");
  engine::GameObject* sceneObject = engine::GameObject::Create("Equipment");
  sceneObject->AddComponent<engine::HtmlView>()->SetUrl("local://ui/equipment/index.html");
  CommonScene* scene = sceneObject->AddComponent<CommonScene>();
  ASSERT_TRUE(page->PlayReadyForBindings());
  engine::HtmlNativeView* native = scene->View()->NativeView();
  // Counted before the preview exists, so these are the scene's own bindings. The count has to
  // return to exactly this number once the preview is gone.
  const std::size_t own = native->BindingCount();
  const std::string turn = R"({"Direction": true, "Multiplier": 15})";

  CharacterPreview* preview = MakePreview();
  WorldPlayer* player = preview->Player();
  ASSERT_TRUE(page->Raise("client:gs.equipment.preview_rotate.request", turn));
  // 180 + 15 = 195, so the request raised on the page reached the preview.
  EXPECT_FLOAT_EQ(player->LookAtDirection, 195.0f);

  // Destroyed at once, with no frame in between, so the binding has to be gone by the next line.
  engine::DestroyImmediate(preview->GetGameObject());
  ASSERT_EQ(native->BindingCount(), own);
  // A reload binds the page again. If the preview's handler were still on the list, it would come
  // back here and the count would be too high.
  CommonScene::Reload();
  ASSERT_TRUE(page->PlayReadyForBindings());
  ASSERT_EQ(native->BindingCount(), own) << "nor bound again by a reload";
  EXPECT_TRUE(page->Raise("client:gs.equipment.preview_rotate.request", turn));
  EXPECT_TRUE(engine.errors.Empty());
}

TEST_F(CharacterPreviewTest, UnknownContentChangesNothing) {
  WorldPlayer* player = MakePreview()->Player();
  SendClass();
  // 6 is the first number after the known contents and 255 the largest a byte can hold.
  for (std::uint8_t first : {std::uint8_t{6}, std::uint8_t{255}}) {
    loopback::PacketBuilder out;
    // What follows the unknown number has the layout of a skin message for id 25. Had it been
    // skipped and the rest read as content, a body model would appear.
    out.AddUInt8(first).AddUInt8(2).AddUInt16(25).AddUInt8(1);
    Send(out);
  }
  EXPECT_EQ(player->BodyModel(), nullptr);
  EXPECT_EQ(player->ClassData().Id, 2);
  EXPECT_EQ(player->GetTransform()->LocalPosition(), glm::vec3(0.0f, -1.1f, 3.0f));
  EXPECT_TRUE(engine.errors.Empty());
}

TEST_F(CharacterPreviewTest, WithoutThePlayerTemplateOnlyThePositionIsKept) {
  // Replaces the built-in resources with an empty bundle. It has to happen before the preview is
  // made, because the player is created as the component starts.
  engine::Bundles().SetBuiltinBundle(testkit::BundleBuilder("resources").Open());
  CharacterPreview* preview = MakePreview();
  EXPECT_EQ(preview->Player(), nullptr);
  // Each of these contents would act on the player, so each has to cope with there being none.
  SendClass();
  SendSkin(25, 1);
  SendPK(5);
  SendEquipment({{Item(0, 10, "Sword", ItemKind2::SWORD), 0}, {std::nullopt, 3}});
  loopback::PacketBuilder position;
  position.AddUInt8(5).AddFloat(0.5f).AddFloat(0.0f).AddFloat(2.0f);
  Send(position);
  // The position is held by the preview itself and therefore changes even without a player.
  EXPECT_EQ(preview->Position(), glm::vec3(0.5f, 0.0f, 2.0f));
  EXPECT_EQ(InUse("Items/V1/Sword"), 0u);
  preview->HandlePreviewRotateRequest(R"({"Direction": true, "Multiplier": 15})");
  EXPECT_TRUE(engine.errors.Empty());
}

TEST_F(CharacterPreviewTest, MissingContentLeavesThePlaceholderAndAConsistentUnit) {
  // Takes away the body model but not the preview player, so unlike in the test before there is a
  // unit whose class and equipment cannot be shown.
  PoolManager::ClearPool("player");
  ASSERT_EQ(PoolManager::Exist("Player/player"), nullptr);
  WorldPlayer* player = MakePreview()->Player();
  SendClass();
  SendEquipment({{Item(0, 10, "Sword", ItemKind2::SWORD), 0}, {Item(3, ARMOR_ID, "Armor", 17), 0}});
  // Gives any late loading a chance to finish, so the checks do not merely look too early.
  engine.pump.Frames(5);
  EXPECT_EQ(player->Skeleton(), nullptr) << "the skeleton's bundle is not there";
  EXPECT_EQ(player->GetAttachments(AttachmentType::Base), nullptr) << "nothing is built without the skeleton";
  EXPECT_EQ(player->GetAttachments(AttachmentType::Equipment), nullptr);
  EXPECT_NE(player->GetEquipmentData(0), nullptr) << "the records wait for the model";
  EXPECT_TRUE(player->InitialSoul->ActiveSelf());
}

TEST_F(CharacterPreviewTest, DestroyingTheComponentDropsThePacketAndThePlayer) {
  CharacterPreview* preview = MakePreview();
  // A plain pointer would dangle after the destruction; this reference tests false once the player
  // is gone.
  engine::Ref<WorldPlayer> player(preview->Player());
  SendClass();
  engine::Destroy(preview->GetGameObject());
  // Destroy takes effect with the frame, not at the call, so one frame has to run before the
  // checks.
  engine.pump.Frame();
  EXPECT_EQ(PacketReceiver::CallbackCount(PacketCode::CHARACTER_PREVIEW_DATA), 0u);
  EXPECT_FALSE(player);
  // With no callback left, the packet has to be dropped without an error.
  SendClass();
  EXPECT_TRUE(engine.errors.Empty());
}

}  // namespace
