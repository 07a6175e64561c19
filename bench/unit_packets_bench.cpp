// Packet 52 with 50 buffs through the router to a creature in view: the old
// list goes (each effect back to its pool), the new one is read and each
// buff's effect comes from a warm pool and is bound to the unit. The anchor
// reads the same bytes into a plain map and swaps 50 effect pointers through
// a free list ("x_anchor": the packet's time over the anchor's).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "content/asset_bundle_id.h"
#include "content/asset_loader.h"
#include "core/packets/in_packet.h"
#include "engine/io/hash.h"
#include "network/packet_code.h"
#include "network/packet_receiver.h"
#include "testing/bundle_builder.h"
#include "testing/fixture_map.h"
#include "testing/frame_pump.h"
#include "testing/loopback/packet_io.h"
#include "testing/unit_content.h"
#include "units/viewport_manager.h"
#include "units/world_creature.h"

namespace {

// The count is written as a single byte, so it must stay below 256. World registers effects in
// tens, so this and FIRST_BUFF should remain multiples of ten.
constexpr int BUFFS = 50;
constexpr std::uint16_t FIRST_BUFF = 100;
constexpr std::uint32_t UNIT = 7;

// The body is the unit index in four bytes, the count in one, and five bytes per buff: id, version
// and group. With 50 buffs that makes 255 bytes, and Anchor reads the same layout by fixed
// offsets.
loopback::PacketBuilder BuffList() {
  loopback::PacketBuilder out;
  out.AddUInt32(UNIT).AddUInt8(BUFFS);
  for (int i = 0; i < BUFFS; ++i)
    out.AddUInt16(static_cast<std::uint16_t>(FIRST_BUFF + i)).AddUInt8(1).AddUInt16(static_cast<std::uint16_t>(i % 4));
  return out;
}

void AddMonster(std::uint32_t index) {
  loopback::PacketBuilder out;
  out.AddUInt32(index).AddFloat(10.5f).AddFloat(10.5f).AddFloat(0.0f).AddUInt8(100).AddInt32(10);
  // The 25 matches the number given to MonsterBodyBundle in World; the two have to change
  // together.
  out.AddUInt16(25).AddUInt8(1).AddFloat(2.0f).AddUInt8(2).AddUInt8(0);
  for (const char* state : {"Idle01", "Walk"})
    out.AddInt32(engine::StateNameHash(state)).AddUInt8(1).AddUInt8(0).AddUInt32(1u).AddFloat(1.0f);
  out.AddString("monster").AddString("FFFFFF").AddBool(true);
  InPacket packet(PacketCode::VIEWPORT_CREATURE, std::span<const std::uint8_t>(out.Body().data(), out.Body().size()));
  PacketReceiver::ReceivePacket(packet);
}

struct World {
  World() {
    testkit::InstallUnitController();
    engine::GameObject::Create("loader")->AddComponent<AssetLoader>();
    loader = testkit::UnitContentLoader::Install();
    // Runs from 10 to 14, giving five bundles for the ids from 100, 110, 120, 130 and 140, with
    // ten templates in each.
    for (int tens = FIRST_BUFF / 10; tens < (FIRST_BUFF + BUFFS) / 10; ++tens) {
      testkit::BundleBuilder bundle(AssetBundleID::GetBuffBundle(tens * 10, 1));
      for (int id = tens * 10; id < tens * 10 + 10; ++id) {
        const std::string name = "Buff_" + std::to_string(id);
        bundle.Template(name, R"({"name": ")" + name + R"(", "components": [{"type": "BuffTemplate"}]})");
      }
      loader->Add(bundle);
    }
    loader->Add(testkit::MonsterBodyBundle(1, {25}));
    testkit::FixtureMap::Build().CreateScene();
    engine.pump.Frame();
    AddMonster(UNIT);
    engine.pump.Frame();
    // Looked up after the creature's packet and a frame. The pointer is used only for reading the
    // counters; the packets name the unit by its index.
    unit = ViewportManager::FindCreature(UNIT);
    // Two rounds leave every effect in a warm pool.
    Send();
    Send();
    engine.pump.Frame();
  }
  void Send() {
    InPacket packet(PacketCode::VIEWPORT_BUFF_LIST, std::span<const std::uint8_t>(body.Body().data(), body.Body().size()));
    PacketReceiver::ReceivePacket(packet);
  }
  testkit::TestEngine engine;
  std::shared_ptr<testkit::UnitContentLoader> loader;
  loopback::PacketBuilder body = BuffList();
  // A borrowed pointer that is not deleted here.
  WorldCreature* unit = nullptr;
};

// The same reading and swapping with nothing but standard containers.
struct Anchor {
  struct Entry {
    std::uint8_t version;
    std::uint16_t group;
    int* effect;
  };
  Anchor() : effects(BUFFS), body(BuffList()) {
    for (int& e : effects) freeList.push_back(&e);
  }
  void Run() {
    // Effects must go back before the list is cleared. Their pointers would otherwise be lost, and
    // the next run would find the free list empty.
    for (auto& [id, entry] : list) freeList.push_back(entry.effect);
    list.clear();
    const std::vector<std::uint8_t>& bytes = body.Body();
    // The first entry follows four index bytes and the count at offset 4.
    std::size_t at = 5;
    const int count = bytes[4];
    // The second condition stops at an entry that does not fit whole. The last of the 50 starts at
    // 250 and ends exactly at 255.
    for (int i = 0; i < count && at + 5 <= bytes.size(); ++i, at += 5) {
      const auto id = static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
      const auto group = static_cast<std::uint16_t>(bytes[at + 3] | (bytes[at + 4] << 8));
      int* effect = freeList.back();
      freeList.pop_back();
      // emplace keeps an existing entry, so this relies on the distinct ids that BuffList writes.
      list.emplace(id, Entry{bytes[at + 2], group, effect});
    }
    benchmark::DoNotOptimize(list.size());
  }
  // Must not grow after construction, because the free list and the entries hold pointers to its
  // elements.
  std::vector<int> effects;
  std::vector<int*> freeList;
  std::map<std::uint16_t, Entry> list;
  loopback::PacketBuilder body;
};

// Repeats the work until 0.2 seconds have passed and returns the mean. The body runs at least
// once, so the divisor is never zero; work of 10 microseconds gets close to 20000 runs. The clock
// is read after each run and is part of the result.
template <typename Work>
double SecondsPerRun(Work&& work) {
  using Clock = std::chrono::steady_clock;
  int runs = 0;
  const auto begin = Clock::now();
  double elapsed = 0;
  do {
    work();
    ++runs;
    elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
  } while (elapsed < 0.2);
  return elapsed / runs;
}

void BM_BuffListOf50FromWarmPools(benchmark::State& state) {
  Anchor anchor;
  const double plain = SecondsPerRun([&] { anchor.Run(); });
  World world;
  for (auto _ : state) world.Send();
  const double packet = SecondsPerRun([&] { world.Send(); });
  // Tells whether the whole list arrived: 50 is expected here, and the same in "with_effect" when
  // each buff has its effect object.
  state.counters["buffs"] = static_cast<double>(world.unit->Buffs().size());
  std::size_t withEffect = 0;
  for (const auto& [id, buff] : world.unit->Buffs()) withEffect += buff.EffectObject ? 1 : 0;
  state.counters["with_effect"] = static_cast<double>(withEffect);
  state.counters["anchor_us"] = plain * 1e6;
  state.counters["x_anchor"] = packet / plain;
}
BENCHMARK(BM_BuffListOf50FromWarmPools)->Unit(benchmark::kMicrosecond);

}  // namespace
