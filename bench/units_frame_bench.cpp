// One frame with 500 units in view: 250 players on the player skeleton with
// their class parts and 250 monsters with their bodies, all made from their
// record packets through the router, half of them walking along server
// paths on the fixture map while the rest stand idle. The anchor is the same
// frame with no unit in view ("x_empty": the frame's time over the empty one's).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "content/asset_loader.h"
#include "core/packets/in_packet.h"
#include "engine/io/hash.h"
#include "network/packet_code.h"
#include "network/packet_receiver.h"
#include "testing/fixture_map.h"
#include "testing/frame_pump.h"
#include "testing/loopback/packet_io.h"
#include "testing/unit_content.h"
#include "units/viewport_manager.h"
#include "units/world_unit.h"

namespace {

constexpr int UNITS = 500;
constexpr double DT = 1.0 / 60.0;
const CharacterClassData CLASS(2, 0, 0, 1, 0);

void Route(std::uint16_t code, const loopback::PacketBuilder& body) {
  InPacket packet(code, std::span<const std::uint8_t>(body.Body().data(), body.Body().size()));
  PacketReceiver::ReceivePacket(packet);
}

void AddLoopingRecord(loopback::PacketBuilder& out, const char* state) {
  out.AddInt32(engine::StateNameHash(state)).AddUInt8(1).AddUInt8(0).AddUInt32(1u).AddFloat(1.0f);
}

glm::vec2 Place(int i) { return {20.5f + static_cast<float>(i % 25) * 4.0f, 30.5f + static_cast<float>(i / 25) * 4.0f}; }

void AddPlayer(std::uint32_t index, glm::vec2 at) {
  loopback::PacketBuilder out;
  out.AddUInt32(index).AddFloat(at.x).AddFloat(at.y).AddFloat(0.0f).AddUInt8(100).AddInt16(10).AddUInt8(0);
  out.AddUInt8(CLASS.Id).AddUInt8(CLASS.ChangeUp).AddUInt8(CLASS.Gender).AddUInt8(CLASS.Version).AddUInt8(CLASS.ModelChangeUp);
  out.AddUInt8(0).AddString("player").AddFloat(3.0f).AddUInt8(0).AddString("").AddString("");
  AddLoopingRecord(out, "Idle01");
  AddLoopingRecord(out, "Walk");
  Route(PacketCode::VIEWPORT_PLAYER, out);
}

void AddMonster(std::uint32_t index, glm::vec2 at) {
  loopback::PacketBuilder out;
  out.AddUInt32(index).AddFloat(at.x).AddFloat(at.y).AddFloat(0.0f).AddUInt8(100).AddInt32(10);
  out.AddUInt16(25).AddUInt8(1).AddFloat(2.0f).AddUInt8(2).AddUInt8(0);
  AddLoopingRecord(out, "Idle01");
  AddLoopingRecord(out, "Walk");
  out.AddString("monster").AddString("FFFFFF").AddBool(true);
  Route(PacketCode::VIEWPORT_CREATURE, out);
}

// A back-and-forth path of two points, walked again whenever it ends.
void Walk(std::uint32_t index, glm::vec2 at) {
  loopback::PacketBuilder out;
  out.AddUInt32(index).AddUInt8(2).AddInt32(2).AddFloat(at.x + 3.0f).AddFloat(at.y).AddFloat(at.x).AddFloat(at.y);
  Route(PacketCode::WALK, out);
}

struct Crowd {
  explicit Crowd(bool withUnits) {
    // The built-in "Player" and "Monster" templates are what the registry makes units from.
    loader = testkit::UnitContentLoader::InstallWithUnitTemplates();
    loader->Add(testkit::PlayerSkeletonBundle());
    loader->Add(testkit::ClassPartsBundle(CLASS));
    loader->Add(testkit::MonsterBodyBundle(1, {25}));
    testkit::FixtureMap::Build().CreateScene();
    engine.pump.Frame(DT);
    if (!withUnits) return;
    for (int i = 0; i < UNITS; ++i) {
      const auto index = static_cast<std::uint32_t>(i + 1);
      if (i % 2 == 0) {
        AddPlayer(index, Place(i));
      } else {
        AddMonster(index, Place(i));
      }
    }
    engine.pump.Frame(DT);
    // Every fourth unit of each kind walks.
    for (int i = 0; i < UNITS; i += 2) {
      const auto index = static_cast<std::uint32_t>(i + 1 + (i / 2) % 2);
      walkers.emplace_back(index, engine::Ref<WorldUnit>(ViewportManager::FindUnit(index)));
    }
  }
  void Frame() {
    // A walk that ended starts again.
    for (const auto& [index, unit] : walkers) {
      if (unit && !unit->IsMove) Walk(index, Place(static_cast<int>(index) - 1));
    }
    engine.pump.Frame(DT);
  }
  std::vector<std::pair<std::uint32_t, engine::Ref<WorldUnit>>> walkers;
  testkit::TestEngine engine;
  std::shared_ptr<testkit::UnitContentLoader> loader;
};

double SecondsPerFrame(Crowd& crowd) {
  using Clock = std::chrono::steady_clock;
  int frames = 0;
  const auto begin = Clock::now();
  double elapsed = 0;
  do {
    crowd.Frame();
    ++frames;
    elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
  } while (elapsed < 0.3);
  return elapsed / frames;
}

void BM_FrameWith500UnitsInView(benchmark::State& state) {
  double empty = 0;
  {
    Crowd none(false);
    empty = SecondsPerFrame(none);
  }
  Crowd crowd(true);
  std::size_t walking = 0;
  for (auto _ : state) crowd.Frame();
  for (const auto& [index, ref] : ViewportManager::UnitList()) walking += ref && ref->IsMove ? 1 : 0;
  const double frame = SecondsPerFrame(crowd);
  state.counters["units"] = static_cast<double>(ViewportManager::UnitList().size());
  state.counters["walking"] = static_cast<double>(walking);
  state.counters["empty_frame_us"] = empty * 1e6;
  state.counters["x_empty"] = frame / empty;
}
BENCHMARK(BM_FrameWith500UnitsInView)->Unit(benchmark::kMicrosecond);

}  // namespace
