/*
 * Converts between a flat list of flag ids and a wire form built from 32-bit masks. Read expands
 * each mask into ids, lowest bit first; Write folds the list back into one mask per group, which
 * sorts the ids and drops repeats. Add and Set search before they append, while Read appends
 * directly, so the other methods must cope with a list that holds repeats.
 */
#include "core/records/chained_flags.h"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <stdexcept>

#include "core/packets/in_packet.h"
#include "core/packets/out_packet.h"

ChainedFlags::ChainedFlags(InPacket& packet) { Read(packet); }

void ChainedFlags::Read(InPacket& packet) {
  _flags.clear();
  const std::uint8_t count = packet.GetUInt8();
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t group = packet.GetUInt8();
    std::uint32_t mask = packet.GetUInt32();
    while (mask != 0) {
      const auto bit = static_cast<std::uint32_t>(std::countr_zero(mask));
      // Group 2 with bit 5 gives 2 * 32 + 5 = 69.
      _flags.push_back(group * MAX_VALUE + bit);
      // Clears the lowest set bit, so the loop runs once per set bit: mask 0b1010 yields bits 1
      // and 3, then ends.
      mask &= mask - 1;
    }
  }
}

void ChainedFlags::Write(OutPacket& packet) const {
  if (_flags.empty()) {
    packet.AddUInt8(0);
    return;
  }
  std::array<std::uint32_t, MAX_GROUPS> masks{};
  for (const std::uint32_t id : _flags) {
    // Id 69 sets bit 5 of masks[2]; setting it again for a repeat changes nothing.
    masks[(id / MAX_VALUE) % MAX_GROUPS] |= 1u << (id % MAX_VALUE);
  }
  const auto groups = static_cast<std::uint32_t>(
      std::count_if(masks.begin(), masks.end(), [](std::uint32_t m) { return m != 0; }));
  // Checked before the first append, so the packet is unchanged when this throws.
  if (groups > 255) {
    throw std::length_error("flag set spans all 256 groups; its group count does not fit one byte");
  }
  packet.AddUInt8(static_cast<std::uint8_t>(groups));
  for (std::uint32_t group = 0; group < MAX_GROUPS; ++group) {
    if (masks[group] == 0) continue;
    packet.AddUInt8(static_cast<std::uint8_t>(group));
    packet.AddUInt32(masks[group]);
  }
}

void ChainedFlags::Add(std::uint32_t id) {
  if (!HasId(id)) _flags.push_back(id);
}

void ChainedFlags::Remove(std::uint32_t id) {
  const auto it = std::find(_flags.begin(), _flags.end(), id);
  if (it != _flags.end()) _flags.erase(it);
}

bool ChainedFlags::HasId(std::uint32_t id) const {
  return std::find(_flags.begin(), _flags.end(), id) != _flags.end();
}

void ChainedFlags::Set(const ChainedFlags& chainedFlags) {
  // Without this, the clear below would also empty the source.
  if (&chainedFlags == this) return;
  _flags.clear();
  _flags.reserve(chainedFlags._flags.size());
  // A read set may hold thousands of repeats; skip them without a quadratic scan.
  std::bitset<MAX_VALUE * MAX_GROUPS> seen;
  for (const std::uint32_t id : chainedFlags._flags) {
    if (id < seen.size()) {
      if (seen[id]) continue;
      seen[id] = true;
      _flags.push_back(id);
    } else {
      // Ids from 8192 up have no bit in `seen`, so Add searches the list instead.
      Add(id);
    }
  }
}

void ChainedFlags::Set(const ChainedFlags* chainedFlags) {
  if (chainedFlags == nullptr) {
    _flags.clear();
    return;
  }
  Set(*chainedFlags);
}

std::optional<std::vector<std::uint32_t>> ChainedFlags::Get() const {
  if (_flags.empty()) return std::nullopt;
  return _flags;
}

bool ChainedFlags::Equals(const ChainedFlags& data) const {
  auto a = _flags;
  auto b = data._flags;
  // Sorting comes first because unique drops only adjacent equals; both lists are copies.
  std::sort(a.begin(), a.end());
  a.erase(std::unique(a.begin(), a.end()), a.end());
  std::sort(b.begin(), b.end());
  b.erase(std::unique(b.begin(), b.end()), b.end());
  return a == b;
}
