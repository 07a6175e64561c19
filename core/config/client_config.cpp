/*
 * Turns the client's JSON configuration file into the objects the program starts with. The path
 * comes from the command line, Load reads the file with a size limit, and Parse keeps the
 * document, from which each section is converted on request. Problems found in a section are
 * rethrown as ClientConfigError, so a message names the file and the field. The loaders that fill
 * shared assets first read the section into scratch objects and touch the registry only after that
 * succeeds.
 */
#include "core/config/client_config.h"

#include "core/config/client_limits.h"
#include "core/report/local_log.h"

#include <fstream>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/config/config_reader.h"
#include "core/config/tenant_database.h"
#include "engine/objects/data_asset.h"

namespace {

// Gives "file: field: problem", or "file: problem" when the fault concerns the whole file and the
// field is empty.
std::string Compose(const std::string& file, const std::string& field, const std::string& problem) {
  std::string out = file;
  out += ": ";
  if (!field.empty()) {
    out += field;
    out += ": ";
  }
  out += problem;
  return out;
}

// "[json.exception.parse_error.101] parse error at ..." reads better without its tag.
std::string WithoutJsonTag(std::string text) {
  if (!text.empty() && text[0] == '[') {
    const auto end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

}  // namespace

// The base class is initialised before the members, so Compose still sees both strings before they
// are moved away.
ClientConfigError::ClientConfigError(std::string file, std::string field, const std::string& problem)
    : std::runtime_error(Compose(file, field, problem)), _file(std::move(file)), _field(std::move(field)) {}

std::filesystem::path ClientConfig::PathFromArguments(const std::vector<std::string>& arguments) {
  std::filesystem::path chosen = DEFAULT_PATH;
  const std::string withEquals = std::string(CONFIG_ARGUMENT) + "=";
  // The loop runs to the end, so the last path given wins over earlier ones and over the default.
  // Unrelated arguments are passed over.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (a == CONFIG_ARGUMENT) {
      if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
        throw std::invalid_argument(std::string(CONFIG_ARGUMENT) + " needs the path of the configuration file");
      }
      // The increment consumes the value, so a path is not examined as an argument itself.
      chosen = arguments[++i];
    } else if (a.starts_with(withEquals)) {
      if (a.size() == withEquals.size()) {
        throw std::invalid_argument(std::string(CONFIG_ARGUMENT) + " needs the path of the configuration file");
      }
      chosen = a.substr(withEquals.size());
    }
  }
  return chosen;
}

ClientConfig ClientConfig::Load(const std::filesystem::path& path) {
  const std::string file = path.string();
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // Both tests are needed for one message: a status query can fail with an error code or report
  // that nothing is there.
  if (ec || !std::filesystem::exists(status)) {
    throw ClientConfigError(file, "", "the configuration file does not exist");
  }
  if (!std::filesystem::is_regular_file(status)) throw ClientConfigError(file, "", "is not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ClientConfigError(file, "", "the configuration file cannot be opened");
  // Read at most one byte past the limit, whatever size the file claims now.
  std::string text;
  char buffer[64 * 1024];
  while (in) {
    // The final block is normally short and ends the loop, but gcount still gives its bytes. The
    // size is tested after each block of up to 65536 bytes, and a text of exactly MAX_FILE_SIZE
    // passes.
    in.read(buffer, sizeof buffer);
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > MAX_FILE_SIZE) {
      throw ClientConfigError(file, "", "is larger than " + std::to_string(MAX_FILE_SIZE) + " bytes");
    }
  }
  // A normal end of file sets the fail flag as well, so only bad() means a read error.
  if (in.bad()) throw ClientConfigError(file, "", "the configuration file cannot be read");
  return Parse(text, file);
}

// The file name serves only as a label in error messages; nothing is opened here, so text from any
// source can be parsed.
ClientConfig ClientConfig::Parse(std::string_view text, std::string fileName) {
  auto json = std::make_shared<nlohmann::json>();
  try {
    *json = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    throw ClientConfigError(fileName, "", "is not valid JSON: " + WithoutJsonTag(e.what()));
  }
  // An array or a bare number is valid JSON too, but sections are looked up by name.
  if (!json->is_object()) throw ClientConfigError(fileName, "", "must hold a JSON object");
  return ClientConfig(std::move(fileName), std::move(json));
}

bool ClientConfig::HasSection(std::string_view name) const {
  auto it = _json->find(name);
  // A null section counts as absent. One of the wrong type, such as a number, counts as present
  // and is left for its loader to judge.
  return it != _json->end() && !it->is_null();
}

// For sections that must be there. The reference points into the parsed document, so it is good
// only while that document lives.
const nlohmann::json& ClientConfig::Section(const char* name) const {
  auto it = _json->find(name);
  if (it == _json->end() || it->is_null()) throw ClientConfigError(_fileName, name, "the section is missing");
  if (!it->is_object()) throw ClientConfigError(_fileName, name, "must be a JSON object");
  return *it;
}

engine::DeviceInfo ClientConfig::LoadDevice() const {
  auto it = _json->find(DEVICE_SECTION);
  if (it == _json->end() || it->is_null()) return engine::DeviceInfo{};
  if (!it->is_object()) throw ClientConfigError(_fileName, DEVICE_SECTION, "must be a JSON object");
  // Comment keys are a convention of this file, not of the device record.
  nlohmann::json device = nlohmann::json::object();
  for (const auto& [key, value] : it->items()) {
    // Only keys at the top of the section are filtered; nested objects are copied as they stand.
    if (!key.starts_with('_')) device[key] = value;
  }
  try {
    return engine::DeviceInfo::FromJson(device, DEVICE_SECTION);
  } catch (const engine::DeviceConfigError& e) {
    std::string problem = e.what();
    // Compose puts the field in front again, so without this cut the message would name it twice.
    const std::string prefix = e.Field() + ": ";
    if (problem.starts_with(prefix)) problem.erase(0, prefix.size());
    throw ClientConfigError(_fileName, e.Field(), problem);
  }
}

TenantMasterDatabase* ClientConfig::LoadTenants(engine::DataAssetRegistry& assets) const {
  const nlohmann::json& tenants = Section(TENANTS_SECTION);
  const nlohmann::json& masterSection = Section(TENANT_MASTER_SECTION);

  // Check everything first: a bad file creates no assets.
  std::vector<std::pair<std::string, const nlohmann::json*>> records;
  std::string current;
  bool forcedHuawei = false;
  try {
    for (const auto& [name, record] : tenants.items()) {
      if (name.starts_with('_')) continue;
      const std::string path = JoinConfigPath(TENANTS_SECTION, name);
      if (name.empty()) throw ConfigFieldError(path, "a tenant needs a name");
      // A fresh scratch object for each tenant keeps values of one record from leaking into the
      // check of the next.
      TenantDatabase scratch;
      scratch.ReadConfig(record, path);
      records.emplace_back(name, &record);
    }
    ConfigReader master(masterSection, TENANT_MASTER_SECTION);
    current = master.String("currentDatabase", "");
    forcedHuawei = master.Bool("forcedHuawei", false);
    master.Finish();
    if (!current.empty()) {
      bool known = false;
      std::string names;
      // Goes through all records even after a match, because the message lists every name: with
      // tenants "a" and "b", choosing "c" reports "c" as not one of the tenants (a, b).
      for (const auto& [name, record] : records) {
        known = known || name == current;
        names += (names.empty() ? "" : ", ") + name;
      }
      if (!known) {
        master.Fail("currentDatabase", "\"" + current + "\" is not one of the tenants (" +
                                           (names.empty() ? std::string("none") : names) + ")");
      }
    }
  } catch (const ConfigFieldError& e) {
    throw ClientConfigError(_fileName, e.Field(), e.Problem());
  }

  // Stays null when no current tenant is named, and SetCurrentDatabase is then given null. A name
  // that was given has been matched above, so it is found in this pass.
  TenantDatabase* chosen = nullptr;
  for (const auto& [name, record] : records) {
    auto* tenant = assets.FindOrCreate<TenantDatabase>(name);
    // The same record and path as in the check, now read into the registered asset.
    tenant->ReadConfig(*record, JoinConfigPath(TENANTS_SECTION, name));
    if (name == current) chosen = tenant;
  }
  auto* master = assets.FindOrCreate<TenantMasterDatabase>(TENANT_MASTER_ASSET);
  master->SetCurrentDatabase(chosen, forcedHuawei);
  return master;
}

GameLogoDatabase* ClientConfig::LoadGameLogos(engine::DataAssetRegistry& assets) const {
  // Stands in for an absent or null section, so the asset is still created and loaded. It must
  // outlive the pointer below, which may refer to it until the end of the method.
  const nlohmann::json empty = nlohmann::json::object();
  const nlohmann::json* section = &empty;
  auto it = _json->find(GAME_LOGOS_SECTION);
  if (it != _json->end() && !it->is_null()) section = &*it;
  // Check on a scratch table, so a bad section leaves the asset registry alone.
  GameLogoDatabase scratch;
  try {
    scratch.ReadConfig(*section, GAME_LOGOS_SECTION);
  } catch (const ConfigFieldError& e) {
    throw ClientConfigError(_fileName, e.Field(), e.Problem());
  }
  auto* logos = assets.FindOrCreate<GameLogoDatabase>(GAME_LOGOS_ASSET);
  logos->ReadConfig(*section, GAME_LOGOS_SECTION);
  // Comes after ReadConfig so that it runs on the values just read.
  logos->OnLoad();
  return logos;
}

// An absent section gives the default limits. The result is only returned: making it current is a
// separate step through ClientLimits::Install.
ClientLimits ClientConfig::LoadLimits() const {
  auto it = _json->find(LIMITS_SECTION);
  if (it == _json->end() || it->is_null()) return ClientLimits{};
  try {
    return ClientLimits::FromJson(*it, LIMITS_SECTION);
  } catch (const ConfigFieldError& e) {
    throw ClientConfigError(_fileName, e.Field(), e.Problem());
  }
}

LogSettings ClientConfig::LoadLog() const {
  auto it = _json->find(LOG_SECTION);
  // Logging is optional in the file: absent or null means default settings, while a faulty section
  // still throws.
  if (it == _json->end() || it->is_null()) return LogSettings{};
  try {
    return LogSettings::FromJson(*it, LOG_SECTION);
  } catch (const ConfigFieldError& e) {
    throw ClientConfigError(_fileName, e.Field(), e.Problem());
  }
}
