// Routing per-unit packets: 100,000 packets for random units among 500 in
// view, through the router, the registry's index lookup and the unit's own
// table, beside the same packets handed to one handler registered with the
// router ("x_one_handler": how many times longer the per-unit route takes).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <vector>

#include "core/packets/in_packet.h"
#include "network/packet_code.h"
#include "network/packet_receiver.h"
#include "testing/frame_pump.h"
#include "testing/loopback/packet_io.h"
#include "units/viewport_manager.h"
#include "units/world_creature.h"

namespace {

constexpr int UNITS = 500;
constexpr int PACKETS = 100000;
// The same bodies are sent under this code to the single handler and under DAMAGE to the units, so
// only the route differs.
constexpr std::uint16_t ANCHOR_CODE = 4242;

// The packets are built once, ahead of the timing. The fixed seed repeats the same order of units
// in every run, and the indices run from 1 to UNITS to match the creatures the benchmark creates.
struct Bodies {
  Bodies() {
    std::mt19937 random(7);
    std::uniform_int_distribution<std::uint32_t> pick(1, UNITS);
    for (int i = 0; i < PACKETS; ++i) {
      loopback::PacketBuilder out;
      // The unit index comes first, then one byte holding the low eight bits of i, so packet 256
      // carries 0 again.
      out.AddUInt32(pick(random)).AddUInt8(static_cast<std::uint8_t>(i));
      bodies.push_back(out.Body());
    }
  }
  std::vector<loopback::Bytes> bodies;
};

std::uint64_t RouteAll(const Bodies& bodies, std::uint16_t code) {
  for (const loopback::Bytes& body : bodies.bodies) {
    InPacket packet(code, std::span<const std::uint8_t>(body.data(), body.size()));
    PacketReceiver::ReceivePacket(packet);
  }
  return bodies.bodies.size();
}

// Repeats the run until 0.3 seconds have passed and returns the mean. At least one run is made,
// and the last one is finished and counted: runs of 0.12 s stop after the third, at 0.36 s, and
// give 0.36 / 3.
double SecondsPerRun(const std::function<void()>& run) {
  using Clock = std::chrono::steady_clock;
  int runs = 0;
  const auto begin = Clock::now();
  double elapsed = 0;
  do {
    run();
    ++runs;
    elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
  } while (elapsed < 0.3);
  return elapsed / runs;
}

void BM_RoutePerUnitPacketsOver500Units(benchmark::State& state) {
  testkit::TestEngine engine;
  std::uint64_t seen = 0;
  for (std::uint32_t index = 1; index <= UNITS; ++index) {
    ViewportManager::CreateCreature(index)->RegisterPacket(PacketCode::DAMAGE, [&seen](InPacket& packet) {
      seen += packet.GetUInt8() + 1u;
    });
  }
  engine::Subscription anchor = PacketReceiver::RegisterCallback(ANCHOR_CODE, [&seen](InPacket& packet) {
    // Reads past the unit index, so that the next read takes the same byte the per-unit handlers
    // add.
    packet.GetUInt32();
    seen += packet.GetUInt8() + 1u;
  });
  const Bodies bodies;
  for (auto _ : state) {
    benchmark::DoNotOptimize(RouteAll(bodies, PacketCode::DAMAGE));
  }
  // Both routes are timed by the same helper, so the ratio doesn't mix its clock with the
  // benchmark loop's: 6 ms against 2 ms reports 3.
  const double perUnit = SecondsPerRun([&] { RouteAll(bodies, PacketCode::DAMAGE); });
  const double oneHandler = SecondsPerRun([&] { RouteAll(bodies, ANCHOR_CODE); });
  benchmark::DoNotOptimize(seen);
  state.counters["packets"] = PACKETS;
  state.counters["x_one_handler"] = perUnit / oneHandler;
  state.counters["one_handler_ms"] = oneHandler * 1e3;
}
BENCHMARK(BM_RoutePerUnitPacketsOver500Units)->Unit(benchmark::kMillisecond);

}  // namespace
