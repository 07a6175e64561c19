#pragma once
// A client configuration file (the shipped config/client.json) with its
// tenant's connect server and user-data service pointed at one address, so
// that a test decides what answers there (a refusing port: nothing does).

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/config/client_config.h"

namespace testkit {

ClientConfig ShippedConfigPointedAt(const std::filesystem::path& file, const std::string& address, std::uint16_t port);

}  // namespace testkit
