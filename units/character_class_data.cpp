/*
 * Reads a class descriptor from a packet and builds resource names from it. Version selects the
 * folder, while the asset name carries the part, Id, ModelChangeUp and Gender; ChangeUp appears in
 * neither.
 */
#include "units/character_class_data.h"

#include <string>

#include "content/asset_bundle_id.h"
#include "core/packets/in_packet.h"

// Members are initialised in the order the class declares them, whatever the order here, so
// reordering the fields in the header would change which byte each one gets.
CharacterClassData::CharacterClassData(InPacket& packet)
    : Id(packet.GetUInt8()),
      ChangeUp(packet.GetUInt8()),
      Gender(packet.GetUInt8()),
      Version(packet.GetUInt8()),
      ModelChangeUp(packet.GetUInt8()) {}

bool CharacterClassData::Compare(const CharacterClassData& other) const noexcept {
  return Id == other.Id && ChangeUp == other.ChangeUp && Gender == other.Gender && Version == other.Version &&
         ModelChangeUp == other.ModelChangeUp;
}

std::string CharacterClassData::Bundle() const { return AssetBundleID::GetCharacterBundle(*this); }

std::string CharacterClassData::Path() const { return "Characters/V" + std::to_string(Version) + "/"; }

// std::to_string prints the byte fields as numbers, not characters. A slot without a part still
// yields the rest, such as "_2_1_0".
std::string CharacterClassData::GetAsset(int slot) const {
  return std::string(PartName(slot)) + "_" + std::to_string(Id) + "_" + std::to_string(ModelChangeUp) + "_" +
         std::to_string(Gender);
}

std::string_view CharacterClassData::PartName(int slot) noexcept {
  switch (slot) {
    case 2: return "Helm";
    case 3: return "Armor";
    case 4: return "Pants";
    case 5: return "Gloves";
    case 6: return "Boots";
    default: return "";
  }
}
