#pragma once
// UIPacket: a page event pushed by a server, an event name and its data (as
// a rule a JSON text). The client hands both to the page unchanged.

#include <string>

class InPacket;

class UIPacket {
 public:
  UIPacket() = default;
  UIPacket(std::string eventName, std::string eventData)
      : EventName(std::move(eventName)), EventData(std::move(eventData)) {}
  // Reads the name, then the data, as two strings.
  explicit UIPacket(InPacket& packet);

  std::string EventName;
  std::string EventData;
};
