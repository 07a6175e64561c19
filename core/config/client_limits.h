#pragma once
// ClientLimits: the budgets and time-outs that bound what servers and hosts
// can make the client hold or wait for. The program reads them from the
// "limits" section of its configuration (keys in snake case, as below);
// without one every value keeps the default of its field. They live in the run's context, so a test sets its own.
//
//   "limits": {
//     "receive_queue_bytes": 67108864,      bytes received and not yet handled, per link
//     "stable_connection_seconds": 10,      a link up this long resets the reconnect back-off
//     "patch_download_bytes": 268435456,    one UI patch archive
//     "branch_unpacked_bytes": 2147483648,  everything unpacked into one branch in one run
//     "patch_request_seconds": 300,         one request to a UI patch server, whole
//     "bundle_request_seconds": 1800,       one bundle download, whole
//     "guild_emblem_pixels": 65536,         one guild emblem: its width x height and its pixel list
//     "death_animation_seconds": 10         the longest a dead creature waits for its death animation
//   }

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

#include <string>

struct ClientLimits {
  static constexpr const char* SECTION = "limits";

  std::int64_t receiveQueueBytes = 64LL * 1024 * 1024;
  std::int64_t stableConnectionSeconds = 10;
  std::int64_t patchDownloadBytes = 256LL * 1024 * 1024;
  std::int64_t branchUnpackedBytes = 2LL * 1024 * 1024 * 1024;
  std::int64_t patchRequestSeconds = 300;
  std::int64_t bundleRequestSeconds = 1800;
  std::int64_t guildEmblemPixels = 65536;
  std::int64_t deathAnimationSeconds = 10;

  // The limits of the current context (the defaults when there is none).
  static const ClientLimits& Current();
  // Replaces the current context's limits.
  static void Install(const ClientLimits& limits);

  // Reads the section (absent or null members keep their defaults); throws
  // ConfigFieldError naming the field for a bad or unknown member.
  static ClientLimits FromJson(const nlohmann::json& section, const std::string& path);
};
