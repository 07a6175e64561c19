// Equipment work of units in view.
//
// BM_ParseEquipmentItems: the body of packet 14 with nine records (level,
// kind, two tints, a placement and a model name each) read into records.
// Its anchor is a hand-written reader of the same bytes into plain structs;
// "x_plain" is the project's time over the anchor's.
//
// BM_GearChange200Players: 200 players in view on the player skeleton, each
// changing all nine shown slots between two gear sets through packet 14,
// the item models coming from warm pools. The anchor swaps 200 x 9 plain
// objects between two free lists and re-parents them ("x_plain").

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "content/asset_loader.h"
#include "core/packets/in_packet.h"
#include "engine/io/hash.h"
#include "engine/objects/game_object.h"
#include "engine/objects/transform.h"
#include "network/packet_code.h"
#include "network/packet_receiver.h"
#include "testing/fixture_map.h"
#include "testing/frame_pump.h"
#include "testing/loopback/packet_io.h"
#include "testing/unit_content.h"
#include "units/equipment_data.h"
#include "units/viewport_manager.h"
#include "units/world_player.h"

namespace {

using F = EquipmentChainedFlag;
constexpr int PLAYERS = 200;
constexpr int SLOTS = 9;
constexpr double DT = 1.0 / 60.0;
const CharacterClassData CLASS(2, 0, 0, 1, 0);
// The position in this table is the slot number, so the order matters and there must be SLOTS
// names. The gear set's letter is appended to form the model name.
const char* const MODELS[SLOTS] = {"Sword", "Shield", "Helm", "Armor", "Pants", "Gloves", "Boots", "Wings", "Pet"};

// Writes a single flag group: the group count 1, one byte 0 and the 32-bit mask, six bytes in all.
// PlainParse skips groups of this same shape.
void AddFlags(loopback::PacketBuilder& out, std::uint32_t mask) { out.AddUInt8(1).AddUInt8(0).AddUInt32(mask); }

// A record with level, kind 2, two tints, a position and a model name.
void AddRecord(loopback::PacketBuilder& out, std::uint8_t slot, std::uint16_t id, const std::string& model) {
  // Each bit announces a field written below, so mask and writes must change together. A record
  // takes 32 bytes plus its model string: 3 for slot and id, 6 for flags, 2 for level and kind, 9
  // for tints and 12 for the position.
  const std::uint32_t mask = (1u << F::LEVEL) | (1u << F::KIND_2) | (1u << F::SHADER_COLOR) | (1u << F::POSITION) |
                             (1u << F::MODEL_NAME);
  out.AddUInt8(slot).AddUInt16(id);
  AddFlags(out, mask);
  out.AddUInt8(9).AddUInt8(slot == 0 ? 1 : 17);
  // The tint count 2 comes first, then two tints of four bytes: 255, 0, 0, 255 and 0, 255, 0, 1.
  out.AddUInt8(2).AddUInt8(255).AddUInt8(0).AddUInt8(0).AddUInt8(255).AddUInt8(0).AddUInt8(255).AddUInt8(0).AddUInt8(1);
  out.AddFloat(0.0f).AddFloat(0.1f).AddFloat(0.0f);
  out.AddString(model);
}

// Builds one gear packet with a record for each slot. The set letter shifts the ids and ends the
// model name: slot 3 is id 103 with "ArmorA" in set A, and id 203 with "ArmorB" in set B.
loopback::PacketBuilder ItemsBody(std::uint32_t index, char set) {
  loopback::PacketBuilder out;
  // Index 0 leaves the field out, so the body starts at the bool, as the parsing benchmark and
  // PlainParse expect. Bodies that are routed to a unit need a nonzero index.
  if (index != 0) out.AddUInt32(index);
  out.AddBool(false);
  for (int slot = 0; slot < SLOTS; ++slot) {
    AddRecord(out, static_cast<std::uint8_t>(slot), static_cast<std::uint16_t>(100 * (set - 'A' + 1) + slot),
              std::string(MODELS[slot]) + set);
  }
  return out;
}

// The anchor's reader: the same fields into plain structs.
struct PlainRecord {
  std::uint8_t slot, level, kind2;
  std::uint16_t id;
  std::uint8_t tints[8][4];
  std::uint8_t tintCount;
  float position[3];
  std::string model;
};

// Handles only the field set that AddRecord writes, because it skips the masks instead of acting
// on them. Reading starts at 1 to step over the leading bool, so a body with a unit index does not
// fit.
std::size_t PlainParse(std::span<const std::uint8_t> bytes, std::vector<PlainRecord>& out) {
  out.clear();
  std::size_t at = 1;
  // Past the end this yields 0 without advancing, so a body that is cut short ends the parse
  // instead of reading outside the span.
  auto u8 = [&] { return at < bytes.size() ? bytes[at++] : std::uint8_t(0); };
  while (at < bytes.size()) {
    PlainRecord& r = out.emplace_back();
    r.slot = u8();
    r.id = static_cast<std::uint16_t>(u8() | (u8() << 8));
    const std::uint8_t groups = u8();
    for (int g = 0; g < groups; ++g) {
      u8();
      for (int i = 0; i < 4; ++i) u8();
    }
    r.level = u8();
    r.kind2 = u8();
    r.tintCount = u8();
    for (int t = 0; t < r.tintCount; ++t) {
      for (int c = 0; c < 4; ++c) {
        const std::uint8_t v = u8();
        // Tints beyond the eighth are still consumed but not stored, which keeps the following
        // position and name aligned.
        if (t < 8) r.tints[t][c] = v;
      }
    }
    for (float& p : r.position) {
      // A braced list is evaluated left to right, so the four bytes land in stream order.
      std::uint8_t raw[4] = {u8(), u8(), u8(), u8()};
      std::memcpy(&p, raw, 4);
    }
    while (at < bytes.size() && bytes[at] != 0) r.model.push_back(static_cast<char>(bytes[at++]));
    // Steps over the zero that ends the name, so that the next record starts at its slot byte.
    ++at;
  }
  return out.size();
}

// Returns the mean time of one round. The clock is read only before and after all rounds, and
// `rounds` must be above zero.
double Seconds(const std::function<void()>& work, int rounds) {
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() / rounds;
}

void BM_ParseEquipmentItems(benchmark::State& state) {
  const loopback::PacketBuilder body = ItemsBody(0, 'A');
  const std::span<const std::uint8_t> bytes(body.Body().data(), body.Body().size());
  std::size_t records = 0;
  auto parse = [&] {
    InPacket packet(PacketCode::EQUIPMENT_ITEMS, bytes);
    // The bool comes before the records; it has to be taken first, or the first record would start
    // one byte early.
    packet.GetBool();
    // Reset on each pass, so the counter shows the records of one packet, nine here, and not a
    // running total.
    records = 0;
    while (!packet.IsEmpty()) {
      const EquipmentData record(packet);
      benchmark::DoNotOptimize(record.Level);
      ++records;
    }
  };
  std::vector<PlainRecord> plain;
  for (auto _ : state) parse();
  // The framework's loop gives the reported time, while the ratio comes from separate runs in
  // which both readers go through the same helper with equal rounds.
  const double project = Seconds(parse, 20000);
  const double anchor = Seconds([&] { benchmark::DoNotOptimize(PlainParse(bytes, plain)); }, 20000);
  state.counters["records"] = static_cast<double>(records);
  state.counters["plain_ns"] = anchor * 1e9;
  state.counters["x_plain"] = project / anchor;
}
BENCHMARK(BM_ParseEquipmentItems);

void Route(std::uint16_t code, const loopback::PacketBuilder& body) {
  InPacket packet(code, std::span<const std::uint8_t>(body.Body().data(), body.Body().size()));
  PacketReceiver::ReceivePacket(packet);
}

void AddLoopingRecord(loopback::PacketBuilder& out, const char* state) {
  out.AddInt32(engine::StateNameHash(state)).AddUInt8(1).AddUInt8(0).AddUInt32(1u).AddFloat(1.0f);
}

// Places the players on a grid of 20 columns, 4 units apart. Player 45 is in column 5 and row 2,
// at x 40.5 and z 38.5.
void AddPlayer(std::uint32_t index, int i) {
  loopback::PacketBuilder out;
  const float x = 20.5f + static_cast<float>(i % 20) * 4.0f;
  const float z = 30.5f + static_cast<float>(i / 20) * 4.0f;
  out.AddUInt32(index).AddFloat(x).AddFloat(z).AddFloat(0.0f).AddUInt8(100).AddInt16(10).AddUInt8(0);
  out.AddUInt8(CLASS.Id).AddUInt8(CLASS.ChangeUp).AddUInt8(CLASS.Gender).AddUInt8(CLASS.Version).AddUInt8(CLASS.ModelChangeUp);
  out.AddUInt8(0).AddString("player").AddFloat(3.0f).AddUInt8(0).AddString("").AddString("");
  AddLoopingRecord(out, "Idle01");
  AddLoopingRecord(out, "Walk");
  Route(PacketCode::VIEWPORT_PLAYER, out);
}

struct GearWorld {
  GearWorld() {
    // The built-in "Player" template is what the registry makes players from.
    loader = testkit::UnitContentLoader::InstallWithUnitTemplates();
    loader->Add(testkit::PlayerSkeletonBundle());
    loader->Add(testkit::ClassPartsBundle(CLASS));
    std::vector<std::string> models;
    for (const char* model : MODELS) {
      // Both variants of each model have to be registered under the exact names that ItemsBody
      // writes.
      models.push_back(std::string(model) + "A");
      models.push_back(std::string(model) + "B");
    }
    loader->Add(testkit::ItemModelBundles(1, models));
    testkit::FixtureMap::Build().CreateScene();
    engine.pump.Frame(DT);
    for (int i = 0; i < PLAYERS; ++i) AddPlayer(static_cast<std::uint32_t>(i + 1), i);
    engine.pump.Frame(DT);
    for (int i = 0; i < PLAYERS; ++i) {
      // Bodies are built ahead so that Change times the handling of packets and not their writing.
      // Indexes start at 1 because ItemsBody omits an index of 0.
      bodies[0].push_back(ItemsBody(static_cast<std::uint32_t>(i + 1), 'A'));
      bodies[1].push_back(ItemsBody(static_cast<std::uint32_t>(i + 1), 'B'));
    }
    // Both sets once, so every later change finds its models in the pools.
    Change();
    Change();
  }
  // Sends one set to all players and flips `next`, so two calls in a row never bring the same set.
  // After the constructor's two calls, set B was sent last and the first timed change sends A.
  void Change() {
    for (const loopback::PacketBuilder& body : bodies[next]) Route(PacketCode::EQUIPMENT_ITEMS, body);
    next = 1 - next;
  }
  // Counts the item objects present on all units; 200 players with nine slots filled give 1800.
  std::size_t Worn() const {
    std::size_t worn = 0;
    for (const auto& [index, unit] : ViewportManager::UnitList()) {
      if (!unit) continue;
      for (int slot = 0; slot < SLOTS; ++slot) worn += unit->GetEquipment(slot) ? 1 : 0;
    }
    return worn;
  }
  // Declared first, so the engine is built before the other members and destroyed after them.
  testkit::TestEngine engine;
  std::shared_ptr<testkit::UnitContentLoader> loader;
  std::vector<loopback::PacketBuilder> bodies[2];
  int next = 0;
};

// Plain objects swapped between two free lists and a holder per slot.
struct PlainGear {
  PlainGear() {
    for (int i = 0; i < PLAYERS * SLOTS; ++i) {
      holders.push_back(engine::GameObject::Create("holder")->GetTransform());
      // Each of the two lists gets one item per holder, 1800, which is just what a full change
      // takes.
      for (auto& list : free) list.push_back(engine::GameObject::Create("item"));
    }
    worn.assign(PLAYERS * SLOTS, nullptr);
  }
  // Takes from one list and returns the worn items to the other, which is the one they came from.
  // So the list to take from holds 1800 items at the start of each change and back() never meets
  // an empty one.
  void Change() {
    std::vector<engine::GameObject*>& take = free[next];
    std::vector<engine::GameObject*>& give = free[1 - next];
    for (std::size_t i = 0; i < holders.size(); ++i) {
      if (worn[i]) {
        worn[i]->SetActive(false);
        worn[i]->GetTransform()->SetParent(nullptr, false);
        give.push_back(worn[i]);
      }
      engine::GameObject* item = take.back();
      take.pop_back();
      item->GetTransform()->SetParent(holders[i], false);
      item->SetActive(true);
      worn[i] = item;
    }
    next = 1 - next;
  }
  std::vector<engine::Transform*> holders;
  std::vector<engine::GameObject*> free[2];
  std::vector<engine::GameObject*> worn;
  int next = 0;
};

void BM_GearChange200Players(benchmark::State& state) {
  double anchor = 0;
  {
    // The inner block ends this engine and its objects before GearWorld creates an engine of its
    // own.
    testkit::TestEngine engine;
    PlainGear plain;
    // Nothing is worn at first, so this untimed change only takes items. From the next one on,
    // each change does both halves.
    plain.Change();
    anchor = Seconds([&] { plain.Change(); }, 20);
  }
  GearWorld world;
  for (auto _ : state) world.Change();
  // Ten rounds here against twenty for the anchor still compare directly, since Seconds returns a
  // mean per change.
  const double project = Seconds([&] { world.Change(); }, 10);
  state.counters["worn"] = static_cast<double>(world.Worn());
  state.counters["units"] = static_cast<double>(ViewportManager::UnitList().size());
  // These counters show whether the work took place: a slot with a record but no item object makes
  // "records" exceed "worn".
  std::size_t records = 0, visible = 0;
  for (const auto& [index, unit] : ViewportManager::UnitList()) {
    if (!unit) continue;
    visible += unit->IsVisible ? 1 : 0;
    for (int slot = 0; slot < SLOTS; ++slot) records += unit->GetEquipmentData(slot) ? 1 : 0;
  }
  state.counters["records"] = static_cast<double>(records);
  state.counters["visible"] = static_cast<double>(visible);
  state.counters["plain_us"] = anchor * 1e6;
  state.counters["x_plain"] = project / anchor;
}
BENCHMARK(BM_GearChange200Players)->Unit(benchmark::kMillisecond);

}  // namespace
