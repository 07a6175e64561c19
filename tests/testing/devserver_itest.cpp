#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <httplib.h>

#include "testing/loopback/packet_fields.h"
#include "testing/loopback/packet_io.h"
#include "testing/loopback/unit_packets.h"
#include "tests/testing/support/test_client.h"

extern char** environ;

namespace loopback {
namespace {

using namespace std::chrono_literals;

// The devserver as a child process with its standard output on a pipe.
class DevServerProcess {
 public:
  explicit DevServerProcess(const std::vector<std::string>& arguments) {
    const std::string program = std::string(CLIENT_BINARY_DIR) + "/devserver";
    if (!std::filesystem::exists(program)) throw std::runtime_error(program + " is not built");
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<std::string> all{program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int error = posix_spawn(&_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    _out = pipeFds[0];
    if (error != 0) {
      ::close(_out);
      throw std::runtime_error("cannot start the devserver");
    }
  }

  ~DevServerProcess() {
    if (_pid > 0) {
      ::kill(_pid, SIGKILL);
      ::waitpid(_pid, nullptr, 0);
    }
    if (_out >= 0) ::close(_out);
  }

  // Reads output until a line contains the text or the limit passes.
  std::optional<std::string> WaitForLine(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (std::size_t end; (end = _pending.find('\n')) != std::string::npos;) {
        std::string line = _pending.substr(0, end);
        _pending.erase(0, end + 1);
        _output += line + "\n";
        if (line.find(text) != std::string::npos) return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome(left)) return std::nullopt;
    }
  }

  // Sends the signal and gives the exit status once the output has ended.
  std::optional<int> Stop(int signal, std::chrono::milliseconds timeout) {
    ::kill(_pid, signal);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      if (!ReadSome(left)) break;
    }
    _output += _pending;
    int status = 0;
    if (::waitpid(_pid, &status, 0) != _pid) return std::nullopt;
    _pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const std::string& Output() const { return _output; }

 private:
  // False at the end of output or when the limit passed.
  bool ReadSome(std::chrono::milliseconds timeout) {
    pollfd fd{_out, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(_out, buffer, sizeof buffer);
    if (n <= 0) return false;
    _pending.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t _pid = -1;
  int _out = -1;
  std::string _pending;
  std::string _output;
};

TEST(DevServerTest, ServesTheThreeServersAndStopsCleanlyOnSigterm) {
  const std::string keysFile = std::string(CLIENT_SOURCE_DIR) + "/config/client.json";
  const auto answers = std::filesystem::temp_directory_path() / ("devserver_answers_" + std::to_string(::getpid()) + ".json");
  std::ofstream(answers) << R"({"connect": {"update_data": "0102"}, "game": {"greeting": {"status": 1, "own_index": 9},
    "answers": [{"on": 75, "send": [{"player": {"index": 101, "x": 128.5, "z": 121, "name": "Ash"}},
                                    {"remove": {"index": 101}, "delay": 0.05}]}]}})";

  DevServerProcess server({"--connect-port", "0", "--game-port", "0", "--user-data-port", "0", "--keys", keysFile,
                           "--config", answers.string()});
  auto ready = server.WaitForLine("devserver ready", 20s);
  ASSERT_TRUE(ready) << server.Output();
  auto addresses = nlohmann::json::parse(ready->substr(ready->find('{')));
  auto port = [&](const char* name) {
    std::string endpoint = addresses[name];
    return static_cast<std::uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
  };

  const KeyTables keys = LoadKeyTables(keysFile);
  TestClient connect(keys);
  ASSERT_FALSE(connect.Connect("127.0.0.1", port("connect"), 5s));
  auto handshake = connect.ReadFrame(5s);
  ASSERT_TRUE(handshake);
  EXPECT_EQ(handshake->code, ConnectCode::CONNECT_SUCCESS);
  connect.Send(ConnectCode::UPDATE_DATA, {});
  auto update = connect.ReadFrame(5s);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->body, (Bytes{1, 2}));

  TestClient game(keys);
  ASSERT_FALSE(game.Connect("127.0.0.1", port("game"), 5s));
  auto greeting = game.ReadFrame(5s);
  ASSERT_TRUE(greeting);
  EXPECT_EQ(PacketReader(greeting->body).GetUInt8(), 1);
  game.Send(GameCode::PING, PacketBuilder().AddFloat(1.0f).Take());
  EXPECT_TRUE(server.WaitForLine("[game] #1 recv 75 len=4 serial=1 {\"game_time\":1.0}", 5s)) << server.Output();
  // The ping is answered with a player record, then its removal after the delay.
  auto player = game.ReadFrame(5s);
  ASSERT_TRUE(player);
  EXPECT_EQ(player->code, UnitCode::VIEWPORT_PLAYER);
  bodies::Player expected;
  expected.index = 101;
  expected.x = 128.5f;
  expected.z = 121.0f;
  expected.name = "Ash";
  EXPECT_EQ(player->body, expected.Body());
  auto removal = game.ReadFrame(5s);
  ASSERT_TRUE(removal);
  EXPECT_EQ(removal->code, UnitCode::VIEWPORT_REMOVE);
  EXPECT_EQ(removal->body, (bodies::Remove{0, 101}.Body()));
  EXPECT_TRUE(server.WaitForLine("[game] #1 send 28 len=5 serial=3 {\"kind\":0,\"index\":101}", 5s)) << server.Output();

  httplib::Client http(addresses["user_data"].get<std::string>().substr(0, addresses["user_data"].get<std::string>().rfind('/')));
  auto answer = http.Get("/user_data?m=e30=&product=p&tenant=t");
  ASSERT_TRUE(answer);
  EXPECT_EQ(nlohmann::json::parse(answer->body)["connect_port"], port("connect"));

  auto status = server.Stop(SIGTERM, 20s);
  ASSERT_TRUE(status) << server.Output();
  EXPECT_EQ(*status, 0) << server.Output();
  EXPECT_NE(server.Output().find("devserver stopped"), std::string::npos) << server.Output();
  std::filesystem::remove(answers);
}

TEST(DevServerTest, RefusesBadOptionsAndAnswers) {
  {
    DevServerProcess server({"--connect-port", "70000"});
    EXPECT_EQ(server.Stop(0, 20s), 2);
  }
  {
    const auto answers = std::filesystem::temp_directory_path() / ("devserver_bad_" + std::to_string(::getpid()) + ".json");
    for (const char* bad : {R"({"connect": {"update_data": [["u9", 1]]}})",
                            R"({"game": {"answers": [{"on": 6, "send": [{"player": {"x": 1}}]}]}})",
                            R"({"game": {"answers": [{"on": 6, "send": [{"target": 1, "delay": "soon"}]}]}})"}) {
      std::ofstream(answers) << bad;
      DevServerProcess server({"--connect-port", "0", "--game-port", "0", "--user-data-port", "0", "--keys",
                               std::string(CLIENT_SOURCE_DIR) + "/config/client.json", "--config", answers.string()});
      EXPECT_EQ(server.Stop(0, 20s), 1) << bad;
    }
    std::filesystem::remove(answers);
  }
}

}  // namespace
}  // namespace loopback
