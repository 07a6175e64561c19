/*
 * Decodes an animation record recursively: nested records are read from the same packet by the
 * same routine, each starting where the previous read stopped. The read order is therefore the
 * wire format, and a skipped or reordered field would shift everything after it.
 */
#include "core/records/animation_data.h"

#include <string>

#include "core/packets/in_packet.h"

AnimationData::AnimationData(InPacket& packet) { Read(packet, 0); }

AnimationData::AnimationData(InPacket& packet, int depth) { Read(packet, depth); }

void AnimationData::Read(InPacket& packet, int depth) {
  // The outermost record has depth 0, so 16 nested levels pass and the 17th throws before reading
  // anything.
  if (depth > MAX_NESTING) {
    throw PacketFormatError("animation record nested deeper than " + std::to_string(MAX_NESTING) + " levels");
  }
  AnimationHash = packet.GetInt32();
  Flags.Read(packet);
  Speed = packet.GetFloat();
  // The optional parts follow in this order, not in the order of their ids.
  if (Flags.HasId(FLAG_SOUND)) Sound = packet.GetString();
  if (Flags.HasId(FLAG_CHAINED)) {
    // Plain new is used because make_shared cannot reach the private constructor that carries the
    // depth.
    ChainedAnimationData = std::shared_ptr<const AnimationData>(new AnimationData(packet, depth + 1));
  }
  if (Flags.HasId(FLAG_OFFSET)) Offset = packet.GetVector3();
  if (Flags.HasId(FLAG_EQUIPMENT)) {
    // Filled locally and stored only once complete. A count of 0 still leaves a map present, but
    // empty.
    EquipmentMap overrides;
    const std::uint8_t count = packet.GetUInt8();
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t slot = packet.GetUInt8();
      auto record = std::shared_ptr<const AnimationData>(new AnimationData(packet, depth + 1));
      if (!overrides.emplace(slot, std::move(record)).second) {
        throw PacketFormatError("animation record repeats equipment slot " + std::to_string(slot));
      }
    }
    EquipmentAnimationData = std::move(overrides);
  }
  if (Flags.HasId(FLAG_TIME)) Time = packet.GetFloat();
}

std::shared_ptr<const AnimationData> AnimationData::GetEquipmentAnimationData(std::uint8_t slotId) const {
  if (!EquipmentAnimationData) return nullptr;
  const auto it = EquipmentAnimationData->find(slotId);
  return it == EquipmentAnimationData->end() ? nullptr : it->second;
}
