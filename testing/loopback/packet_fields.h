#pragma once
// The packet layouts the loopback servers know, by link and sender: codes,
// field decoding for records and log lines, and builders of the bodies the
// servers send.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/loopback/bytes.h"

namespace loopback {

enum class Link { Connect, Game };
enum class Sender { Client, Server };

// Codes of the connect-server link.
struct ConnectCode {
  static constexpr std::uint16_t UPDATE_DATA = 1;
  static constexpr std::uint16_t LOGIN = 2;
  static constexpr std::uint16_t DEEPLINK_METRICS_LOGIN = 9;
  static constexpr std::uint16_t EXCEPTION = 13;
  static constexpr std::uint16_t DEEPLINK_METRICS_REFERRER = 14;
  static constexpr std::uint16_t IN_APP_UPDATE = 19;
  static constexpr std::uint16_t LANGUAGE = 24;
  static constexpr std::uint16_t BUNDLE_DATA = 27;
  static constexpr std::uint16_t UI_EVENT = 37;
  static constexpr std::uint16_t CONNECT_SUCCESS = 100;
};

// Codes of the game-server link that the fake game server knows.
struct GameCode {
  static constexpr std::uint16_t CONNECT_SUCCESS = 0;
  static constexpr std::uint16_t LOGIN = 1;
  static constexpr std::uint16_t CLIENT_READY = 6;
  static constexpr std::uint16_t FOCUS = 50;
  static constexpr std::uint16_t PAUSE = 51;
  static constexpr std::uint16_t PING = 75;
  static constexpr std::uint16_t UI_EVENT = 188;
  static constexpr std::uint16_t PAGE_RELOAD = 189;
  static constexpr std::uint16_t CHANNEL_MOVE_DATA = 330;
  static constexpr std::uint16_t CHANNEL_MOVE_AUTH = 331;
  static constexpr std::uint16_t LANGUAGE = 399;
  static constexpr std::uint16_t ITEM_DEFINES = 530;
  static constexpr std::uint16_t CLIENT_SEED = 549;
  static constexpr std::uint16_t CONNECT_SUCCESS_TMP = 1000;
};

// The fields of one packet, by name in wire order.
struct PacketFields {
  bool known = false;             // a layout of this code was applied
  bool partial = false;           // the layout covers only the leading fields
  bool truncated = false;         // the body ended before the layout did
  std::size_t trailingBytes = 0;  // bytes after a full layout
  nlohmann::ordered_json values = nlohmann::ordered_json::object();
  std::vector<std::string> secret;  // names whose values printed lines hide

  // Known, not short and without bytes left over.
  bool Complete() const { return known && !truncated && (partial || trailingBytes == 0); }

  // The values as one line of JSON, secret texts shown as their size only.
  std::string Describe() const;

  // A field's value; "" or 0 when absent or of another kind.
  std::string Text(std::string_view name) const;
  std::int64_t Integer(std::string_view name) const;
  double Number(std::string_view name) const;
  bool Has(std::string_view name) const;
};

PacketFields DecodePacketFields(Link link, Sender sender, std::uint16_t code, std::span<const std::uint8_t> body);

// Names of the 26 fields of the client-information packet 100, in order.
const std::vector<std::string>& ClientInformationFieldNames();

// JSON dump that never throws on text that is not UTF-8.
std::string DumpJson(const nlohmann::ordered_json& value);
std::string DumpJson(const nlohmann::json& value);

// Bodies the servers send.
namespace bodies {

// Connect-server login reply 2.
Bytes ConnectLoginReply(std::uint32_t accountId, std::string_view accountData, std::string_view token,
                        std::optional<std::string> autoLoginData = std::nullopt);
// Connect-server bundle announcement 27.
Bytes BundleAnnouncement(std::uint8_t status, std::string_view baseAddress, std::string_view bundleId,
                         std::uint32_t size, std::string_view hash);
// Connect-server update data 1 with status 1: a new client version is needed.
Bytes UpdateDataNewVersion(std::string_view message, std::string_view caption, std::string_view address);
// Answer to deep-link reports 9 and 14.
Bytes DeepLinkReply(bool status, bool openShop, std::string_view coupon);
// A server's page event (connect 37, game 188): event name, event data.
Bytes UiEvent(std::string_view eventName, std::string_view eventData);

// Game-server greeting 0: the status byte, and for status 1 the own unit
// index and the clock seed.
struct Greeting {
  std::uint8_t status = 1;
  std::uint32_t ownIndex = 1;
  std::int64_t clockSeed = 0;
  Bytes Body() const;
};
// Game-server login reply 1.
Bytes GameLoginReply(bool accepted);
// Game-server channel-move login reply 331.
Bytes ChannelMoveAuthReply(std::uint8_t status);
// Game-server channel-move order 330.
Bytes ChannelMoveData(std::string_view address, std::uint16_t port, std::string_view token);
// Game-server clock seed 549.
Bytes ClientSeed(std::int64_t seed);

}  // namespace bodies

}  // namespace loopback
