// The main-thread dispatch queue and the game-server router:
//   - a socket-like thread posts 5000 actions, the main thread runs them in
//     one frame's budget;
//   - 1,000,000 packets routed to a registered handler, to a fixed handler,
//     and dropped for want of one;
//   - routed packets from the socket's bytes to the handler (the receive
//     path's batches, the queue, the router) in 10x steps from 100 to
//     100,000: the time per packet should stay flat.

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "core/packets/in_packet.h"
#include "engine/objects/game_object.h"
#include "network/network_dispatcher.h"
#include "network/packet_code.h"
#include "network/packet_encode.h"
#include "network/packet_receiver.h"
#include "network/tcp_connection.h"
#include "core/packets/out_packet.h"
#include "testing/frame_pump.h"

namespace {

constexpr int ACTIONS = static_cast<int>(NetworkDispatcher::MAX_ACTIONS_PER_FRAME);
constexpr int PACKETS = 1'000'000;

// A thread that posts a batch of actions whenever asked.
class Producer {
 public:
  explicit Producer(std::atomic<std::int64_t>& counter) : _counter(counter), _thread([this] { Run(); }) {}
  ~Producer() {
    {
      std::lock_guard guard(_lock);
      _stop = true;
    }
    _wake.notify_one();
    _thread.join();
  }
  // Asks for one batch and waits until it is posted.
  void PostBatch() {
    const std::int64_t target = _posted.load(std::memory_order_acquire) + 1;
    {
      std::lock_guard guard(_lock);
      ++_requested;
    }
    _wake.notify_one();
    while (_posted.load(std::memory_order_acquire) < target) std::this_thread::yield();
  }

 private:
  void Run() {
    std::int64_t done = 0;
    for (;;) {
      {
        std::unique_lock guard(_lock);
        _wake.wait(guard, [&] { return _stop || _requested > done; });
        if (_stop) return;
      }
      std::atomic<std::int64_t>* counter = &_counter;
      for (int i = 0; i < ACTIONS; ++i) {
        NetworkDispatcher::Enqueue([counter] { counter->fetch_add(1, std::memory_order_relaxed); });
      }
      ++done;
      _posted.store(done, std::memory_order_release);
    }
  }

  std::atomic<std::int64_t>& _counter;
  std::mutex _lock;
  std::condition_variable _wake;
  std::int64_t _requested = 0;
  bool _stop = false;
  std::atomic<std::int64_t> _posted{0};
  std::thread _thread;
};

// One iteration: another thread posts 5000 actions, one frame's run drains them.
void BM_PostFromThreadAndDrainOneFrame(benchmark::State& state) {
  testkit::TestEngine engine;
  NetworkDispatcher* dispatcher = engine::GameObject::Create("Network")->AddComponent<NetworkDispatcher>();
  std::atomic<std::int64_t> ran{0};
  Producer producer(ran);
  for (auto _ : state) {
    producer.PostBatch();
    benchmark::DoNotOptimize(dispatcher->RunQueued());
  }
  if (ran.load() != state.iterations() * ACTIONS) state.SkipWithError("actions were lost");
  state.SetItemsProcessed(state.iterations() * ACTIONS);
}
BENCHMARK(BM_PostFromThreadAndDrainOneFrame)->Unit(benchmark::kMicrosecond);

// The main thread's share alone: 5000 queued actions run in one frame.
void BM_DrainOneFrame(benchmark::State& state) {
  testkit::TestEngine engine;
  NetworkDispatcher* dispatcher = engine::GameObject::Create("Network")->AddComponent<NetworkDispatcher>();
  std::int64_t ran = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < ACTIONS; ++i) NetworkDispatcher::Enqueue([&ran] { ++ran; });
    state.ResumeTiming();
    benchmark::DoNotOptimize(dispatcher->RunQueued());
  }
  state.SetItemsProcessed(state.iterations() * ACTIONS);
}
BENCHMARK(BM_DrainOneFrame)->Unit(benchmark::kMicrosecond);

// Routing 1,000,000 packets of one code; the handler reads the code.
void RoutePackets(benchmark::State& state, std::uint16_t code, bool registered) {
  testkit::TestEngine engine;
  std::uint64_t seen = 0;
  engine::Subscription handler;
  if (registered) handler = PacketReceiver::RegisterCallback(code, [&seen](InPacket& p) { seen += p.Code(); });
  // Other codes registered too, as in the world scene.
  std::vector<engine::Subscription> others;
  for (std::uint16_t c : {PacketCode::LOGIN, PacketCode::SOUND, PacketCode::VIEWPORT_ITEM, PacketCode::GATE_LIST})
    others.push_back(PacketReceiver::RegisterCallback(c, [](InPacket&) {}));
  // The clock seed body: the fixed handler reads 8 bytes once, then zeros.
  InPacket packet(code, std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8});
  for (auto _ : state) {
    for (int i = 0; i < PACKETS; ++i) PacketReceiver::ReceivePacket(packet);
  }
  benchmark::DoNotOptimize(seen);
  state.SetItemsProcessed(state.iterations() * PACKETS);
}

void BM_RouteMillionRegistered(benchmark::State& state) { RoutePackets(state, PacketCode::MAP_BACKGROUND_MUSIC, true); }
BENCHMARK(BM_RouteMillionRegistered)->Unit(benchmark::kMillisecond);

void BM_RouteMillionFixed(benchmark::State& state) { RoutePackets(state, PacketCode::CLIENT_SEED, false); }
BENCHMARK(BM_RouteMillionFixed)->Unit(benchmark::kMillisecond);

void BM_RouteMillionUnhandled(benchmark::State& state) { RoutePackets(state, PacketCode::DAMAGE_METER, false); }
BENCHMARK(BM_RouteMillionUnhandled)->Unit(benchmark::kMillisecond);

// N packets of 16-byte bodies fed to the receive path in reads of at most
// its buffer's size, each read carried over the queue and routed to a
// registered handler before the next. Reported per packet.
void BM_RoutedPacketsScaling(benchmark::State& state) {
  testkit::TestEngine engine;
  const auto count = static_cast<std::size_t>(state.range(0));
  FrameKeys table;
  for (int i = 0; i < 8; ++i) {
    table.Key1[i] = static_cast<std::uint8_t>(0x10 + i * 29);
    table.Key2[i] = static_cast<std::uint8_t>(0x07 + i * 31);
    for (int j = 0; j < 8; ++j) table.FinalKey[i][j] = static_cast<std::uint8_t>(0x5A ^ (i * 8 + j) * 37);
  }
  auto keys = std::make_shared<const FrameKeys>(table);
  PacketEncode encoder(keys);
  std::vector<std::uint8_t> stream;
  for (std::size_t i = 0; i < count; ++i) {
    OutPacket packet(PacketCode::MAP_BACKGROUND_MUSIC, 16);
    for (int b = 0; b < 16; ++b) packet.AddUInt8(static_cast<std::uint8_t>(i + b));
    encoder.Encode(packet);
    const auto frame = packet.AsSegment();
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  std::uint64_t seen = 0;
  auto handler = PacketReceiver::RegisterCallback(PacketCode::MAP_BACKGROUND_MUSIC,
                                                  [&seen](InPacket& p) { seen += p.GetUInt8(); });
  auto queue = std::make_shared<DispatchQueue>();
  MainThreadPost post = [queue](engine::UniqueFunction<void()> a) { return queue->Post(std::move(a)); };
  ReceivePath receive(keys, post, [](InPacket& p) { PacketReceiver::ReceivePacket(p); });
  receive.SetCurrent(1);
  std::vector<DispatchQueue::Action> batch;
  for (auto _ : state) {
    // Each read, then the main thread's run of what it posted, as the
    // receive budget keeps them in step on a busy link.
    for (std::size_t at = 0; at < stream.size(); at += ReceivePath::BUFFER_SIZE) {
      const std::size_t n = std::min(ReceivePath::BUFFER_SIZE, stream.size() - at);
      receive.Feed(1, std::span<const std::uint8_t>(stream).subspan(at, n));
      while (queue->Size() > 0) {
        batch.clear();
        queue->TakeBatch(batch, NetworkDispatcher::MAX_ACTIONS_PER_FRAME);
        for (auto& a : batch) a();
      }
    }
  }
  benchmark::DoNotOptimize(seen);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
  state.counters["per_packet"] = benchmark::Counter(static_cast<double>(state.iterations() * count),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RoutedPacketsScaling)->RangeMultiplier(10)->Range(100, 100000)->Unit(benchmark::kMicrosecond);

}  // namespace
