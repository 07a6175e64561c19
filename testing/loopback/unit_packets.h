#pragma once
// The game server's unit packets for the loopback servers: records of the
// players and creatures it puts in view (25, 26), their removal (28), corpses
// (338), the target (11) and any per-unit packet (the unit index, then a
// body), built byte for byte as the client reads them, and read from the
// JSON of an answers file.
//
// JSON forms (every member optional unless said; numbers range-checked):
//   ANIMATION  {"state": "Idle01" | "hash": i32, "flags": [ids], "speed": 1,
//               "sound": "text", "chained": ANIMATION, "offset": [x, y, z],
//               "equipment": [[slot, ANIMATION], ...], "time": seconds}
//              The flags of the parts given are set on their own.
//   PLAYER     {"index" (required), "x", "z", "direction", "health": 100,
//               "level": 1, "appear": 0, "class": {"id", "change_up",
//               "gender", "version", "model_change_up"} | [5 bytes],
//               "pk_level", "name", "speed": 5, "use_colour", "colour_a",
//               "colour_b", "idle": ANIMATION, "walk": ANIMATION}
//   CREATURE   {"index" (required), "x", "z", "direction", "health": 100,
//               "level": 1, "id", "version": 1, "speed": 5, "type": 2,
//               "flags": [extra ids], "initial_position": [x, y, z],
//               "player_skeleton": bool, "scale", "block_coordinate": bool,
//               "master": index, "elite": bool, "collider": {"type",
//               "centre": [x, y, z], "direction", "radius", "height",
//               "size": [x, y, z]}, "idle", "walk", "name", "name_colour",
//               "shadow": true}
//              A part given sets its flag (initial position 0, scale 2,
//              summoned 4, collider 6, ...).
//   REMOVE     {"index" (required), "kind": 0}   (0 a unit, else a ground item)
//   CORPSE     {"index" (required), "visible": true, "kind", "x", "z", "extra"}
// Idle and walk animations default to the states "Idle01" and "Walk" at
// speed 1.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/loopback/bytes.h"
#include "testing/loopback/packet_io.h"

namespace loopback {

// Codes of the unit packets.
struct UnitCode {
  static constexpr std::uint16_t SELECT_TARGET = 11;
  static constexpr std::uint16_t VIEWPORT_PLAYER = 25;
  static constexpr std::uint16_t VIEWPORT_CREATURE = 26;
  static constexpr std::uint16_t VIEWPORT_REMOVE = 28;
  static constexpr std::uint16_t WALK = 29;          // client: the own unit's move
  static constexpr std::uint16_t ATTACK = 32;        // client: the own unit's attack
  static constexpr std::uint16_t ACTION = 31;        // client: the own unit's action
  static constexpr std::uint16_t WORLD_LOADED = 40;  // client: the own unit bound again
  static constexpr std::uint16_t CORPSE_VIEWPORT = 338;
};

namespace bodies {

using Vec3 = std::array<float, 3>;

// A flag set as the client reads it: a group count, then for each group in
// ascending order its byte and a 32-bit mask of its ids.
void AddChainedFlags(PacketBuilder& b, const std::vector<std::uint32_t>& ids);

struct Animation {
  static constexpr std::uint32_t FLAG_CHAINED = 3;
  static constexpr std::uint32_t FLAG_SOUND = 4;
  static constexpr std::uint32_t FLAG_OFFSET = 5;
  static constexpr std::uint32_t FLAG_EQUIPMENT = 6;
  static constexpr std::uint32_t FLAG_TIME = 8;

  std::int32_t hash = 0;
  std::vector<std::uint32_t> flags;  // besides those of the parts below
  float speed = 1.0f;
  std::optional<std::string> sound;
  std::shared_ptr<Animation> chained;
  std::optional<Vec3> offset;
  std::optional<std::vector<std::pair<std::uint8_t, Animation>>> equipment;
  std::optional<float> time;

  // The state of that name, at speed 1.
  static Animation State(std::string_view name);
  // The state with the loop flag (0).
  static Animation Looping(std::string_view name);
  std::vector<std::uint32_t> AllFlags() const;
  void Write(PacketBuilder& b) const;
};

struct ClassData {
  std::uint8_t id = 0;
  std::uint8_t changeUp = 0;
  std::uint8_t gender = 0;
  std::uint8_t version = 1;
  std::uint8_t modelChangeUp = 0;
};

struct Player {
  std::uint32_t index = 0;
  float x = 0, z = 0, direction = 0;
  std::uint8_t health = 100;
  std::int16_t level = 1;
  std::uint8_t appear = 0;
  ClassData classData;
  std::uint8_t pkLevel = 0;
  std::string name;
  float speed = 5.0f;
  std::uint8_t useColour = 0;
  std::string colourA, colourB;
  // Idle and walk records loop, as the servers send them.
  Animation idle = Animation::Looping("Idle01");
  Animation walk = Animation::Looping("Walk");
  Bytes Body() const;
};

struct Collider {
  std::uint8_t type = 0;  // 0 capsule, 1 sphere, 2 box
  Vec3 centre{};
  std::int32_t direction = 1;
  float radius = 0.5f, height = 2.0f;
  Vec3 size{1.0f, 1.0f, 1.0f};
};

struct Creature {
  static constexpr std::uint32_t FLAG_INITIAL_POSITION = 0;
  static constexpr std::uint32_t FLAG_PLAYER_SKELETON = 1;
  static constexpr std::uint32_t FLAG_SCALE = 2;
  static constexpr std::uint32_t FLAG_BLOCK_COORDINATE = 3;
  static constexpr std::uint32_t FLAG_SUMMONED = 4;
  static constexpr std::uint32_t FLAG_ELITE = 5;
  static constexpr std::uint32_t FLAG_COLLIDER = 6;

  std::uint32_t index = 0;
  float x = 0, z = 0, direction = 0;
  std::uint8_t health = 100;
  std::int32_t level = 1;
  std::uint16_t id = 0;
  std::uint8_t version = 1;
  float speed = 5.0f;
  std::uint8_t type = 2;
  std::vector<std::uint32_t> flags;  // besides those of the parts below
  std::optional<Vec3> initialPosition;
  bool playerSkeleton = false;
  std::optional<float> scale;
  bool blockCoordinate = false;
  std::optional<std::uint32_t> master;
  bool elite = false;
  std::optional<Collider> collider;
  Animation idle = Animation::Looping("Idle01");
  Animation walk = Animation::Looping("Walk");
  std::string name;
  std::string nameColour;
  bool shadow = true;
  std::vector<std::uint32_t> AllFlags() const;
  Bytes Body() const;
};

struct Remove {
  std::uint8_t kind = 0;
  std::uint32_t index = 0;
  Bytes Body() const;
};

struct Corpse {
  std::uint32_t index = 0;
  bool visible = true;
  std::uint8_t kind = 0;
  float x = 0, z = 0, extra = 0;
  Bytes Body() const;
};

Bytes SelectTarget(std::uint32_t index);
// The unit index, then the body.
Bytes UnitPacket(std::uint32_t index, std::span<const std::uint8_t> body);

Animation AnimationFromJson(const nlohmann::json& value);
Player PlayerFromJson(const nlohmann::json& value);
Creature CreatureFromJson(const nlohmann::json& value);
Remove RemoveFromJson(const nlohmann::json& value);
Corpse CorpseFromJson(const nlohmann::json& value);

}  // namespace bodies

// One entry of an answer rule's "send" list:
//   {"code": CODE, "body": BODY}                 (BODY as for BodyFromJson)
//   {"code": CODE, "unit": INDEX, "body": BODY}  (a per-unit packet)
//   {"player": PLAYER} {"creature": CREATURE} {"remove": REMOVE}
//   {"corpse": CORPSE} {"target": INDEX}          (code 25, 26, 28, 338, 11
//                                                 unless "code" says otherwise)
// each with "delay": seconds after the entry before it (or after the
// packet answered), 0 by default.
struct SendEntry {
  std::uint16_t code = 0;
  Bytes body;
  double delay = 0.0;
  // The record the body was built from, when there was one.
  std::optional<bodies::Player> player;
  std::optional<bodies::Creature> creature;
  std::optional<bodies::Remove> remove;
  std::optional<bodies::Corpse> corpse;
};

// Throws std::invalid_argument naming the member that is wrong.
SendEntry SendEntryFromJson(const nlohmann::json& value);

}  // namespace loopback
