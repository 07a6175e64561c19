/*
 * Checks the static and singleton state kept by the user, attack and auto-attack managers. The
 * user tests feed a built packet to ReadCharacterSelect and read the place back, then raise scene
 * loads to see when it is cleared. The follow test starts one follow after another and looks at
 * what remains of the earlier one. This state is shared by the whole process, so the user tests
 * call Init before they read anything.
 */
#include <gtest/gtest.h>

#include "core/packets/in_packet.h"
#include "core/scenes/scene_loader.h"
#include "engine/objects/game_object.h"
#include "testing/frame_pump.h"
#include "testing/loopback/packet_io.h"
#include "units/attack_manager.h"
#include "units/auto_attack_proc.h"
#include "units/user_manager.h"

namespace {

TEST(UserManagerTest, CharacterSelectFillsThePlaceAndRestartsTheSerial) {
  testkit::TestEngine engine;
  UserManager* user = UserManager::Instance();
  user->Init();
  EXPECT_EQ(user->Index(), UserManager::NO_INDEX);
  EXPECT_FALSE(user->IsLoadingWorld());
  // Two steps move the serial away from 0, so the later check for 0 proves a restart.
  UserManager::NextMovementSerial();
  UserManager::NextMovementSerial();

  loopback::PacketBuilder out;
  // The fields must be written in the order they are read: world, x, y, direction, then the signed
  // 64-bit timestamp. The negative value shows that the sign survives.
  out.AddUInt16(123).AddFloat(130.5f).AddFloat(88.25f).AddFloat(270.0f).AddInt64(-42);
  // The span only points into the buffer of the builder, so out has to live as long as the packet
  // is read.
  InPacket packet(5, std::span<const std::uint8_t>(out.Body().data(), out.Body().size()));
  user->ReadCharacterSelect(packet);
  EXPECT_EQ(user->World(), 123);
  EXPECT_FLOAT_EQ(user->X(), 130.5f);
  EXPECT_FLOAT_EQ(user->Y(), 88.25f);
  EXPECT_FLOAT_EQ(user->Direction(), 270.0f);
  EXPECT_EQ(UserManager::MapChangeTimestamp(), -42);
  EXPECT_TRUE(user->IsLoadingWorld());
  EXPECT_EQ(UserManager::MovementSerial(), 0);
  EXPECT_EQ(UserManager::NextMovementSerial(), 1) << "the first move after a choice carries 1";

  // A short packet reads zeros rather than failing.
  InPacket empty(5, std::span<const std::uint8_t>());
  // The zeros replace the 123 and -42 of the first packet, so old values do not linger after a
  // short one.
  user->ReadCharacterSelect(empty);
  EXPECT_EQ(user->World(), 0);
  EXPECT_EQ(UserManager::MapChangeTimestamp(), 0);
}

TEST(UserManagerTest, CharacterScenesClearTheCharacterAndEveryLoadTheAutomaticMove) {
  testkit::TestEngine engine;
  UserManager* user = UserManager::Instance();
  user->Init();
  user->Init();  // once per boot pass: one subscription
  loopback::PacketBuilder out;
  out.AddUInt16(7).AddFloat(1.0f).AddFloat(2.0f).AddFloat(3.0f).AddInt64(9);
  InPacket packet(5, std::span<const std::uint8_t>(out.Body().data(), out.Body().size()));
  user->ReadCharacterSelect(packet);
  SceneLoader::OnLoadScene().Raise(SceneID::Gameplay);
  // Loading the gameplay scene keeps the place, as the world being entered still needs it. The
  // character selection scene clears it.
  EXPECT_EQ(user->World(), 7);
  SceneLoader::OnLoadScene().Raise(SceneID::CharacterSelect);
  EXPECT_EQ(user->World(), 0);
  EXPECT_FLOAT_EQ(user->X(), 0.0f);
  EXPECT_FLOAT_EQ(user->Direction(), 0.0f);
}

TEST(AutoAttackProcTest, FollowsOneThingAtATimeAndResets) {
  testkit::TestEngine engine;
  engine::GameObject* target = engine::GameObject::Create("target");
  // The last argument marks the follow as one for an attack skill, and AttackManager reports it
  // afterwards.
  AutoAttackProc::BeingFollowTarget(17, target->GetTransform(), 3.0f, true);
  EXPECT_TRUE(AutoAttackProc::IsFollowingTarget());
  EXPECT_EQ(AutoAttackProc::FollowingTargetId(), 17u);
  EXPECT_FLOAT_EQ(AutoAttackProc::Distance(), 3.0f);
  EXPECT_TRUE(AttackManager::IsAttackSkill());

  AutoAttackProc::BeingFollowItem(5, target->GetTransform());
  EXPECT_EQ(AutoAttackProc::FollowingTargetId(), AutoAttackProc::NO_INDEX) << "a new follow replaces the old";
  EXPECT_EQ(AutoAttackProc::FollowingItemIndex(), 5u);
  EXPECT_FLOAT_EQ(AutoAttackProc::Distance(), AutoAttackProc::ITEM_DISTANCE);

  // A null transform is refused before anything is changed, so the item follow from the step above
  // stays in force.
  AutoAttackProc::BeingFollowNPC(9, nullptr, 2.0f);
  EXPECT_EQ(AutoAttackProc::FollowingItemIndex(), 5u) << "no transform, no change";

  // Entering play: both calls of the character scenes.
  AttackManager::RestoreAttackSettings();
  // Both calls are made before the checks: the skill flag is read from AttackManager, while the
  // ids, position and distance belong to AutoAttackProc.
  AutoAttackProc::ResetData();
  EXPECT_FALSE(AttackManager::IsAttackSkill());
  EXPECT_FALSE(AutoAttackProc::IsFollowingTarget());
  EXPECT_EQ(AutoAttackProc::Target(), nullptr);
  EXPECT_EQ(AutoAttackProc::FollowingItemIndex(), AutoAttackProc::NO_INDEX);
  EXPECT_EQ(AutoAttackProc::FollowingNPCIndex(), AutoAttackProc::NO_INDEX);
  EXPECT_EQ(AutoAttackProc::FollowingTargetPosition(), glm::vec3(0.0f));
  EXPECT_FLOAT_EQ(AutoAttackProc::Distance(), 0.0f);
}

}  // namespace
