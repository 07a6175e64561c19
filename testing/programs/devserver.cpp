// Runs the loopback servers for the demo and for trying the client by hand:
// a connect server, a game server, the user-data service, a content host
// (bundles) and a UI patch server, printing one line for every packet
// received or sent and every HTTP request, until SIGINT or SIGTERM.
//
//   devserver [--address 127.0.0.1] [--connect-port 44407] [--game-port 44408]
//             [--user-data-port 44409] [--content-port 44410] [--patch-port 44411]
//             [--keys config/client.json] [--config answers.json]
//             [--write-config FILE] [--write-pages SCRIPT FILE]
//
// A port of 0 takes an ephemeral one. The first line printed is
// "devserver ready {...}" with the ports and the addresses. The content host
// and the patch server listen (on 127.0.0.1, whatever --address says) only
// when the answers file gives bundles or patches; otherwise their addresses
// in the ready line are null.
// --write-config writes the --keys configuration with every tenant pointed
// at this devserver (user-data address, connect-server address and port);
// --write-pages writes a copy of a page script whose channel choices
// ("client:cs.server_connect.connect") name this devserver's game server.
// Both are written before the ready line.
//
// The answers file (every member optional; folders are relative to it):
//   {"connect": {"handshake": "now" | "never",
//                "handshake_body": BODY,
//                "update_data": BODY | UPDATE_DATA,
//                "update_data_on_connect": true,
//                "login_reply": BODY | {"account_id", "account_data", "token",
//                                       "auto_login_data"},
//                "login_marker": "text a login page event contains",
//                "bundles": {"id": BODY | {"status", "base_address", "size", "hash"}},
//                "answers": [...as for "game"]},
//    "game": {"greeting": GREETING | null, "greeting_after_version": GREETING | null,
//             "answers": [{"on": CODE, "marker": "text", "send": [ENTRY, ...],
//                          "close": false, "times": 0, "skip": 0}],
//             "login_reply": BODY | null, "channel_move_reply": BODY | null},
//    "user_data": {"answer": {members of the user-data object},
//                  "mode": "answer" | "error" | "close", "error_status": 500},
//    "content": {"bundles": {"id": "folder" | {"folder": F | "file": F | "fixture_map": D | "unit_content": U,
//                                              "listed": true}}},
//    "patches": {"branch": [{"version": N, "folder": F | "file": F}]}}
// GREETING is {"status", "own_index", "clock_seed"}; BODY is a hex string or
// a list of [type, value] pairs (see BodyFromJson).
//
// An answer rule answers every received packet of code "on" whose body
// holds the marker's bytes (no marker: every one), after the server's own
// handling: "close" closes the connection after its last entry, "times"
// answers the first N matches only, "skip" passes over the first N matches
// (a game server's second client-ready packet 6, after a reconnect, is
// {"on": 6, "skip": 1}). ENTRY is one packet:
//   {"code": CODE, "body": BODY}
//   {"code": CODE, "unit": INDEX, "body": BODY}   a per-unit packet: the index, then BODY
//   {"code": 25, "player": PLAYER}                a player comes into view
//   {"code": 26, "creature": CREATURE}            a creature comes into view
//   {"code": 28, "remove": {"index", "kind": 0}}  it leaves (kind 0 a unit, else a ground item)
//   {"code": 338, "corpse": {"index", "visible": true, "kind", "x", "z", "extra"}}
//   {"code": 11, "target": INDEX}                 the selected target
// (the code may be left out with a record), each with "delay": seconds after
// the entry before it in the rule (the first: after the packet answered), on
// real time; an entry whose connection closed meanwhile is dropped.
// PLAYER is {"index", "x", "z", "direction", "health", "level", "appear",
// "class": {"id", "change_up", "gender", "version", "model_change_up"},
// "pk_level", "name", "speed", "use_colour", "colour_a", "colour_b",
// "idle": ANIMATION, "walk": ANIMATION}; CREATURE is {"index", "x", "z",
// "direction", "health", "level", "id", "version", "speed", "type",
// "flags", "initial_position": [x, y, z], "player_skeleton", "scale",
// "block_coordinate", "master", "elite", "collider": {"type", "centre",
// "direction", "radius", "height", "size"}, "idle", "walk", "name",
// "name_colour", "shadow"}, a part given setting its flag; ANIMATION is
// {"state": "Idle01" | "hash", "flags", "speed", "sound", "chained",
// "offset", "equipment": [[slot, ANIMATION], ...], "time"}. Only "index"
// is required; testing/loopback/unit_packets.h gives the defaults.
//
// Content bundles are packed from folders holding a bundle.json (or read
// from bundle files, or built from the fixture map of testing/fixture_map.h
// for display world D, or built as unit content of testing/unit_content.h:
// U is "skeleton", {"class": [id, change up, gender, version, model change
// up]} or {"monsters": [ids], "version": V}), served under /bundles/<id> and answered on the
// client's bundle request 27; "listed" ones also go into the update data's
// bundle list. Patches are zip archives of every file of a folder, served
// as /<branch>/patch_v_<N>.zip beside /<branch>/versions.json.
//
// UPDATE_DATA is an object of the update data's fields, named as the
// members of loopback::UpdateDataFields: {"status": 0, "bundleBase",
// "bundles": [{"name", "size", "hash"}], "appleTest", "loginComponents",
// "classicMaps", "serverSelect", "serverSelectTenant",
// "settings": [{"id", "value", "label"}], "uiAddress", "patchServers",
// "alternativeBackend", "fonts": [{"font", "family", "style", "weight"}],
// "branches", "updateBranchText", "downloadingText", "installingText",
// "liveUpdate", "loadingText", "panelText"}; without "bundleBase",
// "bundles" and "patchServers" it names this devserver's content host, its
// listed bundles and its patch server (none without patches). {"status": 1, "message", "caption",
// "address"} asks for a new client version instead. With
// "update_data_on_connect" (the default) the update data is sent as soon as
// a client has sent its client information, as a connect server does;
// requests 1 are answered with it too.

#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>

#include "engine/io/files.h"
#include "testing/fixture_folders.h"
#include "testing/loopback/bundle_announcement.h"
#include "testing/loopback/fake_connect_server.h"
#include "testing/loopback/fake_content_host.h"
#include "testing/fixture_map.h"
#include "testing/unit_content.h"
#include "testing/loopback/fake_game_server.h"
#include "testing/loopback/fake_patch_server.h"
#include "testing/loopback/fake_user_data_service.h"
#include "testing/loopback/packet_io.h"
#include "testing/loopback/unit_packets.h"

using namespace loopback;

namespace {

struct Options {
  std::string address = "127.0.0.1";
  std::uint16_t connectPort = 44407;
  std::uint16_t gamePort = 44408;
  std::uint16_t userDataPort = 44409;
  std::uint16_t contentPort = 44410;
  std::uint16_t patchPort = 44411;
  std::string keys = "config/client.json";
  std::string config;
  std::string writeConfig;
  std::string pagesIn, pagesOut;
};

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::uint16_t ParsePort(const std::string& option, const std::string& text) {
  std::size_t used = 0;
  unsigned long value = 0;
  try {
    value = std::stoul(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || text.empty() || value > 65535) throw UsageError(option + " takes a port from 0 to 65535");
  return static_cast<std::uint16_t>(value);
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") throw UsageError("");
    if (i + 1 >= argc) throw UsageError(option + " needs a value");
    const std::string value = argv[++i];
    if (option == "--write-pages") {
      if (i + 1 >= argc) throw UsageError(option + " needs a page script and an output file");
      options.pagesIn = value;
      options.pagesOut = argv[++i];
      continue;
    }
    if (option == "--address") options.address = value;
    else if (option == "--connect-port") options.connectPort = ParsePort(option, value);
    else if (option == "--game-port") options.gamePort = ParsePort(option, value);
    else if (option == "--user-data-port") options.userDataPort = ParsePort(option, value);
    else if (option == "--content-port") options.contentPort = ParsePort(option, value);
    else if (option == "--patch-port") options.patchPort = ParsePort(option, value);
    else if (option == "--write-config") options.writeConfig = value;
    else if (option == "--keys") options.keys = value;
    else if (option == "--config") options.config = value;
    else throw UsageError("unknown option " + option);
  }
  return options;
}

nlohmann::json ReadJsonFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot be opened");
  std::stringstream text;
  text << in.rdbuf();
  try {
    return nlohmann::json::parse(text.str());
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(path + ": not JSON: " + e.what());
  }
}

const nlohmann::json& Section(const nlohmann::json& config, const char* name) {
  static const nlohmann::json empty = nlohmann::json::object();
  auto it = config.find(name);
  if (it == config.end()) return empty;
  if (!it->is_object()) throw std::invalid_argument(std::string("\"") + name + "\" must be an object");
  return *it;
}

template <typename T>
T Value(const nlohmann::json& object, const char* name, T fallback) {
  auto it = object.find(name);
  if (it == object.end()) return fallback;
  const std::string where = std::string("\"") + name + "\"";
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    // The library would cut an integer down to the type without a word.
    if (!it->is_number_integer()) throw std::invalid_argument(where + " must be an integer");
    bool fits = false;
    if (it->is_number_unsigned()) {
      fits = it->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    } else {
      const std::int64_t v = it->get<std::int64_t>();
      if constexpr (std::is_signed_v<T>)
        fits = v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max();
      else
        fits = v >= 0 && static_cast<std::uint64_t>(v) <= std::numeric_limits<T>::max();
    }
    if (!fits) throw std::invalid_argument(where + " is out of range");
    return it->is_number_unsigned() ? static_cast<T>(it->get<std::uint64_t>()) : static_cast<T>(it->get<std::int64_t>());
  } else {
    try {
      return it->get<T>();
    } catch (const nlohmann::json::exception&) {
      throw std::invalid_argument(where + " has the wrong type");
    }
  }
}

Bytes Body(const nlohmann::json& value, const std::string& where) {
  try {
    return BodyFromJson(value);
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(where + ": " + e.what());
  }
}

std::optional<bodies::Greeting> GreetingOf(const nlohmann::json& section, const char* name,
                                           std::optional<bodies::Greeting> fallback) {
  auto it = section.find(name);
  if (it == section.end()) return fallback;
  if (it->is_null()) return std::nullopt;
  if (!it->is_object()) throw std::invalid_argument(std::string("game.") + name + " must be an object or null");
  bodies::Greeting greeting;
  greeting.status = Value<std::uint8_t>(*it, "status", 1);
  greeting.ownIndex = Value<std::uint32_t>(*it, "own_index", 1);
  greeting.clockSeed = Value<std::int64_t>(*it, "clock_seed", 0);
  return greeting;
}

std::optional<Bytes> OptionalBody(const nlohmann::json& section, const char* name, std::optional<Bytes> fallback,
                                  const std::string& where) {
  auto it = section.find(name);
  if (it == section.end()) return fallback;
  if (it->is_null()) return std::nullopt;
  return Body(*it, where + "." + name);
}

// What this devserver publishes over HTTP, for the update data and packet 27.
struct Published {
  std::string bundleBase;   // "http://127.0.0.1:port/bundles/"
  std::string patchServer;  // "http://127.0.0.1:port"
  std::vector<BundleAnnouncement> bundles;
  std::vector<bool> listed;
};

std::filesystem::path Resolve(const std::filesystem::path& base, const std::string& path) {
  const std::filesystem::path p(path);
  return p.is_absolute() ? p : base / p;
}

std::vector<std::string> Texts(const nlohmann::json& object, const char* name, std::vector<std::string> fallback,
                               const std::string& where) {
  auto it = object.find(name);
  if (it == object.end()) return fallback;
  if (!it->is_array()) throw std::invalid_argument(where + "." + name + " must be a list of texts");
  std::vector<std::string> texts;
  for (const auto& item : *it) {
    if (!item.is_string()) throw std::invalid_argument(where + "." + name + " must be a list of texts");
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

const nlohmann::json& Records(const nlohmann::json& object, const char* name, const std::string& where) {
  static const nlohmann::json none = nlohmann::json::array();
  auto it = object.find(name);
  if (it == object.end()) return none;
  if (!it->is_array()) throw std::invalid_argument(where + "." + name + " must be a list");
  for (const auto& item : *it)
    if (!item.is_object()) throw std::invalid_argument(where + "." + name + " must be a list of objects");
  return *it;
}

// The body of update data 1 from its fields (see the header comment).
Bytes UpdateDataBody(const nlohmann::json& value, const Published& published) {
  const std::string where = "connect.update_data";
  if (!value.is_object()) return Body(value, where);
  const auto status = Value<std::uint8_t>(value, "status", 0);
  if (status == 1)
    return bodies::UpdateDataNewVersion(Value<std::string>(value, "message", ""), Value<std::string>(value, "caption", ""),
                                        Value<std::string>(value, "address", ""));
  // Any other status carries nothing the client reads.
  if (status != 0) return PacketBuilder().AddUInt8(status).Take();
  UpdateDataFields data;
  data.bundleBase = Value<std::string>(value, "bundleBase", published.bundleBase);
  if (value.contains("bundles")) {
    for (const auto& record : Records(value, "bundles", where))
      data.bundles.push_back({Value<std::string>(record, "name", ""), Value<std::uint32_t>(record, "size", 0),
                              Value<std::string>(record, "hash", "")});
  } else {
    for (std::size_t i = 0; i < published.bundles.size(); ++i)
      if (published.listed[i])
        data.bundles.push_back({published.bundles[i].BundleId, published.bundles[i].Size, published.bundles[i].Hash});
  }
  data.appleTest = Value<bool>(value, "appleTest", false);
  data.loginComponents = Value<std::string>(value, "loginComponents", "");
  data.classicMaps = Value<std::uint8_t>(value, "classicMaps", 0);
  data.serverSelect = Value<bool>(value, "serverSelect", false);
  data.serverSelectTenant = Value<std::string>(value, "serverSelectTenant", "");
  for (const auto& record : Records(value, "settings", where))
    data.settings.push_back({Value<std::uint32_t>(record, "id", 0), Value<std::uint32_t>(record, "value", 0),
                             Value<std::string>(record, "label", "")});
  data.uiAddress = Value<std::string>(value, "uiAddress", "");
  std::vector<std::string> ownPatchServer;
  if (!published.patchServer.empty()) ownPatchServer.push_back(published.patchServer);
  data.patchServers = Texts(value, "patchServers", ownPatchServer, where);
  data.alternativeBackend = Value<bool>(value, "alternativeBackend", false);
  for (const auto& record : Records(value, "fonts", where))
    data.fonts.push_back({Value<std::string>(record, "font", ""), Value<std::string>(record, "family", ""),
                          Value<std::uint8_t>(record, "style", 0), Value<std::uint8_t>(record, "weight", 0)});
  data.branches = Texts(value, "branches", {}, where);
  data.updateBranchText = Value<std::string>(value, "updateBranchText", data.updateBranchText);
  data.downloadingText = Value<std::string>(value, "downloadingText", data.downloadingText);
  data.installingText = Value<std::string>(value, "installingText", data.installingText);
  data.liveUpdate = Value<bool>(value, "liveUpdate", false);
  data.loadingText = Value<std::string>(value, "loadingText", data.loadingText);
  data.panelText = Value<std::string>(value, "panelText", "");
  return data.Body();
}

// The unit content of testing/unit_content: "skeleton" (the player skeleton),
// {"class": [id, change up, gender, version, model change up]} (the five class
// parts) or {"monsters": [ids of one ten], "version": V} (monster bodies).
std::vector<std::uint8_t> UnitContentBytes(const nlohmann::json& value) {
  if (value.is_string() && value.get<std::string>() == "skeleton") return testkit::PlayerSkeletonBundle().Bytes();
  if (value.is_object() && value.contains("class")) {
    const auto& c = value["class"];
    if (!c.is_array() || c.size() != 5) throw std::invalid_argument("unit_content.class needs five numbers");
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(c.at(i).get<int>()); };
    return testkit::ClassPartsBundle(CharacterClassData(byte(0), byte(1), byte(2), byte(3), byte(4))).Bytes();
  }
  if (value.is_object() && value.contains("monsters")) {
    std::vector<int> ids;
    for (const auto& id : value["monsters"]) ids.push_back(id.get<int>());
    if (ids.empty()) throw std::invalid_argument("unit_content.monsters needs an id");
    return testkit::MonsterBodyBundle(Value<int>(value, "version", 1), ids).Bytes();
  }
  throw std::invalid_argument("unit_content is \"skeleton\", {\"class\": [...]} or {\"monsters\": [...]}");
}

// "content": {"bundles": {"id": "folder" | {"folder" | "file" | "fixture_map" | "unit_content", "listed"}}}
void PublishBundles(const nlohmann::json& section, const std::filesystem::path& base, FakeContentHost& host,
                    Published& published) {
  auto it = section.find("bundles");
  if (it == section.end()) return;
  if (!it->is_object()) throw std::invalid_argument("content.bundles must be an object");
  for (const auto& [id, value] : it->items()) {
    const std::string where = "content.bundles." + id;
    std::vector<std::uint8_t> bytes;
    bool listed = true;
    try {
      if (value.is_string()) {
        bytes = testkit::PackBundleFolder(Resolve(base, value.get<std::string>()));
      } else if (value.is_object() && value.contains("folder")) {
        bytes = testkit::PackBundleFolder(Resolve(base, Value<std::string>(value, "folder", "")));
      } else if (value.is_object() && value.contains("file")) {
        bytes = engine::Files::ReadBytes(Resolve(base, Value<std::string>(value, "file", "")), 1u << 30);
      } else if (value.is_object() && value.contains("unit_content")) {
        bytes = UnitContentBytes(value["unit_content"]);
      } else if (value.is_object() && value.contains("fixture_map")) {
        // The fixture map as the bundle of the display world `fixture_map`.
        const int displayWorld = Value<int>(value, "fixture_map", 1);
        bytes = testkit::FixtureMap::Build().BundleBytes(displayWorld, id.ends_with("_c"));
      } else {
        throw std::invalid_argument("needs a folder or a file");
      }
    } catch (const std::exception& e) {
      throw std::invalid_argument(where + ": " + e.what());
    }
    if (value.is_object()) listed = Value<bool>(value, "listed", true);
    published.bundles.push_back(BundleAnnouncement::Publish(host, id, bytes));
    published.bundles.back().BaseAddress = published.bundleBase;
    published.listed.push_back(listed);
  }
}

// "patches": {"branch": [{"version": N, "folder" | "file"}]}
void PublishPatches(const nlohmann::json& config, const std::filesystem::path& base, FakeContentHost& host) {
  auto it = config.find("patches");
  if (it == config.end()) return;
  if (!it->is_object()) throw std::invalid_argument("\"patches\" must be an object");
  for (const auto& [branch, list] : it->items()) {
    const std::string where = "patches." + branch;
    // The branch names a path on the server: one plain segment only.
    if (branch.empty() || branch.front() == '.' ||
        branch.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-") != std::string::npos)
      throw std::invalid_argument(where + ": a branch name must be one plain path segment");
    if (!list.is_array()) throw std::invalid_argument(where + " must be a list");
    std::string versions = "{\"Version\":[";
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string at = where + "[" + std::to_string(i) + "]";
      if (!list[i].is_object()) throw std::invalid_argument(at + " must be an object");
      const auto version = Value<std::int32_t>(list[i], "version", 0);
      std::string archive;
      try {
        if (list[i].contains("folder"))
          archive = testkit::PatchArchiveOfFolder(Resolve(base, Value<std::string>(list[i], "folder", "")));
        else if (list[i].contains("file"))
          archive = engine::Files::ReadText(Resolve(base, Value<std::string>(list[i], "file", "")), 1u << 30);
        else
          throw std::invalid_argument("needs a folder or a file");
      } catch (const std::exception& e) {
        throw std::invalid_argument(at + ": " + e.what());
      }
      host.Serve("/" + branch + "/patch_v_" + std::to_string(version) + ".zip", archive);
      versions += (i ? "," : "") + std::to_string(version);
    }
    host.Serve("/" + branch + "/versions.json", versions + "]}");
  }
}

FakeConnectServer::Config ConnectConfig(const nlohmann::json& section, const Options& options, const KeyTables& keys,
                                        const Published& published) {
  FakeConnectServer::Config config;
  config.keys = keys;
  config.address = options.address;
  config.port = options.connectPort;
  config.keepRecords = false;
  const std::string handshake = Value<std::string>(section, "handshake", "now");
  if (handshake == "now") config.handshake = FakeConnectServer::HandshakeMode::Immediate;
  else if (handshake == "never") config.handshake = FakeConnectServer::HandshakeMode::Never;
  else throw std::invalid_argument("connect.handshake must be \"now\" or \"never\"");
  if (section.contains("handshake_body")) config.handshakeBody = Body(section["handshake_body"], "connect.handshake_body");
  if (auto it = section.find("update_data"); it != section.end() && !it->is_null())
    config.updateData = UpdateDataBody(*it, published);
  if (auto it = section.find("login_reply"); it != section.end() && it->is_object()) {
    std::optional<std::string> autoLogin;
    if (auto data = it->find("auto_login_data"); data != it->end() && !data->is_null())
      autoLogin = data->is_string() ? data->get<std::string>() : data->dump();
    config.loginReply = bodies::ConnectLoginReply(Value<std::uint32_t>(*it, "account_id", 1),
                                                  Value<std::string>(*it, "account_data", ""),
                                                  Value<std::string>(*it, "token", ""), autoLogin);
  } else {
    config.loginReply = OptionalBody(section, "login_reply", std::nullopt, "connect");
  }
  config.loginRequestMarker = Value<std::string>(section, "login_marker", "");
  for (const BundleAnnouncement& bundle : published.bundles) config.bundleAnswers[bundle.BundleId] = bundle.Body();
  if (auto it = section.find("bundles"); it != section.end()) {
    if (!it->is_object()) throw std::invalid_argument("connect.bundles must be an object");
    for (const auto& [id, value] : it->items()) {
      if (value.is_object())
        config.bundleAnswers[id] = bodies::BundleAnnouncement(
            Value<std::uint8_t>(value, "status", 0), Value<std::string>(value, "base_address", ""), id,
            Value<std::uint32_t>(value, "size", 0), Value<std::string>(value, "hash", ""));
      else
        config.bundleAnswers[id] = Body(value, "connect.bundles." + id);
    }
  }
  return config;
}

FakeGameServer::Config GameConfig(const nlohmann::json& section, const Options& options, const KeyTables& keys) {
  FakeGameServer::Config config;
  config.keys = keys;
  config.address = options.address;
  config.port = options.gamePort;
  config.keepRecords = false;
  config.greeting = GreetingOf(section, "greeting", config.greeting);
  config.greetingAfterVersion = GreetingOf(section, "greeting_after_version", config.greetingAfterVersion);
  config.loginReply = OptionalBody(section, "login_reply", config.loginReply, "game");
  config.channelMoveReply = OptionalBody(section, "channel_move_reply", config.channelMoveReply, "game");
  return config;
}

FakeUserDataService::Config UserDataConfig(const nlohmann::json& section, const Options& options,
                                           std::uint16_t connectPort) {
  FakeUserDataService::Config config;
  config.address = options.address;
  config.port = options.userDataPort;
  config.keepRecords = false;
  // By default the pool is this devserver's own connect server.
  UserDataAnswer defaults;
  defaults.connect_ip = options.address;
  defaults.connect_port = connectPort;
  nlohmann::ordered_json answer = defaults.ToJson();
  if (auto it = section.find("answer"); it != section.end()) {
    if (!it->is_object()) throw std::invalid_argument("user_data.answer must be an object");
    for (const auto& [key, value] : it->items()) answer[key] = value;
  }
  config.body = answer.dump();
  const std::string mode = Value<std::string>(section, "mode", "answer");
  if (mode == "answer") config.mode = FakeUserDataService::Mode::Answer;
  else if (mode == "error") config.mode = FakeUserDataService::Mode::HttpError;
  else if (mode == "close") config.mode = FakeUserDataService::Mode::CloseWithoutAnswer;
  else throw std::invalid_argument("user_data.mode must be \"answer\", \"error\" or \"close\"");
  config.errorStatus = Value<int>(section, "error_status", 500);
  return config;
}

// "answers": [{"on": CODE, "marker": "text", "send": [ENTRY, ...], "close", "times", "skip"}]
void AddAnswers(FrameServer& server, const nlohmann::json& section, const std::string& where) {
  auto it = section.find("answers");
  if (it == section.end()) return;
  if (!it->is_array()) throw std::invalid_argument(where + ".answers must be a list");
  for (std::size_t i = 0; i < it->size(); ++i) {
    const auto& rule = (*it)[i];
    const std::string at = where + ".answers[" + std::to_string(i) + "]";
    if (!rule.is_object()) throw std::invalid_argument(at + " must be an object");
    const auto on = Value<std::uint16_t>(rule, "on", 0);
    const auto marker = Value<std::string>(rule, "marker", "");
    std::vector<FrameServer::Answer> answers;
    const auto send = rule.value("send", nlohmann::json::array());
    if (!send.is_array()) throw std::invalid_argument(at + ".send must be a list");
    for (std::size_t j = 0; j < send.size(); ++j) {
      const std::string an = at + ".send[" + std::to_string(j) + "]";
      try {
        SendEntry entry = SendEntryFromJson(send[j]);
        answers.push_back({entry.code, std::move(entry.body), entry.delay});
      } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(an + ": " + e.what());
      }
    }
    FrameServer::RuleOptions ruleOptions;
    ruleOptions.close = Value<bool>(rule, "close", false);
    ruleOptions.times = Value<std::size_t>(rule, "times", 0);
    ruleOptions.skip = Value<std::size_t>(rule, "skip", 0);
    server.AddAnswerRule(on, marker, std::move(answers), ruleOptions);
  }
}

// The client configuration with every tenant pointed at this devserver.
void WriteClientConfig(const Options& options, const std::string& userDataUrl, std::uint16_t connectPort) {
  nlohmann::ordered_json config;
  {
    std::ifstream in(options.keys, std::ios::binary);
    if (!in) throw std::runtime_error(options.keys + ": cannot be opened");
    config = nlohmann::ordered_json::parse(in, nullptr, false);
  }
  if (!config.is_object() || !config.contains("tenants") || !config["tenants"].is_object())
    throw std::runtime_error(options.keys + ": no \"tenants\" object to point at this devserver");
  for (auto& [name, tenant] : config["tenants"].items()) {
    if (!tenant.is_object()) continue;  // "_format" and other notes
    tenant["userDataURL"] = userDataUrl;
    tenant["connectServerIp"] = options.address;
    tenant["connectServerPort"] = connectPort;
  }
  engine::Files::WriteTextAtomic(options.writeConfig, config.dump(2) + "\n");
}

// A copy of the page script whose channel choices name this game server.
void WritePages(const Options& options, std::uint16_t gamePort) {
  nlohmann::ordered_json script;
  {
    std::ifstream in(options.pagesIn, std::ios::binary);
    if (!in) throw std::runtime_error(options.pagesIn + ": cannot be opened");
    script = nlohmann::ordered_json::parse(in, nullptr, false);
  }
  if (!script.is_object() || !script.contains("pages") || !script["pages"].is_array())
    throw std::runtime_error(options.pagesIn + ": not a page script");
  for (auto& page : script["pages"]) {
    if (!page.is_object() || !page.contains("rules") || !page["rules"].is_array()) continue;
    for (auto& rule : page["rules"]) {
      if (!rule.is_object() || !rule.contains("raise") || !rule["raise"].is_array()) continue;
      for (auto& raise : rule["raise"]) {
        if (!raise.is_object() || raise.value("event", "") != "client:cs.server_connect.connect") continue;
        auto& payload = raise["payload"];
        const bool asText = payload.is_string();
        nlohmann::ordered_json channel =
            asText ? nlohmann::ordered_json::parse(payload.get<std::string>(), nullptr, false) : payload;
        if (!channel.is_object()) continue;
        channel["ip"] = options.address;
        channel["port"] = gamePort;
        payload = asText ? nlohmann::ordered_json(channel.dump()) : channel;
      }
    }
  }
  engine::Files::WriteTextAtomic(options.pagesOut, script.dump(2) + "\n");
}

class Printer {
 public:
  void Line(const std::string& text) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - _start).count();
    std::lock_guard lock(_mutex);
    std::printf("%9.3f %s\n", seconds, text.c_str());
    std::fflush(stdout);
  }

 private:
  std::mutex _mutex;
  const std::chrono::steady_clock::time_point _start = std::chrono::steady_clock::now();
};

void PrintUsage() {
  std::cerr << "usage: devserver [--address 127.0.0.1] [--connect-port 44407] [--game-port 44408]\n"
               "                 [--user-data-port 44409] [--content-port 44410] [--patch-port 44411]\n"
               "                 [--keys config/client.json] [--config answers.json]\n"
               "                 [--write-config FILE] [--write-pages SCRIPT FILE]\n";
}

// Prints the HTTP requests of a host that keeps no log of its own, as they come.
class RequestLog {
 public:
  RequestLog(std::string name, const FakeContentHost& host) : _name(std::move(name)), _host(host) {}
  void Print(Printer& printer) {
    const auto requests = _host.Requests();
    for (; _printed < requests.size(); ++_printed)
      printer.Line("[" + _name + "] " + requests[_printed].method + " " + requests[_printed].path);
  }

 private:
  std::string _name;
  const FakeContentHost& _host;
  std::size_t _printed = 0;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    options = ParseOptions(argc, argv);
  } catch (const UsageError& e) {
    if (*e.what()) std::cerr << "devserver: " << e.what() << "\n";
    PrintUsage();
    return 2;
  }

  // Every thread the servers start inherits this mask, so the signals reach
  // only sigtimedwait below and a write to a departed client fails quietly.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  Printer printer;
  std::unique_ptr<FakeContentHost> content;
  std::unique_ptr<FakeContentHost> patches;
  std::unique_ptr<FakeConnectServer> connect;
  std::unique_ptr<FakeGameServer> game;
  std::unique_ptr<FakeUserDataService> userData;
  try {
    const KeyTables keys = LoadKeyTables(options.keys);
    const nlohmann::json config = options.config.empty() ? nlohmann::json::object() : ReadJsonFile(options.config);
    if (!config.is_object()) throw std::invalid_argument("the answers file must hold an object");
    const std::filesystem::path base =
        options.config.empty() ? std::filesystem::current_path() : std::filesystem::absolute(options.config).parent_path();
    try {
      // The HTTP hosts listen only when there is something to serve, so a
      // devserver without bundles or patches takes no port for them.
      Published published;
      if (Section(config, "content").contains("bundles")) {
        content = std::make_unique<FakeContentHost>(options.contentPort);
        published.bundleBase = content->BaseUrl() + BundleAnnouncement::DEFAULT_FOLDER;
        PublishBundles(Section(config, "content"), base, *content, published);
      }
      if (config.contains("patches")) {
        patches = std::make_unique<FakeContentHost>(options.patchPort);
        published.patchServer = patches->BaseUrl();
        PublishPatches(config, base, *patches);
      }

      const nlohmann::json& connectSection = Section(config, "connect");
      auto connectConfig = ConnectConfig(connectSection, options, keys, published);
      auto gameConfig = GameConfig(Section(config, "game"), options, keys);
      connect = std::make_unique<FakeConnectServer>(connectConfig);
      game = std::make_unique<FakeGameServer>(gameConfig);
      userData = std::make_unique<FakeUserDataService>(UserDataConfig(Section(config, "user_data"), options, connect->Port()));
      // A connect server sends the update data once the client has introduced itself.
      if (connectConfig.updateData && Value<bool>(connectSection, "update_data_on_connect", true))
        connect->AddAnswerRule(ConnectCode::CONNECT_SUCCESS, "", {{ConnectCode::UPDATE_DATA, *connectConfig.updateData}});
      AddAnswers(*connect, connectSection, "connect");
      AddAnswers(*game, Section(config, "game"), "game");
    } catch (const std::invalid_argument& e) {
      if (options.config.empty()) throw;
      throw std::runtime_error(options.config + ": " + e.what());
    }
    if (!options.writeConfig.empty()) WriteClientConfig(options, userData->Url("/api/cs"), connect->Port());
    if (!options.pagesOut.empty()) WritePages(options, game->Port());
  } catch (const std::exception& e) {
    std::cerr << "devserver: " << e.what() << "\n";
    return 1;
  }

  auto print = [&printer](const LogEntry& entry) { printer.Line(entry.Describe()); };
  connect->SetLogSink(print);
  game->SetLogSink(print);
  userData->SetLogSink([&printer](const std::string& line) { printer.Line(line); });
  std::optional<RequestLog> contentLog, patchLog;
  if (content) contentLog.emplace("content", *content);
  if (patches) patchLog.emplace("patch", *patches);

  nlohmann::ordered_json ready;
  ready["connect"] = options.address + ":" + std::to_string(connect->Port());
  ready["game"] = options.address + ":" + std::to_string(game->Port());
  ready["user_data"] = userData->Url();
  ready["content"] = content ? nlohmann::ordered_json(content->BaseUrl()) : nullptr;
  ready["patch"] = patches ? nlohmann::ordered_json(patches->BaseUrl()) : nullptr;
  printer.Line("devserver ready " + ready.dump());

  // The HTTP hosts are looked at every 50 ms between signals.
  const timespec step{0, 50'000'000};
  int received = 0;
  while (true) {
    received = sigtimedwait(&signals, nullptr, &step);
    if (contentLog) contentLog->Print(printer);
    if (patchLog) patchLog->Print(printer);
    if (received == SIGINT || received == SIGTERM) break;
  }
  printer.Line(std::string("devserver stopping on ") + (received == SIGINT ? "SIGINT" : "SIGTERM"));
  userData->Stop();
  game->Stop();
  connect->Stop();
  patches.reset();
  content.reset();
  printer.Line("devserver stopped");
  return 0;
}
