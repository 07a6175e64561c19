/*
 * Reads single floats from a packet and throws before an unusable one can reach the caller, naming
 * the packet code in the error.
 */
#include "units/packet_values.h"

#include <cmath>
#include <string>

bool PacketValues::IsCoordinate(float value) { return std::isfinite(value) && std::fabs(value) <= MAX_COORDINATE; }

float PacketValues::Coordinate(InPacket& packet) {
  const float value = packet.GetFloat();
  if (!IsCoordinate(value)) {
    throw PacketFormatError("packet " + std::to_string(packet.Code()) + " holds a coordinate out of range");
  }
  return value;
}

float PacketValues::Direction(InPacket& packet) {
  const float value = packet.GetFloat();
  if (!std::isfinite(value)) {
    throw PacketFormatError("packet " + std::to_string(packet.Code()) + " holds a direction that is not finite");
  }
  return value;
}

float PacketValues::Speed(InPacket& packet) {
  const float value = packet.GetFloat();
  // Written as a negated range so that NaN, which fails both comparisons, is refused together with
  // negative and infinite values.
  if (!(value >= 0.0f && value <= MAX_COORDINATE)) {
    throw PacketFormatError("packet " + std::to_string(packet.Code()) + " holds a speed out of range");
  }
  return value;
}
