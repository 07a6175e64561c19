// Runs the loopback servers for the demo and for trying the client by hand:
// a connect server, a game server and the user-data service, printing one
// line for every packet received or sent, until SIGINT or SIGTERM.
//
//   devserver [--address 127.0.0.1] [--connect-port 44407] [--game-port 44408]
//             [--user-data-port 44409] [--keys config/client.json]
//             [--config answers.json]
//
// A port of 0 takes an ephemeral one. The first line printed is
// "devserver ready {...}" with the ports and the user-data address.
//
// The answers file (every member optional):
//   {"connect": {"handshake": "now" | "never",
//                "handshake_body": BODY, "update_data": BODY,
//                "login_reply": BODY | {"account_id", "account_data", "token",
//                                       "auto_login_data"},
//                "login_marker": "text a login page event contains",
//                "bundles": {"id": BODY | {"status", "base_address", "size", "hash"}},
//                "answers": [...as for "game"]},
//    "game": {"greeting": GREETING | null, "greeting_after_version": GREETING | null,
//             "answers": [{"on": CODE, "marker": "text", "send": [{"code": CODE, "body": BODY}]}],
//             "login_reply": BODY | null, "channel_move_reply": BODY | null},
//    "user_data": {"answer": {members of the user-data object},
//                  "mode": "answer" | "error" | "close", "error_status": 500}}
// GREETING is {"status", "own_index", "clock_seed"}; BODY is a hex string or
// a list of [type, value] pairs (see BodyFromJson).

#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <type_traits>

#include "testing/loopback/fake_connect_server.h"
#include "testing/loopback/fake_game_server.h"
#include "testing/loopback/fake_user_data_service.h"
#include "testing/loopback/packet_io.h"

using namespace loopback;

namespace {

struct Options {
  std::string address = "127.0.0.1";
  std::uint16_t connectPort = 44407;
  std::uint16_t gamePort = 44408;
  std::uint16_t userDataPort = 44409;
  std::string keys = "config/client.json";
  std::string config;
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
    if (option == "--address") options.address = value;
    else if (option == "--connect-port") options.connectPort = ParsePort(option, value);
    else if (option == "--game-port") options.gamePort = ParsePort(option, value);
    else if (option == "--user-data-port") options.userDataPort = ParsePort(option, value);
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

FakeConnectServer::Config ConnectConfig(const nlohmann::json& section, const Options& options, const KeyTables& keys) {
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
  config.updateData = OptionalBody(section, "update_data", std::nullopt, "connect");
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

// "answers": [{"on": CODE, "marker": "text", "send": [{"code": CODE, "body": BODY}]}]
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
      if (!send[j].is_object() || !send[j].contains("body")) throw std::invalid_argument(an + " needs a code and a body");
      answers.push_back({Value<std::uint16_t>(send[j], "code", 0), Body(send[j]["body"], an + ".body")});
    }
    server.AddAnswerRule(on, marker, std::move(answers));
  }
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
               "                 [--user-data-port 44409] [--keys config/client.json] [--config answers.json]\n";
}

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
  // only sigwait below and a write to a departed client fails quietly.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  Printer printer;
  std::unique_ptr<FakeConnectServer> connect;
  std::unique_ptr<FakeGameServer> game;
  std::unique_ptr<FakeUserDataService> userData;
  try {
    const KeyTables keys = LoadKeyTables(options.keys);
    const nlohmann::json config = options.config.empty() ? nlohmann::json::object() : ReadJsonFile(options.config);
    if (!config.is_object()) throw std::invalid_argument("the answers file must hold an object");
    try {
      auto connectConfig = ConnectConfig(Section(config, "connect"), options, keys);
      auto gameConfig = GameConfig(Section(config, "game"), options, keys);
      connect = std::make_unique<FakeConnectServer>(connectConfig);
      game = std::make_unique<FakeGameServer>(gameConfig);
      userData = std::make_unique<FakeUserDataService>(UserDataConfig(Section(config, "user_data"), options, connect->Port()));
      AddAnswers(*connect, Section(config, "connect"), "connect");
      AddAnswers(*game, Section(config, "game"), "game");
    } catch (const std::invalid_argument& e) {
      if (options.config.empty()) throw;
      throw std::runtime_error(options.config + ": " + e.what());
    }
  } catch (const std::exception& e) {
    std::cerr << "devserver: " << e.what() << "\n";
    return 1;
  }

  auto print = [&printer](const LogEntry& entry) { printer.Line(entry.Describe()); };
  connect->SetLogSink(print);
  game->SetLogSink(print);
  userData->SetLogSink([&printer](const std::string& line) { printer.Line(line); });

  nlohmann::ordered_json ready;
  ready["connect"] = options.address + ":" + std::to_string(connect->Port());
  ready["game"] = options.address + ":" + std::to_string(game->Port());
  ready["user_data"] = userData->Url();
  printer.Line("devserver ready " + ready.dump());

  int received = 0;
  while (sigwait(&signals, &received) == 0 && received == SIGPIPE) {
  }
  printer.Line(std::string("devserver stopping on ") + (received == SIGINT ? "SIGINT" : "SIGTERM"));
  userData->Stop();
  game->Stop();
  connect->Stop();
  printer.Line("devserver stopped");
  return 0;
}
