// Runs the unit packets over arbitrary bodies through the program's router:
// the records that make units (25, 26), removal (28), corpses (338), the
// target (11), fireworks (374), the automatic move (404) and the per-unit packets that units handle,
// for a player, a creature, the own unit or any index. A frame runs after
// each packet so that walks, glides and animation steps act on what was read.
// The first byte picks the code, the second the unit; the rest is the body.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/packets/in_packet.h"
#include "core/packets/out_packet.h"
#include "core/scenes/scene_loader.h"
#include "engine/objects/game_object.h"
#include "engine/scenes/scene.h"
#include "engine/objects/transform.h"
#include "network/packet_code.h"
#include "network/packet_receiver.h"
#include "testing/fixture_map.h"
#include "testing/frame_pump.h"
#include "units/user_manager.h"
#include "units/viewport_manager.h"
#include "units/world_creature.h"
#include "units/world_player.h"
#include "world/world_manager.h"

namespace {

// Index given to the user manager as the own unit's; also one of the indices the per-unit packets
// aim at.
constexpr std::uint32_t OWN = 100;
// Above this many units the world is emptied after an input.
constexpr std::size_t MOST_UNITS = 32;

// Codes whose body starts with a unit index, then the registry's own codes.
constexpr std::uint16_t PER_UNIT[] = {PacketCode::WALK, PacketCode::POSITION, PacketCode::IDLE_ANIMATION_DATA,
                                      PacketCode::WALK_ANIMATION_DATA, ObjectBase::OBJECT_QUEST_MARKER,
                                      PacketCode::EQUIPMENT_ITEMS, PacketCode::EQUIPMENT_ITEM_UPDATE,
                                      PacketCode::EQUIPMENT_ITEM_REMOVE, PacketCode::EQUIPMENT_ANIMATION_DATA,
                                      PacketCode::MOUNT_VIEWPORT,
                                      PacketCode::VIEWPORT_DIALOG, PacketCode::VIEWPORT_HUD,
                                      PacketCode::VIEWPORT_TARGET_COLOR, PacketCode::INTERRUPT, PacketCode::ACTION,
                                      PacketCode::DIE, PacketCode::DAMAGE, PacketCode::HP,
                                      PacketCode::VIEWPORT_BUFF_LIST, PacketCode::VIEWPORT_BUFF_UPDATE,
                                      PacketCode::EFFECT, PacketCode::CHAIN_EFFECT, PacketCode::VIEWPORT_LEVEL,
                                      PacketCode::VIEWPORT_CLASS, PacketCode::EVENT_ZIVED_EVUZUR_EXPLODE,
                                      PacketCode::UPDATE_NAME, PacketCode::ELEMENTAL_ATTRIBUTE_VIEWPORT,
                                      PacketCode::ELEMENTAL_DAMAGE, PacketCode::DARK_RAVEN_ATTACK,
                                      PacketCode::TITLE_VIEWPORT, PacketCode::VIEWPORT_MOVEMENT_SPEED,
                                      PacketCode::VIEWPORT_STUN, PacketCode::VIEWPORT_IMMOBILIZE,
                                      PacketCode::PK_STATUS, PacketCode::SKIN, PacketCode::PVP,
                                      PacketCode::CASTLE_SIEGE_SIDE, PacketCode::PET_VIEWPORT,
                                      PacketCode::ZEVO_ATTACK, PacketCode::JOB_QUEST_COMPLETE,
                                      PacketCode::VIEWPORT_PARTY, PacketCode::NPC_DIALOG,
                                      PacketCode::CASTLE_SIEGE_TOWER_ATTACK, PacketCode::ATTACK};
// No index is put in front of these: their whole body comes from the input.
constexpr std::uint16_t REGISTRY[] = {PacketCode::VIEWPORT_PLAYER, PacketCode::VIEWPORT_CREATURE,
                                      PacketCode::VIEWPORT_REMOVE, PacketCode::CORPSE_VIEWPORT,
                                      PacketCode::SELECT_TARGET,   PacketCode::FIREWORKS,
                                      PacketCode::ATTACK_ANIMATION_DATA, PacketCode::ADMIN_ATTACK_AREA,
                                      PacketCode::AUTOMATIC_MOVE};

// The game world that all inputs share. It is built once, so units and their state carry over from
// one input to the next, and a failure may depend on the inputs before it.
struct World {
  World() {
    // Every scene id gets an empty builder, so a scene change to any of them has something to
    // load.
    for (int id = 0; id < SceneID::COUNT; ++id) engine.context.Scenes().AddScene(id, "scene" + std::to_string(id), [] {});
    engine::GameObject* carrier = engine::GameObject::Create("scene loader");
    // The loader has to outlive the scene change it starts two lines below.
    carrier->DontDestroyOnLoad();
    carrier->AddComponent<SceneLoader>();
    SceneLoader::LoadScene(SceneID::Gameplay);
    engine.pump.Frame();
    testkit::FixtureMap::Build().CreateScene();
    engine.pump.Frame();
    UserManager::Instance()->Init();
    UserManager::Instance()->SetIndex(OWN);
    WorldManager::Init();
    // Packets the handlers send are swallowed. The registration is kept in a member so that the
    // sink stays in place as long as the world does.
    sink = OutPacket::SetGameServerSink([](OutPacket&&) {});
  }
  // Puts back the units that an earlier input may have removed: the own one, player 1 and creature
  // 2. Units still present are left as they are, position included. The numbers must match the
  // indices the fuzzer aims at.
  void Refill() {
    if (!ViewportManager::GetPlayerMine()) WorldManager::Hooks().createMe();
    if (!ViewportManager::FindUnit(1)) ViewportManager::CreatePlayer(1)->UpdatePosition(10.5f, 10.5f, 0.0f, 1);
    if (!ViewportManager::FindUnit(2)) ViewportManager::CreateCreature(2)->UpdatePosition(12.5f, 10.5f, 0.0f, 1);
  }
  testkit::TestEngine engine;
  OutPacket::SinkRegistration sink;
};

// A list entry may refer to a unit that is already gone; those are skipped. For the rest, a NaN or
// infinite coordinate means that a value from a packet reached the transform unchecked.
void CheckUnits() {
  for (const auto& [index, ref] : ViewportManager::UnitList()) {
    const WorldUnit* unit = ref.Get();
    if (!unit) continue;
    const glm::vec3 p = unit->GetTransform()->Position();
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Created on the first call and never deleted, so no teardown runs at exit.
  static World* world = new World();
  if (size < 2) return 0;
  world->Refill();
  constexpr std::size_t codes = std::size(PER_UNIT) + std::size(REGISTRY);
  // The two tables form one range, with the per-unit codes first. They hold 44 and 9 codes, so a
  // first byte of 100 gives 100 % 53 = 47, which is entry 3 of REGISTRY, the corpse packet.
  const std::size_t pick = data[0] % codes;
  // The last choice is the raw byte, taken when it leaves 3 on division by 4: 7 aims at index 7,
  // while 4 picks unit 1. It therefore gives 3, 7, 11 up to 255, never one of the three fixed
  // indices.
  const std::uint32_t indices[] = {1, 2, OWN, static_cast<std::uint32_t>(data[1])};
  std::vector<std::uint8_t> body;
  std::uint16_t code = 0;
  if (pick < std::size(PER_UNIT)) {
    code = PER_UNIT[pick];
    const std::uint32_t index = indices[data[1] % 4];
    // Lowest byte first: index 100 becomes 64 00 00 00 in hex. Building a plausible index here
    // spares the fuzzer from having to find an existing unit by chance.
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<std::uint8_t>(index >> (8 * i)));
  } else {
    code = REGISTRY[pick - std::size(PER_UNIT)];
  }
  // With just two input bytes nothing is added, so a per-unit body ends after its index and a
  // registry body is empty.
  body.insert(body.end(), data + 2, data + size);
  InPacket packet(code, std::span<const std::uint8_t>(body.data(), body.size()));
  PacketReceiver::ReceivePacket(packet);
  world->engine.pump.Frame(0.05);
  // Checked after the frame, because movement started by the packet changes positions only once
  // time has passed.
  CheckUnits();
  // Units pile up across inputs, so this keeps memory and frame time bounded. The next call's
  // Refill brings the standard ones back.
  if (ViewportManager::UnitList().size() > MOST_UNITS) {
    ViewportManager::RemoveAllUnits(false);
    world->engine.pump.Frame(0.05);
  }
  return 0;
}
