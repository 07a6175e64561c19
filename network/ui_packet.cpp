/*
 * Decodes a page event; the two reads must keep wire order.
 */
#include "network/ui_packet.h"

#include "core/packets/in_packet.h"

UIPacket::UIPacket(InPacket& packet) {
  EventName = packet.GetString();
  EventData = packet.GetString();
}
