#pragma once
// A small content set for the unit tests: the built-in "Player" and
// "Monster" templates,
// and pools (as the loader leaves them once a bundle has been loaded) for
// the player skeleton, the class parts of class 2, two skins and a few item
// models. Loads of pooled assets arrive inside the request, so a test sees
// the whole assembly at once. Equipment records and packet bodies are built
// with RecordBytes.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "core/packets/in_packet.h"
#include "engine/presentation/animator.h"
#include "engine/presentation/camera.h"
#include "engine/objects/game_object.h"
#include "testing/frame_pump.h"
#include "testing/loopback/packet_io.h"
#include "units/equipment_data.h"
#include "units/world_player.h"

namespace unittest {

// Animation states of the test skeleton's controller.
inline constexpr const char* IDLE_STATE = "Idle01";
inline constexpr const char* ATTACK_STATE = "Attack01";
inline constexpr const char* WALK_STATE = "Walk";

// The fields of an equipment record, written in wire order.
struct RecordFields {
  std::uint8_t slot = 0;
  std::uint16_t id = 0;
  std::vector<std::uint32_t> flags;
  std::uint8_t level = 0;
  std::uint8_t kind1 = 0, kind2 = 0, kind3 = 0;
  std::vector<EquipmentShaderData> tints;
  glm::vec3 position{0.0f};
  glm::vec3 rotation{0.0f};
  std::string modelName;
  std::uint8_t version = 1;
  bool held = false;
  std::vector<std::uint8_t> hide;
  std::uint8_t raceId = 0;
};

// Writes a flag set as the wire carries it (groups ascending).
void AddFlags(loopback::PacketBuilder& out, const std::vector<std::uint32_t>& ids);
void AddRecord(loopback::PacketBuilder& out, const RecordFields& fields);
// An animation record: hash, flag set, speed, and Time when flag 8 is given.
void AddAnimation(loopback::PacketBuilder& out, const std::string& state, std::vector<std::uint32_t> flags = {0},
                  float time = 0.0f);
std::shared_ptr<const EquipmentData> MakeRecord(const RecordFields& fields);
std::shared_ptr<const AnimationData> MakeAnimation(const std::string& state, std::vector<std::uint32_t> flags = {0},
                                                   float time = 0.0f);
InPacket Packet(std::uint16_t code, const loopback::Bytes& body);

// Item models of the content set: "Sword" (slot 0), "Shield", "Bow",
// "Armor" (slot 3), "Wings" (slot 7), "Book".
RecordFields Item(std::uint8_t slot, std::uint16_t id, const std::string& model, std::uint8_t kind2 = 0);

class UnitContent {
 public:
  UnitContent();
  ~UnitContent();

  testkit::TestEngine engine;
  engine::AnimatorController* controller = nullptr;

  // A preview-style player straight from the built-in template: initialised,
  // alive and visible.
  WorldPlayer* MakePlayer(bool preview = true);
  // Free copies in the pool of a path + asset key.
  std::size_t FreeCount(const std::string& key) const;
  // The live instances handed out under a key (in use).
  std::size_t InUse(const std::string& key) const;

  // Registers the pool of one asset (bundle tag, path, asset, template JSON).
  static void AddPool(const std::string& bundle, const std::string& path, const std::string& asset,
                      const std::string& json);
};

}  // namespace unittest
