// The receive path from the socket to the handler on loopback: a sender
// writes pre-encoded frames; the client's connection reads them on the I/O
// thread, its receive path splits each read into one batch, the dispatch
// queue carries the batch over and the main thread runs its packets into a
// handler. Beside it, in the same run, the anchor: a hand-written reader on
// its own thread that reads the same stream from an identical sender on the
// same loopback, splits each read into one batch (bodies in one buffer) and
// hands it to the main thread under a mutex. Each iteration times both; the
// time shown is the project's, `ratio` is project / anchor.

#include <benchmark/benchmark.h>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/packets/in_packet.h"
#include "network/frame_keys.h"
#include "network/io_service.h"
#include "network/network_dispatcher.h"
#include "network/tcp_connection.h"
#include "testing/loopback/key_tables.h"
#include "testing/loopback/wire_frame.h"

namespace {

using Clock = std::chrono::steady_clock;

FrameKeys BenchKeys() {
  FrameKeys keys;
  keys.Key1 = {0x13, 0x27, 0x3B, 0x4F, 0x63, 0x77, 0x8B, 0x9F};
  keys.Key2 = {0xA4, 0xB8, 0xCC, 0xE0, 0xF4, 0x08, 0x1C, 0x30};
  for (int a = 0; a < 8; ++a)
    for (int b = 0; b < 8; ++b) keys.FinalKey[a][b] = static_cast<std::uint8_t>(0x29 + a * 11 + b * 5);
  return keys;
}

loopback::KeyTables Tables(const FrameKeys& keys) {
  loopback::KeyTables t;
  t.key1 = keys.Key1;
  t.key2 = keys.Key2;
  t.finalKey = keys.FinalKey;
  return t;
}

// Writes the block of frames once per request.
class Sender {
 public:
  explicit Sender(std::vector<std::uint8_t> block)
      : _block(std::move(block)), _acceptor(_io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    _thread = std::thread([this] {
      asio::ip::tcp::socket socket(_io);
      _acceptor.accept(socket);
      socket.set_option(asio::ip::tcp::no_delay(true));
      for (;;) {
        std::unique_lock lock(_mutex);
        _changed.wait(lock, [this] { return _requests > 0 || _stop; });
        if (_stop) return;
        --_requests;
        lock.unlock();
        std::error_code ec;
        asio::write(socket, asio::buffer(_block), ec);
        if (ec) return;
      }
    });
  }
  ~Sender() {
    {
      std::lock_guard guard(_mutex);
      _stop = true;
    }
    _changed.notify_all();
    _thread.join();
  }
  std::uint16_t Port() const { return _acceptor.local_endpoint().port(); }
  void Request() {
    {
      std::lock_guard guard(_mutex);
      ++_requests;
    }
    _changed.notify_all();
  }

 private:
  std::vector<std::uint8_t> _block;
  asio::io_context _io;
  asio::ip::tcp::acceptor _acceptor;
  std::thread _thread;
  std::mutex _mutex;
  std::condition_variable _changed;
  int _requests = 0;
  bool _stop = false;
};

// The anchor: a blocking reader that splits each read of the stream into one
// batch and hands the batches to the main thread under a mutex.
class AnchorReader {
 public:
  struct Frame {
    std::uint16_t code;
    std::uint32_t offset;
    std::uint32_t size;
  };
  struct Batch {
    std::vector<std::uint8_t> bytes;
    std::vector<Frame> frames;
  };

  AnchorReader(const FrameKeys& keys, std::uint16_t port) : _keys(keys), _socket(_io) {
    _socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    _socket.set_option(asio::ip::tcp::no_delay(true));
    _socket.set_option(asio::socket_base::receive_buffer_size(262144));
    _thread = std::thread([this] { Run(); });
  }
  ~AnchorReader() {
    _stop.store(true);
    std::error_code ignored;
    _socket.shutdown(asio::socket_base::shutdown_both, ignored);
    _thread.join();
  }
  // Main thread: the batches that arrived, oldest first.
  void Take(std::deque<Batch>& out) {
    std::lock_guard guard(_mutex);
    out.swap(_batches);
  }

 private:
  void Run() {
    std::vector<std::uint8_t> buffer(262144);
    std::uint8_t header[12];
    std::size_t headerHave = 0;
    std::uint16_t code = 0;
    std::uint8_t key = 0;
    std::size_t bodySize = 0;
    std::size_t bodyHave = 0;
    bool inBody = false;
    std::vector<std::uint8_t> pending;
    while (!_stop.load()) {
      std::error_code ec;
      const std::size_t n = _socket.read_some(asio::buffer(buffer), ec);
      if (ec) return;
      Batch batch;
      batch.bytes.reserve(n);
      std::size_t at = 0;
      while (at < n) {
        if (!inBody) {
          const std::size_t take = std::min(12 - headerHave, n - at);
          std::memcpy(header + headerHave, buffer.data() + at, take);
          headerHave += take;
          at += take;
          if (headerHave < 12) break;
          std::uint8_t a = 0;
          std::uint8_t b = 0;
          _keys.GetKey1(header[0], a);
          _keys.GetKey2(header[1], b);
          key = _keys.FinalKey[a][b];
          std::uint8_t h[6];
          for (int i = 0; i < 6; ++i) h[i] = static_cast<std::uint8_t>(header[6 + i] + key);
          code = static_cast<std::uint16_t>(h[0] | (h[1] << 8));
          const std::uint32_t length = h[2] | (h[3] << 8) | (h[4] << 16) | (static_cast<std::uint32_t>(h[5]) << 24);
          bodySize = length - 6;
          bodyHave = 0;
          headerHave = 0;
          inBody = true;
          pending.resize(bodySize);
        }
        const std::size_t take = std::min(bodySize - bodyHave, n - at);
        for (std::size_t i = 0; i < take; ++i) pending[bodyHave + i] = static_cast<std::uint8_t>(buffer[at + i] + key);
        bodyHave += take;
        at += take;
        if (bodyHave < bodySize) break;
        const auto offset = static_cast<std::uint32_t>(batch.bytes.size());
        batch.bytes.insert(batch.bytes.end(), pending.begin(), pending.end());
        batch.frames.push_back({code, offset, static_cast<std::uint32_t>(bodySize)});
        inBody = false;
      }
      if (batch.frames.empty()) continue;
      std::lock_guard guard(_mutex);
      _batches.push_back(std::move(batch));
    }
  }

  const FrameKeys _keys;
  asio::io_context _io;
  asio::ip::tcp::socket _socket;
  std::atomic<bool> _stop{false};
  std::mutex _mutex;
  std::deque<Batch> _batches;
  std::thread _thread;
};

void BM_ReceivePathSocketToHandler(benchmark::State& state) {
  const int packets = 20000;
  const std::size_t bodySize = static_cast<std::size_t>(state.range(0));
  const FrameKeys keys = BenchKeys();
  loopback::WireFrameEncoder encoder(Tables(keys), 1);
  std::vector<std::uint8_t> block;
  const std::vector<std::uint8_t> body(bodySize, 0x5A);
  for (int i = 0; i < packets; ++i) {
    auto frame = encoder.Encode(static_cast<std::uint16_t>(48), body);
    block.insert(block.end(), frame.begin(), frame.end());
  }
  Sender sender(block);
  Sender anchorSender(block);

  auto queue = std::make_shared<DispatchQueue>();
  MainThreadPost post = [queue](engine::UniqueFunction<void()> a) { return queue->Post(std::move(a)); };
  std::int64_t handled = 0;
  std::uint64_t checksum = 0;
  auto receive = std::make_shared<ReceivePath>(std::make_shared<const FrameKeys>(keys), post, [&](InPacket& p) {
    ++handled;
    checksum += p.GetUInt8();
  });
  receive->SetCurrent(1);
  bool connected = false;
  auto events = std::make_shared<TcpConnection::Events>();
  events->connected = [&](std::uint64_t) { connected = true; };
  IoService io;  // stopped before the state its handlers reach
  io.Start();
  auto connection = TcpConnection::Create(io, 1, receive, post, events);
  connection->Start("127.0.0.1", sender.Port());

  std::vector<DispatchQueue::Action> batch;
  auto drain = [&] {
    batch.clear();
    queue->TakeBatch(batch, NetworkDispatcher::MAX_ACTIONS_PER_FRAME);
    for (auto& a : batch) a();
  };
  while (!connected) drain();

  AnchorReader anchor(keys, anchorSender.Port());
  std::int64_t anchorHandled = 0;
  std::deque<AnchorReader::Batch> arrived;
  auto anchorDrain = [&] {
    anchor.Take(arrived);
    for (const AnchorReader::Batch& b : arrived) {
      for (const AnchorReader::Frame& f : b.frames) {
        // The same handler work on a packet that reads the body in place.
        InPacket p = InPacket::Borrowed(f.code, std::span(b.bytes).subspan(f.offset, f.size));
        ++anchorHandled;
        checksum += p.GetUInt8();
      }
    }
    arrived.clear();
  };

  double projectSeconds = 0;
  double anchorSeconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    const std::int64_t anchorTarget = anchorHandled + packets;
    anchorSender.Request();
    while (anchorHandled < anchorTarget) anchorDrain();
    anchorSeconds += std::chrono::duration<double>(Clock::now() - start).count();

    start = Clock::now();
    const std::int64_t target = handled + packets;
    sender.Request();
    while (handled < target) drain();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    projectSeconds += seconds;
    state.SetIterationTime(seconds);
  }
  benchmark::DoNotOptimize(checksum);
  state.SetItemsProcessed(state.iterations() * packets);
  state.SetBytesProcessed(state.iterations() * packets * static_cast<std::int64_t>(bodySize + 12));
  state.counters["anchor_ms"] = anchorSeconds * 1000.0 / static_cast<double>(state.iterations());
  state.counters["ratio"] = anchorSeconds > 0 ? projectSeconds / anchorSeconds : 0;
  state.counters["batches"] = static_cast<double>(receive->BatchesPosted());
  connection->Close();
}
BENCHMARK(BM_ReceivePathSocketToHandler)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
