/*
 * Checks UTF-8 and repairs it by alternating two steps: copy the longest well-formed run, then
 * replace one ill-formed piece. A single sequence decoder serves both the check and the repair, so
 * they agree on where a bad piece starts and how long it is.
 */
#include "core/packets/packet_utf8.h"

#include <cstring>

namespace {

// The array also holds a terminating zero, so it is appended with an explicit length of 3.
constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at bytes[i] (1 to 4), or, when
// it is ill-formed, 0 with `bad` set to the length of its maximal subpart.
std::size_t SequenceAt(std::span<const std::uint8_t> bytes, std::size_t i, std::size_t& bad) {
  const std::uint8_t lead = bytes[i];
  std::size_t length;
  std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    // Stray continuation bytes, C0 and C1 (always overlong) and F5 upwards can start no sequence,
    // so each is a bad piece of its own.
    bad = 1;
    return 0;
  }
  std::size_t j = 1;
  for (; j < length; ++j) {
    if (i + j >= bytes.size()) break;
    const std::uint8_t b = bytes[i + j];
    const std::uint8_t lo = j == 1 ? low : 0x80;
    const std::uint8_t hi = j == 1 ? high : 0xBF;
    if (b < lo || b > hi) break;
  }
  if (j == length) return length;
  // For E2 82 41 the loop stops at j = 2, so two bytes are replaced and the 41 is read afresh as a
  // letter.
  bad = j;
  return 0;
}

}  // namespace

std::size_t PacketUtf8::ValidPrefix(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    // Runs of ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      // Tests the top bit of all eight bytes at once, so byte order does not matter; memcpy avoids
      // an unaligned read.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t length = SequenceAt(bytes, i, bad);
    if (length == 0) return i;
    i += length;
  }
  return n;
}

void PacketUtf8::AppendSanitized(std::span<const std::uint8_t> bytes, std::string& out) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t good = ValidPrefix(bytes.subspan(i));
    out.append(reinterpret_cast<const char*>(bytes.data() + i), good);
    i += good;
    if (i >= bytes.size()) break;
    // ValidPrefix stopped here, so the sequence is ill-formed and bad comes back as at least 1,
    // which guarantees progress.
    std::size_t bad = 1;
    SequenceAt(bytes, i, bad);
    out.append(REPLACEMENT, 3);
    i += bad;
  }
}

std::string PacketUtf8::Sanitize(std::span<const std::uint8_t> bytes) {
  const std::size_t good = ValidPrefix(bytes);
  if (good == bytes.size()) return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string out;
  // A replacement adds at most two bytes, so the spare 8 cover four of them before the string must
  // grow.
  out.reserve(bytes.size() + 8);
  AppendSanitized(bytes, out);
  return out;
}
