/*
 * Keeps the client's limits in the current engine context, with built-in defaults for callers that
 * run without one. FromJson only builds a value from a configuration section; readers of Current
 * see it once it has gone through Install.
 */
#include "core/client_limits.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "core/config_reader.h"
#include "engine/context.h"

namespace {
struct LimitsSlot {
  ClientLimits limits;
};
const ClientLimits kDefaults{};
}  // namespace

const ClientLimits& ClientLimits::Current() {
  engine::Context* context = engine::Context::TryCurrent();
  if (!context) return kDefaults;
  return context->Slot<LimitsSlot>().limits;
}

// Needs a current context, unlike Current, which falls back to the defaults without one.
void ClientLimits::Install(const ClientLimits& limits) { engine::Context::Current().Slot<LimitsSlot>().limits = limits; }

ClientLimits ClientLimits::FromJson(const nlohmann::json& section, const std::string& path) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  ClientLimits limits;
  ConfigReader reader(section, path);
  // The last argument is the value the fresh struct started with, so the defaults stay in the
  // struct's declaration. The lower bound here is 64 * 1024 = 65536 bytes.
  limits.receive_queue_bytes = reader.Integer("receive_queue_bytes", 64 * 1024, kMax, limits.receive_queue_bytes);
  limits.stable_connection_seconds =
      reader.Integer("stable_connection_seconds", 0, 24 * 3600, limits.stable_connection_seconds);
  limits.patch_download_bytes = reader.Integer("patch_download_bytes", 1, kMax, limits.patch_download_bytes);
  limits.branch_unpacked_bytes = reader.Integer("branch_unpacked_bytes", 1, kMax, limits.branch_unpacked_bytes);
  limits.patch_request_seconds = reader.Integer("patch_request_seconds", 1, 24 * 3600, limits.patch_request_seconds);
  limits.bundle_request_seconds =
      reader.Integer("bundle_request_seconds", 1, 7 * 24 * 3600, limits.bundle_request_seconds);
  reader.Finish();
  return limits;
}
