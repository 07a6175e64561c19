/*
 * Packets are built by appending little-endian values behind a reserved header, in a buffer that
 * doubles when full, and then passed to a sink chosen by link number. The static calls first find
 * a link state: the main thread takes it from its engine context, other threads from a published
 * weak pointer. That state guards its sinks, clock and seed with one mutex and copies them out
 * before calling them. Each registration carries an id, so it can remove only the sink it
 * installed.
 */
#include "core/packets/out_packet.h"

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

#include "core/packets/packet_utf8.h"
#include "engine/objects/context.h"

namespace {

constexpr int GAME_SERVER_LINK = 0;
constexpr int CONNECT_SERVER_LINK = 1;
// Positions are 32-bit signed, so the buffer may never grow past what _pos can index.
constexpr std::int64_t MAX_FRAME = std::numeric_limits<std::int32_t>::max();

const std::chrono::steady_clock::time_point START = std::chrono::steady_clock::now();

// Other threads have no current context: they reach the link state of the
// run on the main thread, published here while it lives (one run at a time).
struct Published {
  std::mutex lock;
  std::weak_ptr<OutPacket::LinkState> state;
};

// A function-local static is built on first use, so it is ready however early the first run is
// created.
Published& ThePublished() {
  static Published published;
  return published;
}

// The run's link state, kept in its context; shared so that registrations
// and other threads may hold it past the run.
struct RunLinkState {
  // The member initialiser of state has already run here, so the pointer published is valid. A
  // later run simply overwrites an earlier one.
  RunLinkState() {
    Published& p = ThePublished();
    std::lock_guard guard(p.lock);
    p.state = state;
  }
  ~RunLinkState() {
    Published& p = ThePublished();
    std::lock_guard guard(p.lock);
    // A newer run may have published itself meanwhile; its entry must survive the end of this one.
    if (p.state.lock() == state) p.state.reset();
  }
  RunLinkState(const RunLinkState&) = delete;
  RunLinkState& operator=(const RunLinkState&) = delete;

  std::shared_ptr<OutPacket::LinkState> state = std::make_shared<OutPacket::LinkState>();
};

}  // namespace

std::shared_ptr<OutPacket::LinkState> OutPacket::Link() {
  engine::Context* context = engine::Context::TryCurrent();
  if (context && context->IsMainThread()) return context->Slot<RunLinkState>().state;
  {
    Published& p = ThePublished();
    std::lock_guard guard(p.lock);
    if (auto state = p.state.lock()) return state;
  }
  // No run: nothing registered, seed 0, the real clock.
  return std::make_shared<LinkState>();
}

std::shared_ptr<OutPacket::LinkState> OutPacket::LinkHandle() {
  return engine::Context::Current().Slot<RunLinkState>().state;
}

// The source is left with id 0, which turns the Reset in its destructor into a no-op, so the sink
// is not unregistered twice.
OutPacket::SinkRegistration::SinkRegistration(SinkRegistration&& other) noexcept
    : _state(std::move(other._state)), _link(std::exchange(other._link, -1)), _id(std::exchange(other._id, 0)) {}

OutPacket::SinkRegistration& OutPacket::SinkRegistration::operator=(SinkRegistration&& other) noexcept {
  if (this != &other) {
    // The sink held so far must go first: once its id is overwritten, nothing could unregister it.
    Reset();
    _state = std::move(other._state);
    _link = std::exchange(other._link, -1);
    _id = std::exchange(other._id, 0);
  }
  return *this;
}

void OutPacket::SinkRegistration::Reset() {
  // Id 0 means nothing is held: default-built, moved from, already reset, or made from a null
  // sink. Repeated calls are therefore harmless.
  if (_id == 0) return;
  if (auto state = _state.lock()) {
    // Declared before the guard, hence destroyed after it. A sink's destructor may run code that
    // uses this state, and the mutex is not recursive.
    std::shared_ptr<const Sink> old;  // released outside the lock
    std::lock_guard guard(state->_lock);
    // If sink A got id 1 and sink B then took the same link with id 2, resetting A's registration
    // finds 2 here and leaves B alone.
    if (state->_sinkIds[_link] == _id) {
      old = std::move(state->_sinks[_link]);
      state->_sinkIds[_link] = 0;
    }
  }
  _state.reset();
  _id = 0;
  _link = -1;
}

bool OutPacket::SinkRegistration::Active() const {
  if (_id == 0) return false;
  auto state = _state.lock();
  if (!state) return false;
  std::lock_guard guard(state->_lock);
  return state->_sinkIds[_link] == _id;
}

OutPacket::OutPacket(std::uint16_t code, std::int32_t capacity) : _code(code) {
  const std::int64_t body = std::max<std::int32_t>(capacity, 0);
  // A capacity of 256 gives 256 bytes, 100 gives 112, and -5 gives just the 12 header bytes. The
  // sum is 64-bit, so a capacity near the 32-bit limit is capped instead of overflowing.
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

// Resizing may move the storage, so spans taken earlier from GetBuffer, AsSegment or AsMemory must
// not be used after an append.
void OutPacket::Grow(std::int64_t extra) {
  const std::int64_t needed = static_cast<std::int64_t>(_pos) + extra;
  if (needed > MAX_FRAME) throw std::length_error("packet larger than 2 GiB");
  // Starting from at least 1 matters for a moved-from packet, whose size 0 would double forever.
  // With 256 bytes, _pos 250 and 8 more to write, 258 are needed and the buffer becomes 512.
  std::int64_t length = std::max<std::int64_t>(static_cast<std::int64_t>(_buffer.size()), 1);
  while (length < needed) length *= 2;
  // Doubling can overshoot the limit, as 2^30 becomes 2^31; the cap still covers the need, which
  // was checked against the same limit above.
  _buffer.resize(static_cast<std::size_t>(std::min(length, MAX_FRAME)), 0);
}

OutPacket& OutPacket::AddUInt8(std::uint8_t value) {
  Reserve(1);
  _buffer[static_cast<std::size_t>(_pos++)] = value;
  return *this;
}

// Sends the raw bit pattern, not a converted number: 1.0f goes out as 00 00 80 3F.
OutPacket& OutPacket::AddFloat(float value) { return AddFixed(std::bit_cast<std::uint32_t>(value)); }

OutPacket& OutPacket::AddString(std::string_view text) {
  // Only the text before an embedded zero goes out: the reader stops there,
  // and bytes behind it would be read as the following fields.
  if (const auto zero = text.find('\0'); zero != std::string_view::npos) text = text.substr(0, zero);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // Well-formed text is copied straight from the caller. Otherwise a cleaned copy is made, and its
  // own size must be reserved because replacements can make it longer than the input.
  if (PacketUtf8::ValidPrefix(bytes) == bytes.size()) {
    Reserve(static_cast<std::int64_t>(bytes.size()) + 1);
    // Empty text may carry a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty()) std::memcpy(_buffer.data() + _pos, bytes.data(), bytes.size());
    _pos += static_cast<std::int32_t>(bytes.size());
  } else {
    const std::string clean = PacketUtf8::Sanitize(bytes);
    Reserve(static_cast<std::int64_t>(clean.size()) + 1);
    std::memcpy(_buffer.data() + _pos, clean.data(), clean.size());
    _pos += static_cast<std::int32_t>(clean.size());
  }
  _buffer[static_cast<std::size_t>(_pos++)] = 0;
  return *this;
}

void OutPacket::CheckPosition(std::int32_t pos, std::int32_t width) const {
  // The bound is the whole buffer, not the bytes written so far, so a position past Size but
  // within the capacity passes. The 64-bit sum keeps a large pos from wrapping.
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
  _buffer[static_cast<std::size_t>(pos)] = static_cast<std::uint8_t>(value);
  _buffer[static_cast<std::size_t>(pos) + 1] = static_cast<std::uint8_t>(value >> 8);
}

void OutPacket::Set(std::int32_t pos, std::int32_t value) {
  CheckPosition(pos, 4);
  // Unsigned bits make the shifts plain: -2 is stored as FE FF FF FF.
  const auto v = static_cast<std::uint32_t>(value);
  for (std::size_t i = 0; i < 4; ++i) _buffer[static_cast<std::size_t>(pos) + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void OutPacket::Encode(std::int32_t pos, std::uint8_t value) {
  CheckPosition(pos, 1);
  auto& byte = _buffer[static_cast<std::size_t>(pos)];
  // The subtraction happens in int and the cast wraps it: 5 minus 10 gives 251.
  byte = static_cast<std::uint8_t>(byte - value);
}

std::int64_t OutPacket::LinkState::CurrentTick() const {
  // This copy keeps the clock alive through the call even if SetClock replaces it on another
  // thread.
  std::shared_ptr<const Clock> clock;
  {
    std::lock_guard guard(_lock);
    clock = _clock;
  }
  if (clock && *clock) return (*clock)();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - START).count();
}

void OutPacket::LinkState::SetClock(Clock clock) {
  // An empty function is stored as a null pointer, which sends CurrentTick back to the steady
  // clock.
  auto next = clock ? std::make_shared<const Clock>(std::move(clock)) : nullptr;
  std::lock_guard guard(_lock);
  _clock.swap(next);  // the old clock is released below, unlocked
}

OutPacket::SeedReading OutPacket::LinkState::SeedAndTick() const {
  std::lock_guard guard(_lock);
  return _seed;
}

void OutPacket::LinkState::UpdateSeed(std::int64_t value) {
  // Must be read before locking: CurrentTick takes the same non-recursive mutex.
  const std::int64_t tick = CurrentTick();
  std::lock_guard guard(_lock);
  _seed = SeedReading{value, tick};
}

// Adds the time passed since the last update to its seed: seed 5000 stored at tick 200 gives 5150
// at tick 350. Before the first update both are 0 and the result is CurrentTick itself.
std::int64_t OutPacket::LinkState::SynchronisedTick() const {
  const SeedReading reading = SeedAndTick();
  // Wrapping arithmetic: a hostile seed must not make this undefined.
  const auto elapsed = static_cast<std::uint64_t>(CurrentTick()) - static_cast<std::uint64_t>(reading.tick);
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(reading.seed) + elapsed);
}

bool OutPacket::LinkState::Deliver(int link, OutPacket&& packet) const {
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard guard(_lock);
    sink = _sinks[link];
  }
  // Nothing has been moved yet at this point, so an undelivered packet keeps its contents.
  if (!sink || !*sink) return false;
  (*sink)(std::move(packet));
  return true;
}

std::int64_t OutPacket::CurrentTick() { return Link()->CurrentTick(); }

// The temporary handle from Link keeps the state alive until the call ends. With no run, the
// change lands in a throwaway state and is lost.
void OutPacket::SetClock(Clock clock) { Link()->SetClock(std::move(clock)); }

OutPacket::SeedReading OutPacket::SeedAndTick() { return Link()->SeedAndTick(); }

void OutPacket::UpdateSeed(std::int64_t value) { Link()->UpdateSeed(value); }

std::int64_t OutPacket::SynchronisedTick() { return Link()->SynchronisedTick(); }

bool OutPacket::Send() { return Link()->Deliver(GAME_SERVER_LINK, std::move(*this)); }

bool OutPacket::SendTick() {
  // Appended before the link is looked up, so the packet keeps these eight bytes even when the
  // send gives false.
  AddInt64(SynchronisedTick());
  return Send();
}

bool OutPacket::SendCSS() { return Link()->Deliver(CONNECT_SERVER_LINK, std::move(*this)); }

OutPacket::SinkRegistration OutPacket::Register(int link, Sink sink) {
  // Uses the current context and not Link, whose fallback could attach the sink to a state nobody
  // else sees.
  auto state = LinkHandle();
  auto next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  std::uint64_t id = 0;
  {
    std::lock_guard guard(state->_lock);
    state->_sinks[link].swap(next);  // the old sink is released below, unlocked
    // Only a real sink gets an id, from one rising counter shared by both links. A null sink
    // clears the link and yields an inactive registration with id 0.
    if (state->_sinks[link]) id = ++state->_nextId;
    state->_sinkIds[link] = id;
  }
  return SinkRegistration(state, link, id);
}

OutPacket::SinkRegistration OutPacket::SetGameServerSink(Sink sink) { return Register(GAME_SERVER_LINK, std::move(sink)); }

OutPacket::SinkRegistration OutPacket::SetConnectServerSink(Sink sink) {
  return Register(CONNECT_SERVER_LINK, std::move(sink));
}
