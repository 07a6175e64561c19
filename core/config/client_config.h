#pragma once
// ClientConfig: the client's configuration file, read once and kept parsed;
// each section goes to the loader of its owner.
//
//   {
//     "frame_keys":    {...}   the frame format's key tables (FrameKeys::FromClientConfig)
//     "device":        {...}   what the client reports about the device (engine::DeviceInfo)
//     "tenants":       {"<name>": {...tenant record...}, ...}
//     "tenant_master": {"currentDatabase": "<name>" or null, "forcedHuawei": false}
//     "game_logos":    {"logosDatas": [{"gameType": "...", "logos": [...], "background": [...]}]}
//     "limits":        {...}   budgets and time-outs (ClientLimits; defaults when absent)
//     "log":           {...}   the local log (LogSettings; defaults when absent)
//   }
// The tenant, platform and logo members are listed in tenant_database.h.
// Sections other than these belong to other parts and are left alone; keys
// starting with "_" are comments. Every failure is a ClientConfigError whose
// text names the file and the field.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/platform/device.h"

namespace engine {
class DataAssetRegistry;
}  // namespace engine

class GameLogoDatabase;
struct ClientLimits;
struct LogSettings;
class TenantMasterDatabase;

class ClientConfigError : public std::runtime_error {
 public:
  // "file: field: problem" (or "file: problem" without a field).
  ClientConfigError(std::string file, std::string field, const std::string& problem);
  const std::string& File() const noexcept { return _file; }
  // The path of the field within the file ("tenants.ashenreach.connectServerPort"); may be empty.
  const std::string& Field() const noexcept { return _field; }

 private:
  std::string _file;
  std::string _field;
};

class ClientConfig {
 public:
  static constexpr const char* DEFAULT_PATH = "config/client.json";
  static constexpr std::string_view CONFIG_ARGUMENT = "--config";
  // The file is small; anything far larger is not a configuration.
  static constexpr std::uintmax_t MAX_FILE_SIZE = 16 * 1024 * 1024;

  static constexpr const char* FRAME_KEYS_SECTION = "frame_keys";
  static constexpr const char* DEVICE_SECTION = "device";
  static constexpr const char* TENANTS_SECTION = "tenants";
  static constexpr const char* TENANT_MASTER_SECTION = "tenant_master";
  static constexpr const char* GAME_LOGOS_SECTION = "game_logos";
  static constexpr const char* LIMITS_SECTION = "limits";
  static constexpr const char* LOG_SECTION = "log";
  // Names of the data assets the loaders create.
  static constexpr const char* TENANT_MASTER_ASSET = "TenantMasterDatabase";
  static constexpr const char* GAME_LOGOS_ASSET = "GameLogoDatabase";

  // The file named by "--config PATH" or "--config=PATH" (the last one
  // wins), else DEFAULT_PATH. Throws std::invalid_argument when "--config"
  // has no value.
  static std::filesystem::path PathFromArguments(const std::vector<std::string>& arguments);

  // Reads and parses the file (at most MAX_FILE_SIZE bytes).
  static ClientConfig Load(const std::filesystem::path& path);
  // Parses text; `fileName` is what errors name.
  static ClientConfig Parse(std::string_view text, std::string fileName);

  const std::string& FileName() const noexcept { return _fileName; }
  const nlohmann::json& Json() const noexcept { return *_json; }
  bool HasSection(std::string_view name) const;

  // The device description ("device"; defaults when the section is absent).
  engine::DeviceInfo LoadDevice() const;
  // Creates (or refills) one TenantDatabase asset per member of "tenants",
  // named after it, then the master record TENANT_MASTER_ASSET naming one of
  // them. Both sections are required. Everything is checked before any
  // asset is touched.
  TenantMasterDatabase* LoadTenants(engine::DataAssetRegistry& assets) const;
  // The logo table GAME_LOGOS_ASSET from "game_logos" (empty when absent),
  // then seeded as a loaded asset is (GameLogoDatabase::OnLoad).
  GameLogoDatabase* LoadGameLogos(engine::DataAssetRegistry& assets) const;
  // The budgets and time-outs ("limits"; defaults when the section is absent).
  ClientLimits LoadLimits() const;
  // The local log's settings ("log"; defaults when the section is absent).
  LogSettings LoadLog() const;

 private:
  ClientConfig(std::string fileName, std::shared_ptr<const nlohmann::json> json)
      : _fileName(std::move(fileName)), _json(std::move(json)) {}
  const nlohmann::json& Section(const char* name) const;

  std::string _fileName;
  std::shared_ptr<const nlohmann::json> _json;
};
