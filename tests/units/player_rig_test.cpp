/*
 * Exercises bone lookup by name on BoneStorage and the choice of name colours on WorldPlayer. The
 * bone cases build a small object tree from JSON, call BuildBones and compare the resulting
 * references. The colour case changes one player step by step, so its later checks depend on the
 * level and colours set before them. Both tests create a TestEngine ahead of any object.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/scenes/template.h"
#include "testing/frame_pump.h"
#include "units/world_player.h"
#include "units/world_unit.h"

namespace {

// Both arguments are JSON fragments pasted in unescaped: storageFields lands inside the fields
// object and children inside the list, so an empty string leaves that object or list empty.
BoneStorage* RigWith(const std::string& storageFields, const std::string& children) {
  const std::string json = R"({"name": "Rig", "components": [{"type": "BoneStorage", "fields": {)" + storageFields +
                           R"(}}], "children": [)" + children + "]}";
  return engine::Template::Parse("Rig", json).Instantiate()->GetComponent<BoneStorage>();
}

TEST(BoneStorageTest, FillsEmptyBonesByNameAndTriesTheHandPairs) {
  testkit::TestEngine engine;
  BoneStorage* plain = RigWith("", R"({"name": "Bip01 Spine1"}, {"name": "Other"})");
  plain->BuildBones();
  EXPECT_EQ(plain->BoneHandLeft.Get(), nullptr);
  EXPECT_EQ(plain->BoneHandRight.Get(), nullptr);
  ASSERT_NE(plain->BoneWings.Get(), nullptr);
  EXPECT_EQ(plain->BoneWings->Name(), "Bip01 Spine1");
  // The list has its three entries even when no arm bone is found; a missing bone shows up as a
  // null entry, so test the entry and not the size.
  ASSERT_EQ(plain->ArmL.size(), 3u);
  EXPECT_EQ(plain->ArmL[0].Get(), nullptr);

  // The first pair puts the bone named for the right side into the left hand.
  BoneStorage* paired = RigWith("", R"({"name": "right_bone01"}, {"name": "Body", "children": [{"name": "left_bone"}]})");
  paired->BuildBones();
  ASSERT_NE(paired->BoneHandLeft.Get(), nullptr);
  EXPECT_EQ(paired->BoneHandLeft->Name(), "right_bone01");
  EXPECT_EQ(paired->BoneHandRight->Name(), "left_bone");

  // Bones set in the template stay; the arm lists are always rebuilt by name.
  BoneStorage* preset = RigWith(R"("BoneHandRight": {"ref": "Custom"}, "ArmL": [{"ref": "Custom"}])",
                                R"({"name": "Custom"}, {"name": "knife_gdf"}, {"name": "Bip01 L Hand"})");
  preset->BuildBones();
  EXPECT_EQ(preset->BoneHandRight->Name(), "Custom");
  ASSERT_EQ(preset->ArmL.size(), 3u);
  ASSERT_NE(preset->ArmL[0].Get(), nullptr);
  EXPECT_EQ(preset->ArmL[0]->Name(), "Bip01 L Hand");
  EXPECT_EQ(preset->GetSpecialBone(-1), nullptr);
  EXPECT_EQ(preset->GetSpecialBone(0), nullptr);
  EXPECT_EQ(preset->GetLevelBone(3), nullptr);
}

TEST(WorldPlayerTest, NameColourByPKLevelElseTheServersColours) {
  testkit::TestEngine engine;
  auto* player = engine::GameObject::Create("player")->AddComponent<WorldPlayer>();
  player->Init();
  EXPECT_EQ(player->PKLevel, WorldPlayer::NO_PK_LEVEL);
  EXPECT_TRUE(player->UsesPlayerSkeleton());
  EXPECT_EQ(player->GetBone(2), nullptr);

  player->SetNameColor(2, "#FF0000", "#0000FF");
  // Level 3 falls back to the two colours given above, while level 5 brings its own colour and
  // uses it for both halves.
  player->SetPKLevel(3);
  auto [top, bottom] = player->GetNameColor();
  EXPECT_EQ(top, engine::Color(1, 0, 0, 1));
  EXPECT_EQ(bottom, engine::Color(0, 0, 1, 1));
  player->SetPKLevel(5);
  std::tie(top, bottom) = player->GetNameColor();
  EXPECT_EQ(top, engine::Color::FromBytes(204, 0, 0));
  EXPECT_EQ(bottom, top);

  player->SetPKLevel(3);
  // With mode 1 the first colour also becomes the second, and the third argument is dropped.
  player->SetNameColor(1, "#00FF00", "ignored");
  EXPECT_EQ(player->NameColorB(), "#00FF00");
  player->SetNameColor(0, "#00FF00", "#00FF00");
  std::tie(top, bottom) = player->GetNameColor();
  EXPECT_EQ(top, engine::Color::White()) << "no colours: white";
  player->SetNameColor(2, "#00FF00", "not a colour");
  std::tie(top, bottom) = player->GetNameColor();
  EXPECT_EQ(bottom, engine::Color::White());
}

}  // namespace
