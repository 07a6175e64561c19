#pragma once
// One animation instruction for a unit, as the game server sends it with
// unit actions: a state hash, flags, speed and the optional parts the flags
// announce.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <glm/vec3.hpp>

#include "core/records/chained_flags.h"

class InPacket;

class AnimationData {
 public:
  // Flag ids of `Flags`.
  static constexpr std::uint32_t FLAG_LOOP = 0;
  static constexpr std::uint32_t FLAG_MAGIC_BOOK = 1;
  static constexpr std::uint32_t FLAG_HIDE_MAIN_WEAPON = 2;
  static constexpr std::uint32_t FLAG_CHAINED = 3;    // a nested record follows
  static constexpr std::uint32_t FLAG_SOUND = 4;      // a sound name follows
  static constexpr std::uint32_t FLAG_OFFSET = 5;     // three floats follow
  static constexpr std::uint32_t FLAG_EQUIPMENT = 6;  // per-slot records follow
  static constexpr std::uint32_t FLAG_FIXED_TIME = 7;
  static constexpr std::uint32_t FLAG_TIME = 8;       // a start time follows
  // Records nested inside a record (chained or per slot) may go this many
  // levels deep; deeper input is refused rather than recursed into.
  static constexpr int MAX_NESTING = 16;
  // The slot of the mount override.
  static constexpr std::uint8_t MOUNT_SLOT = 12;

  using EquipmentMap = std::map<std::uint8_t, std::shared_ptr<const AnimationData>>;

  AnimationData() = default;
  // Reads one record from the current position and leaves the position
  // behind it. Throws PacketFormatError for a slot repeated within one
  // record or nesting deeper than MAX_NESTING.
  explicit AnimationData(InPacket& packet);

  std::int32_t AnimationHash = 0;
  ChainedFlags Flags;
  float Speed = 0.0f;
  std::optional<std::string> Sound;
  glm::vec3 Offset{0.0f};
  std::shared_ptr<const AnimationData> ChainedAnimationData;
  std::optional<EquipmentMap> EquipmentAnimationData;
  float Time = 0.0f;

  bool IsLoop() const { return Flags.HasId(FLAG_LOOP); }
  bool IsMagicBook() const { return Flags.HasId(FLAG_MAGIC_BOOK); }
  bool HideMainWeapon() const { return Flags.HasId(FLAG_HIDE_MAIN_WEAPON); }
  bool IsFixedTime() const { return Flags.HasId(FLAG_FIXED_TIME); }
  bool IsTime() const { return Flags.HasId(FLAG_TIME); }

  // The override for the slot, or null when there is no override map or no
  // entry for the slot.
  std::shared_ptr<const AnimationData> GetEquipmentAnimationData(std::uint8_t slotId) const;

 private:
  AnimationData(InPacket& packet, int depth);
  void Read(InPacket& packet, int depth);
};
