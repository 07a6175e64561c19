#pragma once
// CharacterClassData: the class descriptor of a player unit, five bytes on
// the wire (class id, advancement, gender, model version, model
// advancement). It names the bundle, folder and assets of the class parts
// (helm, armour, pants, gloves, boots). A plain value, compared field by
// field.

#include <cstdint>
#include <string>
#include <string_view>

class InPacket;

class CharacterClassData {
 public:
  // Id of "no class".
  static constexpr std::uint8_t NO_CLASS = 255;

  CharacterClassData() = default;
  CharacterClassData(std::uint8_t id, std::uint8_t changeUp, std::uint8_t gender, std::uint8_t version,
                     std::uint8_t modelChangeUp)
      : Id(id), ChangeUp(changeUp), Gender(gender), Version(version), ModelChangeUp(modelChangeUp) {}
  // Reads the five bytes at the packet's position (zeros past the end).
  explicit CharacterClassData(InPacket& packet);

  std::uint8_t Id = 0;
  std::uint8_t ChangeUp = 0;
  std::uint8_t Gender = 0;
  std::uint8_t Version = 0;
  std::uint8_t ModelChangeUp = 0;

  // A class is set and it has models (version 0 has none).
  bool IsValid() const noexcept { return Id != NO_CLASS && Version != 0; }
  // All five fields equal.
  bool Compare(const CharacterClassData& other) const noexcept;
  friend bool operator==(const CharacterClassData& a, const CharacterClassData& b) noexcept { return a.Compare(b); }

  // "c{Version}{Id}{ModelChangeUp}": version 1, class 2, level 0 give "c120".
  std::string Bundle() const;
  // "Characters/V{Version}/".
  std::string Path() const;
  // "{part}_{Id}_{ModelChangeUp}_{Gender}" for the class part of a slot;
  // slot 3 of class 2, level 1, gender 0 gives "Armor_2_1_0". Slots without
  // a class part have the empty part name.
  std::string GetAsset(int slot) const;
  // "Helm", "Armor", "Pants", "Gloves", "Boots" for slots 2 to 6; empty otherwise.
  static std::string_view PartName(int slot) noexcept;
};
