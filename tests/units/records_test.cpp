/*
 * Checks how class, item and equipment data are decoded from packet bytes, and the names, bundles
 * and codes derived from them. Bodies are written with a PacketBuilder, directly or through the
 * fixture's helpers, then read back through an InPacket and compared field by field. Some cases
 * put an extra byte behind the record to prove where reading stops; others cut the body short or
 * announce more entries than follow, where the missing bytes must read as zero.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/packets/in_packet.h"
#include "engine/io/hash.h"
#include "tests/units/support/unit_fixture.h"
#include "units/character_class_data.h"
#include "units/equipment_data.h"
#include "core/records/item.h"

namespace {

using unittest::AddRecord;
using unittest::MakeRecord;
using unittest::Packet;
using unittest::RecordFields;
using F = EquipmentChainedFlag;

TEST(CharacterClassDataTest, ReadsFiveBytesAndNamesItsModels) {
  loopback::PacketBuilder out;
  // The five class bytes are Id, ChangeUp, Gender, Version and ModelChangeUp, in that order. The
  // sixth, 0xAB, is a marker: reading one byte too many or too few would make the last read return
  // something else.
  out.AddUInt8(2).AddUInt8(3).AddUInt8(1).AddUInt8(1).AddUInt8(0).AddUInt8(0xAB);
  InPacket packet = Packet(9, out.Body());
  const auto data = packet.GetRecord<CharacterClassData>();
  EXPECT_EQ(data.Id, 2);
  EXPECT_EQ(data.ChangeUp, 3);
  EXPECT_EQ(data.Gender, 1);
  EXPECT_EQ(data.Version, 1);
  EXPECT_EQ(data.ModelChangeUp, 0);
  EXPECT_EQ(packet.GetUInt8(), 0xAB) << "the reader stops right behind the record";

  EXPECT_EQ(data.Bundle(), "c120");
  EXPECT_EQ(data.Path(), "Characters/V1/");
  EXPECT_EQ(CharacterClassData(2, 0, 0, 1, 1).GetAsset(3), "Armor_2_1_0");
  // Slot 7 has no part name, so the asset name starts directly with the underscore that otherwise
  // follows a name such as Armor.
  EXPECT_EQ(CharacterClassData(2, 0, 0, 1, 1).GetAsset(7), "_2_1_0") << "no class part outside slots 2 to 6";
  EXPECT_EQ(CharacterClassData::PartName(2), "Helm");
  EXPECT_EQ(CharacterClassData::PartName(6), "Boots");
}

TEST(CharacterClassDataTest, ValidityAndComparison) {
  EXPECT_TRUE(CharacterClassData(2, 0, 0, 1, 0).IsValid());
  EXPECT_FALSE(CharacterClassData(255, 0, 0, 1, 0).IsValid()) << "no class";
  EXPECT_FALSE(CharacterClassData(2, 0, 0, 0, 0).IsValid()) << "version 0 has no models";
  EXPECT_FALSE(CharacterClassData().IsValid());
  EXPECT_TRUE(CharacterClassData(2, 1, 0, 1, 0).Compare(CharacterClassData(2, 1, 0, 1, 0)));
  EXPECT_FALSE(CharacterClassData(2, 1, 0, 1, 0).Compare(CharacterClassData(2, 1, 1, 1, 0)));

  loopback::PacketBuilder out;
  // Only two of the five bytes are present: 7 becomes the Id, 1 the ChangeUp, and the remaining
  // three fields fall back to zero.
  out.AddUInt8(7).AddUInt8(1);
  InPacket shortPacket = Packet(9, out.Body());
  const auto partial = shortPacket.GetRecord<CharacterClassData>();
  EXPECT_EQ(partial.Id, 7);
  EXPECT_EQ(partial.Version, 0) << "past the end reads zero";
}

TEST(ItemTest, CodeIsIndexPlusSevenBitTypeTimes512InSixteenBits) {
  struct Case {
    std::uint8_t type;
    std::uint16_t index;
    std::uint16_t code;
  };
  // The code is index + type * 512, cut to 16 bits. For 13 and 5 that is 6656 + 5 = 6661. Type
  // 0x80 loses its top bit and counts as 0, which leaves the index 1. 127 and 511 give 65024 + 511
  // = 0xFFFF, the highest code; one index more wraps to 0. Type 1 with index 0xFFFF gives 66047,
  // which wraps to 511.
  for (const Case& c : {Case{13, 5, 6661}, Case{0, 0, 0}, Case{0x80, 1, 1}, Case{127, 511, 0xFFFF},
                        Case{127, 512, 0}, Case{1, 0xFFFF, 511}}) {
    EXPECT_EQ(Item::Get(c.type, c.index), c.code) << int(c.type) << "/" << c.index;
  }
}

TEST(EquipmentDataTest, ReadsEveryFieldInWireOrderAndStopsBehindTheRecord) {
  RecordFields fields;
  fields.slot = 3;
  fields.id = 1536;
  // ANCIENT has no value bytes of its own: AddRecord writes only its bit. The marker byte behind
  // the record therefore also proves that the reader consumes nothing for it.
  fields.flags = {F::LEVEL, F::KIND_1, F::KIND_2, F::KIND_3, F::SHADER_COLOR, F::POSITION, F::ROTATION, F::MODEL_NAME,
                F::VERSION, F::HELD, F::HIDE_BODY_PARTS, F::RACE_ID, F::EQUIP_ANIMATION_DATA, F::ANCIENT};
  fields.level = 15;
  fields.kind1 = 4;
  fields.kind2 = 17;
  fields.kind3 = 9;
  fields.tints = {{10, 20, 30, 255}, {0, 0, 0, 1}};
  fields.position = {1.0f, 2.0f, 3.0f};
  fields.rotation = {0.0f, 90.0f, 0.0f};
  fields.modelName = "Armor05";
  fields.version = 2;
  fields.held = true;
  fields.hide = {2, 4};
  fields.raceId = 6;
  loopback::PacketBuilder out;
  AddRecord(out, fields);
  out.AddUInt8(0x5A);
  InPacket packet = Packet(9, out.Body());
  const EquipmentData record(packet);

  EXPECT_EQ(record.SlotId, 3);
  EXPECT_EQ(record.Id, 1536);
  EXPECT_EQ(record.Level, 15);
  EXPECT_EQ(record.Kind1, 4);
  EXPECT_EQ(record.Kind2, 17);
  EXPECT_EQ(record.Kind3, 9);
  ASSERT_TRUE(record.ShaderData.has_value());
  ASSERT_EQ(record.ShaderData->size(), 2u);
  EXPECT_EQ((*record.ShaderData)[0].B, 30);
  EXPECT_EQ((*record.ShaderData)[1].MeshIndex, 1);
  EXPECT_EQ(record.Position, glm::vec3(1.0f, 2.0f, 3.0f));
  EXPECT_EQ(record.Rotation, glm::vec3(0.0f, 90.0f, 0.0f));
  EXPECT_EQ(record.ModelName, "Armor05");
  EXPECT_EQ(record.Version, 2);
  EXPECT_TRUE(record.Held);
  ASSERT_TRUE(record.BodyPartsToHide.has_value());
  EXPECT_FALSE(record.CanDisplayBody(2));
  EXPECT_TRUE(record.CanDisplayBody(3));
  EXPECT_EQ(record.RaceId, 6);
  ASSERT_TRUE(record.EquipAnimationData);
  EXPECT_EQ(record.EquipAnimationData->AnimationHash, engine::StateNameHash(unittest::ATTACK_STATE));
  EXPECT_FALSE(record.ShowSkin());
  EXPECT_EQ(packet.GetUInt8(), 0x5A);
}

TEST(EquipmentDataTest, LevelComesBeforeTheKindsWhateverTheFlagOrder) {
  loopback::PacketBuilder out;
  out.AddUInt8(0).AddUInt16(1);
  // The flags travel as bits in a mask, so the order of this list is lost on the wire. The reader
  // has to go by its own fixed order, which makes 12 the level and 7 the first kind. The bytes are
  // written by hand here so that the order does not come from AddRecord.
  unittest::AddFlags(out, {F::KIND_1, F::LEVEL});
  out.AddUInt8(12).AddUInt8(7);
  InPacket packet = Packet(9, out.Body());
  const EquipmentData record(packet);
  EXPECT_EQ(record.Level, 12);
  EXPECT_EQ(record.Kind1, 7);
}

TEST(EquipmentDataTest, EmptyCountsLeaveTheListsAbsent) {
  RecordFields fields;
  fields.flags = {F::SHADER_COLOR, F::HIDE_BODY_PARTS};
  // Both flags are set but their lists are empty, so each is sent as a count byte of 0. An absent
  // list hides nothing, hence slot 2 can still be displayed.
  const auto record = MakeRecord(fields);
  EXPECT_FALSE(record->ShaderData.has_value());
  EXPECT_FALSE(record->BodyPartsToHide.has_value());
  EXPECT_TRUE(record->CanDisplayBody(2));
}

TEST(EquipmentDataTest, ModelNamesAndBundles) {
  struct Case {
    std::uint16_t id;
    std::uint8_t slot;
    std::vector<std::uint32_t> flags;
    std::string text;
    std::uint8_t version;
    std::string model;
    std::string bundle;
  };
  // Without a model name the id serves as the name, and MODEL_SLOT appends the slot: 1536 in slot
  // 3 becomes 1536_3. A name that is sent wins over both, even an empty one. In these rows the
  // bundle carries the version first, then at most three leading characters of the model in lower
  // case, and ends with the model's length: AB in version 2 gives i_2_ab_2.
  const std::vector<Case> cases{
      {1536, 3, {}, "", 1, "1536", "i_1_153_153_4"},
      {1536, 3, {F::MODEL_SLOT}, "", 1, "1536_3", "i_1_153_153_6"},
      {1536, 3, {F::MODEL_NAME, F::MODEL_SLOT}, "Sword05", 1, "Sword05", "i_1_swo_0_7"},
      {7, 0, {F::MODEL_NAME, F::VERSION}, "AB", 2, "AB", "i_2_ab_2"},
      {7, 0, {F::MODEL_NAME}, "", 1, "", "i_1_0"},
  };
  for (const Case& c : cases) {
    RecordFields fields;
    fields.id = c.id;
    fields.slot = c.slot;
    fields.flags = c.flags;
    fields.modelName = c.text;
    fields.version = c.version;
    const auto record = MakeRecord(fields);
    EXPECT_EQ(record->ModelName, c.model);
    EXPECT_EQ(record->Bundle(), c.bundle) << c.model;
  }
  const auto record = MakeRecord(RecordFields{});
  EXPECT_EQ(record->Version, 1) << "version 1 unless the record says otherwise";
  EXPECT_EQ(record->ItemPath(), "Items/V1/");
  EXPECT_EQ(record->ZevoPath(), "Zevo/V1/");
  EXPECT_EQ(record->MountPath(), "Mounts/V1/");
}

TEST(EquipmentDataTest, EqualityLooksAtLevelFlagsKindsAndRaceOnly) {
  RecordFields base = unittest::Item(0, 10, "Sword", 1);
  base.flags.push_back(F::LEVEL);
  base.level = 9;
  RecordFields otherVersion = base;
  otherVersion.flags.push_back(F::VERSION);
  otherVersion.version = 3;
  RecordFields otherLevel = base;
  otherLevel.level = 10;
  RecordFields otherModel = base;
  otherModel.modelName = "Axe";
  const auto a = MakeRecord(base);
  // The flag sets are compared too, so both records need the VERSION flag; comparing with the base
  // record would differ by that flag and say nothing about the version value.
  RecordFields versionOne = otherVersion;
  versionOne.version = 1;
  EXPECT_TRUE(MakeRecord(otherVersion)->Equals(MakeRecord(versionOne).get())) << "records differing in Version only";
  EXPECT_FALSE(a->Equals(MakeRecord(otherLevel).get()));
  EXPECT_TRUE(a->Equals(MakeRecord(otherModel).get()));
  EXPECT_FALSE(a->Equals(nullptr));
}

TEST(EquipmentDataTest, ATruncatedRecordReadsZerosWithoutFailing) {
  RecordFields fields = unittest::Item(2, 300, "Helm05", 16);
  fields.flags.push_back(F::LEVEL);
  fields.level = 11;
  loopback::PacketBuilder out;
  AddRecord(out, fields);
  loopback::Bytes bytes = out.Take();
  // Tries each proper prefix of the record, from no bytes to all but the last, so the cut falls
  // inside every field once. Below three bytes not even slot and id are complete, and no flag may
  // appear.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    loopback::Bytes head(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    InPacket packet = Packet(9, head);
    const EquipmentData record(packet);
    EXPECT_TRUE(packet.IsEmpty()) << cut;
    if (cut < 3) EXPECT_EQ(record.Flags.IsEmpty(), true) << cut;
  }
}

TEST(EquipmentDataTest, HostileCountsStayWithinAByteAndReadZerosPastTheEnd) {
  struct Case {
    const char* name;
    std::uint32_t flag;
    std::vector<std::uint8_t> tail;  // the count byte and what follows it
    std::size_t entries;
  };
  // The lists take their size from the count byte, not from the bytes left. 255 tints would need
  // 1020 bytes, but four are given: the first tint is real and the others are zeros. Of the 200
  // hidden slots only 3 and 250 are real and the rest read as 0, so slot 4 stays displayable.
  const Case cases[] = {
      {"255 tints, one given", F::SHADER_COLOR, {255, 9, 8, 7, 1}, 255},
      {"200 hidden slots, two given", F::HIDE_BODY_PARTS, {200, 3, 250}, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loopback::PacketBuilder out;
    out.AddUInt8(3).AddUInt16(20);
    unittest::AddFlags(out, {c.flag, F::RACE_ID});
    for (std::uint8_t b : c.tail) out.AddUInt8(b);
    InPacket packet = Packet(9, out.Body());
    const EquipmentData record(packet);
    EXPECT_TRUE(packet.IsEmpty());
    EXPECT_EQ(record.RaceId, 0) << "fields behind the lists read as zero";
    if (c.flag == F::SHADER_COLOR) {
      ASSERT_TRUE(record.ShaderData.has_value());
      EXPECT_EQ(record.ShaderData->size(), c.entries);
      EXPECT_EQ((*record.ShaderData)[0].MeshIndex, 1);
      EXPECT_EQ((*record.ShaderData)[1].R, 0);
    } else {
      ASSERT_TRUE(record.BodyPartsToHide.has_value());
      EXPECT_EQ(record.BodyPartsToHide->size(), c.entries);
      EXPECT_FALSE(record.CanDisplayBody(3));
      EXPECT_FALSE(record.CanDisplayBody(250));
      EXPECT_TRUE(record.CanDisplayBody(4));
    }
  }
}

}  // namespace
