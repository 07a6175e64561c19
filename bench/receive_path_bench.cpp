// The receive path from the socket to the handler on loopback: a sender
// writes pre-encoded frames; the client's connection reads them on the I/O
// thread, its frame receiver completes the packets, the dispatch queue
// carries them over and the main thread runs them (at most 5000 a frame, as
// the dispatcher does) into a handler. Reported as packets per second.

#include <benchmark/benchmark.h>

#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/in_packet.h"
#include "network/frame_keys.h"
#include "network/io_service.h"
#include "network/network_dispatcher.h"
#include "network/tcp_connection.h"
#include "testing/loopback/key_tables.h"
#include "testing/loopback/wire_frame.h"

namespace {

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
  Sender sender(std::move(block));

  auto queue = std::make_shared<DispatchQueue>();
  MainThreadPost post = [queue](engine::UniqueFunction<void()> a) { return queue->Post(std::move(a)); };
  auto receive = std::make_shared<ReceivePath>(std::make_shared<const FrameKeys>(keys), post,
                                               [](std::uint64_t n) { return n == 1; });
  std::int64_t handled = 0;
  std::uint64_t checksum = 0;
  auto sub = receive->RecivedPacket().Add([&](InPacket& p) {
    ++handled;
    checksum += p.GetUInt8();
  });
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

  for (auto _ : state) {
    const std::int64_t target = handled + packets;
    sender.Request();
    while (handled < target) drain();
  }
  benchmark::DoNotOptimize(checksum);
  state.SetItemsProcessed(state.iterations() * packets);
  state.SetBytesProcessed(state.iterations() * packets * static_cast<std::int64_t>(bodySize + 12));
  connection->Close();
}
BENCHMARK(BM_ReceivePathSocketToHandler)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
