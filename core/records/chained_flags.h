#pragma once
// A set of small flag ids with a compact wire form: a group count, then per
// group one group byte and a 32-bit mask. Records use it to say which of
// their optional fields follow.

#include <cstdint>
#include <optional>
#include <vector>

class InPacket;
class OutPacket;

class ChainedFlags {
 public:
  // Ids per group; id = group * 32 + bit, so ids run from 0 to 8191.
  static constexpr std::uint32_t MAX_VALUE = 32;
  static constexpr std::uint32_t MAX_GROUPS = 256;

  ChainedFlags() = default;
  // A copy holds each id of the other set once, in its order (see Set).
  ChainedFlags(const ChainedFlags& other) { Set(other); }
  ChainedFlags& operator=(const ChainedFlags& other) {
    Set(other);
    return *this;
  }
  ChainedFlags(ChainedFlags&&) noexcept = default;
  ChainedFlags& operator=(ChainedFlags&&) noexcept = default;
  explicit ChainedFlags(InPacket& packet);

  // Replaces the content with the set read from the packet. Groups may come
  // in any order and repeat; repeated ids are kept. Reads past the end of the
  // packet give 0, so a short packet yields fewer or no groups.
  void Read(InPacket& packet);
  // Appends the wire form: groups with at least one id, ascending, each once.
  // Throws std::length_error for a set spanning all 256 groups, which the
  // one-byte group count cannot carry.
  void Write(OutPacket& packet) const;

  void Clear() { _flags.clear(); }
  // Appends the id unless it is already in the set.
  void Add(std::uint32_t id);
  // Removes the first occurrence of the id.
  void Remove(std::uint32_t id);
  bool HasId(std::uint32_t id) const;
  // Clears, then adds every id of the other set in its order; a null or
  // empty other set leaves this one empty.
  void Set(const ChainedFlags& chainedFlags);
  void Set(const ChainedFlags* chainedFlags);
  // A copy of the ids in list order, or nothing when the set is empty.
  std::optional<std::vector<std::uint32_t>> Get() const;
  // Same ids, compared as sets: order and repeats do not matter.
  bool Equals(const ChainedFlags& data) const;
  // False for no set.
  bool Equals(const ChainedFlags* data) const { return data != nullptr && Equals(*data); }
  bool IsEmpty() const { return _flags.empty(); }

  // The ids in list order, repeats included.
  const std::vector<std::uint32_t>& Ids() const { return _flags; }

  friend bool operator==(const ChainedFlags& a, const ChainedFlags& b) { return a.Equals(b); }

 private:
  std::vector<std::uint32_t> _flags;
};
