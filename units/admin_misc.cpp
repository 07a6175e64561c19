/*
 * Reads the packet's three fields in order and discards them.
 */
#include "units/admin_misc.h"

#include "core/packets/in_packet.h"

void AdminMisc::HandleAttackArea(InPacket& packet) {
  (void)packet.GetFloat();
  (void)packet.GetFloat();
  (void)packet.GetUInt8();
}
