#pragma once
// Packet codes of the connect-server link: a code space of its own, separate
// from the game server's.

#include <cstdint>

#include "core/report/logger.h"

class PacketCodeCSS {
 public:
  // Update data from the server; the client's empty request after an update notice.
  static constexpr std::uint16_t UPDATE_DATA = 1;
  // Login reply (to the client).
  static constexpr std::uint16_t LOGIN = 2;
  // Deep-link report and its reply.
  static constexpr std::uint16_t DEEPLINK_METRICS_LOGIN = 9;
  // Error report (to the server); the Logger writes it.
  static constexpr std::uint16_t EXCEPTION = Logger::REPORT_CODE;
  // Install-referrer report and its reply.
  static constexpr std::uint16_t DEEPLINK_METRICS_REFERRER = 14;
  // Not used by the client.
  static constexpr std::uint16_t DEEPLINK_METRICS_ANALYTICS = 15;
  // Update notice (to the client), answered with an empty UPDATE_DATA.
  static constexpr std::uint16_t IN_APP_UPDATE = 19;
  // The client's language (to the server): one string.
  static constexpr std::uint16_t LANGUAGE = 24;
  // Bundle announcement from the server, bundle request from the client.
  static constexpr std::uint16_t BUNDLE_DATA = 27;
  // Page events: to the server one string; to the client event name and event data.
  static constexpr std::uint16_t UI_EVENT = 37;
  // Not used by the client.
  static constexpr std::uint16_t UI_UPDATE_AVAILABLE = 38;
  static constexpr std::uint16_t UI_VERSION = 39;
  static constexpr std::uint16_t BRANCH_LIST = 40;
  static constexpr std::uint16_t BRANCH_SELECT = 41;
  static constexpr std::uint16_t FONT_LIST = 42;
  // Handshake: the server's packet (body not read), then the client-information packet.
  static constexpr std::uint16_t CONNECT_SUCCESS = 100;
};
