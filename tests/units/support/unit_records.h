/*
 * Produces complete packet bodies for a player or a creature from a struct of defaults, so a test
 * changes only the fields it cares about. Each function returns the builder itself, which lets the
 * caller append more bytes or take the body. The write order is the contract with the reader:
 * fixed fields first, then for creatures the flag-dependent ones, with the idle and walk
 * animations, both looping, near the end.
 */
#pragma once
// The player (25) and creature (26) records written field by field, as the
// game server sends them after the unit index.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "testing/loopback/packet_io.h"
#include "tests/units/support/unit_fixture.h"
#include "units/world_creature.h"

namespace unittest {

struct PlayerRecordFields {
  float x = 10.5f, z = 12.5f, direction = 90.0f;
  std::uint8_t hp = 80;
  std::int16_t level = 7;
  std::uint8_t appear = 0;
  // The order is that of CharacterClassData: Id, ChangeUp, Gender, Version, ModelChangeUp. The
  // default is class 2 in version 1, for which the fixture has part pools.
  std::uint8_t classBytes[5] = {2, 0, 0, 1, 0};
  std::uint8_t pkLevel = 3;
  std::string name = "Rider";
  float speed = 4.0f;
  std::uint8_t useColor = 0;
  std::string colorA, colorB;
};

inline loopback::PacketBuilder PlayerRecord(std::uint32_t index, const PlayerRecordFields& f = {}) {
  loopback::PacketBuilder out;
  out.AddUInt32(index).AddFloat(f.x).AddFloat(f.z).AddFloat(f.direction).AddUInt8(f.hp).AddInt16(f.level);
  out.AddUInt8(f.appear);
  for (std::uint8_t b : f.classBytes) out.AddUInt8(b);
  out.AddUInt8(f.pkLevel).AddString(f.name).AddFloat(f.speed).AddUInt8(f.useColor);
  // Both colours are written even when useColor is 0; they then go out as empty strings unless
  // set.
  out.AddString(f.colorA).AddString(f.colorB);
  AddAnimation(out, IDLE_STATE, {AnimationData::FLAG_LOOP});
  AddAnimation(out, WALK_STATE, {AnimationData::FLAG_LOOP});
  return out;
}

struct CreatureRecordFields {
  float x = 20.5f, z = 22.5f, direction = 180.0f;
  std::uint8_t hp = 100;
  std::int32_t level = 30;
  std::uint16_t id = 25;
  std::uint8_t version = 1;
  float speed = 2.0f;
  std::uint8_t type = 2;
  std::vector<std::uint32_t> flags;
  glm::vec3 initialPosition{0.0f};
  float scale = 1.0f;
  std::uint32_t master = 0;
  std::optional<MonsterCollider> collider;
  std::string name = "Goblin";
  std::string color = "FF0000";
  bool shadow = true;
};

inline loopback::PacketBuilder CreatureRecord(std::uint32_t index, const CreatureRecordFields& f = {}) {
  loopback::PacketBuilder out;
  out.AddUInt32(index).AddFloat(f.x).AddFloat(f.z).AddFloat(f.direction).AddUInt8(f.hp).AddInt32(f.level);
  out.AddUInt16(f.id).AddUInt8(f.version).AddFloat(f.speed).AddUInt8(f.type);
  // The flags are copied so that COLLIDER can follow from the collider being set. Do not list it
  // by hand without a collider: the bit would announce data that is not written.
  std::vector<std::uint32_t> flags = f.flags;
  if (f.collider) flags.push_back(MonsterViewportFlag::COLLIDER);
  AddFlags(out, flags);
  auto has = [&](std::uint32_t id) {
    for (std::uint32_t flag : flags)
      if (flag == id) return true;
    return false;
  };
  if (has(MonsterViewportFlag::INITIAL_POSITION))
    out.AddFloat(f.initialPosition.x).AddFloat(f.initialPosition.y).AddFloat(f.initialPosition.z);
  if (has(MonsterViewportFlag::SCALE)) out.AddFloat(f.scale);
  if (has(MonsterViewportFlag::SUMMONED)) out.AddUInt32(f.master);
  if (f.collider) {
    const MonsterCollider& c = *f.collider;
    out.AddUInt8(c.Type).AddFloat(c.Center.x).AddFloat(c.Center.y).AddFloat(c.Center.z);
    // The shape decides how much of Size is sent: a capsule adds its direction and two values, a
    // sphere one, a box three. Another type would send just the type and centre.
    if (c.Type == MonsterCollider::CAPSULE) out.AddInt32(c.Direction).AddFloat(c.Size.x).AddFloat(c.Size.y);
    if (c.Type == MonsterCollider::SPHERE) out.AddFloat(c.Size.x);
    if (c.Type == MonsterCollider::BOX) out.AddFloat(c.Size.x).AddFloat(c.Size.y).AddFloat(c.Size.z);
  }
  AddAnimation(out, IDLE_STATE, {AnimationData::FLAG_LOOP});
  AddAnimation(out, WALK_STATE, {AnimationData::FLAG_LOOP});
  out.AddString(f.name).AddString(f.color).AddBool(f.shadow);
  return out;
}

}  // namespace unittest
