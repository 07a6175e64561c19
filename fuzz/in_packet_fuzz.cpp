// Runs the packet readers over arbitrary bodies. The first byte says how many
// of the following bytes are a script of reads; the rest is the body.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "core/records/animation_data.h"
#include "core/records/chained_flags.h"
#include "core/packets/in_packet.h"
#include "core/records/objective_data.h"
#include "core/packets/out_packet.h"
#include "core/packets/packet_utf8.h"

namespace {

// The valid UTF-8 prefix must cover the whole text, so one malformed byte anywhere traps.
void CheckText(const std::string& text) {
  if (PacketUtf8::ValidPrefix({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}) != text.size()) {
    __builtin_trap();
  }
}

// Counts the record itself plus everything chained or attached to it, with the root at depth 0.
// Trapping on depth also bounds this function's own recursion.
std::size_t CountRecords(const AnimationData& data, int depth) {
  if (depth > AnimationData::MAX_NESTING + 1) __builtin_trap();
  std::size_t n = 1;
  if (data.ChainedAnimationData) n += CountRecords(*data.ChainedAnimationData, depth + 1);
  if (data.EquipmentAnimationData) {
    for (const auto& [slot, record] : *data.EquipmentAnimationData) n += CountRecords(*record, depth + 1);
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // Capped so that the body never starts past the input. With 10 bytes and a first byte of 40, 40
  // % 32 = 8 leaves 8 script bytes and 1 body byte; with 5 bytes the script takes the remaining 4
  // and the body is empty.
  const std::size_t scriptLength = data[0] % 32 < size - 1 ? data[0] % 32 : size - 1;
  const std::span<const std::uint8_t> script(data + 1, scriptLength);
  const std::span<const std::uint8_t> body(data + 1 + scriptLength, size - 1 - scriptLength);

  InPacket packet(body);
  // With no script, read one animation record: the most complex reader.
  if (script.empty()) {
    try {
      const AnimationData record(packet);
      // Records must not outgrow the input that made them: a 10-byte body allows 12 at most.
      if (CountRecords(record, 0) > body.size() + 2) __builtin_trap();
    } catch (const PacketFormatError&) {
    }
    return 0;
  }
  for (const std::uint8_t op : script) {
    const std::int32_t before = packet.ReadOffset();
    // The low four bits pick the read and bit 0x10 is its flag where one is needed: 0x08 and 0x18
    // both read a colour, with false and true.
    switch (op % 16) {
      case 0: packet.GetUInt8(); break;
      case 1: packet.GetInt16(); break;
      case 2: packet.GetUInt32(); break;
      case 3: packet.GetInt64(); break;
      case 4: packet.GetFloat(); break;
      case 5: CheckText(packet.GetString()); break;
      case 6: packet.GetVector3(); break;
      case 7: packet.GetColorFromBytes(); break;
      case 8: {
        const glm::vec4 c = packet.GetColor(op & 0x10);
        for (int i = 0; i < 4; ++i) {
          // Written as a negated range so that NaN traps too.
          if (!(c[i] >= 0.0f && c[i] <= 1.0f)) __builtin_trap();
        }
        break;
      }
      case 9: {
        const ChainedFlags flags = packet.GetChainedFlags();
        OutPacket out = OutPacket::Create(1);
        try {
          flags.Write(out);
        } catch (const std::length_error&) {
        }
        // A copy must equal its source, whether or not the flags fitted into the packet above.
        const ChainedFlags copy(flags);
        if (!copy.Equals(flags)) __builtin_trap();
        break;
      }
      case 10:
        try {
          const AnimationData record = packet.GetAnimationData();
          CountRecords(record, 0);
        } catch (const PacketFormatError&) {
        }
        break;
      case 11: {
        const ObjectiveData objective(packet, op & 0x10);
        objective.Progress();
        for (const auto& param : objective.Params) CheckText(ObjectiveDefines::GetParamValue(&param));
        break;
      }
      // The signed cast makes backward skips possible: 0x1C moves by 84, 0xFC by -12.
      case 12: packet.Skip(static_cast<std::int8_t>(op) * 3); break;
      case 13: packet.RemainingSize(op >> 4); break;
      case 14: packet.GetVector2(); break;
      default: packet.GetBool(); break;
    }
    if (packet.ReadOffset() < 0 || packet.ReadOffset() > packet.BodySize()) __builtin_trap();
    // Skip is the one operation that may move the offset back.
    if (op % 16 != 12 && packet.ReadOffset() < before) __builtin_trap();
  }
  return 0;
}
