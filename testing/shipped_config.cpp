/*
 * Reads the JSON file, redirects the tenant named by tenant_master.currentDatabase to the given
 * address and port, and parses the edited text as a ClientConfig; the file on disk is not changed.
 */
#include "testing/shipped_config.h"

#include <fstream>

#include <nlohmann/json.hpp>

namespace testkit {

ClientConfig ShippedConfigPointedAt(const std::filesystem::path& file, const std::string& address, std::uint16_t port) {
  std::ifstream in(file);
  nlohmann::json json = nlohmann::json::parse(in);
  const std::string tenant = json["tenant_master"]["currentDatabase"];
  auto& record = json["tenants"][tenant];
  record["connectServerIp"] = address;
  record["connectServerPort"] = port;
  record["userDataURL"] = "http://" + address + ":" + std::to_string(port) + "/api/cs";
  return ClientConfig::Parse(json.dump(), "client.json");
}

}  // namespace testkit
