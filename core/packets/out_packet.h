#pragma once
// A packet being built: its code and a growable buffer holding the whole
// frame. The first 12 bytes are reserved for the frame header, which the
// link's encoder fills in just before sending; writers append behind them.
//
// Sending goes through two link seams: the game-server link and the
// connect-server link register a sink each, and Send/SendCSS hand the packet
// (moved) to that sink. With no link registered a send drops the packet and
// gives false, as a send on a link without a connection would.
//
// The class also keeps the client's estimate of the game server's clock
// (Seed, SeedTick) and stamps packets with it (SendTick).
//
// The sinks, the clock and the seed belong to the run: they live in the
// current engine context (a fresh context starts with none, seed 0 and the
// real clock). On the main thread the static calls reach them through the
// current context; on another thread they reach the run of the main thread
// (the one made last that still lives), and with none they act as a run with
// nothing registered. Code that must stay with one run takes a handle
// (LinkHandle) on the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

class OutPacket {
 public:
  // Bytes reserved for the frame header.
  static constexpr std::int32_t FRAME_HEADER_SIZE = 12;
  // The usual capacity, header included.
  static constexpr std::int32_t DEFAULT_CAPACITY = 256;

  using Sink = std::function<void(OutPacket&&)>;
  using Clock = std::function<std::int64_t()>;

  // The game server's clock value last received and our tick then, read as
  // one: never the seed of one update with the tick of another.
  struct SeedReading {
    std::int64_t seed = 0;
    std::int64_t tick = 0;
  };

  // One run's sinks, clock and seed; defined below.
  class LinkState;

  // Unregisters its sink when destroyed (unless another sink replaced it).
  class SinkRegistration {
   public:
    SinkRegistration() = default;
    SinkRegistration(SinkRegistration&& other) noexcept;
    SinkRegistration& operator=(SinkRegistration&& other) noexcept;
    SinkRegistration(const SinkRegistration&) = delete;
    SinkRegistration& operator=(const SinkRegistration&) = delete;
    ~SinkRegistration() { Reset(); }
    void Reset();
    bool Active() const;

   private:
    friend class OutPacket;
    SinkRegistration(std::weak_ptr<LinkState> state, int link, std::uint64_t id)
        : _state(std::move(state)), _link(link), _id(id) {}
    std::weak_ptr<LinkState> _state;  // the run may end first
    int _link = -1;
    std::uint64_t _id = 0;
  };

  // `capacity` 256 is the whole initial buffer, header included; any other
  // value is a body size, to which the header is added (below 0 counts as 0).
  OutPacket(std::uint16_t code, std::int32_t capacity);
  static OutPacket Create(std::uint16_t packetCode) { return OutPacket(packetCode, DEFAULT_CAPACITY); }

  OutPacket(const OutPacket&) = default;
  OutPacket& operator=(const OutPacket&) = default;
  // A moved-from packet has no buffer; encoding it fails.
  OutPacket(OutPacket&& other) noexcept;
  OutPacket& operator=(OutPacket&& other) noexcept;

  std::uint16_t Code() const { return _code; }
  // Frame bytes written so far, header included.
  std::int32_t Size() const { return _pos; }
  std::int32_t Capacity() const { return static_cast<std::int32_t>(_buffer.size()); }

  OutPacket& AddUInt8(std::uint8_t value);
  OutPacket& AddUInt16(std::uint16_t value) { return AddFixed(value); }
  OutPacket& AddUInt32(std::uint32_t value) { return AddFixed(value); }
  OutPacket& AddUInt64(std::uint64_t value) { return AddFixed(value); }
  OutPacket& AddInt16(std::int16_t value) { return AddFixed(static_cast<std::uint16_t>(value)); }
  OutPacket& AddInt32(std::int32_t value) { return AddFixed(static_cast<std::uint32_t>(value)); }
  OutPacket& AddInt64(std::int64_t value) { return AddFixed(static_cast<std::uint64_t>(value)); }
  OutPacket& AddFloat(float value);
  OutPacket& AddBool(bool value) { return AddUInt8(value ? 1 : 0); }
  // UTF-8 text up to its first zero byte, then one zero byte; malformed
  // sequences are written as U+FFFD. Null or empty text is the zero byte alone.
  OutPacket& AddString(std::string_view text);
  OutPacket& AddString(const char* text) { return AddString(text ? std::string_view(text) : std::string_view()); }

  // Little-endian writes at an absolute position inside the buffer; neither
  // Size nor the capacity changes. Throws std::out_of_range outside it.
  void Set(std::int32_t pos, std::uint8_t value);
  void Set(std::int32_t pos, std::uint16_t value);
  void Set(std::int32_t pos, std::int32_t value);
  // Subtracts `value` (mod 256) from the byte at `pos`.
  void Encode(std::int32_t pos, std::uint8_t value);

  // The whole buffer (capacity bytes).
  std::span<std::uint8_t> GetBuffer() { return _buffer; }
  // The frame as it goes onto the socket: bytes 0 to Size - 1.
  std::span<const std::uint8_t> AsSegment() const { return {_buffer.data(), static_cast<std::size_t>(_pos)}; }
  std::span<std::uint8_t> AsMemory() { return {_buffer.data(), static_cast<std::size_t>(_pos)}; }

  // The client's real-time clock: whole milliseconds since start.
  static std::int64_t CurrentTick();
  // Replaces the clock (null restores the real one).
  static void SetClock(Clock clock);
  // The game server's clock value last received, and our CurrentTick then.
  static std::int64_t Seed() { return SeedAndTick().seed; }
  static std::int64_t SeedTick() { return SeedAndTick().tick; }
  static SeedReading SeedAndTick();
  static void UpdateSeed(std::int64_t value);
  // The server's clock as the client estimates it now.
  static std::int64_t SynchronisedTick();

  // Hands the packet to the game-server link; the packet is moved from.
  // False when no link is registered (the packet is dropped).
  bool Send();
  // Appends the synchronised clock (signed 64-bit), then Send().
  bool SendTick();
  // Hands the packet to the connect-server link.
  bool SendCSS();
  static bool SendSimple(std::uint16_t packetCode) { return Create(packetCode).Send(); }
  static bool SendSimpleCSS(std::uint16_t packetCode) { return Create(packetCode).SendCSS(); }

  // The links register themselves here; a later registration replaces an
  // earlier one. A registration may be reset on any thread.
  [[nodiscard]] static SinkRegistration SetGameServerSink(Sink sink);
  [[nodiscard]] static SinkRegistration SetConnectServerSink(Sink sink);

  // The current run's state, for code on other threads; main thread only.
  static std::shared_ptr<LinkState> LinkHandle();

 private:
  template <typename T>
  OutPacket& AddFixed(T value);
  // Makes `extra` more bytes fit behind _pos.
  void Reserve(std::int64_t extra) {
    if (static_cast<std::int64_t>(_pos) + extra > static_cast<std::int64_t>(_buffer.size())) Grow(extra);
  }
  // Doubles the buffer until they fit.
  void Grow(std::int64_t extra);
  void CheckPosition(std::int32_t pos, std::int32_t width) const;
  static std::shared_ptr<LinkState> Link();
  static SinkRegistration Register(int link, Sink sink);

  std::vector<std::uint8_t> _buffer;
  std::int32_t _pos = 0;
  std::uint16_t _code = 0;
};

// Any thread. Senders and clock readers take a snapshot under the lock and
// call it unlocked, so a sink or clock may itself use the state.
class OutPacket::LinkState {
 public:
  std::int64_t CurrentTick() const;
  void SetClock(Clock clock);
  SeedReading SeedAndTick() const;
  // Stores the seed with CurrentTick() as its tick.
  void UpdateSeed(std::int64_t value);
  std::int64_t SynchronisedTick() const;
  // False when no sink is registered for the link (the packet is dropped).
  bool Deliver(int link, OutPacket&& packet) const;

 private:
  friend class OutPacket;
  mutable std::mutex _lock;
  std::shared_ptr<const Sink> _sinks[2];
  std::uint64_t _sinkIds[2] = {0, 0};
  std::uint64_t _nextId = 0;
  std::shared_ptr<const Clock> _clock;
  SeedReading _seed;
};

template <typename T>
OutPacket& OutPacket::AddFixed(T value) {
  constexpr std::size_t N = sizeof(T);
  Reserve(N);
  std::uint8_t* p = _buffer.data() + _pos;
  for (std::size_t i = 0; i < N; ++i) p[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
  _pos += static_cast<std::int32_t>(N);
  return *this;
}
