#pragma once
// The world of the registry and attack tests: the unit content set's
// templates and pools, a map, the program's scene ids (with empty scenes), the
// own character's record and the packets sent to the game server.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "core/packets/in_packet.h"
#include "core/packets/out_packet.h"
#include "core/scenes/scene_loader.h"
#include "engine/objects/game_object.h"
#include "engine/scenes/scene.h"
#include "network/packet_receiver.h"
#include "testing/fixture_map.h"
#include "tests/core/support/report_capture.h"
#include "tests/units/support/unit_fixture.h"
#include "units/user_manager.h"
#include "units/viewport_manager.h"
#include "units/world_creature.h"
#include "units/world_player.h"
#include "world/world_manager.h"

namespace unittest {

constexpr std::uint32_t OWN_INDEX = 100;
inline bool Near(glm::vec3 a, glm::vec3 b) { return glm::length(a - b) < 1e-4f; }

inline std::span<const std::uint8_t> BodyOf(const OutPacket& packet) {
  return packet.AsSegment().subspan(OutPacket::FRAME_HEADER_SIZE);
}

class WorldUnits : public UnitContent {
 public:
  WorldUnits() {
    for (int id = 0; id < SceneID::COUNT; ++id) engine.context.Scenes().AddScene(id, "scene" + std::to_string(id), [] {});
    // The content set's loader outlives scene loads, as the first scene's objects do.
    engine::GameObject::Find("loader")->DontDestroyOnLoad();
    engine::GameObject* carrier = engine::GameObject::Create("scene loader");
    carrier->DontDestroyOnLoad();
    carrier->AddComponent<SceneLoader>();
    sink = OutPacket::SetGameServerSink([this](OutPacket&& p) { sent.push_back(std::move(p)); });
    user = UserManager::Instance();
    user->Init();
    user->SetIndex(OWN_INDEX);
    WorldManager::Init();
    reports.Clear();
  }

  // The map with its safe square and wall (testkit::FixtureMap); made after
  // any scene load, which would take it away.
  void LoadMap() {
    testkit::FixtureMap::Build().CreateScene();
    engine.pump.Frame();
  }
  void Enter(int sceneId) {
    SceneLoader::LoadScene(sceneId);
    engine.pump.Frame();
    ASSERT_EQ(SceneLoader::CurrentScene(), sceneId);
  }
  // The character choice: the place the own unit is bound at.
  void Choose(std::uint16_t world, float x, float z, float direction = 0.0f) {
    loopback::PacketBuilder out;
    out.AddUInt16(world).AddFloat(x).AddFloat(z).AddFloat(direction).AddInt64(77);
    InPacket packet = Packet(5, out.Body());
    user->ReadCharacterSelect(packet);
  }
  // The own unit, bound as the map change binds it, with its model and a
  // looping idle record, so that it is free to act.
  WorldPlayer* Me(float x, float z) {
    Choose(0, x, z);
    WorldManager::Hooks().createMe();
    WorldPlayer* me = ViewportManager::GetPlayerMine();
    me->SetClass(CharacterClassData(2, 0, 0, 1, 0));
    me->LoadModel();
    me->SetIdleAnimation(MakeAnimation(IDLE_STATE, {AnimationData::FLAG_LOOP}));
    me->PlayIdle();
    return me;
  }
  WorldCreature* Creature(std::uint32_t index, float x, float z) {
    WorldCreature* creature = ViewportManager::CreateCreature(index);
    creature->UpdatePosition(x, z, 0.0f, 1);
    return creature;
  }
  WorldPlayer* Player(std::uint32_t index, float x, float z) {
    WorldPlayer* player = ViewportManager::CreatePlayer(index);
    player->UpdatePosition(x, z, 0.0f, 1);
    return player;
  }
  void Route(std::uint16_t code, const loopback::PacketBuilder& body) {
    InPacket packet = Packet(code, body.Body());
    PacketReceiver::ReceivePacket(packet);
  }
  std::vector<const OutPacket*> Sent(std::uint16_t code) const {
    std::vector<const OutPacket*> out;
    for (const OutPacket& packet : sent)
      if (packet.Code() == code) out.push_back(&packet);
    return out;
  }

  UserManager* user = nullptr;
  std::vector<OutPacket> sent;
  OutPacket::SinkRegistration sink;
  coretest::ReportCapture reports;
};

}  // namespace unittest
