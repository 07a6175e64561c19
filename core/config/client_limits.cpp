/*
 * Builds a checked set of limits from JSON and keeps one set per engine context. FromJson only
 * returns a value; readers see it once Install has copied it into the context's slot. Current then
 * hands out a reference to that slot.
 */
#include "core/config/client_limits.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "core/config/config_reader.h"
#include "engine/objects/context.h"

namespace {
struct LimitsSlot {
  ClientLimits limits;
};
const ClientLimits kDefaults{};
}  // namespace

const ClientLimits& ClientLimits::Current() {
  engine::Context* context = engine::Context::TryCurrent();
  // Works without a context by falling back to one constant set of defaults, whereas Install
  // writes through the current context.
  if (!context) return kDefaults;
  return context->Slot<LimitsSlot>().limits;
}

void ClientLimits::Install(const ClientLimits& limits) { engine::Context::Current().Slot<LimitsSlot>().limits = limits; }

ClientLimits ClientLimits::FromJson(const nlohmann::json& section, const std::string& path) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  ClientLimits limits;
  ConfigReader reader(section, path);
  // Each default is the field's own initializer, so the default values live in one place, the
  // struct.
  limits.receiveQueueBytes = reader.Integer("receive_queue_bytes", 64 * 1024, kMax, limits.receiveQueueBytes);
  limits.stableConnectionSeconds =
      reader.Integer("stable_connection_seconds", 0, 24 * 3600, limits.stableConnectionSeconds);
  limits.patchDownloadBytes = reader.Integer("patch_download_bytes", 1, kMax, limits.patchDownloadBytes);
  limits.branchUnpackedBytes = reader.Integer("branch_unpacked_bytes", 1, kMax, limits.branchUnpackedBytes);
  limits.patchRequestSeconds = reader.Integer("patch_request_seconds", 1, 24 * 3600, limits.patchRequestSeconds);
  limits.bundleRequestSeconds =
      reader.Integer("bundle_request_seconds", 1, 7 * 24 * 3600, limits.bundleRequestSeconds);
  // The LL suffix makes the product 64-bit; the upper bound is 268435456 pixels.
  limits.guildEmblemPixels = reader.Integer("guild_emblem_pixels", 1, 16384LL * 16384, limits.guildEmblemPixels);
  limits.deathAnimationSeconds =
      reader.Integer("death_animation_seconds", 0, 3600, limits.deathAnimationSeconds);
  // Must follow the last read: Finish refuses keys not asked for, so a new limit has to be read
  // above this line.
  reader.Finish();
  return limits;
}
