#pragma once
// LoginData: what the client knows about the logged-in account (id, account
// data and login token from the connect server's login reply), the login
// options of the tenant and the flags of the update data, and the device
// description (Metadata) sent with the user-data request.
//
// The login fields are overwritten by every login reply and never cleared:
// the game-server login after a reconnection or a channel move uses them as
// they stand. The account data and the token are credentials: nothing here
// logs them or puts them into a report, and callers must not either.
//
// All of it is static state kept in the engine context, so each run (and
// each test) starts with the initial values.

#include <cstdint>
#include <optional>
#include <string_view>
#include <string>

#include "core/util/my_util.h"

class InPacket;
class OutPacket;

namespace Models {
// The reply to a deep-link report.
struct MetricsMKTResult {
  bool Status = false;
  bool OpenShop = false;
  std::string Coupon;
  bool operator==(const MetricsMKTResult&) const = default;
};
MYUTIL_JSON_RECORD(MetricsMKTResult, Status, OpenShop, Coupon)
}  // namespace Models

// The device description, filled from the platform when constructed.
struct Metadata {
  Metadata();

  std::string Ver;
  std::string BuildType;
  std::string Platform;
  std::string UUID;
  std::string DeviceName;
  std::string DeviceModel;
  std::string DeviceType;
  std::string Language;
  std::string Scheme;
  NullableString PackageName;  // null without a platform configuration
  std::string Tenant;
};
MYUTIL_JSON_RECORD(Metadata, Ver, BuildType, Platform, UUID, DeviceName, DeviceModel, DeviceType, Language, Scheme,
                   PackageName, Tenant)

class LoginData {
 public:
  static constexpr std::string_view BUILD_TYPE = "prod";

  // ---- the account, from the connect server's login reply ----
  static std::uint32_t AccountId();
  static void SetAccountId(std::uint32_t value);
  static const std::string& AccountData();
  static void SetAccountData(std::string value);
  static const std::string& JWT();
  static void SetJWT(std::string value);

  // ---- flags of the update data and the deep links ----
  static const std::optional<Models::MetricsMKTResult>& MetricResult();
  static void SetMetricResult(std::optional<Models::MetricsMKTResult> value);
  static bool IsAppleTest();
  static void SetIsAppleTest(bool value);
  static const std::string& SocialMetadata();
  static void SetSocialMetadata(std::string value);
  static std::uint32_t ChannelMirrorId();
  static void SetChannelMirrorId(std::uint32_t value);
  static bool ServerSelectEnabled();
  static void SetServerSelectEnabled(bool value);
  static const std::string& ServerSelectTenant();
  static void SetServerSelectTenant(std::string value);
  static const std::string& LoginComponents();
  static void SetLoginComponents(std::string value);

  // ---- packets ----
  // Sends the game-server login through the game-server link: packet 331
  // (account id, channel-move token) when the link's connection is a channel
  // move, else packet 1 (account data, token).
  static void SendLogin();
  // The packet SendLogin sends: 331 for a channel move, else 1.
  static OutPacket CreateLogin(bool channelMove, const std::string& channelChangeToken);
  // Fields 1 to 3 of the connect server's login reply (packet 2).
  static void ReadLogin(InPacket& packet);
  // The tenant's login options in the update data: the login components
  // text, then the classic-maps switch.
  static void ReadTenantData(InPacket& packet);

  // ---- client metadata ----
  // The Metadata record as compact JSON in standard Base64; built once per
  // run (an empty result is not kept, so the next call tries again).
  static std::string GetMetadata();

 private:
  struct State;
  static State& GetState();
};
