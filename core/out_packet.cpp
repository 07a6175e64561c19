/*
 * Builds an outgoing packet in a growing byte buffer and hands it to the sink registered for its
 * link, game server or connect server. The writers append at _pos, which starts behind the room
 * left for the frame header; Set and Encode change bytes already in the buffer. The sinks and the
 * clock are shared by the process behind one mutex: callers copy the shared pointer under the lock
 * and call it after release. The seed and its tick let SynchronisedTick continue a time given from
 * outside.
 */
#include "core/out_packet.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/packet_utf8.h"

std::atomic<std::int64_t> OutPacket::_seed{0};
std::atomic<std::int64_t> OutPacket::_seedTick{0};

namespace {

constexpr int GAME_SERVER_LINK = 0;
constexpr int CONNECT_SERVER_LINK = 1;
// Positions are 32-bit, so a frame may not grow past what they can address.
constexpr std::int64_t MAX_FRAME = std::numeric_limits<std::int32_t>::max();

const std::chrono::steady_clock::time_point START = std::chrono::steady_clock::now();

// The registered sinks and the clock: set on the main thread, read by
// whichever thread sends. Senders take a snapshot and call it unlocked.
struct LinkState {
  std::mutex lock;
  std::shared_ptr<const OutPacket::Sink> sinks[2];
  // Id 0 means no sink. Ids are counted up from 1 across both links, so a handle can tell its own
  // registration from a later one.
  std::uint64_t sinkIds[2] = {0, 0};
  std::uint64_t nextId = 0;
  std::shared_ptr<const OutPacket::Clock> clock;
};

LinkState& State() {
  static LinkState state;
  return state;
}

}  // namespace

OutPacket::SinkRegistration::SinkRegistration(SinkRegistration&& other) noexcept
    : _link(std::exchange(other._link, -1)), _id(std::exchange(other._id, 0)) {}

OutPacket::SinkRegistration& OutPacket::SinkRegistration::operator=(SinkRegistration&& other) noexcept {
  if (this != &other) {
    // Withdraws the sink this handle still owns; overwriting the id first would leave that sink
    // registered with no handle to remove it.
    Reset();
    _link = std::exchange(other._link, -1);
    _id = std::exchange(other._id, 0);
  }
  return *this;
}

void OutPacket::SinkRegistration::Reset() {
  if (_id == 0) return;
  auto& state = State();
  std::shared_ptr<const Sink> old;  // released outside the lock
  {
    std::lock_guard guard(state.lock);
    // Only the registration still in force is removed. If sink A got id 1 and sink B then replaced
    // it with id 2, resetting A's handle finds 2 and leaves B in place.
    if (state.sinkIds[_link] == _id) {
      old = std::move(state.sinks[_link]);
      state.sinkIds[_link] = 0;
    }
  }
  _id = 0;
  _link = -1;
}

bool OutPacket::SinkRegistration::Active() const {
  if (_id == 0) return false;
  auto& state = State();
  std::lock_guard guard(state.lock);
  return state.sinkIds[_link] == _id;
}

OutPacket::OutPacket(std::uint16_t code, std::int32_t capacity) : _code(code) {
  const std::int64_t body = std::max<std::int32_t>(capacity, 0);
  // The default capacity is the length of the whole buffer, header included; any other value
  // counts body bytes, and the header is added on top. A negative capacity gives room for the
  // header alone.
  const std::int64_t length = capacity == DEFAULT_CAPACITY ? DEFAULT_CAPACITY
                                                           : std::min(body + FRAME_HEADER_SIZE, MAX_FRAME);
  _buffer.assign(static_cast<std::size_t>(length), 0);
  _pos = FRAME_HEADER_SIZE;
}

OutPacket::OutPacket(OutPacket&& other) noexcept
    : _buffer(std::move(other._buffer)), _pos(std::exchange(other._pos, 0)), _code(other._code) {
  other._buffer.clear();
}

OutPacket& OutPacket::operator=(OutPacket&& other) noexcept {
  if (this != &other) {
    _buffer = std::move(other._buffer);
    other._buffer.clear();
    _pos = std::exchange(other._pos, 0);
    _code = other._code;
  }
  return *this;
}

void OutPacket::Grow(std::int64_t extra) {
  const std::int64_t needed = static_cast<std::int64_t>(_pos) + extra;
  if (needed > MAX_FRAME) throw std::length_error("packet larger than 2 GiB");
  // Starts from at least 1 because doubling 0, the size after a move, would never end. With 16
  // bytes, _pos 14 and extra 8, needed is 22 and the length becomes 32.
  std::int64_t length = std::max<std::int64_t>(static_cast<std::int64_t>(_buffer.size()), 1);
  while (length < needed) length *= 2;
  // Doubling may overshoot the limit; needed was checked against it above, so the capped length
  // still holds it.
  _buffer.resize(static_cast<std::size_t>(std::min(length, MAX_FRAME)), 0);
}

OutPacket& OutPacket::AddUInt8(std::uint8_t value) {
  Reserve(1);
  _buffer[static_cast<std::size_t>(_pos++)] = value;
  return *this;
}

OutPacket& OutPacket::AddFloat(float value) { return AddFixed(std::bit_cast<std::uint32_t>(value)); }

OutPacket& OutPacket::AddString(std::string_view text) {
  // Only the text before an embedded zero goes out: the reader stops there,
  // and bytes behind it would be read as the following fields.
  if (const auto zero = text.find('\0'); zero != std::string_view::npos) text = text.substr(0, zero);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (PacketUtf8::ValidPrefix(bytes) == bytes.size()) {
    Reserve(static_cast<std::int64_t>(bytes.size()) + 1);
    if (!bytes.empty()) std::memcpy(_buffer.data() + _pos, bytes.data(), bytes.size());
    _pos += static_cast<std::int32_t>(bytes.size());
  } else {
    // Replacing malformed bytes can change the length, so the room is reserved from the cleaned
    // text and not from the input.
    const std::string clean = PacketUtf8::Sanitize(bytes);
    Reserve(static_cast<std::int64_t>(clean.size()) + 1);
    std::memcpy(_buffer.data() + _pos, clean.data(), clean.size());
    _pos += static_cast<std::int32_t>(clean.size());
  }
  _buffer[static_cast<std::size_t>(_pos++)] = 0;
  return *this;
}

void OutPacket::CheckPosition(std::int32_t pos, std::int32_t width) const {
  // The sum is formed in 64 bits, so a position near the 32-bit maximum cannot wrap and pass. The
  // limit is the buffer's size, not _pos.
  if (pos < 0 || static_cast<std::int64_t>(pos) + width > static_cast<std::int64_t>(_buffer.size())) {
    throw std::out_of_range("packet position " + std::to_string(pos) + " outside its " +
                            std::to_string(_buffer.size()) + "-byte buffer");
  }
}

void OutPacket::Set(std::int32_t pos, std::uint8_t value) {
  CheckPosition(pos, 1);
  _buffer[static_cast<std::size_t>(pos)] = value;
}

void OutPacket::Set(std::int32_t pos, std::uint16_t value) {
  CheckPosition(pos, 2);
  // Low byte first: 0x1234 is stored as 34 12.
  _buffer[static_cast<std::size_t>(pos)] = static_cast<std::uint8_t>(value);
  _buffer[static_cast<std::size_t>(pos) + 1] = static_cast<std::uint8_t>(value >> 8);
}

void OutPacket::Set(std::int32_t pos, std::int32_t value) {
  CheckPosition(pos, 4);
  const auto v = static_cast<std::uint32_t>(value);
  for (std::size_t i = 0; i < 4; ++i) _buffer[static_cast<std::size_t>(pos) + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void OutPacket::Encode(std::int32_t pos, std::uint8_t value) {
  CheckPosition(pos, 1);
  auto& byte = _buffer[static_cast<std::size_t>(pos)];
  // Subtracts modulo 256, which InPacket::DecodeData undoes by adding: 5 - 10 gives 251, and 251 +
  // 10 gives 5 again.
  byte = static_cast<std::uint8_t>(byte - value);
}

std::int64_t OutPacket::CurrentTick() {
  std::shared_ptr<const Clock> clock;
  {
    auto& state = State();
    std::lock_guard guard(state.lock);
    clock = state.clock;
  }
  // Called without the lock, so a clock that itself uses this class does not block on the mutex.
  // With no clock set, the time is milliseconds since START.
  if (clock && *clock) return (*clock)();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - START).count();
}

void OutPacket::SetClock(Clock clock) {
  auto& state = State();
  auto next = clock ? std::make_shared<const Clock>(std::move(clock)) : nullptr;
  // Declared after next, so the guard is destroyed first and the old clock, swapped into next, is
  // released unlocked.
  std::lock_guard guard(state.lock);
  state.clock.swap(next);
}

void OutPacket::UpdateSeed(std::int64_t value) {
  _seed.store(value, std::memory_order_relaxed);
  // Notes when the seed arrived, so that later ticks can add the time passed since.
  _seedTick.store(CurrentTick(), std::memory_order_relaxed);
}

std::int64_t OutPacket::SynchronisedTick() {
  // Wrapping arithmetic: a hostile seed must not make this undefined.
  const auto seed = static_cast<std::uint64_t>(Seed());
  // With seed 1000000 taken at tick 5000, a call at tick 5250 gives 1000250.
  const auto elapsed = static_cast<std::uint64_t>(CurrentTick()) - static_cast<std::uint64_t>(SeedTick());
  return static_cast<std::int64_t>(seed + elapsed);
}

bool OutPacket::Deliver(int link, OutPacket&& packet) {
  std::shared_ptr<const Sink> sink;
  {
    auto& state = State();
    std::lock_guard guard(state.lock);
    // This copy keeps the sink alive during the call even if its registration is reset meanwhile.
    sink = state.sinks[link];
  }
  // Nothing has been moved yet at this point, so after false the caller's packet is still whole.
  if (!sink || !*sink) return false;
  (*sink)(std::move(packet));
  return true;
}

bool OutPacket::Send() { return Deliver(GAME_SERVER_LINK, std::move(*this)); }

bool OutPacket::SendTick() {
  // The tick is appended to the body before the send, so it must be the last field, and each
  // further call appends another.
  AddInt64(SynchronisedTick());
  return Send();
}

bool OutPacket::SendCSS() { return Deliver(CONNECT_SERVER_LINK, std::move(*this)); }

OutPacket::SinkRegistration OutPacket::Register(int link, Sink sink) {
  auto& state = State();
  auto next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  std::uint64_t id = 0;
  {
    std::lock_guard guard(state.lock);
    state.sinks[link].swap(next);  // the old sink is released below, unlocked
    // An empty sink leaves id 0: the link is cleared and the returned handle is inactive.
    if (state.sinks[link]) id = ++state.nextId;
    state.sinkIds[link] = id;
  }
  return SinkRegistration(link, id);
}

OutPacket::SinkRegistration OutPacket::SetGameServerSink(Sink sink) { return Register(GAME_SERVER_LINK, std::move(sink)); }

OutPacket::SinkRegistration OutPacket::SetConnectServerSink(Sink sink) {
  return Register(CONNECT_SERVER_LINK, std::move(sink));
}

void OutPacket::ResetLinkState() {
  auto& state = State();
  // Declared before the guard so that the old sinks and clock are destroyed after unlocking.
  // nextId is not reset, so handles from before cannot match a later registration.
  std::shared_ptr<const Sink> oldSinks[2];
  std::shared_ptr<const Clock> oldClock;
  {
    std::lock_guard guard(state.lock);
    for (int link = 0; link < 2; ++link) {
      oldSinks[link] = std::move(state.sinks[link]);
      state.sinkIds[link] = 0;
    }
    oldClock = std::move(state.clock);
  }
  _seed.store(0, std::memory_order_relaxed);
  _seedTick.store(0, std::memory_order_relaxed);
}
