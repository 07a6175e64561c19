#pragma once
// Reads of the numbers in unit packets that become places, turns and sizes.
// A value that is not finite, or a coordinate so far from any map that its
// arithmetic would overflow (a tile number, a squared distance), refuses
// the packet with a PacketFormatError, which the router reports.

#include "core/packets/in_packet.h"

struct PacketValues {
  // Far beyond the 256 x 256 map, near enough that squares and tile numbers stay exact.
  static constexpr float MAX_COORDINATE = 65536.0f;

  // A ground coordinate, body offset or size.
  static float Coordinate(InPacket& packet);
  // A turn angle in degrees: any finite value.
  static float Direction(InPacket& packet);
  // A movement speed in units per second: 0 up to MAX_COORDINATE.
  static float Speed(InPacket& packet);
  static bool IsCoordinate(float value);
};
