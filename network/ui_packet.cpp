#include "network/ui_packet.h"

#include "core/in_packet.h"

UIPacket::UIPacket(InPacket& packet) {
  EventName = packet.GetString();
  EventData = packet.GetString();
}
